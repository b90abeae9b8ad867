// Info.json from the resource directory named by VORNIX_UPDATER_RESOURCES:
// only its first MiB is read, so an object that ends past it reads as an
// empty one, as does a missing or empty file.

#include "core/AppResources.h"

#include <QFile>
#include <QTemporaryDir>

#include <optional>

#include <gtest/gtest.h>

namespace {

constexpr qsizetype kCap = 1 << 20;

// {"SupportEmail":"help@example.com"} followed by spaces up to `size` bytes.
QByteArray paddedInfo(qsizetype size) {
    QByteArray bytes = R"({"SupportEmail":"help@example.com"})";
    bytes.append(QByteArray(size - bytes.size(), ' '));
    return bytes;
}

// {"SupportEmail":"help@example.com","Pad":"xx...x"} of `size` bytes.
QByteArray longInfo(qsizetype size) {
    QByteArray head = R"({"SupportEmail":"help@example.com","Pad":")";
    return head + QByteArray(size - head.size() - 2, 'x') + R"("})";
}

} // namespace

TEST(AppResources, OnlyTheFirstMebibyteOfInfoJsonIsRead) {
    QTemporaryDir resources;
    ASSERT_TRUE(resources.isValid());
    qputenv("VORNIX_UPDATER_RESOURCES", resources.path().toUtf8());
    const QString path = resources.filePath(QStringLiteral("Info.json"));
    struct Case {
        const char* name;
        std::optional<QByteArray> content; // none: no file
        bool readable;
    };
    const Case cases[] = {
        {"small", paddedInfo(40), true},
        {"exactly the cap", paddedInfo(kCap), true},
        {"an object of exactly the cap", longInfo(kCap), true},
        {"an object one byte over the cap", longInfo(kCap + 1), false},
        {"spaces past the cap after the object", paddedInfo(kCap + 4096), true},
        {"empty", QByteArray(), false},
        {"missing", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        if (c.content) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(*c.content), c.content->size());
        }
        EXPECT_EQ(AppResources::infoValue(QStringLiteral("SupportEmail")).toString(),
                  c.readable ? QStringLiteral("help@example.com") : QString());
        EXPECT_EQ(AppResources::info().isEmpty(), !c.readable);
    }
    qunsetenv("VORNIX_UPDATER_RESOURCES");
}
