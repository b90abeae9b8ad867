#pragma once

// One observed (object, property) pair's receiver. A PropertyObserver makes
// one relay per registration and connects the property's NOTIFY signal to the
// relay's notify() slot. The relay knows which pair it stands for, so nothing
// relies on QObject::sender(), which Qt leaves unset when a direct
// connection is invoked from a thread other than the receiver's (a worker
// setting its properties on its own thread).

#include <QObject>

#include <functional>

class PropertyRelay : public QObject {
    Q_OBJECT
public:
    explicit PropertyRelay(std::function<void()> fire, QObject* parent = nullptr)
        : QObject(parent), fire_(std::move(fire)) {}

public slots:
    void notify() {
        // A copy: the handler may unobserve, which retires this relay.
        const std::function<void()> fire = fire_;
        fire();
    }

private:
    std::function<void()> fire_;
};
