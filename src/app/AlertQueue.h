#pragma once

// The window's alerts, one at a time. Workers report on the event loop, and a
// modal alert runs an event loop of its own: shown from inside a worker's
// report it would let plugs, network answers and timers run while that
// worker is half-way through. So a worker's alert is only queued and shown
// once control is back in the event loop; whatever that worker reports until
// the alert has been dismissed waits behind it and is delivered, in order,
// afterwards (a download that ends right after its save-directory alert
// shows its outcome only once that alert is gone).

#include "core/AlertPresenter.h"

#include <QList>
#include <QObject>

#include <deque>
#include <functional>

class AlertQueue : public QObject {
    Q_OBJECT
public:
    explicit AlertQueue(QObject* parent = nullptr);

    // A modal alert now; returns when dismissed. Alerts queued meanwhile
    // follow from the event loop.
    void show(const AlertMessage& message);
    // A question to the user now; true to go ahead.
    bool confirm(const AlertMessage& question);
    // Shows the alert from the event loop, after the alerts queued before it
    // and once no alert is open, and then runs `then`.
    void enqueue(const AlertMessage& message, std::function<void()> then = {});

    // A report of `worker`: runs now, or once that worker's alerts have been
    // dismissed.
    void deliver(const void* worker, std::function<void()> report);
    // An alert of `worker`: queued; the worker's later reports wait behind it.
    void raise(const void* worker, const AlertMessage& message);

private:
    void showQueued();
    void releaseHeldBack(const void* worker);

    struct Queued {
        AlertMessage message;
        std::function<void()> then;
    };
    struct HeldReport {
        const void* worker;
        std::function<void()> report;
    };
    std::deque<Queued> queue_;
    int open_ = 0;
    QList<const void*> pendingFor_;
    QList<HeldReport> heldBack_;
};
