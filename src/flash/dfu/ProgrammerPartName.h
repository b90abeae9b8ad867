#pragma once

// The part id that goes to the programmer tool after "-p". avrdude reads
// more than a name there: "x128a4u/S" prints the part's description and exits
// 0 having written nothing, and an id that starts with "-" is read as an
// option. Only a plain part name is handed on: ASCII letters and digits, as
// every part of the shipped configuration file is named (avrdude compares
// them without regard to case). The configuration's templates (".xmega",
// ".avr8x_tiny", ...) are no parts to flash and are refused with the rest.

#include <QString>
#include <QStringView>

class ProgrammerPartName {
public:
    // Longer than any part name of the configuration (ten characters).
    static constexpr qsizetype kMaxLength = 32;

    // True for 1 to kMaxLength ASCII letters and digits.
    static bool isPlain(QStringView name);
    // Why `name` is not handed to the programmer tool, for the user; empty
    // when it is a plain part name.
    static QString refusal(const QString& name);
};
