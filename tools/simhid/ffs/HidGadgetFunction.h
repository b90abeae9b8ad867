#pragma once

// Serves the simulated HID bootloader (SimHidDevice) on a mounted FunctionFS
// instance, so the kernel's USB host side sees it as a HID device:
//
// - ep0: the descriptors and strings, then the control requests that reach
//   the function. GET_DESCRIPTOR (HID, report), SET_IDLE and SET_PROTOCOL are
//   answered here; SET_REPORT carries a feature report (a command) or an
//   output report (page data) to the model; GET_REPORT answers zeros, as the
//   device keeps no report to be fetched. Anything else is stalled.
// - ep1 (interrupt IN): the model's replies, one input report each, in order.
// - ep2 (interrupt OUT): output reports to the model's page buffer.
//
// The model's device is opened when the host configures the function
// (ENABLE) and closed when it goes (DISABLE, UNBIND), as a device's
// bootloader session starts and ends with the device.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

#include <hidapi/hidapi.h>

struct usb_ctrlrequest;

namespace vornix::simhid::ffs {

class HidGadgetFunction {
public:
    HidGadgetFunction(std::string mountPoint, unsigned short vendorId, unsigned short productId);
    ~HidGadgetFunction();
    HidGadgetFunction(const HidGadgetFunction&) = delete;
    HidGadgetFunction& operator=(const HidGadgetFunction&) = delete;

    // Opens ep0 and writes the descriptors and strings; ep1 and ep2 exist
    // afterwards and the gadget can be bound. False with a reason otherwise.
    bool start(const std::string& interfaceName, std::string& error);
    // Waits for ep0's next events and handles them. False when ep0 has
    // ended (the function unmounted). `stopFd` ends the wait when readable.
    bool serveOnce(int stopFd);

private:
    void handleEvent(std::uint8_t type, const usb_ctrlrequest& setup);
    void handleSetup(const usb_ctrlrequest& setup);
    void stall(const usb_ctrlrequest& setup);
    void forwardReport(const std::uint8_t* report, std::size_t length, bool feature);
    void openModel();
    void closeModel();
    void sendReplies();   // thread: model replies to ep1
    void receiveOutput(); // thread: ep2 to the model
    void waitForOutputReports();
    void setRequestPending(bool pending);

    const std::string mountPoint_;
    const unsigned short vendorId_, productId_;
    int ep0_ = -1, ep1_ = -1, ep2_ = -1;
    std::thread replies_, output_;
    // The ep2 thread's id, and whether it is inside its read of ep2.
    std::atomic<pid_t> outputThreadId_{0};
    std::atomic<bool> outputReading_{false};
    std::mutex requestMutex_;
    std::condition_variable requestDone_;
    bool requestPending_ = false; // a SET_REPORT read from ep0, not yet passed on

    std::mutex mutex_;
    std::condition_variable changed_; // the model opened or closed
    hid_device* model_ = nullptr;     // open while the host has the function configured
    unsigned session_ = 0;            // counts opens and closes
};

} // namespace vornix::simhid::ffs
