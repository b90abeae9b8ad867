/*
 * Gives each observed pair its own PropertyRelay, a child of this observer, and keeps its
 * connection in a Link. unobserve calls cut connections and drop links but leave the relays until
 * the observer dies. Each relay passes the value read at that moment to the shared handler.
 */
#include "PropertyObserver.h"

#include "PropertyRelay.h"

#include <QMetaProperty>

PropertyObserver::PropertyObserver(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::make_shared<const Handler>(std::move(handler))) {}

// Connections are cut before QObject's destructor deletes the child relays.
PropertyObserver::~PropertyObserver() {
    for (Link& link : links_)
        QObject::disconnect(link.connection);
    // Relays are children of this observer and go with it.
}

bool PropertyObserver::observe(QObject* object, const char* property) {
    if (!object)
        return false;
    const QMetaObject* meta = object->metaObject();
    const int index = meta->indexOfProperty(property);
    // Null objects, unknown names and properties without a NOTIFY signal are refused before any
    // relay is made.
    if (index < 0 || !meta->property(index).hasNotifySignal())
        return false;
    const QMetaMethod signal = meta->property(index).notifySignal();
    const QByteArray name(property);
    // The relay checks this QPointer on every notification and skips an object already destroyed.
    QPointer<QObject> guarded(object);
    // One relay per registration: it knows its pair, whatever thread fires it.
    auto* relay = new PropertyRelay(
        [handler = handler_, guarded, name] {
            if (QObject* sender = guarded.data())
                (*handler)(QString::fromLatin1(name), sender,
                           observedValue(sender, name.constData()));
        },
        this);
    // The slot is looked up by signature so that connect can take two QMetaMethods, since the
    // signal is known only at run time.
    const QMetaMethod slot =
        relay->metaObject()->method(relay->metaObject()->indexOfSlot("notify()"));
    Link link{object, name, QObject::connect(object, signal, relay, slot, Qt::DirectConnection),
              relay};
    links_.push_back(std::move(link));
    return true;
}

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

// A null QString becomes an invalid QVariant, while an empty non-null one stays a string:
// QString() gives QVariant(), and QString("") gives "".
QVariant PropertyObserver::observedValue(const QObject* object, const char* property) {
    QVariant value = object->property(property);
    if (value.metaType().id() == QMetaType::QString && value.toString().isNull())
        return QVariant();
    return value;
}
