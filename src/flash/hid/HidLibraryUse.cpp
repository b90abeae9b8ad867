/*
 * Counts the library's users in one process-wide record whose mutex also guards every open, path
 * open, enumeration and hid_exit. The library's shared error text is therefore read before another
 * call can replace it. Construction counts a user, release() takes that user away once, and the
 * count reaching zero exits the library.
 */
#include "flash/hid/HidLibraryUse.h"

#include "flash/hid/HidBootloader.h"

#include <mutex>

namespace vornix::hid {

namespace {

// Never destroyed: a worker thread may let go while the process is already
// running its exit handlers.
struct LibraryState {
    std::mutex mutex;
    unsigned users = 0;
};

LibraryState& libraryState() {
    static LibraryState* state = new LibraryState;
    return *state;
}

std::string pathOf(hid_device* device) {
    const hid_device_info* info = hid_get_device_info(device);
    // A null info or null path gives "", the case in which the caller cannot learn which device
    // opened.
    return info && info->path ? std::string(info->path) : std::string();
}

} // namespace

HidLibraryUse::HidLibraryUse() {
    LibraryState& s = libraryState();
    std::lock_guard lock(s.mutex);
    ++s.users;
}

HidLibraryUse::~HidLibraryUse() {
    release();
}

HidLibraryUse::Opened HidLibraryUse::open(std::uint16_t vendorId, std::uint16_t productId) {
    std::lock_guard lock(libraryState().mutex);
    Opened opened;
    opened.device = hid_open(vendorId, productId, nullptr);
    // The error text is read before anyone else may ask the library.
    if (!opened.device)
        opened.error = hid_error_text(nullptr);
    else
        opened.path = pathOf(opened.device);
    return opened;
}

HidLibraryUse::Opened HidLibraryUse::openPath(const std::string& path) {
    std::lock_guard lock(libraryState().mutex);
    Opened opened;
    opened.device = hid_open_path(path.c_str());
    if (!opened.device)
        opened.error = hid_error_text(nullptr);
    else
        opened.path = path;
    return opened;
}

void HidLibraryUse::release() {
    if (!counted_)
        return;
    // Cleared first, so the destructor after an explicit release() does not decrement the count
    // twice.
    counted_ = false;
    LibraryState& s = libraryState();
    std::lock_guard lock(s.mutex);
    // With two runs, the first release leaves 1, and only the second calls hid_exit.
    if (--s.users == 0)
        hid_exit();
}

std::string HidLibraryUse::firstPath(std::uint16_t vendorId, std::uint16_t productId) {
    std::lock_guard lock(libraryState().mutex);
    hid_device_info* devices = hid_enumerate(vendorId, productId);
    std::string path = devices && devices->path ? std::string(devices->path) : std::string();
    // The path was copied into a std::string above, so it outlives the freed list.
    hid_free_enumeration(devices);
    return path;
}

} // namespace vornix::hid
