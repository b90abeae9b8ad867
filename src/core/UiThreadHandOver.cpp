#include "core/UiThreadHandOver.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

namespace {

// Releases the waiting thread when the queued work is destroyed: after it ran,
// or unrun when Qt drops the event because the receiver went away.
struct WaitRelease {
    explicit WaitRelease(std::shared_ptr<QSemaphore> semaphore)
        : semaphore_(std::move(semaphore)) {}
    WaitRelease(WaitRelease&& other) noexcept = default;
    WaitRelease(const WaitRelease&) = delete;
    ~WaitRelease() {
        if (semaphore_)
            semaphore_->release();
    }
    std::shared_ptr<QSemaphore> semaphore_;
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
    auto ran = std::make_shared<bool>(false);
    auto semaphore = std::make_shared<QSemaphore>(0);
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
            [work = std::move(work), ran, release = std::make_shared<WaitRelease>(semaphore)] {
                work();
                *ran = true;
            },
            Qt::QueuedConnection);
    }
    semaphore->acquire();
    return *ran;
}

void UiThreadHandOver::Channel::close() {
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
}

bool UiThreadHandOver::Channel::isOpen() {
    std::lock_guard lock(mutex_);
    return receiver_ != nullptr;
}
