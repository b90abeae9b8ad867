/*
 * Keeps one StationRun per attempt in runs_, and a run's index there identifies it everywhere.
 * devices_ points at each device's last run, and active_ holds, by run, the lock, route and
 * payload of a run whose route may still hold its device. Watcher signals lead to takeUp, which
 * records a run, locks the device and starts a route; the route's reports return through the event
 * loop and end in endRun. endRun waits in releaseWhenLetGo for the route to let go, hands the port
 * to a waiting device, and finishIfDone emits finished() once stopping with nothing active.
 * Nothing here removes from runs_, so stored indices stay valid.
 */
#include "station/FlashStation.h"

#include "flash/dfu/VXFirmwareFlash.h"
#include "flash/route/FlashOutcome.h"
#include "flash/route/FlashRoute.h"
#include "flash/route/HidBootloaderRoute.h"
#include "flash/route/ProgrammerToolRoute.h"
#include "station/StationFirmware.h"
#include "usb/CompatibleDeviceWatcher.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// How often a run that has ended looks whether its route let go of the device.
constexpr int kLetGoPollMs = 20;

QDateTime now() {
    return QDateTime::currentDateTimeUtc();
}

} // namespace

// The connections are made before start(), so every arrival the watcher reports once started
// reaches deviceArrived.
FlashStation::FlashStation(CompatibleDeviceWatcher& watcher, StationFirmware& firmware, int count,
                           QObject* parent)
    : QObject(parent), watcher_(watcher), firmware_(firmware), count_(count) {
    connect(&watcher_, &CompatibleDeviceWatcher::deviceArrived, this,
            &FlashStation::deviceArrived);
    connect(&watcher_, &CompatibleDeviceWatcher::deviceLeft, this, &FlashStation::deviceLeft);
}

// Routes still writing keep going on their own (their flashers outlive them);
// nothing reports here any more.
FlashStation::~FlashStation() {
    // The Active entries, with their locks, routes and payload holds, are destroyed with active_
    // after this body.
    for (auto& [run, active] : active_)
        active->route->follow({});
}

bool FlashStation::start() {
    return watcher_.start();
}

void FlashStation::stop() {
    // stopping_ goes first so that deviceArrived and takeUpWaiting refuse from here on; with
    // nothing active, finished() comes at once. A second call finds nothing waiting and finished_
    // already set.
    stopping_ = true;
    dropWaiting(QStringLiteral("the station is stopping"));
    finishIfDone();
}

// The devices waiting for their port are told off like any later arrival,
// so that none is left unwritten without a word.
void FlashStation::dropWaiting(const QString& why) {
    // waiting_ is emptied before the first signal, so the loop walks a copy that no slot can
    // change.
    const QList<PluggedDevice> dropped = std::exchange(waiting_, {});
    for (const PluggedDevice& device : dropped)
        emit deviceNotTaken(device, why);
}

int FlashStation::runningCount() const {
    // endRun sets the result before the route lets go, so a run still in active_ that has ended is
    // not counted here.
    return static_cast<int>(std::count_if(runs_.begin(), runs_.end(), [](const StationRun& run) {
        return run.result == StationRun::Result::None;
    }));
}

int FlashStation::devicesDone() const {
    // Only each device's last run counts: a failed device that came back and is being written
    // again is not done. Skipped runs never enter devices_.
    return static_cast<int>(std::count_if(devices_.begin(), devices_.end(), [this](const Device& d) {
        return runs_[static_cast<size_t>(d.lastRun)].result != StationRun::Result::None;
    }));
}

bool FlashStation::allSucceeded() const {
    // A device whose last run is still under way does not make this false.
    return std::all_of(devices_.begin(), devices_.end(), [this](const Device& d) {
        const StationRun& last = runs_[static_cast<size_t>(d.lastRun)];
        return last.result == StationRun::Result::None || last.succeeded();
    });
}

