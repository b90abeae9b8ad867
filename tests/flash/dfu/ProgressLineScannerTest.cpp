// The scanner of the programmer tool's output, fed the same text in pieces
// of every size a pipe might deliver: what it says about the last line may
// not depend on where the pieces were cut.

#include "flash/dfu/ProgressLineScanner.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Operation = ProgressLineScanner::Operation;

struct Outcome {
    Operation operation = Operation::None;
    qsizetype marks = 0;
    // The last writing bar whose line break was seen, over all pieces.
    std::optional<qsizetype> completedWriting;
};

Outcome scanInPieces(const QString& text, qsizetype pieceSize) {
    ProgressLineScanner scanner;
    Outcome outcome;
    for (qsizetype at = 0; at < text.size(); at += pieceSize)
        if (const auto completed = scanner.feed(QStringView(text).mid(at, pieceSize)))
            outcome.completedWriting = completed;
    EXPECT_EQ(scanner.scannedLength(), text.size());
    outcome.operation = scanner.lastLineOperation();
    outcome.marks = scanner.lastLineMarks();
    return outcome;
}

struct Case {
    const char* name;
    QString text;
    Operation operation;
    qsizetype marks; // of the last line
    std::optional<qsizetype> completedWriting;
};

constexpr qsizetype kMiB = 1024 * 1024;

std::vector<Case> cases() {
    const QString dots(kMiB, QLatin1Char('.'));
    const QString marks(kMiB, QLatin1Char('#'));
    return {
        // 2 MiB without a line break: a bar that starts a mebibyte in.
        {"2 MiB writing line", dots + QStringLiteral("Writing | ") + marks, Operation::Writing,
         kMiB, std::nullopt},
        {"2 MiB reading line", dots + QStringLiteral("Reading | ") + marks, Operation::Reading,
         kMiB, std::nullopt},
        // Marks without a bar are counted but make no operation.
        {"2 MiB of marks", marks + marks, Operation::None, 2 * kMiB, std::nullopt},
        // A bar ended by its line break: the last line is empty, the ended
        // bar keeps its count.
        {"ended bar", QStringLiteral("avrdude: init\n\nWriting | ") + QString(50, '#') +
                          QStringLiteral(" | 100% 0.01s\n\n"),
         Operation::None, 0, 50},
        {"reading after writing",
         QStringLiteral("\nWriting | ") + QString(50, '#') +
             QStringLiteral(" | 100%\n\nReading | ") + QString(7, '#'),
         Operation::Reading, 7, 50},
        // Marks on an earlier line do not count for the last one.
        {"earlier marks", QStringLiteral("#### \nWriting | #"), Operation::Writing, 1,
         std::nullopt},
        {"both markers", QStringLiteral("Reading | Writing | ###"), Operation::Writing, 3,
         std::nullopt},
        // Nearly a marker is no marker.
        {"near misses", QStringLiteral("Writing# Writing  | Writing|###"), Operation::None, 4,
         std::nullopt},
        {"ends in a break", QStringLiteral("Writing | ##\n"), Operation::None, 0, 2},
    };
}

TEST(ProgressLineScanner, PiecesOfAnySizeGiveWhatTheWholeTextGives) {
    const qsizetype pieceSizes[] = {1, 2, 3, 7, 8, 9, 10, 4095, 4096, 65536, 1 << 20, 3 << 20};
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        for (const qsizetype size : pieceSizes) {
            // One byte at a time over 2 MiB is slow in debug builds and adds
            // nothing the short cases do not show.
            if (size < 4 && c.text.size() > 4096)
                continue;
            SCOPED_TRACE(size);
            const Outcome o = scanInPieces(c.text, size);
            EXPECT_EQ(o.operation, c.operation);
            EXPECT_EQ(o.marks, c.marks);
            EXPECT_EQ(o.completedWriting, c.completedWriting);
        }
    }
}

// Every cut through a marker, also where the piece before it was shorter
// than a marker and the seam spans three pieces.
TEST(ProgressLineScanner, AMarkerCutAnywhereIsFound) {
    for (const QString& marker : {QStringLiteral("Writing |"), QStringLiteral("Reading |")}) {
        const QString text = QStringLiteral("avrdude: ") + marker + QStringLiteral(" ##");
        const qsizetype start = text.indexOf(marker);
        for (qsizetype first = start; first <= start + marker.size(); ++first) {
            for (qsizetype second = first; second <= start + marker.size(); ++second) {
                SCOPED_TRACE(marker.toStdString() + " cut at " + std::to_string(first) + "," +
                             std::to_string(second));
                ProgressLineScanner scanner;
                scanner.feed(QStringView(text).left(first));
                scanner.feed(QStringView(text).mid(first, second - first));
                scanner.feed(QStringView(text).mid(second));
                EXPECT_EQ(scanner.lastLineOperation(), marker.startsWith(QLatin1Char('W'))
                                                           ? Operation::Writing
                                                           : Operation::Reading);
                EXPECT_EQ(scanner.lastLineMarks(), 2);
            }
        }
    }
}

// The seam between two lines is not a seam within one: a marker that would
// only form across a line break is none.
TEST(ProgressLineScanner, AMarkerDoesNotFormAcrossALineBreak) {
    ProgressLineScanner scanner;
    scanner.feed(u"Writ");
    scanner.feed(u"\ning | #");
    EXPECT_EQ(scanner.lastLineOperation(), Operation::None);
    EXPECT_EQ(scanner.lastLineMarks(), 1);
}

} // namespace
