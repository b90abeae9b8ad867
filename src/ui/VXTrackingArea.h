#pragma once

// A pointer-tracking region of a view: while the pointer moves, the view
// reports entering and leaving the region to the region's owner. The option
// bits keep their traditional values so that regions read the same in logs
// and tests on every platform.

#include <QObject>
#include <QRectF>
#include <QVariantMap>

struct VXTrackingArea {
    enum Option : unsigned {
        MouseEnteredAndExited = 0x01,
        ActiveInKeyWindow = 0x20,
        ActiveAlways = 0x80,
        // The pointer is taken to be inside from the start: the region reports
        // the leave but no enter when the pointer already lies in it.
        AssumeInside = 0x100,
        InVisibleRect = 0x200,
        EnabledDuringMouseDrag = 0x400,
    };

    QRectF rect; // in the view's (viewport) coordinates
    unsigned options = 0;
    QObject* owner = nullptr;
    QVariantMap userInfo;
    bool inside = false; // whether the pointer was last seen in the region
};
