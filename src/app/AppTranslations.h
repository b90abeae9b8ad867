#pragma once

// The window's language: the updater's own translations and Qt's for its
// standard dialogs, chosen by a locale (the session's: LC_ALL, LC_MESSAGES,
// LANG and LANGUAGE). English is the source language, so a locale without a
// translation keeps the English texts.

#include <QLocale>
#include <QString>

class QObject;

class AppTranslations {
public:
    // Installs the translators for `locale` in the application; `owner`
    // owns them, and they are uninstalled when it deletes them. Returns
    // whether the updater's own translation was found.
    static bool install(QObject* owner, const QLocale& locale = QLocale::system());
};
