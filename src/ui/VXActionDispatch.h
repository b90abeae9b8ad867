#pragma once

// Sends a named action the way a control does: to its target when it has one,
// otherwise along the responder chain from the sender (the sender, its parent
// widgets, then the controller of its window, then the application) to the
// first object that has a slot or invokable method `action(QObject* sender)`.

#include <QByteArray>

class QObject;

class VXActionDispatch {
public:
    // True when some receiver took the action.
    static bool sendAction(const QByteArray& action, QObject* target, QObject* sender);
};
