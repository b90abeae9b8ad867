#include "app/AppTranslations.h"

#include "core/AppResources.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {
bool load(QObject* owner, const QLocale& locale, const QString& name, const QString& directory) {
    auto* translator = new QTranslator(owner);
    if (!translator->load(locale, name, QStringLiteral("_"), directory)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}
} // namespace

bool AppTranslations::install(QObject* owner, const QLocale& locale) {
    // Qt's own first: a translator installed later is asked first, so the
    // updater's texts win should both know one.
    load(owner, locale, QStringLiteral("qtbase"),
         QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    return load(owner, locale, QStringLiteral("vornix-updater"),
                AppResources::translationsDirectory());
}
