/*
 * Output is scanned as it arrives, and each character is looked at once. feed splits a piece at
 * its line breaks and hands each stretch of text to absorb. absorb counts the "#" marks and looks
 * for the markers, keeping the end of the line so that a marker split between pieces is still
 * found. startLine clears that state at each break.
 */
#include "flash/dfu/ProgressLineScanner.h"

namespace {

const QLatin1String kWritingMarker("Writing |");
const QLatin1String kReadingMarker("Reading |");
// Both markers have this length; a marker split between pieces starts
// within this many characters minus one before the seam.
constexpr qsizetype kMarkerLength = 9;
// Example: "Writi" ends one piece and "ng |" starts the next; tail plus the next eight characters
// gives "Writing |".
constexpr qsizetype kTailLength = kMarkerLength - 1;

} // namespace

std::optional<qsizetype> ProgressLineScanner::feed(QStringView piece) {
    std::optional<qsizetype> completedWriting;
    qsizetype from = 0;
    for (;;) {
        const qsizetype lineBreak = piece.indexOf(QLatin1Char('\n'), from);
        if (lineBreak < 0) {
            absorb(piece.mid(from));
            break;
        }
        absorb(piece.mid(from, lineBreak - from));
        // A later writing line in the same piece overwrites this, so the last one wins.
        if (writing_)
            completedWriting = marks_;
        startLine();
        from = lineBreak + 1;
    }
    scanned_ += piece.size();
    return completedWriting;
}

ProgressLineScanner::Operation ProgressLineScanner::lastLineOperation() const {
    if (writing_)
        return Operation::Writing;
    if (reading_)
        return Operation::Reading;
    return Operation::None;
}

void ProgressLineScanner::absorb(QStringView segment) {
    if (segment.isEmpty())
        return;
    marks_ += segment.count(QLatin1Char('#'));
    // Once both markers are found, only the marks are still counted.
    if (!writing_ || !reading_) {
        if (!tail_.isEmpty()) {
            // Only the seam: the tail itself holds no whole marker.
            QString seam = tail_;
            seam += segment.left(kTailLength);
            writing_ = writing_ || seam.contains(kWritingMarker);
            reading_ = reading_ || seam.contains(kReadingMarker);
        }
        writing_ = writing_ || segment.contains(kWritingMarker);
        reading_ = reading_ || segment.contains(kReadingMarker);
    }
    if (segment.size() >= kTailLength) {
        tail_ = segment.right(kTailLength).toString();
    } else {
        // Example: tail "abcdefgh" plus "xy" is ten characters; the first two are removed.
        tail_ += segment;
        tail_.remove(0, tail_.size() - qMin(tail_.size(), kTailLength));
    }
}

void ProgressLineScanner::startLine() {
    marks_ = 0;
    writing_ = false;
    reading_ = false;
    tail_.clear();
}
