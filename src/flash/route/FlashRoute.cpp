/*
 * Chooses a route by the device's protocol and keeps the followed events as a shared pointer to an
 * immutable copy, swapped under a mutex.
 */
#include "flash/route/FlashRoute.h"

#include "flash/route/HidBootloaderRoute.h"
#include "flash/route/ProgrammerToolRoute.h"

std::shared_ptr<FlashRoute> FlashRoute::forDevice(const DeviceRecord& device,
                                                  const QUrl& payload) {
    switch (device.protocol) {
    case DeviceRecord::Protocol::Dfu:
        return ProgrammerToolRoute::forDevice(device, payload);
    case DeviceRecord::Protocol::Hid:
        return HidBootloaderRoute::forDevice(device, payload);
    case DeviceRecord::Protocol::Unknown:
        break;
    }
    // Unknown, and any value outside the enum, ends here with null.
    return nullptr;
}

void FlashRoute::follow(Events events) {
    // Built outside the lock; a report that already holds the old pointer keeps those events alive
    // until it returns.
    auto next = std::make_shared<const Events>(std::move(events));
    std::lock_guard lock(mutex_);
    events_ = std::move(next);
}

std::shared_ptr<const FlashRoute::Events> FlashRoute::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}
