#pragma once

// A one-line status text of the window (the device state, the progress of
// the current step). It is an ordinary label to the eye; to assistive
// technology it is a status bar named by its text (see VXAccessible). The
// label itself reports each change of text as a change of its name (as long
// as no fixed accessible name is set), so a screen reader can announce it.
// Its text is plain text: a status may quote a device or a file, and a
// label left to guess would render a tag in it as rich text.

#include <QLabel>

class VXStatusLabel : public QLabel {
    Q_OBJECT
public:
    explicit VXStatusLabel(QWidget* parent = nullptr);
};
