#pragma once

// One way of writing firmware into a device: the programmer tools for a
// device whose bootloader speaks DFU, the HID bootloader protocol for the
// others. The window picks the route once, from the device record, and then
// speaks to both alike.
//
// A route reports through the events it is given before start(): `running`
// once the write begins, `progressed` as the image goes in (in units of
// fullScale()), `written` once the image is verified in the device, and
// `ended` once, last. The programmer route reports on the thread that
// started it, from its event loop; the HID route reports on its own worker
// thread and, after a failure, lets go of the device only once `ended` has
// returned, so that the user reads why before the device is closed.

#include "flash/route/FlashOutcome.h"
#include "usb/DeviceRecord.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>

class FlashRoute {
public:
    enum class Kind { ProgrammerTool, HidBootloader };

    struct Events {
        std::function<void()> running;
        std::function<void(double value)> progressed;
        std::function<void()> written;
        std::function<void(const FlashOutcome& outcome)> ended;
    };

    // The route for the device's protocol with `payload` (an Intel HEX file)
    // as the image; null for a protocol no route writes.
    static std::shared_ptr<FlashRoute> forDevice(const DeviceRecord& device, const QUrl& payload);

    virtual ~FlashRoute() = default;
    FlashRoute(const FlashRoute&) = delete;
    FlashRoute& operator=(const FlashRoute&) = delete;

    virtual Kind kind() const = 0;
    // The progress value of a whole image.
    virtual double fullScale() const = 0;
    // True when the route reports on a thread of its own.
    virtual bool reportsFromWorkerThread() const = 0;
    // Whom to tell. Set before start(); replacing it later is safe from any
    // thread, and a report already under way finishes with the old events.
    void follow(Events events);
    // Waits up to `milliseconds` for an earlier run of this route's kind to
    // let go of its device; false when it still holds it.
    virtual bool waitForEarlierRun(int milliseconds) const = 0;
    // True while this run still holds its device (after `ended`, the HID
    // route closes it).
    virtual bool holdsDevice() const = 0;
    // Starts the write and returns at once. Once per route.
    virtual void start() = 0;

protected:
    FlashRoute() = default;
    // The events to report to now; never null (empty events before follow()).
    std::shared_ptr<const Events> events() const;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Events> events_ = std::make_shared<const Events>();
};
