#include "ui/WindowFonts.h"

#include <QApplication>
#include <QStringList>

void WindowFonts::install() {
    const QStringList sansTwins = {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")};
    QFont::insertSubstitutions(QStringLiteral("Arial"), sansTwins);
    // Helvetica gets the same twins as Arial, plus Nimbus Sans as a further fallback.
    QFont::insertSubstitutions(QStringLiteral("Helvetica"),
                               sansTwins + QStringList{QStringLiteral("Nimbus Sans")});
    QFont::insertSubstitutions(QStringLiteral("Courier"),
                               {QStringLiteral("Liberation Mono"), QStringLiteral("Cousine"),
                                QStringLiteral("Nimbus Mono PS")});
    QApplication::setFont(windowFont());
}

QFont WindowFonts::windowFont() {
    QFont font = QApplication::font();
    // Families are tried in this order, so Arial wins wherever it is installed.
    font.setFamilies(
        {QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    // Where none of them is installed, fontconfig's sans-serif, not whatever
    // face it lists first.
    font.setStyleHint(QFont::SansSerif);
    return font;
}
