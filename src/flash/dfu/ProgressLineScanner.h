#pragma once

// Follows the programmer tool's error output piece by piece and keeps what
// the flasher publishes about it: whether the line being written at the
// moment (the text after the last "\n", empty right after a line break)
// holds a writing bar ("Writing |") or a reading bar ("Reading |"), and how
// many "#" marks that line holds.
//
// Every character is looked at once (a marker split between two pieces
// costs a few characters more), so output of any length, with or without
// line breaks, takes time in proportion to its size. Looking at all output
// so far at every piece made an endless line quadratic.

#include <QString>
#include <QStringView>

#include <optional>

class ProgressLineScanner {
public:
    enum class Operation { None, Writing, Reading };

    // Takes the next piece of output. When writing bars ended within this
    // piece (their line break is in it), the marks of the last of them: the
    // final marks of a bar usually arrive together with its line break, so
    // the last line alone would never show the full count.
    std::optional<qsizetype> feed(QStringView piece);

    // The current last line. A line with both markers counts as writing.
    Operation lastLineOperation() const;
    // "#" marks of the current last line, whatever its operation.
    qsizetype lastLineMarks() const { return marks_; }
    // Characters taken so far, over all pieces.
    qsizetype scannedLength() const { return scanned_; }

private:
    void absorb(QStringView segment);
    void startLine();

    qsizetype scanned_ = 0;
    qsizetype marks_ = 0;
    bool writing_ = false;
    bool reading_ = false;
    // The end of the current line, one character shorter than a marker, so
    // that a marker split between pieces is still found.
    QString tail_;
};
