#include "HidGadgetFunction.h"

#include "HidFunctionDescriptors.h"
#include "SimHidDevice.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace vornix::simhid::ffs {

namespace {

constexpr std::uint8_t kGetReport = 0x01;
constexpr std::uint8_t kSetReport = 0x09;
constexpr std::uint8_t kSetIdle = 0x0A;
constexpr std::uint8_t kSetProtocol = 0x0B;
constexpr std::uint8_t kClassToInterfaceOut = 0x21; // host to device, class, interface
constexpr std::uint8_t kClassToInterfaceIn = 0xA1;
constexpr std::uint8_t kStandardToInterfaceIn = 0x81;
constexpr std::uint8_t kFeatureReport = 3;
constexpr std::uint8_t kOutputReport = 2;

const char* const kEventNames[] = {"BIND",  "UNBIND",  "ENABLE", "DISABLE",
                                   "SETUP", "SUSPEND", "RESUME"};

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes) {
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void log(const char* format, const char* detail, int error = 0) {
    std::fprintf(stderr, "vornix-simhid-ffs: ");
    std::fprintf(stderr, format, detail);
    if (error)
        std::fprintf(stderr, ": %s", std::strerror(error));
    std::fprintf(stderr, "\n");
}

} // namespace

HidGadgetFunction::HidGadgetFunction(std::string mountPoint, unsigned short vendorId,
                                     unsigned short productId)
    : mountPoint_(std::move(mountPoint)), vendorId_(vendorId), productId_(productId) {}

HidGadgetFunction::~HidGadgetFunction() {
    // The endpoint threads block in the kernel and in the model; the process
    // ends with them (main leaves through _exit), so they are not joined.
    if (replies_.joinable())
        replies_.detach();
    if (output_.joinable())
        output_.detach();
}

bool HidGadgetFunction::start(const std::string& interfaceName, std::string& error) {
    const std::string ep0 = mountPoint_ + "/ep0";
    ep0_ = ::open(ep0.c_str(), O_RDWR | O_CLOEXEC);
    if (ep0_ < 0) {
        error = ep0 + ": " + std::strerror(errno);
        return false;
    }
    if (!writeAll(ep0_, functionDescriptors())) {
        error = "the function refused the descriptors: " + std::string(std::strerror(errno));
        return false;
    }
    if (!writeAll(ep0_, functionStrings(interfaceName))) {
        error = "the function refused the strings: " + std::string(std::strerror(errno));
        return false;
    }
    for (auto [fd, name] : {std::pair{&ep1_, "/ep1"}, std::pair{&ep2_, "/ep2"}}) {
        *fd = ::open((mountPoint_ + name).c_str(), O_RDWR | O_CLOEXEC);
        if (*fd < 0) {
            error = mountPoint_ + name + ": " + std::strerror(errno);
            return false;
        }
    }
    replies_ = std::thread([this] { sendReplies(); });
    output_ = std::thread([this] { receiveOutput(); });
    return true;
}

bool HidGadgetFunction::serveOnce(int stopFd) {
    pollfd fds[2] = {{ep0_, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0)
        return errno == EINTR;
    if (fds[1].revents)
        return false;
    if (!(fds[0].revents & POLLIN))
        return !(fds[0].revents & (POLLERR | POLLHUP));
    std::array<usb_functionfs_event, 4> events;
    const ssize_t n = ::read(ep0_, events.data(), sizeof events);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN)
            return true;
        log("%s", "ep0", errno);
        return false;
    }
    for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof(usb_functionfs_event)); ++i)
        handleEvent(events[static_cast<std::size_t>(i)].type,
                    events[static_cast<std::size_t>(i)].u.setup);
    return true;
}

void HidGadgetFunction::handleEvent(std::uint8_t type, const usb_ctrlrequest& setup) {
    switch (type) {
    case FUNCTIONFS_SETUP:
        handleSetup(setup);
        return;
    case FUNCTIONFS_ENABLE:
        openModel();
        break;
    case FUNCTIONFS_DISABLE:
    case FUNCTIONFS_UNBIND:
        closeModel();
        break;
    default:
        break;
    }
    if (type < std::size(kEventNames))
        log("%s", kEventNames[type]);
}

void HidGadgetFunction::handleSetup(const usb_ctrlrequest& setup) {
    const std::uint8_t requestType = setup.bRequestType;
    const std::uint8_t request = setup.bRequest;
    const unsigned value = le16toh(setup.wValue);
    const unsigned length = le16toh(setup.wLength);

    if (requestType == kStandardToInterfaceIn && request == USB_REQ_GET_DESCRIPTOR &&
        (value >> 8 == 0x22 || value >> 8 == 0x21)) {
        std::vector<std::uint8_t> answer =
            value >> 8 == 0x22 ? reportDescriptor() : hidDescriptor();
        answer.resize(std::min<std::size_t>(answer.size(), length));
        if (!writeAll(ep0_, answer))
            log("%s", "descriptor answer", errno);
        return;
    }
    if (requestType == kClassToInterfaceOut && (request == kSetIdle || request == kSetProtocol) &&
        length == 0) {
        if (::read(ep0_, nullptr, 0) < 0)
            log("%s", "SET_IDLE", errno);
        return;
    }
    if (requestType == kClassToInterfaceOut && request == kSetReport &&
        (value >> 8 == kFeatureReport || value >> 8 == kOutputReport) && (value & 0xFF) == 0 &&
        length <= kReportSize) {
        // In order with the reports on ep2: the ones before this request
        // reach the model first, the ones after it wait until it has.
        waitForOutputReports();
        setRequestPending(true);
        std::array<std::uint8_t, kReportSize> report{};
        const ssize_t n = ::read(ep0_, report.data(), length);
        if (n < 0)
            log("%s", "SET_REPORT", errno);
        else
            forwardReport(report.data(), static_cast<std::size_t>(n), value >> 8 == kFeatureReport);
        setRequestPending(false);
        return;
    }
    if (requestType == kClassToInterfaceIn && request == kGetReport) {
        const std::vector<std::uint8_t> zeros(std::min<std::size_t>(length, kReportSize), 0);
        if (!writeAll(ep0_, zeros))
            log("%s", "GET_REPORT", errno);
        return;
    }
    stall(setup);
}

