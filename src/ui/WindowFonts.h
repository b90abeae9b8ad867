#pragma once

#include <QFont>

// The faces the window is designed with: Arial for its own texts, and for the
// help document the Helvetica and Courier it names. Where a designed face is
// not installed (a plain Linux desktop), its metric-compatible twin stands in
// for it (Liberation Sans, Arimo; Liberation Mono, Cousine), so texts keep
// their widths. Without this the window asks for no family and gets
// fontconfig's first match, which on a system with only the Liberation
// fonts is Liberation Mono.
class WindowFonts {
public:
    // Registers the stand-ins and makes the designed sans-serif the
    // application's font. Call once QApplication exists and before the
    // window is built.
    static void install();

    // The window's own font: Arial or its twins, and never a monospace
    // face even where none of them is installed.
    static QFont windowFont();
};