// Run counts cover every run, a replaced failure included; device counts look at last runs only.
// Example: a device that failed once and then succeeded adds one failed run, one succeeded run and
// one written device.
StationTally FlashStation::tally() const {
    StationTally tally;
    for (const StationRun& run : runs_) {
        tally.succeeded += run.succeeded();
        tally.failed += run.result == StationRun::Result::Failed;
        tally.skipped += run.result == StationRun::Result::Skipped;
    }
    for (const Device& device : devices_) {
        const StationRun& last = runs_[static_cast<size_t>(device.lastRun)];
        tally.devicesWritten += last.succeeded();
        tally.devicesFailed += last.result == StationRun::Result::Failed;
    }
    return tally;
}

// Without a serial number the port names the device, so such a device plugged into another port
// counts as a new one.
QString FlashStation::deviceKey(const PluggedDevice& device) {
    // Products may number their devices alike: the serial number names a
    // device only together with its product.
    return device.serialNumber.isEmpty()
               ? device.record.deviceName + QStringLiteral("\nport ") + device.portPath
               : device.record.deviceName + QStringLiteral("\nserial ") + device.serialNumber;
}

// A port stays busy after its run has ended, until releaseWhenLetGo erases the entry.
bool FlashStation::portBusy(const QString& port) const {
    return std::any_of(active_.begin(), active_.end(), [&](const auto& entry) {
        return runs_[static_cast<size_t>(entry.first)].device.portPath == port;
    });
}

void FlashStation::deviceArrived(const PluggedDevice& device) {
    if (stopping_) {
        emit deviceNotTaken(device, QStringLiteral("the station is stopping"));
        return;
    }
    // A device waiting here is checked against the count only when takeUpWaiting passes it to
    // takeUp.
    if (portBusy(device.portPath)) {
        waiting_.append(device);
        return;
    }
    takeUp(device);
}

void FlashStation::deviceLeft(const PluggedDevice& device) {
    // Matched by sysPath. The run is not ended here; the mark only lets routeEnded say why the
    // write failed.
    waiting_.removeIf([&](const PluggedDevice& d) { return d.sysPath == device.sysPath; });
    for (auto& [run, active] : active_)
        if (runs_[static_cast<size_t>(run)].device.sysPath == device.sysPath &&
            runs_[static_cast<size_t>(run)].result == StationRun::Result::None)
            active->deviceLeft = true;
}

int FlashStation::addRun(const PluggedDevice& device) {
    StationRun run;
    // number counts from 1, while the returned index, used as "run" everywhere, counts from 0.
    run.number = static_cast<int>(runs_.size()) + 1;
    run.device = device;
    run.start = now();
    runs_.push_back(run);
    return static_cast<int>(runs_.size()) - 1;
}

