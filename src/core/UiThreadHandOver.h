#pragma once

// Hands work from any thread to the thread that owns a receiver object (the
// UI thread), for notifications that arrive on a worker thread but must touch
// the window.
//
//  - post(): queued, returns at once. Work posted from any threads runs on
//    the receiver's thread in the order it was posted.
//  - postAndWait(): runs the work on the receiver's thread and returns when it
//    is done (a modal alert while the worker waits). On the receiver's own
//    thread it runs at once, after the work already posted, so it never
//    blocks its own event loop.
//
// The receiver may go away while a worker still runs (the window closed, the
// application ending). close() - also called by the destructor - makes every
// later post a no-op, drops what was posted and not yet run, and releases
// every thread waiting in postAndWait(), so a late worker neither touches a
// destroyed window nor hangs.

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

class UiThreadHandOver : public QObject {
    Q_OBJECT
public:
    explicit UiThreadHandOver(QObject* parent = nullptr);
    ~UiThreadHandOver() override;

    // The handle that threads keep: it stays valid after the hand-over is
    // destroyed, and then drops work.
    class Channel;
    std::shared_ptr<Channel> channel() const { return channel_; }

    void post(std::function<void()> work) const;
    // False when the work did not run because the hand-over was closed.
    bool postAndWait(std::function<void()> work) const;
    void close();

private:
    std::shared_ptr<Channel> channel_;
};

class UiThreadHandOver::Channel {
public:
    explicit Channel(QObject* receiver) : receiver_(receiver) {}
    void post(std::function<void()> work);
    bool postAndWait(std::function<void()> work);
    void close();
    bool isOpen();

private:
    std::mutex mutex_;
    QObject* receiver_; // null once closed; guarded by mutex_
};
