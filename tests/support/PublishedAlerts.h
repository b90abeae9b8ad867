#pragma once

// Records the alerts that workers publish (their observable `alert`), in
// order. A worker never shows an alert itself, so while this lives a
// recording presenter is installed as well, and `shown` must stay empty.

#include "RecordingAlertPresenter.h"

#include "core/AlertPresenter.h"
#include "PropertyObserver.h"

#include <QList>
#include <QPointer>

class PublishedAlerts {
public:
    PublishedAlerts()
        : observer_([this](const QString&, QObject*, const QVariant& value) {
              alerts.append(value.value<AlertMessage>());
          }) {}

    // Records the worker's alerts from now on; watching it again adds nothing.
    void watch(QObject* worker) {
        for (const QPointer<QObject>& known : watched_)
            if (known == worker)
                return;
        watched_.append(worker);
        observer_.observe(worker, "alert");
    }

    QList<AlertMessage> alerts;
    RecordingAlertPresenter shown;

private:
    PropertyObserver observer_;
    QList<QPointer<QObject>> watched_;
};
