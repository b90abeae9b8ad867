/*
 * Serialises modal alerts through a count of open alerts and a queue drained from the event loop.
 * It also holds back a worker's reports while an alert raised for that worker is pending. show and
 * confirm raise open_ around the blocking presenter call. enqueue and raise only schedule
 * showQueued. raise marks the worker pending, and its alert's continuation, releaseHeldBack,
 * delivers that worker's held reports in order.
 */
#include "app/AlertQueue.h"

#include <algorithm>

AlertQueue::AlertQueue(QObject* parent) : QObject(parent) {}

void AlertQueue::show(const AlertMessage& message) {
    ++open_;
    AlertPresenter::current().showAlert(message);
    --open_;
    // A showQueued that ran inside this alert's own event loop found open_ above zero and stopped,
    // so it is rescheduled once no alert is open.
    if (open_ == 0 && !queue_.empty())
        QMetaObject::invokeMethod(this, &AlertQueue::showQueued, Qt::QueuedConnection);
}

bool AlertQueue::confirm(const AlertMessage& question) {
    ++open_;
    const bool yes = AlertPresenter::current().confirm(question);
    --open_;
    if (open_ == 0 && !queue_.empty())
        QMetaObject::invokeMethod(this, &AlertQueue::showQueued, Qt::QueuedConnection);
    return yes;
}

void AlertQueue::enqueue(const AlertMessage& message, std::function<void()> then) {
    queue_.push_back({message, std::move(then)});
    QMetaObject::invokeMethod(this, &AlertQueue::showQueued, Qt::QueuedConnection);
}

void AlertQueue::showQueued() {
    // One at a time: an alert asked for while another is open waits for it.
    while (open_ == 0 && !queue_.empty()) {
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        show(next.message);
        if (next.then)
            next.then();
    }
}

void AlertQueue::deliver(const void* worker, std::function<void()> report) {
    if (pendingFor_.contains(worker)) {
        heldBack_.append({worker, std::move(report)});
        return;
    }
    report();
}

void AlertQueue::raise(const void* worker, const AlertMessage& message) {
    pendingFor_.append(worker);
    enqueue(message, [this, worker] { releaseHeldBack(worker); });
}

void AlertQueue::releaseHeldBack(const void* worker) {
    pendingFor_.removeOne(worker);
    // In order, until one of them is an alert that holds the worker again.
    while (!pendingFor_.contains(worker)) {
        const auto next = std::find_if(heldBack_.begin(), heldBack_.end(),
                                       [worker](const HeldReport& held) {
                                           return held.worker == worker;
                                       });
        if (next == heldBack_.end())
            return;
        // The report is moved out and erased before it runs, so deliver or raise calls inside it
        // can change heldBack_ without leaving a stale iterator.
        const std::function<void()> report = std::move(next->report);
        heldBack_.erase(next);
        report();
    }
}
