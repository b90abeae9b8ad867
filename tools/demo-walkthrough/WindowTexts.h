#pragma once

// Every text the updater's window shows at this moment, with whether it fits
// the room it is drawn in: the visible labels and buttons, the release
// table's header captions and its SELECT titles. A text that does not fit is
// cut off or elided on screen. The walkthrough checks each phase with it, and
// the translation tests every language.

#include <QList>
#include <QString>

class MainWindowController;

struct ShownText {
    QString where; // the widget's object name, or "table r,c"
    QString text;
    int needed = 0;    // pixels the whole text needs
    int available = 0; // pixels it has
    bool fits() const { return needed <= available; }
};

QList<ShownText> shownTexts(MainWindowController& controller);
// The texts that do not fit, one "where: text (needed > available)" each.
QStringList clippedTexts(MainWindowController& controller);
