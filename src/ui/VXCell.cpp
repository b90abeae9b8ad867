/*
 * Defaults for cells that ignore the pointer: the base hooks do nothing and trackMouse returns
 * false, so a plain cell never takes a press.
 */
#include "ui/VXCell.h"

#include "ui/VXTableView.h"

VXCell::VXCell() = default;
VXCell::~VXCell() = default;

void VXCell::addTrackingAreasForView(VXTableView*, const QRect&, const QVariantMap&,
                                     const QPointF&) {}

void VXCell::mouseEntered(const VXTrackingEvent&) {}

void VXCell::mouseExited(const VXTrackingEvent&) {}

bool VXCell::trackMouse(const QMouseEvent&, const QRect&, VXTableView*, bool) {
    return false;
}

void VXCell::continueTracking(const QMouseEvent&) {}

void VXCell::stopTracking() {}

// Inside a table only this cell's area is repainted, any other view repaints whole, and with no
// view nothing happens.
void VXCell::requestRedraw() {
    if (auto* table = qobject_cast<VXTableView*>(controlView()))
        table->updateCell(this);
    else if (controlView())
        controlView()->update();
}
