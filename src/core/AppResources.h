#pragma once

// The resource directory and its Info.json. The directory is the one named by
// VORNIX_UPDATER_RESOURCES when that is set; otherwise it is found relative to
// the running executable: <prefix>/share/vornix-updater in an installed tree,
// or the source tree's resources/ folder in a build tree. The compiled
// translations are in <prefix>/share/vornix-updater/translations, or in the
// build tree's translations/ folder.

#include <QJsonObject>
#include <QString>
#include <QVariant>

class AppResources {
public:
    static QString resourceDirectory();
    static QString translationsDirectory();
    // Path of a file in the resource directory.
    static QString resourcePath(const QString& name);
    // Info.json as a JSON object; empty when missing or unreadable.
    static QJsonObject info();
    // One value of Info.json as a QVariant (arrays become QVariantList,
    // objects QVariantMap); invalid when absent.
    static QVariant infoValue(const QString& key);
};
