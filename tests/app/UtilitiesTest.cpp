// colorWithHexColorString and fileExists.

#include "app/MainWindowController.h"

#include "TempDir.h"

#include <gtest/gtest.h>

TEST(HexColour, ScansLikeAHexIntegerScanner) {
    struct Case {
        QString text;
        int red, green, blue;
    };
    const Case cases[] = {
        {"a0a0a0", 160, 160, 160},
        {"0xa0a0a0", 160, 160, 160},
        {"0XA0A0A0", 160, 160, 160},
        {"  \t\na0a0a0", 160, 160, 160}, // leading white space skipped
        {"0E9CF7", 14, 156, 247},
        {"ff0000zz", 255, 0, 0}, // scan stops at the first non-digit
        {"#a0a0a0", 0, 0, 0},    // the sign stops the scan at once
        {"", 0, 0, 0},
        {QString(), 0, 0, 0}, // no string at all
        {"xyz", 0, 0, 0},
        {"12345678", 0x34, 0x56, 0x78}, // bits above 23 ignored
        {"ffffffffff", 255, 255, 255},  // overflow scans as the largest value
        {"ff", 0, 0, 255},
    };
    for (const Case& c : cases) {
        const QColor colour = MainWindowController::colorWithHexColorString(c.text);
        EXPECT_EQ(colour, QColor(c.red, c.green, c.blue)) << qPrintable(c.text);
        EXPECT_EQ(colour.alphaF(), 1.0f);
    }
}

TEST(FileExistence, FilesAndDirectoriesExist) {
    vornix::testing::TempDir dir;
    const QString file = QString::fromStdString(dir.write("x.fir", "data"));
    const QString folder = QString::fromStdString(dir.path().string());
    EXPECT_TRUE(MainWindowController::fileExists(file));
    EXPECT_TRUE(MainWindowController::fileExists(folder));
    EXPECT_FALSE(MainWindowController::fileExists(folder + "/missing.fir"));
    EXPECT_FALSE(MainWindowController::fileExists(""));
}
