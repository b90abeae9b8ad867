#include "ui/VXButtonCell.h"

#include "ui/VXPalette.h"
#include "ui/VXTableView.h"
#include "ui/VXTrackingArea.h"
#include "ui/WindowFonts.h"

#include <QPainter>
#include <QPainterPath>

namespace {
// The title area is the title's text box with some room around it, so that
// it is an easy target and can carry a visible outline.
constexpr int kTitlePaddingX = 12;
constexpr int kTitlePaddingY = 5;
} // namespace

VXButtonCell::VXButtonCell() {
    setAlignment(Qt::AlignCenter);
    // The titles are designed in Arial, or its metric twin where it is not
    // installed, so that they keep their width.
    QFont font = WindowFonts::windowFont();
    font.setBold(true);
    font.setPixelSize(11);
    setFont(font);
}

std::shared_ptr<VXCell> VXButtonCell::copy() const {
    auto cell = std::shared_ptr<VXButtonCell>(new VXButtonCell(*this));
    // A copy starts outside any press.
    cell->tracking_ = false;
    return cell;
}

void VXButtonCell::setBlue(bool blue) {
    colorButton(blue ? VXPalette::highlightBlue() : VXPalette::black());
    requestRedraw();
}

void VXButtonCell::setEnabled(bool) {
    colorButton(VXPalette::black());
    requestRedraw();
}

int VXButtonCell::titleWidthNeeded() const {
    return QFontMetrics(font()).horizontalAdvance(title_) + 2 * kTitlePaddingX;
}

QRect VXButtonCell::titleRectForBounds(const QRect& bounds) const {
    const QFontMetrics metrics(font());
    const int width = qMin(bounds.width(), titleWidthNeeded());
    const int height = qMin(bounds.height(), metrics.height() + 2 * kTitlePaddingY);
    int x = bounds.left() + (bounds.width() - width) / 2;
    if (alignment() & Qt::AlignLeft)
        x = bounds.left();
    else if (alignment() & Qt::AlignRight)
        x = bounds.right() + 1 - width;
    const int y = bounds.top() + (bounds.height() - height) / 2;
    return {x, y, width, height};
}

bool VXButtonCell::mouseInRect(const QPointF& point, const QRectF& rect) {
    return point.x() >= rect.left() && point.x() < rect.left() + rect.width() &&
           point.y() >= rect.top() && point.y() < rect.top() + rect.height();
}

void VXButtonCell::drawWithFrame(QPainter& painter, const QRect& frame, bool) const {
    const QRect titleRect = titleRectForBounds(frame);
    const QColor color = titleColor_.isValid() ? titleColor_ : QColor(0x2B, 0x2F, 0x36);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A flat square-ish outline marks the clickable title area.
    QColor outline = color == VXPalette::highlightBlue() ? color : QColor(0xC9, 0xCE, 0xD4);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(titleRect).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    painter.fillPath(shape, Qt::white);
    painter.setPen(QPen(outline, 1.0));
    painter.drawPath(shape);
    painter.setFont(font());
    painter.setPen(color);
    painter.drawText(titleRect, Qt::AlignCenter, title_);
    painter.restore();
}

void VXButtonCell::addTrackingAreasForView(VXTableView* view, const QRect& cellFrame,
                                           const QVariantMap& userInfo,
                                           const QPointF& mouseLocation) {
    const QRect infoRect = infoButtonRectForBounds(cellFrame);
    unsigned options = VXTrackingArea::MouseEnteredAndExited | VXTrackingArea::ActiveAlways |
                       VXTrackingArea::EnabledDuringMouseDrag;
    if (mouseInRect(mouseLocation, infoRect)) {
        view->setNeedsDisplayInRect(cellFrame);
        options |= VXTrackingArea::AssumeInside;
    }
    VXTrackingArea area;
    area.rect = infoRect;
    area.options = options;
    area.owner = view;
    area.userInfo = userInfo;
    view->addTrackingArea(area);
}

void VXButtonCell::mouseEntered(const VXTrackingEvent&) {
    setBlue(true);
}

void VXButtonCell::mouseExited(const VXTrackingEvent&) {
    setBlue(false);
}

bool VXButtonCell::trackMouse(const QMouseEvent& event, const QRect& cellFrame, VXTableView* view,
                              bool) {
    setControlView(view);
    trackingFrame_ = cellFrame;
    if (event.type() == QEvent::MouseButtonRelease) {
        // The press is over already: only the end of a press remains to do.
        finishTracking();
        return true;
    }
    tracking_ = true;
    followPointer(event.position());
    return true;
}

void VXButtonCell::continueTracking(const QMouseEvent& event) {
    if (tracking_)
        followPointer(event.position());
}

void VXButtonCell::stopTracking() {
    // The release position is not tested again: the flag keeps what the last
    // press or drag saw.
    tracking_ = false;
    finishTracking();
}

void VXButtonCell::followPointer(const QPointF& location) {
    const bool inside = mouseInRect(location, infoButtonRectForBounds(trackingFrame_));
    if (inside == iMouseDownInInfoButton_)
        return;
    iMouseDownInInfoButton_ = inside;
    if (auto* table = qobject_cast<VXTableView*>(controlView()))
        table->setNeedsDisplayInRect(trackingFrame_);
}

void VXButtonCell::finishTracking() {
    if (!iMouseDownInInfoButton_)
        return;
    iMouseDownInInfoButton_ = false;
    if (auto* table = qobject_cast<VXTableView*>(controlView()))
        table->setNeedsDisplayInRect(trackingFrame_);
    sendAction();
}

void VXButtonCell::performClick() {
    sendAction();
}

void VXButtonCell::sendAction() {
    auto* table = qobject_cast<VXTableView*>(controlView());
    if (!iInfoButtonAction_ || !table)
        return;
    // Emits the table's signal.
    (table->*iInfoButtonAction_)(table);
}
