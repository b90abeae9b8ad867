#pragma once

// Flashes every compatible device the watcher publishes, all at once: each on
// a route of its own (the programmer tools with that device's bus and
// address, the HID bootloader opened by that device's hidraw node), each
// under the lock of that device, so that no other process (the window,
// another command, another station) writes it meanwhile.
//
// - A device is taken up when it arrives, or at start() when it is plugged
//   in already. One that arrives on a port whose earlier run has not let go
//   of the device yet waits for it: a port is never written twice at once.
//   The station keeps this itself: the device's lock is on its node, and a
//   device that enumerates again has a new node.
// - A device whose run failed and that comes back (the same USB serial
//   number, or the same port when it has none) is flashed again; its new run
//   replaces the failed one as the device's result. Any other arrival is a
//   new device.
// - count (when above 0): once that many devices are done (their last run
//   ended) the station takes no more, lets the runs under way end, and
//   finishes; arrivals beyond the count are not taken.
// - stop() takes no more devices either and finishes once the writes under
//   way have ended: a write is never cut short.
// - Skipped runs (the device locked by another process, the firmware given is
//   for another product) start nothing and are no device of the count.
//
// Everything is reported on the thread that owns the station, in order:
// routes that report from a worker thread are handed over through its event
// loop.

#include "station/StationRun.h"
#include "station/StationTally.h"
#include "usb/DeviceLock.h"
#include "usb/PluggedDevice.h"

#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <vector>

class CompatibleDeviceWatcher;
class FlashRoute;
class StationFirmware;
struct FlashOutcome;

class FlashStation : public QObject {
    Q_OBJECT

public:
    FlashStation(CompatibleDeviceWatcher& watcher, StationFirmware& firmware, int count,
                 QObject* parent = nullptr);
    ~FlashStation() override;

    // Starts the watcher and takes up every compatible device plugged in.
    // False when the bus cannot be watched.
    bool start();
    // Takes no more devices; finished() comes once the runs under way ended.
    void stop();
    bool isStopping() const { return stopping_; }
    bool isFinished() const { return finished_; }

    // Every run so far, in the order taken up.
    const std::vector<StationRun>& runs() const { return runs_; }
    // Runs not ended yet.
    int runningCount() const;
    // Devices whose last run has ended (see count).
    int devicesDone() const;
    // True when the last run of every device taken up succeeded (also when
    // none was).
    bool allSucceeded() const;
    // The runs' and the devices' results so far.
    StationTally tally() const;

signals:
    // runs()[index] was added or changed.
    void runChanged(int index);
    // runs()[index] has its result; comes once a run, after its last
    // runChanged.
    void runEnded(int index);
    // A device that was not taken up, and why (the station is stopping or
    // has its count of devices); also one that was waiting for its port
    // when the station stopped taking devices.
    void deviceNotTaken(const PluggedDevice& device, const QString& why);
    // No run is under way and none will be taken up any more.
    void finished();

private:
    // A run whose route may still hold its device.
    struct Active {
        int run = 0;
        vornix::usb::DeviceLock lock;
        std::shared_ptr<FlashRoute> route;
        std::shared_ptr<const void> payloadHold;
        bool deviceLeft = false; // unplugged before the run ended
    };
    // A device taken up: what it is known by, and its last run.
    struct Device {
        QString key;
        int lastRun = 0;
    };

    void deviceArrived(const PluggedDevice& device);
    void deviceLeft(const PluggedDevice& device);
    void takeUp(const PluggedDevice& device);
    bool portBusy(const QString& port) const;
    int addRun(const PluggedDevice& device);
    void endRun(int run, StationRun::Result result, const QString& reason);
    void routeRunning(int run);
    void routeProgressed(int run, double fraction);
    void routeWritten(int run);
    void routeEnded(int run, const FlashOutcome& outcome);
    void releaseWhenLetGo(int run);
    void takeUpWaiting(const QString& port);
    void dropWaiting(const QString& why);
    void finishIfDone();
    static QString deviceKey(const PluggedDevice& device);

    CompatibleDeviceWatcher& watcher_;
    StationFirmware& firmware_;
    const int count_;
    std::vector<StationRun> runs_;
    std::vector<Device> devices_;
    std::map<int, std::unique_ptr<Active>> active_; // by run
    QList<PluggedDevice> waiting_; // arrived on a port still held by a run
    bool stopping_ = false;
    bool finished_ = false;
};
