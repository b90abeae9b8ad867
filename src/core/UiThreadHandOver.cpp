#include "core/UiThreadHandOver.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>

namespace {

// What a waiting worker waits on. A plain mutex and condition variable, so
// that thread checkers see the hand-back of `ran`.
struct Latch {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    bool ran = false;

    void release(bool workRan) {
        {
            std::lock_guard lock(mutex);
            open = true;
            ran = workRan;
        }
        opened.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
        return ran;
    }
};

// Opens the latch when the queued work is destroyed: after it ran, or unrun
// when Qt drops the event because the receiver went away.
struct WaitRelease {
    explicit WaitRelease(std::shared_ptr<Latch> latch) : latch_(std::move(latch)) {}
    WaitRelease(const WaitRelease&) = delete;
    WaitRelease& operator=(const WaitRelease&) = delete;
    ~WaitRelease() { latch_->release(ran_); }
    std::shared_ptr<Latch> latch_;
    bool ran_ = false;
};

} // namespace

UiThreadHandOver::UiThreadHandOver(QObject* parent)
    : QObject(parent), channel_(std::make_shared<Channel>(this)) {}

UiThreadHandOver::~UiThreadHandOver() {
    close();
}

void UiThreadHandOver::post(std::function<void()> work) const {
    channel_->post(std::move(work));
}

bool UiThreadHandOver::postAndWait(std::function<void()> work) const {
    return channel_->postAndWait(std::move(work));
}

void UiThreadHandOver::close() {
    channel_->close();
    // Work already queued must not run against a half-destroyed owner; its
    // destruction releases any thread waiting for it.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

void UiThreadHandOver::Channel::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (!receiver_)
        return;
    QMetaObject::invokeMethod(receiver_, std::move(work), Qt::QueuedConnection);
}

bool UiThreadHandOver::Channel::postAndWait(std::function<void()> work) {
    auto latch = std::make_shared<Latch>();
    {
        std::unique_lock lock(mutex_);
        if (!receiver_)
            return false;
        if (receiver_->thread() == QThread::currentThread()) {
            QObject* receiver = receiver_;
            lock.unlock();
            // Whatever was posted before comes first, as it would have on the
            // queue; then the work runs right here.
            QCoreApplication::sendPostedEvents(receiver, QEvent::MetaCall);
            if (!isOpen())
                return false;
            work();
            return true;
        }
        // Posted under the lock, so the receiver cannot be closed in between;
        // the wait itself happens outside it, or a closing owner would wait
        // for us while we wait for its event loop.
        QMetaObject::invokeMethod(
            receiver_,
            [work = std::move(work), release = std::make_shared<WaitRelease>(latch)] {
                work();
                release->ran_ = true;
            },
            Qt::QueuedConnection);
    }
    return latch->wait();
}

void UiThreadHandOver::Channel::close() {
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
}

bool UiThreadHandOver::Channel::isOpen() {
    std::lock_guard lock(mutex_);
    return receiver_ != nullptr;
}
