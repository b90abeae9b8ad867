#pragma once

// Records what workers publish, for tests: the sequence of their published
// properties by name, as logs and tools read them. A worker declares each observable
// property as a Q_PROPERTY with a NOTIFY signal and emits that signal on every
// set, also when the value did not change. A PropertyObserver connects to those
// signals directly (Qt::DirectConnection), so its handler runs synchronously on
// the thread that set the property, and receives (key, object, new value).
//
// Nil: a property that can be "nothing" is declared with type QVariant and
// holds an invalid QVariant for nothing; a null QString is delivered as an
// invalid QVariant too. Registering delivers nothing by itself.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class PropertyObserver : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QString& key, QObject* object, const QVariant& value)>;

    explicit PropertyObserver(Handler handler, QObject* parent = nullptr);
    ~PropertyObserver() override;

    // Starts observing `property` of `object`. False when the object has no
    // such property with a NOTIFY signal. Observing a pair twice delivers twice.
    bool observe(QObject* object, const char* property);
    // Stops every observation of `property` of `object`; nothing afterwards.
    void unobserve(QObject* object, const char* property);
    // Stops every observation of `object`.
    void unobserveAll(QObject* object);

    // The value as the handler receives it (null strings become invalid).
    static QVariant observedValue(const QObject* object, const char* property);

private:
    struct Link {
        QPointer<QObject> object;
        QByteArray property;
        QMetaObject::Connection connection;
        QObject* relay;
    };
    // Shared with the relays: a notification already under way on a worker
    // thread keeps the handler alive if the observer is destroyed meanwhile.
    std::shared_ptr<const Handler> handler_;
    // Relays are children of the observer and die with it, not when their
    // registration ends: one may be inside its own notify() at that moment.
    std::vector<Link> links_;
};
