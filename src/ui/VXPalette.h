#pragma once

// The colours the window's custom controls share. Components are taken at
// single precision, as the design hands them over, so every control produces
// exactly the same blue.

#include <QColor>

class VXPalette {
public:
    // Title under the pointer (hex 0E9CF7).
    static QColor highlightBlue() {
        return QColor::fromRgbF(0.054901961f, 0.611764729f, 0.968627453f, 1.0f);
    }
    // Title of an idle SELECT cell.
    static QColor black() { return QColor::fromRgbF(0.0f, 0.0f, 0.0f, 1.0f); }
    // Title of an idle hover button (white level 0.5).
    static QColor grey() { return QColor::fromRgbF(0.5f, 0.5f, 0.5f, 1.0f); }
    // Laid over a disabled hover button, on its own opaque pixels only.
    static QColor disabledVeil() { return QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.4f); }
};
