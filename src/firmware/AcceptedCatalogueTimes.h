#pragma once

// The signing time of the newest catalogue accepted, kept per catalogue
// address, and the text it is stored as
// (<home>/.vornix-updater-files/catalogue-accepted-time, see
// SavedFirmwareCopy). A catalogue signed before the time kept for its
// address is refused, so an old catalogue served again cannot hide newer
// releases. Each address has its own time: a catalogue from a test server
// or a mirror never moves the floor of the vendor's own address.
//
// The text holds one line "TIME ADDRESS" per address (the time in decimal
// seconds, the address fully percent-encoded, so it holds no space), after a
// "#" comment line that says what the file is. Updaters that kept one time
// for every address wrote the file as a single number; such a number is
// read as the time of the vendor's configured catalogue address, the one
// those updaters fetched from unless told otherwise, so the protection they
// built up carries over. Lines that are neither are skipped. Pure: no files.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

class AcceptedCatalogueTimes {
public:
    // How far ahead of this computer's clock a signing time may be and still
    // be kept as the floor. A catalogue signed later than that comes from a
    // clock that is wrong (or from an attacker who holds a key); kept, its
    // time would make every correctly signed catalogue count as older.
    static constexpr quint64 kMaxClockLeadSeconds = 24 * 60 * 60;

    // The text an address is kept under: the URL without user name,
    // password or fragment, fully encoded.
    static QString addressKey(const QUrl& address);

    // Reads the stored text; `legacyAddress` is the address a single number
    // (the earlier format) belongs to.
    static AcceptedCatalogueTimes fromText(const QByteArray& text, const QUrl& legacyAddress);
    QByteArray toText() const;

    // The time kept for `address`; none when there is none.
    std::optional<quint64> time(const QUrl& address) const;
    void setTime(const QUrl& address, quint64 timestamp);
    // Forgets the time of `address`, or of every address when `address` is
    // empty; gives what was forgotten, by address.
    QMap<QString, quint64> forget(const QUrl& address);
    // Every address (as addressKey() writes it) with its time.
    const QMap<QString, quint64>& entries() const { return times_; }

    // A signing time for people: the UTC date and time with the number
    // after it, "2026-12-15 10:00:00 UTC (1797328800)"; the number alone
    // where no date can show it.
    static QString timeText(quint64 timestamp);

private:
    QMap<QString, quint64> times_;
};