void FlashStation::takeUp(const PluggedDevice& device) {
    // A device that failed and came back is the same device; anything else is
    // a new one, which the count may not allow.
    const QString key = deviceKey(device);
    // Searched from the back, as a device that succeeded and was plugged in again is pushed again
    // under the same key; only a last run that failed makes a returning device.
    const auto returning = std::find_if(devices_.rbegin(), devices_.rend(), [&](const Device& d) {
        const StationRun& last = runs_[static_cast<size_t>(d.lastRun)];
        return d.key == key && last.result == StationRun::Result::Failed;
    });
    // A count of 0 or below sets no limit. Example: with a count of 3 and three devices taken, a
    // fourth is refused, but a returning failed one is still taken.
    if (returning == devices_.rend() && count_ > 0 && static_cast<int>(devices_.size()) >= count_) {
        emit deviceNotTaken(device, QStringLiteral("%1 devices are taken up already").arg(count_));
        return;
    }

    const StationFirmware::Choice image = firmware_.forDevice(device.record);
    const int run = addRun(device);
    // Ended before devices_ is touched, so a skip is no device of the count.
    if (image.kind == StationFirmware::Choice::Kind::Skip) {
        endRun(run, StationRun::Result::Skipped, image.reason);
        return;
    }

    vornix::usb::DeviceLock lock =
        vornix::usb::DeviceLock::tryAcquire(device.record.busNumber, device.record.devAddress);
    using LockState = vornix::usb::DeviceLock::State;
    if (lock.state() == LockState::Busy || lock.state() == LockState::NoDevice) {
        // Another process writes it, or it is gone already: nothing of this
        // station touched it.
        endRun(run, StationRun::Result::Skipped, lock.refusal());
        return;
    }
    // From here on the device counts, even when the run fails just below; the iterator is still
    // valid because devices_ has not changed since the search.
    if (returning != devices_.rend())
        returning->lastRun = run;
    else
        devices_.push_back(Device{key, run});
    if (!lock.isHeld()) {
        endRun(run, StationRun::Result::Failed, lock.refusal());
        return;
    }
    if (image.kind == StationFirmware::Choice::Kind::Fail) {
        endRun(run, StationRun::Result::Failed, image.reason);
        return;
    }

    std::shared_ptr<FlashRoute> route;
    // A HID device without a hidraw node, and an Unknown protocol, leave route empty and fail
    // below.
    switch (device.record.protocol) {
    case DeviceRecord::Protocol::Dfu:
        route = ProgrammerToolRoute::forDevice(device.record, image.payload);
        break;
    case DeviceRecord::Protocol::Hid:
        if (!device.hidrawNode.isEmpty())
            route = HidBootloaderRoute::forDevicePath(device.record, device.hidrawNode,
                                                      image.payload);
        break;
    case DeviceRecord::Protocol::Unknown:
        break;
    }
    if (!route) {
        endRun(run, StationRun::Result::Failed,
               QStringLiteral("no route writes a device of this protocol"));
        return;
    }

    // The lock moves into the entry and stays held until releaseWhenLetGo erases it; payloadHold
    // keeps the payload alive for the route.
    auto active = std::make_unique<Active>();
    active->run = run;
    active->lock = std::move(lock);
    active->route = route;
    active->payloadHold = image.hold;
    active_.emplace(run, std::move(active));

    // Each report comes through this thread's event loop, in the order the
    // route made it; one for a station that is gone is dropped.
    const QPointer<FlashStation> self(this);
    // The QPointer is checked when posting and again when the work runs, since the station may be
    // destroyed between the two.
    const auto handOver = [self](auto work) {
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, work = std::move(work)] {
                if (self)
                    work(*self);
            },
            Qt::QueuedConnection);
    };
    const double fullScale = route->fullScale();
    FlashRoute::Events events;
    events.running = [handOver, run] { handOver([run](FlashStation& s) { s.routeRunning(run); }); };
    // Scaled to a fraction: with a full scale of 200, a value of 50 arrives as 0.25;
    // routeProgressed clamps the result into 0..1.
    events.progressed = [handOver, run, fullScale](double value) {
        handOver([run, fraction = value / fullScale](FlashStation& s) {
            s.routeProgressed(run, fraction);
        });
    };
    events.written = [handOver, run] { handOver([run](FlashStation& s) { s.routeWritten(run); }); };
    events.ended = [handOver, run](const FlashOutcome& outcome) {
        handOver([run, outcome](FlashStation& s) { s.routeEnded(run, outcome); });
    };
    // The events are set before start(), so no report of the route is missed.
    route->follow(std::move(events));
    // Only now: a run that ends before its route starts wrote nothing, and
    // its record must not name a version the device does not hold.
    runs_[static_cast<size_t>(run)].firmwareVersion = image.version;
    // This is the first runChanged for a run that has a route.
    emit runChanged(run);
    route->start();
}

void FlashStation::routeRunning(int run) {
    StationRun& r = runs_[static_cast<size_t>(run)];
    // Reports queued before the run ended but delivered after it are ignored; the same guard is in
    // each route* method.
    if (r.result != StationRun::Result::None)
        return;
    r.phase = StationRun::Phase::Writing;
    emit runChanged(run);
}

void FlashStation::routeProgressed(int run, double fraction) {
    StationRun& r = runs_[static_cast<size_t>(run)];
    if (r.result != StationRun::Result::None)
        return;
    r.phase = StationRun::Phase::Writing;
    r.progress = std::clamp(fraction, 0.0, 1.0);
    emit runChanged(run);
}

void FlashStation::routeWritten(int run) {
    StationRun& r = runs_[static_cast<size_t>(run)];
    if (r.result != StationRun::Result::None)
        return;
    // Written, with the device yet to start its firmware.
    r.phase = StationRun::Phase::Starting;
    r.progress = 1.0;
    emit runChanged(run);
}

