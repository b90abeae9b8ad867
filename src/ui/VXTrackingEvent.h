#pragma once

// What a tracking region hands its owner on enter and leave: the region's user
// info and the pointer position in the view's coordinates.

#include <QEvent>
#include <QPointF>
#include <QVariantMap>

struct VXTrackingEvent {
    QEvent::Type type = QEvent::Enter; // QEvent::Enter or QEvent::Leave
    QVariantMap userData;
    QPointF locationInView;
};
