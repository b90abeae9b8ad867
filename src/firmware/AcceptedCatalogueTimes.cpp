/*
 * Keeps a map from address key to the signing time accepted for it, and reads and writes it as
 * text. fromText accepts both "TIME ADDRESS" lines and a lone legacy number, which goes to the
 * given address. toText writes the header and then one line per key. Because QMap iterates by key,
 * the output order is stable and the text round-trips.
 */
#include "firmware/AcceptedCatalogueTimes.h"

#include "formats/NumberText.h"

#include <QDateTime>
#include <QList>
#include <QTimeZone>

#include <utility>

namespace {

constexpr char kHeader[] =
    "# vornix-updater: the signing time of the newest catalogue accepted from each address\n";

// Rejects empty text and text over 20 characters, since the largest quint64 has 20 digits. The
// rest of the checks are left to parseUnsigned. For example, "1797328800" gives 1797328800.
std::optional<quint64> decimal(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 20)
        return std::nullopt;
    const auto value = vornix::text::parseUnsigned(
        std::string_view(text.constData(), static_cast<std::size_t>(text.size())), 10);
    if (!value)
        return std::nullopt;
    return static_cast<quint64>(*value);
}

} // namespace

QString AcceptedCatalogueTimes::addressKey(const QUrl& address) {
    return address.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment)
        .toString(QUrl::FullyEncoded);
}

AcceptedCatalogueTimes AcceptedCatalogueTimes::fromText(const QByteArray& text,
                                                        const QUrl& legacyAddress) {
    AcceptedCatalogueTimes result;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // The split is at the first space; any further spaces belong to the address part.
        const qsizetype space = line.indexOf(' ');
        if (space < 0) {
            // The earlier format: one number for whatever address was used.
            if (const auto value = decimal(line); value && legacyAddress.isValid() &&
                                                  !legacyAddress.isEmpty() &&
                                                  !result.time(legacyAddress))
                result.setTime(legacyAddress, *value);
            continue;
        }
        const auto value = decimal(line.left(space));
        const QByteArray address = line.mid(space + 1).trimmed();
        // The address is kept as written, not passed through addressKey(). A line like "5 a b" is
        // skipped, and with duplicate addresses the last line wins.
        if (value && !address.isEmpty() && !address.contains(' '))
            result.times_.insert(QString::fromLatin1(address), *value);
    }
    return result;
}

QByteArray AcceptedCatalogueTimes::toText() const {
    QByteArray text = kHeader;
    for (auto entry = times_.cbegin(); entry != times_.cend(); ++entry)
        text += QByteArray::number(entry.value()) + ' ' + entry.key().toLatin1() + '\n';
    return text;
}

std::optional<quint64> AcceptedCatalogueTimes::time(const QUrl& address) const {
    const auto entry = times_.constFind(addressKey(address));
    if (entry == times_.cend())
        return std::nullopt;
    return entry.value();
}

void AcceptedCatalogueTimes::setTime(const QUrl& address, quint64 timestamp) {
    times_.insert(addressKey(address), timestamp);
}

QMap<QString, quint64> AcceptedCatalogueTimes::forget(const QUrl& address) {
    // An empty address returns every entry and leaves the map empty.
    if (address.isEmpty())
        return std::exchange(times_, {});
    QMap<QString, quint64> forgotten;
    const QString key = addressKey(address);
    // For an address with no time kept, an empty map is returned and nothing changes.
    if (const auto entry = times_.constFind(key); entry != times_.cend()) {
        forgotten.insert(key, entry.value());
        times_.remove(key);
    }
    return forgotten;
}

QString AcceptedCatalogueTimes::timeText(quint64 timestamp) {
    // Up to the end of year 9999; beyond it QDateTime writes no ISO date.
    constexpr quint64 kLastDateShown = 253402300799ULL;
    // 253402300800, one second past the limit, gives just "253402300800".
    if (timestamp > kLastDateShown)
        return QString::number(timestamp);
    const QDateTime when =
        QDateTime::fromSecsSinceEpoch(static_cast<qint64>(timestamp), QTimeZone::utc());
    // A timestamp of 0 gives "1970-01-01 00:00:00 UTC (0)".
    return QStringLiteral("%1 UTC (%2)")
        .arg(when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
        .arg(timestamp);
}
