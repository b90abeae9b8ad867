#include "flash/dfu/ProgrammerPartName.h"

#include "core/ControlCharacters.h"

bool ProgrammerPartName::isPlain(QStringView name) {
    if (name.isEmpty() || name.size() > kMaxLength)
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool letter = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
        const bool digit = u >= u'0' && u <= u'9';
        if (!letter && !digit)
            return false;
    }
    return true;
}

QString ProgrammerPartName::refusal(const QString& name) {
    if (isPlain(name))
        return {};
    // Shown with its control characters made visible: it may come from a
    // device table somebody else wrote, and the command-line tool prints it
    // to a terminal.
    QString shown = ControlCharacters::escaped(name.left(kMaxLength + 1));
    if (name.size() > kMaxLength + 1)
        shown += QStringLiteral("...");
    return QStringLiteral("Part id \"%1\" refused: the programmer tool is given only a part "
                          "name of 1 to %2 letters and digits (for example x128a4u)")
        .arg(shown)
        .arg(kMaxLength);
}
