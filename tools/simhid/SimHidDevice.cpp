/*
 * Simulates one HID device behind the hidapi wrappers: its single handle, feature reports acting
 * as commands, output reports filling a page buffer, and replies that reads take after a set
 * latency. A feature report goes through receiveReport to handleCommand, which may queue a reply.
 * Output reports go through acceptChunk, and a later command programs the filled page into flash_.
 * read() takes the oldest reply when it is due, waiting on changed_, which commands, close and
 * reset notify. session_ changes on reset and on each open, so a read from an older session fails.
 */
#include "SimHidDevice.h"

#include "SimHidBus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <thread>

namespace vornix::simhid {

namespace {

// Sleeps most of the way and spins the rest: a plain sleep overshoots by tens
// of microseconds, which would dwarf the host's own share at 1 ms a transfer.
void sleepUntilPrecisely(std::chrono::steady_clock::time_point deadline) {
    // The last 200 µs are spent yielding in a loop. A deadline already inside that span skips the
    // sleep, and a past deadline returns at once.
    constexpr auto kSpin = std::chrono::microseconds(200);
    if (deadline - std::chrono::steady_clock::now() > kSpin)
        std::this_thread::sleep_until(deadline - kSpin);
    while (std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

} // namespace

SimHidDevice& SimHidDevice::instance() {
    return SimHidBus::instance().first();
}

SimHidDevice::SimHidDevice(std::string path) : path_(std::move(path)) {
    // The wrappers find the device from a handle through this field, so it is set before any
    // handle is given out.
    handle_.owner = this;
    reset(DeviceConfig{});
}

bool SimHidDevice::present() {
    std::lock_guard lock(mutex_);
    return fault_.kind != FaultKind::NoDevice && !unplugged_;
}

bool SimHidDevice::matches(unsigned short vendorId, unsigned short productId) {
    std::lock_guard lock(mutex_);
    return (vendorId == 0 || vendorId == config_.vendorId) &&
           (productId == 0 || productId == config_.productId);
}

namespace {

wchar_t* copyOf(const std::wstring& text) {
    auto* copy = new wchar_t[text.size() + 1];
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

std::wstring wideOf(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

} // namespace

// Every string is a fresh new[] copy and next is left null, so enumerate can link the records and
// freeInfo can delete each one.
hid_device_info* SimHidDevice::newInfo() {
    std::lock_guard lock(mutex_);
    auto* info = new hid_device_info{};
    info->path = new char[path_.size() + 1];
    std::memcpy(info->path, path_.c_str(), path_.size() + 1);
    info->vendor_id = config_.vendorId;
    info->product_id = config_.productId;
    info->serial_number = copyOf(wideOf(config_.serial));
    info->manufacturer_string = copyOf(config_.manufacturer);
    info->product_string = copyOf(config_.product);
    info->interface_number = 0;
    return info;
}

void SimHidDevice::freeInfo(hid_device_info* info) {
    while (info) {
        hid_device_info* next = info->next;
        delete[] info->path;
        delete[] info->serial_number;
        delete[] info->manufacturer_string;
        delete[] info->product_string;
        delete info;
        info = next;
    }
}

// Returns the device's own record, built by open(). It is not a copy and must not be passed to
// freeInfo.
hid_device_info* SimHidDevice::openInfo(hid_device* device) {
    std::lock_guard lock(mutex_);
    if (!isOpen(device)) {
        deviceError_ = L"Device not open";
        return nullptr;
    }
    return &info_;
}

// The ids are read under the lock, and the lock is released before calling open(), which takes the
// same lock.
hid_device* SimHidDevice::openAny() {
    unsigned short vendorId, productId;
    {
        std::lock_guard lock(mutex_);
        vendorId = config_.vendorId;
        productId = config_.productId;
    }
    return open(vendorId, productId);
}

std::wstring SimHidDevice::openError() {
    std::lock_guard lock(mutex_);
    return openError_;
}

// Bumping the session and notifying makes any read still waiting here wake and fail. The flash
// dump path is kept across the reset.
void SimHidDevice::reset(const DeviceConfig& config) {
    std::lock_guard lock(mutex_);
    config_ = config;
    fault_ = Fault{};
    recording_ = true;
    open_ = false;
    ++session_;
    nonBlocking_ = false;
    unplugged_ = false;
    flash_.assign(config.flashSize, config.initialFlashByte);
    pageBuffer_.assign(config.pageSize, 0xFF);
    pageFill_ = 0;
    replies_.clear();
    mcuRequests_ = 0;
    commandCounts_.fill(0);
    transfers_.clear();
    counters_ = Counters{};
    deviceError_.clear();
    openError_.clear();
    nominalWire_ = measuredWire_ = std::chrono::nanoseconds{0};
    changed_.notify_all();
}

// If the environment cannot be read, the error comes back and the device is untouched. If nothing
// is set, the device is also left alone. setFault must follow reset, because reset clears the
// fault.
bool SimHidDevice::applyEnvironment(std::string& error) {
    DeviceConfig config;
    Fault fault;
    std::string dumpPath;
    bool any = false;
    if (!readEnvironment(config, fault, dumpPath, any, error))
        return false;
    if (!any)
        return true;
    reset(config);
    setFault(fault);
    setFlashDumpPath(std::move(dumpPath));
    return true;
}

void SimHidDevice::setFault(const Fault& fault) {
    std::lock_guard lock(mutex_);
    fault_ = fault;
}

void SimHidDevice::setRecording(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
}

void SimHidDevice::setFlashDumpPath(std::string path) {
    std::lock_guard lock(mutex_);
    flashDumpPath_ = std::move(path);
}

// The checks run in order: PermissionDenied wins even over wrong ids, then absence or wrong ids,
// then an already open handle. A successful open starts a new session and clears the reply queue
// and mcuRequests_, but keeps flash, counters and recorded transfers.
hid_device* SimHidDevice::open(unsigned short vendorId, unsigned short productId) {
    std::lock_guard lock(mutex_);
    if (fault_.kind == FaultKind::PermissionDenied) {
        openError_ = L"Failed to open a device with path '" + wideOf(path_) + L"': Permission denied";
        return nullptr;
    }
    if (fault_.kind == FaultKind::NoDevice || unplugged_ || vendorId != config_.vendorId ||
        productId != config_.productId) {
        openError_ = L"No HID devices with requested VID/PID found in the system.";
        return nullptr;
    }
    if (open_) {
        openError_ = L"Device or resource busy";
        return nullptr;
    }
    open_ = true;
    ++session_;
    nonBlocking_ = false;
    mcuRequests_ = 0;
    replies_.clear();
    ++counters_.opens;
    openError_.clear();
    // Points into the device's own path and configuration: valid until the
    // next reset.
    info_ = hid_device_info{};
    info_.path = const_cast<char*>(path_.c_str());
    info_.vendor_id = config_.vendorId;
    info_.product_id = config_.productId;
    info_.manufacturer_string = const_cast<wchar_t*>(config_.manufacturer.c_str());
    info_.product_string = const_cast<wchar_t*>(config_.product.c_str());
    return &handle_;
}

// Closing a handle that is not open does nothing. When a dump path is set, the whole flash is
// written on each close, and a file that cannot be opened is skipped.
void SimHidDevice::close(hid_device* device) {
    std::lock_guard lock(mutex_);
    if (!isOpen(device))
        return;
    open_ = false;
    ++counters_.closes;
    changed_.notify_all(); // a read still waiting on this handle fails
    if (!flashDumpPath_.empty()) {
        if (std::FILE* f = std::fopen(flashDumpPath_.c_str(), "wb")) {
            std::fwrite(flash_.data(), 1, flash_.size(), f);
            std::fclose(f);
        }
    }
}

// Called with mutex_ held for every transfer in either direction, failing ones included. With
// UnplugAfter and a count of 3, transfers 1 to 3 go through and the fourth unplugs the device
// until the next reset.
bool SimHidDevice::countTransfer() {
    ++counters_.transfers;
    if (fault_.kind == FaultKind::UnplugAfter && counters_.transfers > fault_.count)
        unplugged_ = true;
    if (unplugged_)
        deviceError_ = L"Device disconnected";
    return !unplugged_;
}

// occurrence is 1-based per command code since the last reset. A count of 0 hits every occurrence;
// a count of 2 hits only the second report with that command.
bool SimHidDevice::faultHits(FaultKind kind, std::uint8_t command, std::uint32_t occurrence) const {
    return fault_.kind == kind && fault_.command == command &&
           (fault_.count == 0 || fault_.count == occurrence);
}

void SimHidDevice::record(TransferKind kind, const std::array<std::uint8_t, 64>& bytes,
                          std::uint8_t reportId) {
    if (recording_)
        transfers_.push_back(Transfer{kind, bytes, reportId});
}

// Sleeps one transfer's latency outside the lock and books it.
void SimHidDevice::waitOnWire() {
    // The latency is read under the lock, but the sleep runs without it, so other transfers and
    // reads are not held up meanwhile.
    std::chrono::microseconds latency;
    {
        std::lock_guard lock(mutex_);
        latency = config_.latency;
    }
    if (latency.count() <= 0)
        return;
    const auto start = Clock::now();
    sleepUntilPrecisely(start + latency);
    const auto slept = Clock::now() - start;
    std::lock_guard lock(mutex_);
    nominalWire_ += latency;
    measuredWire_ += slept;
}

int SimHidDevice::sendFeature(hid_device* device, const unsigned char* data, std::size_t length) {
    return receiveReport(device, data, length, TransferKind::Feature);
}

int SimHidDevice::write(hid_device* device, const unsigned char* data, std::size_t length) {
    return receiveReport(device, data, length, TransferKind::Output);
}

// A host-to-device transfer: byte 0 is the report ID, the 64 report bytes follow.
int SimHidDevice::receiveReport(hid_device* device, const unsigned char* data, std::size_t length,
                                TransferKind kind) {
    {
        std::lock_guard lock(mutex_);
        // A report needs at least the report ID and one byte. A shorter report, or a handle that
        // is not open, fails before any transfer is counted.
        if (!isOpen(device) || length < 2)
            return -1;
        if (!countTransfer())
            return -1;
        // The device numbers no reports: the host must put ID 0 in front.
        const std::uint8_t reportId = data[0];
        if (reportId != 0)
            ++counters_.protocolViolations;
        std::array<std::uint8_t, 64> report{};
        // Up to 64 bytes after the ID are used: a shorter report is zero-padded and a longer one
        // is cut. With a length of 9, the report holds 8 bytes followed by zeros.
        std::memcpy(report.data(), data + 1, std::min<std::size_t>(length - 1, 64));
        record(kind, report, reportId);
        if (kind == TransferKind::Feature)
            handleCommand(report);
        else
            acceptChunk(report);
    }
    // The latency is spent after the report has taken effect and the lock is gone, so a reply may
    // already be queued while the writer still sleeps.
    waitOnWire();
    return static_cast<int>(length);
}

// The reply to the oldest unanswered command sets off when a read first waits
// for it and takes one latency to come. The read returns it if it arrives by
// the read's time-out, and 0 otherwise; a reply that comes too late stays
// queued for the next read.
int SimHidDevice::read(hid_device* device, unsigned char* data, std::size_t length,
                       int milliseconds) {
    std::unique_lock lock(mutex_);
    if (!isOpen(device))
        return -1;
    if (!countTransfer())
        return -1;
    // Captured so that a reset, or a close and reopen, during the wait is seen by gone().
    const unsigned session = session_;
    const bool blocking = milliseconds < 0;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(blocking ? 0 : milliseconds);
    const auto gone = [&] { return session_ != session || !open_; };

    for (bool firstLook = true;; firstLook = false) {
        if (gone()) {
            deviceError_ = L"Device closed while reading";
            return -1;
        }
        if (!replies_.empty()) {
            Reply& next = replies_.front();
            // The arrival time is fixed once: on the first look it counts from the read's start,
            // and later from when the reply is first seen. With a 1 ms latency and a 0 ms
            // time-out, the reply is not due by the deadline, so the read returns 0. A later read
            // then finds the arrival already set and returns the reply without waiting if that
            // time has passed.
            if (!next.arrival)
                next.arrival = (firstLook ? start : Clock::now()) + config_.latency;
            const Clock::time_point arrival = *next.arrival;
            if (blocking || arrival <= deadline) {
                lock.unlock();
                sleepUntilPrecisely(arrival);
                lock.lock();
                // The lock was dropped for the sleep, so a close, reset or another reader may have
                // changed things, and the loop checks again from the top.
                if (gone() || replies_.empty())
                    continue;
                const std::array<std::uint8_t, 64> reply = replies_.front().bytes;
                replies_.pop_front();
                record(TransferKind::Input, reply);
                if (config_.latency.count() > 0) {
                    nominalWire_ += config_.latency;
                    // The measured time runs from the read's start, so it includes any wait before
                    // the reply was queued.
                    measuredWire_ += Clock::now() - start;
                }
                const std::size_t n = std::min<std::size_t>(length, 64);
                std::memcpy(data, reply.data(), n);
                return static_cast<int>(n);
            }
        }
        if (blocking) {
            changed_.wait(lock);
            continue;
        }
        // Nothing in time: the caller waits its whole time-out. A wake-up
        // before it (a reply queued, the device gone) looks again.
        if (Clock::now() >= deadline) {
            ++counters_.readTimeouts;
            return 0;
        }
        // A reply queued before the deadline wakes this wait. A reply due only after the deadline
        // is not taken, so the next pass returns 0.
        changed_.wait_until(lock, deadline);
    }
}

int SimHidDevice::readDefault(hid_device* device, unsigned char* data, std::size_t length) {
    bool nonBlocking;
    {
        std::lock_guard lock(mutex_);
        nonBlocking = nonBlocking_;
    }
    return read(device, data, length, nonBlocking ? 0 : -1);
}

int SimHidDevice::setNonBlocking(hid_device* device, bool on) {
    std::lock_guard lock(mutex_);
    if (!isOpen(device))
        return -1;
    nonBlocking_ = on;
    return 0;
}

// Called with mutex_ held. The parameter is little-endian in bytes 1 and 2. The reply echoes those
// bytes with the command's high bit set: command 0x04 with bytes 0x10 0x00 is answered 0x84 0x10
// 0x00, with data from byte 3 on. Unknown codes also advance their occurrence count.
void SimHidDevice::handleCommand(const std::array<std::uint8_t, 64>& report) {
    const std::uint8_t command = report[0];
    const std::uint16_t parameter = static_cast<std::uint16_t>(report[1] | report[2] << 8);
    const std::uint32_t occurrence = ++commandCounts_[command];
    std::array<std::uint8_t, 64> reply{};
    reply[0] = static_cast<std::uint8_t>(command | 0x80);
    reply[1] = report[1];
    reply[2] = report[2];
    bool answers = true;

    switch (command) {
    case 0x0C: {
        const std::size_t n = std::min<std::size_t>(config_.serial.size(), 61);
        std::memcpy(reply.data() + 3, config_.serial.data(), n);
        break;
    }
    // mcuRequests_ is zeroed on each open, so the first such command after an open gets the id.
    case 0x05:
        // One command code serves both: identity first, fuses on the next.
        if (mcuRequests_++ % 2 == 0)
            std::memcpy(reply.data() + 3, config_.mcuId.data(), 4);
        else
            std::memcpy(reply.data() + 3, config_.fuses.data(), 6);
        break;
    case 0x03:
        std::fill(flash_.begin(), flash_.end(), 0xFF);
        pageFill_ = 0;
        ++counters_.erases;
        answers = false;
        break;
    case 0x07:
        programPage(parameter);
        break;
    case 0x04: {
        // Computed over the whole flash and stored little-endian in bytes 3 to 6. The WrongCrc
        // fault XORs in its count, or 1 when the count is 0, on every such reply.
        std::uint32_t crc = deviceCrc24(flash_.data(), static_cast<std::uint32_t>(flash_.size()));
        if (fault_.kind == FaultKind::WrongCrc)
            crc ^= fault_.count ? fault_.count : 1;
        for (int i = 0; i < 4; ++i)
            reply[3 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        break;
    }
    case 0x20:
        // This command is answered, unlike 0x0E below, which sets applicationStarted and sends no
        // reply.
        counters_.closingCommandSeen = true;
        break;
    case 0x0E:
        counters_.applicationStarted = true;
        answers = false;
        break;
    default:
        answers = false;
        break;
    }

    if (faultHits(FaultKind::WrongCode, command, occurrence))
        reply[0] ^= 0x01;
    if (faultHits(FaultKind::WrongEcho, command, occurrence))
        reply[1] ^= 0x01;
    if (faultHits(FaultKind::SilentReply, command, occurrence))
        answers = false;
    if (answers) {
        replies_.push_back(Reply{reply, std::nullopt});
        changed_.notify_all();
    }
}

void SimHidDevice::acceptChunk(const std::array<std::uint8_t, 64>& report) {
    // Each output report adds 64 bytes. With a 256-byte page, a fifth report sent before
    // programming is rejected and counted as a violation.
    if (pageFill_ + 64 > pageBuffer_.size()) {
        ++counters_.protocolViolations;
        return;
    }
    std::memcpy(pageBuffer_.data() + pageFill_, report.data(), 64);
    pageFill_ += 64;
}

// The page must be exactly full and lie inside the flash: page 3 with 256-byte pages needs at
// least 1024 bytes of flash.
void SimHidDevice::programPage(std::uint16_t page) {
    const std::size_t start = static_cast<std::size_t>(page) * config_.pageSize;
    if (pageFill_ != pageBuffer_.size() || start + config_.pageSize > flash_.size()) {
        ++counters_.protocolViolations;
    } else {
        // Programming only clears bits: a page that was not erased shows it.
        for (std::size_t i = 0; i < config_.pageSize; ++i)
            flash_[start + i] &= pageBuffer_[i];
        ++counters_.pagesProgrammed;
    }
    std::fill(pageBuffer_.begin(), pageBuffer_.end(), 0xFF);
    pageFill_ = 0;
}

// Fails with -1 when the handle is not open, the device is unplugged or maxLength is 0. The text
// is cut to maxLength - 1 characters and always terminated: 10 characters with maxLength 4 give 3
// characters and a 0.
int SimHidDevice::deviceString(hid_device* device, bool manufacturer, wchar_t* text,
                               std::size_t maxLength) {
    std::lock_guard lock(mutex_);
    if (!isOpen(device) || unplugged_ || maxLength == 0)
        return -1;
    const std::wstring& s = manufacturer ? config_.manufacturer : config_.product;
    const std::size_t n = std::min(s.size(), maxLength - 1);
    std::wmemcpy(text, s.data(), n);
    text[n] = 0;
    return 0;
}

// The device's own handle gets deviceError_ even after close, so a read that failed on a closed
// handle can still report why. Any other pointer gets an empty string.
const wchar_t* SimHidDevice::errorText(hid_device* device) {
    std::lock_guard lock(mutex_);
    // The caller reads the text after the lock is gone; only the worker that
    // made the error reads it, before its next call.
    return isOpen(device) || device == &handle_ ? deviceError_.c_str() : L"";
}

// Each getter returns a copy taken under the lock, so a test can read while a worker is still
// transferring.
std::vector<Transfer> SimHidDevice::transfers() {
    std::lock_guard lock(mutex_);
    return transfers_;
}

std::vector<std::uint8_t> SimHidDevice::flash() {
    std::lock_guard lock(mutex_);
    return flash_;
}

Counters SimHidDevice::counters() {
    std::lock_guard lock(mutex_);
    return counters_;
}

std::chrono::nanoseconds SimHidDevice::nominalWireTime() {
    std::lock_guard lock(mutex_);
    return nominalWire_;
}

std::chrono::nanoseconds SimHidDevice::measuredWireTime() {
    std::lock_guard lock(mutex_);
    return measuredWire_;
}

} // namespace vornix::simhid
