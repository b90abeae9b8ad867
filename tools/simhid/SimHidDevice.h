#pragma once

// The model of one simulated device behind the hidapi functions. The bus
// (SimHidBus) holds every device of the process and never destroys one, so a
// worker thread that is still flashing while the process exits, or while a
// test resets the bus, finds its device intact. Every member is guarded by one mutex; the
// latency of a transfer is slept outside it, and a read that waits for a reply
// waits on a condition variable, so closing the device or a reset releases it.

#include "SimHid.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <hidapi/hidapi.h>

namespace vornix::simhid {
class SimHidDevice;
}

// The handle hidapi hands out: it names its device.
struct hid_device_ {
    vornix::simhid::SimHidDevice* owner;
};

namespace vornix::simhid {

// Reads the VORNIX_SIMHID_* variables over `config`; false with a reason when
// one does not parse. `any` tells whether any was set.
bool readEnvironment(DeviceConfig& config, Fault& fault, std::string& flashDumpPath, bool& any,
                     std::string& error);
// The same settings from any source: `lookup` answers a variable's name
// (VORNIX_SIMHID_VID, ...) with its text, or nullptr when it is not set.
bool readSettings(const std::function<const char*(const char*)>& lookup, DeviceConfig& config,
                  Fault& fault, std::string& flashDumpPath, bool& any, std::string& error);

class SimHidDevice {
public:
    // The first device of the bus, the one that the single-device control
    // functions and the environment configure.
    static SimHidDevice& instance();

    // `path` is the device's hidraw path as enumeration and
    // hid_get_device_info give it.
    explicit SimHidDevice(std::string path);
    SimHidDevice(const SimHidDevice&) = delete;
    SimHidDevice& operator=(const SimHidDevice&) = delete;

    const std::string& path() const { return path_; }
    // Present on the bus (enumerated): not NoDevice, not unplugged.
    bool present();
    bool matches(unsigned short vendorId, unsigned short productId);
    // A new enumeration entry (path, ids, strings), for the caller to free
    // with freeInfo().
    hid_device_info* newInfo();
    static void freeInfo(hid_device_info* info);
    // The open device's info, kept until the next open.
    hid_device_info* openInfo(hid_device* device);

    void reset(const DeviceConfig& config);
    void setFault(const Fault& fault);
    void setRecording(bool on);
    void setFlashDumpPath(std::string path);
    bool applyEnvironment(std::string& error);

    // hidapi entry points, already unpacked. open() fails with the reason in
    // openError() when the ids are not this device's.
    hid_device* open(unsigned short vendorId, unsigned short productId);
    // hid_open_path: whatever ids the device has.
    hid_device* openAny();
    std::wstring openError();
    void close(hid_device* device);
    int sendFeature(hid_device* device, const unsigned char* data, std::size_t length);
    int write(hid_device* device, const unsigned char* data, std::size_t length);
    // milliseconds < 0 blocks until a reply arrives (or the device is
    // closed), 0 takes only a reply that has already arrived.
    int read(hid_device* device, unsigned char* data, std::size_t length, int milliseconds);
    // hid_read: blocking unless hid_set_nonblocking turned that off.
    int readDefault(hid_device* device, unsigned char* data, std::size_t length);
    int setNonBlocking(hid_device* device, bool on);
    int deviceString(hid_device* device, bool manufacturer, wchar_t* text, std::size_t maxLength);
    const wchar_t* errorText(hid_device* device);

    std::vector<Transfer> transfers();
    std::vector<std::uint8_t> flash();
    Counters counters();
    std::chrono::nanoseconds nominalWireTime();
    std::chrono::nanoseconds measuredWireTime();

private:
    bool isOpen(hid_device* device) const { return device == &handle_ && open_; }
    // Counts a transfer; false (and the error text set) when the device is
    // gone by now.
    bool countTransfer();
    bool faultHits(FaultKind kind, std::uint8_t command, std::uint32_t occurrence) const;
    void handleCommand(const std::array<std::uint8_t, 64>& report);
    int receiveReport(hid_device* device, const unsigned char* data, std::size_t length,
                      TransferKind kind);
    void acceptChunk(const std::array<std::uint8_t, 64>& report);
    void programPage(std::uint16_t page);
    void record(TransferKind kind, const std::array<std::uint8_t, 64>& bytes,
                std::uint8_t reportId = 0);
    void waitOnWire();

    using Clock = std::chrono::steady_clock;
    // A reply the device has made; `arrival` is set once a read waits for it.
    struct Reply {
        std::array<std::uint8_t, 64> bytes;
        std::optional<Clock::time_point> arrival;
    };

    std::mutex mutex_;
    std::condition_variable changed_; // a reply queued, the device closed or reset
    DeviceConfig config_;
    Fault fault_;
    bool recording_ = true;
    std::string flashDumpPath_;
    hid_device_ handle_{};
    bool open_ = false;
    unsigned session_ = 0; // counts opens and resets: a waiting read of an older one fails
    const std::string path_;
    hid_device_info info_{}; // of the open device
    bool nonBlocking_ = false;
    bool unplugged_ = false;
    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> pageBuffer_;
    std::size_t pageFill_ = 0;
    std::deque<Reply> replies_; // in the order the commands came
    unsigned mcuRequests_ = 0;  // 0x05 answers identity, then fuses, by turns
    std::array<std::uint32_t, 256> commandCounts_{};
    std::vector<Transfer> transfers_;
    Counters counters_;
    std::wstring deviceError_;
    std::wstring openError_;
    std::chrono::nanoseconds nominalWire_{0};
    std::chrono::nanoseconds measuredWire_{0};
};

} // namespace vornix::simhid
