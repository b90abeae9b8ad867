#pragma once

// Small helpers for the firmware worker tests: containers built in memory and
// a recorder of property notifications in arrival order.

#include "PropertyObserver.h"
#include "firmware/VXFirmwareDownload.h"
#include "firmware/VXFirmwareList.h"
#include "formats/FirmwareContainer.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariant>

#include <gtest/gtest.h>

// A container around `payload`; fails the test when it cannot be built.
inline QByteArray makeContainer(const QByteArray& payload, const QString& product,
                                const QString& version,
                                vornix::firmware::ContainerDate date = {2, 6, 2015}) {
    const QByteArray name = product.toUtf8();
    const QByteArray ver = version.toUtf8();
    const auto encoded = vornix::firmware::encodeContainer(
        {reinterpret_cast<const std::uint8_t*>(payload.constData()),
         static_cast<std::size_t>(payload.size())},
        std::string_view(name.constData(), static_cast<std::size_t>(name.size())),
        std::string_view(ver.constData(), static_cast<std::size_t>(ver.size())), date);
    EXPECT_TRUE(encoded.has_value()) << "cannot build a container for " << product.toStdString();
    if (!encoded)
        return {};
    return QByteArray(reinterpret_cast<const char*>(encoded->data()),
                      static_cast<qsizetype>(encoded->size()));
}

// Starts a download and waits for its outcome.
inline testing::AssertionResult downloadToTheEnd(VXFirmwareDownload& d) {
    d.start();
    if (QTest::qWaitFor(
            [&] {
                const QString s = d.dlstate();
                return s == "Firmware Downloaded" || s == "File corrupted" || s == "ConnecError";
            },
            15000))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "dlstate stuck at " << d.dlstate().toStdString();
}

// Starts a catalogue fetch and waits for its last state.
inline testing::AssertionResult fetchToTheEnd(VXFirmwareList& list) {
    list.checkFirmwareList();
    if (QTest::qWaitFor([&] { return list.state() == "Succeeded" || list.state() == "Failed"; },
                        15000))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "state stuck at " << list.state().toStdString();
}

// Intel HEX text of `records` data records, a few kilobytes for 100.
inline QByteArray samplePayload(int records = 100) {
    QByteArray text;
    for (int i = 0; i < records; ++i) {
        const int address = i * 16;
        QByteArray line = QByteArray(":10") +
                          QByteArray::number(address, 16).rightJustified(4, '0').toUpper() + "00";
        int sum = 0x10 + (address >> 8) + (address & 0xFF);
        for (int b = 0; b < 16; ++b) {
            const int value = (i * 7 + b) & 0xFF;
            line += QByteArray::number(value, 16).rightJustified(2, '0').toUpper();
            sum += value;
        }
        line += QByteArray::number((-sum) & 0xFF, 16).rightJustified(2, '0').toUpper() + "\n";
        text += line;
    }
    return text + ":00000001FF\n";
}

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Records every notification of the observed properties, in order.
class NotificationRecorder {
public:
    NotificationRecorder()
        : observer_([this](const QString& key, QObject*, const QVariant& value) {
              events.append({key, value});
          }) {}

    void observe(QObject* object, const QList<const char*>& properties) {
        for (const char* property : properties)
            EXPECT_TRUE(observer_.observe(object, property)) << property;
    }

    // The values notified for `key`, as text, with runs of one value shown
    // once (a state set again on every chunk appears once per run).
    QStringList runs(const QString& key) const {
        QStringList out;
        for (const auto& [k, v] : events)
            if (k == key && (out.isEmpty() || out.last() != v.toString()))
                out << v.toString();
        return out;
    }
    QList<QVariant> values(const QString& key) const {
        QList<QVariant> out;
        for (const auto& [k, v] : events)
            if (k == key)
                out << v;
        return out;
    }
    // Position of the first notification of `key` with text `value`; -1 if none.
    int indexOf(const QString& key, const QString& value) const {
        for (int i = 0; i < events.size(); ++i)
            if (events[i].first == key && events[i].second.toString() == value)
                return i;
        return -1;
    }
    int lastIndexOf(const QString& key) const {
        for (int i = int(events.size()) - 1; i >= 0; --i)
            if (events[i].first == key)
                return i;
        return -1;
    }

    QList<QPair<QString, QVariant>> events;

private:
    PropertyObserver observer_;
};
