#pragma once

// For a test that hands a FIFO to code that must refuse it without opening
// it for good: should the code block in open() all the same, the watchdog
// opens the FIFO's other end after a generous time (the writing end for code
// that opens it to read, the reading end for code that opens it to write),
// which lets that open() return, so the test goes on and fails on the time
// it took instead of hanging the run. It waits on the test's end, not on a
// fixed time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace vornix::testing {

class FifoWatchdog {
public:
    // What the code under test opens the FIFO for.
    enum class OpenedFor { Reading, Writing };

    explicit FifoWatchdog(std::string fifo,
                          std::chrono::milliseconds patience = std::chrono::seconds(20),
                          OpenedFor openedFor = OpenedFor::Reading)
        : fifo_(std::move(fifo)), otherEnd_(openedFor == OpenedFor::Reading ? O_WRONLY : O_RDONLY),
          thread_([this, patience] { watch(patience); }) {}
    ~FifoWatchdog() {
        {
            const std::lock_guard hold(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }
    FifoWatchdog(const FifoWatchdog&) = delete;
    FifoWatchdog& operator=(const FifoWatchdog&) = delete;

    // True when it had to open the writing end: something blocked on the FIFO.
    bool fired() const { return fired_; }

private:
    void watch(std::chrono::milliseconds patience) {
        {
            std::unique_lock hold(mutex_);
            if (ended_.wait_for(hold, patience, [this] { return done_.load(); }))
                return;
        }
        fired_ = true;
        // Retried until a reader is there to meet (ENXIO before), or the end;
        // the reading end opens at once.
        while (!done_) {
            const int fd = ::open(fifo_.c_str(), otherEnd_ | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string fifo_;
    const int otherEnd_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::atomic<bool> done_ = false;
    std::atomic<bool> fired_ = false;
    std::thread thread_;
};

} // namespace vornix::testing