void FlashStation::routeEnded(int run, const FlashOutcome& outcome) {
    const auto found = active_.find(run);
    // The entry may be gone, and route then stays null, so no programmer-tool wording is applied.
    const FlashRoute* route = found != active_.end() ? found->second->route.get() : nullptr;
    const bool left = found != active_.end() && found->second->deviceLeft;
    const bool programmerTool = route && route->kind() == FlashRoute::Kind::ProgrammerTool;
    QString reason = outcome.reason;
    // A programmer tool's failure names only its log; how the tool ended (a
    // signal, a stop), or else what it said last, is the reason a bench
    // report needs.
    if (reason.isEmpty() && outcome.kind == FlashOutcome::Kind::Failed && programmerTool)
        reason = static_cast<const ProgrammerToolRoute&>(*route).flash().failureLine();
    // Example: a programmer tool fails with no reason and a detail of run.log; the result is "<its
    // failure line> (log: run.log)".
    if (!outcome.detail.isEmpty()) {
        const QString detail = programmerTool ? QStringLiteral("log: %1").arg(outcome.detail)
                                              : outcome.detail;
        reason = reason.isEmpty() ? detail : QStringLiteral("%1 (%2)").arg(reason, detail);
    }
    switch (outcome.kind) {
    case FlashOutcome::Kind::Completed:
        // A completed run keeps no reason, the detail included.
        endRun(run, StationRun::Result::Succeeded, {});
        break;
    case FlashOutcome::Kind::WrittenNotStarted:
        endRun(run, StationRun::Result::WrittenNotStarted, reason);
        break;
    case FlashOutcome::Kind::Failed:
        if (reason.isEmpty())
            reason = QStringLiteral("the flash failed");
        if (left)
            reason = QStringLiteral("the device was unplugged during the write: %1").arg(reason);
        endRun(run, StationRun::Result::Failed, reason);
        break;
    }
}

// Ends a run once; a later call for the same run changes nothing. runEnded follows runChanged, as
// the header promises.
void FlashStation::endRun(int run, StationRun::Result result, const QString& reason) {
    StationRun& r = runs_[static_cast<size_t>(run)];
    if (r.result != StationRun::Result::None)
        return;
    r.result = result;
    r.reason = reason;
    r.phase = StationRun::Phase::Ended;
    r.end = now();
    emit runChanged(run);
    emit runEnded(run);
    // Example: with a count of 2, the end of the second device's last run stops the station; the
    // runs under way go on.
    if (count_ > 0 && devicesDone() >= count_ && !stopping_) {
        stopping_ = true;
        dropWaiting(QStringLiteral("%1 devices are taken up already").arg(count_));
    }
    // A run that never got a route has no entry, so finishing can be checked at once.
    if (active_.count(run))
        releaseWhenLetGo(run);
    else
        finishIfDone();
}

// The lock is held until the route has closed the device: the HID route
// closes it on its worker after reporting the end.
void FlashStation::releaseWhenLetGo(int run) {
    const auto found = active_.find(run);
    if (found == active_.end())
        return;
    // Polled every kLetGoPollMs until the route lets go of the device.
    if (found->second->route->holdsDevice()) {
        QTimer::singleShot(kLetGoPollMs, this, [this, run] { releaseWhenLetGo(run); });
        return;
    }
    const QString port = runs_[static_cast<size_t>(run)].device.portPath;
    // Erasing destroys the entry, and with it the lock, route reference and payload hold, before
    // the port's next device is taken up.
    active_.erase(found);
    takeUpWaiting(port);
    finishIfDone();
}

void FlashStation::takeUpWaiting(const QString& port) {
    if (stopping_)
        return;
    // Only the first device waiting on this port is taken; any others wait for the next release.
    const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                    [&](const PluggedDevice& d) { return d.portPath == port; });
    if (found == waiting_.end())
        return;
    const PluggedDevice device = *found;
    waiting_.erase(found);
    takeUp(device);
}

void FlashStation::finishIfDone() {
    // finished() comes at most once, and only after stopping with no entry left in active_.
    if (finished_ || !stopping_ || !active_.empty())
        return;
    finished_ = true;
    emit finished();
}
