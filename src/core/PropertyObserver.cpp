/*
 * Reports changes of Qt properties that have a NOTIFY signal to one handler, given the property
 * name, the object and its current value. observe() connects the property's notify signal directly
 * to propertyNotified() and keeps a link of object, property name and connection. When the slot
 * runs, it matches the sender and the signal index against those links and calls the handler.
 * unobserve(), unobserveAll() and the destructor disconnect links.
 */
#include "core/PropertyObserver.h"

#include <QMetaProperty>

PropertyObserver::PropertyObserver(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {}

PropertyObserver::~PropertyObserver() {
    for (Link& link : links_)
        QObject::disconnect(link.connection);
}

// Returns false for a null object, an unknown property or one without a NOTIFY signal. Observing
// the same pair twice makes two connections, so the handler then runs twice per change.
bool PropertyObserver::observe(QObject* object, const char* property) {
    if (!object)
        return false;
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfProperty(property);
    if (index < 0 || !meta->property(index).hasNotifySignal())
        return false;
    const QMetaMethod signal = meta->property(index).notifySignal();
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("propertyNotified()"));
    // One connection per registration: the slot finds which one fired by the
    // sender and the signal index.
    Link link{object, QByteArray(property), QObject::connect(object, signal, this, slot, Qt::DirectConnection)};
    links_.push_back(std::move(link));
    return true;
}

// Removes every link for that pair, duplicates included. A pair that was never observed changes
// nothing.
void PropertyObserver::unobserve(QObject* object, const char* property) {
    for (auto it = links_.begin(); it != links_.end();) {
        if (it->object == object && it->property == property) {
            QObject::disconnect(it->connection);
            it = links_.erase(it);
        } else {
            ++it;
        }
    }
}

void PropertyObserver::unobserveAll(QObject* object) {
    for (auto it = links_.begin(); it != links_.end();) {
        if (it->object == object) {
            QObject::disconnect(it->connection);
            it = links_.erase(it);
        } else {
            ++it;
        }
    }
}

QVariant PropertyObserver::observedValue(const QObject* object, const char* property) {
    QVariant value = object->property(property);
    // A QString property holding a null string comes out as an invalid QVariant. An empty but
    // non-null string ("") is kept as it is.
    if (value.metaType().id() == QMetaType::QString && value.toString().isNull())
        return QVariant();
    return value;
}

void PropertyObserver::propertyNotified() {
    QObject* object = sender();
    const int signal = senderSignalIndex();
    if (!object)
        return;
    // Every property has a signal of its own, so the signal names the property.
    const QMetaObject* meta = object->metaObject();
    for (const Link& link : links_) {
        if (link.object != object)
            continue;
        const int index = meta->indexOfProperty(link.property.constData());
        if (meta->property(index).notifySignalIndex() != signal)
            continue;
        const QByteArray property = link.property; // the handler may unobserve
        handler_(QString::fromLatin1(property), object, observedValue(object, property.constData()));
        // Returning at once means the loop never steps on in links_ after the handler may have
        // erased entries from it.
        return;
    }
}