// A device handles its reports in the order they came; here they come on
// two endpoints, read by two threads. The kernel completes a transfer when
// it hands the data to the reading thread, so the host goes on to its next
// report before that thread has passed the last one to the model: output
// reports (ep2) right before a SET_REPORT (ep0), and the other way round.
//
// Before a SET_REPORT's data is read, the ep2 thread must have passed on
// what it took: it is back asleep in its next read of ep2. Bounded, so a
// thread held up elsewhere (the function disabled) delays a request by at
// most 100 ms.
void HidGadgetFunction::waitForOutputReports() {
    const pid_t thread = outputThreadId_;
    if (thread == 0)
        return;
    const std::string statPath = "/proc/self/task/" + std::to_string(thread) + "/stat";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < deadline) {
        if (outputReading_) {
            // The state follows the command name, which ends with ") ".
            char stat[512] = {};
            const int fd = ::open(statPath.c_str(), O_RDONLY | O_CLOEXEC);
            const ssize_t n = fd < 0 ? -1 : ::read(fd, stat, sizeof stat - 1);
            if (fd >= 0)
                ::close(fd);
            const char* end = n > 0 ? std::strrchr(stat, ')') : nullptr;
            if (end && end[1] == ' ' && end[2] == 'S' && outputReading_)
                return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

// While a SET_REPORT is between its data stage and the model, output reports
// from ep2 wait (the host sent them after it).
void HidGadgetFunction::setRequestPending(bool pending) {
    {
        std::lock_guard lock(requestMutex_);
        requestPending_ = pending;
    }
    if (!pending)
        requestDone_.notify_all();
}

// Reading an IN request's data stage, or writing an OUT request's, makes
// FunctionFS stall it; the call itself fails, which is expected.
void HidGadgetFunction::stall(const usb_ctrlrequest& setup) {
    char text[48];
    std::snprintf(text, sizeof text, "%02X/%02X", setup.bRequestType, setup.bRequest);
    log("stalling request %s", text);
    [[maybe_unused]] const ssize_t refused =
        (setup.bRequestType & USB_DIR_IN) ? ::read(ep0_, nullptr, 0) : ::write(ep0_, nullptr, 0);
}

// The model takes reports as hidapi passes them: the report ID (0, the
// device numbers none) and the 64 report bytes.
void HidGadgetFunction::forwardReport(const std::uint8_t* report, std::size_t length,
                                      bool feature) {
    std::array<unsigned char, kReportSize + 1> buffer{};
    std::memcpy(buffer.data() + 1, report, std::min(length, kReportSize));
    hid_device* device;
    {
        std::lock_guard lock(mutex_);
        device = model_;
    }
    SimHidDevice& model = SimHidDevice::instance();
    const int taken = device == nullptr ? -1
                      : feature         ? model.sendFeature(device, buffer.data(), buffer.size())
                                        : model.write(device, buffer.data(), buffer.size());
    if (taken < 0)
        log("the device dropped %s", feature ? "a feature report" : "an output report");
}

void HidGadgetFunction::openModel() {
    std::lock_guard lock(mutex_);
    SimHidDevice& model = SimHidDevice::instance();
    if (model_)
        model.close(model_);
    model_ = model.open(vendorId_, productId_);
    if (!model_)
        log("%s", "the device model refused to open");
    ++session_;
    changed_.notify_all();
}

void HidGadgetFunction::closeModel() {
    std::lock_guard lock(mutex_);
    if (!model_)
        return;
    SimHidDevice::instance().close(model_); // also writes the flash file
    model_ = nullptr;
    ++session_;
    changed_.notify_all();
}

void HidGadgetFunction::sendReplies() {
    SimHidDevice& model = SimHidDevice::instance();
    for (;;) {
        hid_device* device;
        unsigned session;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return model_ != nullptr; });
            device = model_;
            session = session_;
        }
        std::array<unsigned char, kReportSize> reply{};
        if (model.read(device, reply.data(), reply.size(), -1) <= 0) {
            // Closed, or gone by a fault: nothing comes until the next session.
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return session_ != session; });
            continue;
        }
        // Blocks until the host polls the endpoint; fails when the function
        // is disabled meanwhile, and that reply is lost with the session.
        if (::write(ep1_, reply.data(), reply.size()) < 0)
            log("%s", "ep1", errno);
    }
}

void HidGadgetFunction::receiveOutput() {
    outputThreadId_ = ::gettid();
    for (;;) {
        std::array<std::uint8_t, kReportSize> report{};
        // Waits until the function is enabled and the host sends a report.
        outputReading_ = true;
        const ssize_t n = ::read(ep2_, report.data(), report.size());
        outputReading_ = false;
        if (n > 0) {
            {
                std::unique_lock lock(requestMutex_);
                requestDone_.wait(lock, [this] { return !requestPending_; });
            }
            forwardReport(report.data(), static_cast<std::size_t>(n), false);
            continue;
        }
        if (n < 0 && errno != EINTR) {
            // The function was disabled under the read; the next read waits
            // for it to be enabled again. A short pause keeps a lasting
            // error from spinning.
            log("%s", "ep2", errno);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

} // namespace vornix::simhid::ffs
