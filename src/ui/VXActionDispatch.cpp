/*
 * Looks up a method named by the action with one QObject* parameter through Qt's meta-object
 * system and calls it at once, on the calling thread. With a target, only that object is tried.
 * Otherwise the sender is tried, then each parent in turn, with a VXWindow also offering its
 * controller, and finally the application, stopping at the first that has the method.
 */
#include "ui/VXActionDispatch.h"

#include "ui/VXWindow.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QObject>

namespace {
bool invoke(QObject* receiver, const QByteArray& action, QObject* sender) {
    if (!receiver)
        return false;
    // Normalizing puts the signature in the form Qt stores, so the lookup can match it.
    const QByteArray signature = QMetaObject::normalizedSignature(action + "(QObject*)");
    const int index = receiver->metaObject()->indexOfMethod(signature.constData());
    if (index < 0)
        return false;
    return receiver->metaObject()->method(index).invoke(receiver, Qt::DirectConnection,
                                                        Q_ARG(QObject*, sender));
}
} // namespace

bool VXActionDispatch::sendAction(const QByteArray& action, QObject* target, QObject* sender) {
    if (action.isEmpty())
        return false;
    if (target)
        return invoke(target, action, sender);
    for (QObject* object = sender; object; object = object->parent()) {
        if (invoke(object, action, sender))
            return true;
        if (auto* window = qobject_cast<VXWindow*>(object)) {
            if (invoke(window->windowController(), action, sender))
                return true;
        }
    }
    return invoke(QCoreApplication::instance(), action, sender);
}
