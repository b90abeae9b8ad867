#pragma once

// Shared pieces of the HID route tests: fixture paths, a recorder of property
// notifications, and helpers over the simulated device's transfer log.

#include "SimHid.h"
#include "PropertyObserver.h"
#include "RunProcess.h"
#include "TempDir.h"
#include "flash/hid/HidFlashRun.h"
#include "flash/route/VXHIDUpdater.h"

#include <QString>
#include <QUrl>
#include <QVariant>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hidtest {

inline std::string dataFile(const char* name) {
    return std::string(VORNIX_TEST_DATA_DIR) + "/" + name;
}

inline QUrl dataUrl(const char* name) {
    return QUrl::fromLocalFile(QString::fromStdString(dataFile(name)));
}

// One notification as an observer saw it, with what could be read at that
// moment.
struct Notification {
    QString key;
    QVariant value;
    std::thread::id thread;
    QVariant errorAtThatTime;
};

// Records every notification of `status`, `write_progress` and
// `max_write_progress`; safe to read once the run is over.
class Recorder {
public:
    explicit Recorder(VXHIDUpdater* updater)
        : observer_([this](const QString& key, QObject* object, const QVariant& value) {
              std::lock_guard lock(mutex_);
              events_.push_back(
                  Notification{key, value, std::this_thread::get_id(), object->property("error")});
          }) {
        for (const char* p : {"status", "write_progress", "max_write_progress"})
            EXPECT_TRUE(observer_.observe(updater, p));
    }

    std::vector<Notification> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<QVariant> values(const char* key) const {
        std::vector<QVariant> out;
        for (const Notification& n : events())
            if (n.key == QLatin1String(key))
                out.push_back(n.value);
        return out;
    }
    std::vector<QString> statuses() const {
        std::vector<QString> out;
        for (const QVariant& v : values("status"))
            out.push_back(v.toString());
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Notification> events_;
    PropertyObserver observer_;
};

// Starts the updater's worker and waits until the run has let go of the
// flashing state (device closed, library released).
inline void runAsyncAndWait(VXHIDUpdater& updater) {
    updater.startFlashingAsync();
    ASSERT_TRUE(vornix::hid::HidFlashRun::waitUntilIdle(60000));
}

// Polls `done` on this thread until it holds, at most 10 s. The HID runs
// report from their worker thread, so there is no event loop to wait on.
template <typename Pred> bool waitUntil(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The flash a fixture describes, as objcopy reads the HEX file: its bytes
// from address 0, gaps and the rest up to `size` erased (0xFF).
inline std::vector<std::uint8_t> imageByObjcopy(const std::string& hexPath, std::uint32_t size) {
    vornix::testing::TempDir scratch;
    const std::string bin = scratch.file("image.bin");
    const auto r = vornix::testing::runProcess(
        {"/bin/sh", "-c", "objcopy -I ihex -O binary --gap-fill 0xFF '" + hexPath + "' '" + bin + "'"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::uint8_t> image = vornix::testing::readFile(bin);
    EXPECT_FALSE(image.empty());
    image.resize(size, 0xFF);
    return image;
}

inline int errorCode(const QVariant& error) {
    return error.canConvert<VXError>() ? error.value<VXError>().code : -1;
}

// The command transfers (feature reports) and their first bytes, in order.
inline std::vector<std::uint8_t> commandsSent() {
    std::vector<std::uint8_t> out;
    for (const auto& t : vornix::simhid::transfers())
        if (t.kind == vornix::simhid::TransferKind::Feature)
            out.push_back(t.bytes[0]);
    return out;
}

inline std::size_t countOf(vornix::simhid::TransferKind kind) {
    std::size_t n = 0;
    for (const auto& t : vornix::simhid::transfers())
        n += t.kind == kind;
    return n;
}

} // namespace hidtest
