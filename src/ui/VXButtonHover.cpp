#include "ui/VXButtonHover.h"

#include "ui/VXPalette.h"

#include <QCursor>
#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kHorizontalPadding = 16;
constexpr qreal kCornerRadius = 4.0;
} // namespace

VXButtonHover::VXButtonHover(QWidget* parent) : VXButtonHover(QString(), parent) {}

VXButtonHover::VXButtonHover(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Created grey, whatever the layout file said.
    colorButton(VXPalette::grey());
}

void VXButtonHover::colorButton(const QColor& color) {
    titleColor_ = color;
    update();
}

void VXButtonHover::setBordered(bool bordered) {
    bordered_ = bordered;
    updateGeometry();
    update();
}

QSize VXButtonHover::sizeHint() const {
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(text()) + 2 * kHorizontalPadding;
    const int height = qMax(metrics.height() + 16, bordered_ ? 34 : 28);
    return {width, height};
}

void VXButtonHover::setHighlighted(bool on) {
    highlighted_ = on;
    colorButton(on ? VXPalette::highlightBlue() : VXPalette::grey());
}

bool VXButtonHover::pointerIsOver() const {
    if (!isVisible() || !window()->isActiveWindow())
        return false;
    // Both must agree: the toolkit's enter/leave record (which also knows
    // when another window covers the button) and the pointer's position now
    // (which some platforms leave stale once the pointer is outside the
    // application's windows).
    return underMouse() && rect().contains(mapFromGlobal(QCursor::pos()));
}

void VXButtonHover::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    // Hover only counts in the active window, and a disabled button ignores it.
    if (!isEnabled() || !window()->isActiveWindow())
        return;
    setHighlighted(true);
}

void VXButtonHover::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    if (!isEnabled())
        return;
    setHighlighted(false);
}

void VXButtonHover::mousePressEvent(QMouseEvent* event) {
    QPushButton::mousePressEvent(event);
    // The press ends the hover look, outline included, whether or not the
    // pointer stays on the button.
    setHighlighted(false);
}

void VXButtonHover::mouseReleaseEvent(QMouseEvent* event) {
    // The click is delivered by the base class; the title stays grey until the
    // pointer leaves and comes back, also when the pointer is still over it.
    QPushButton::mouseReleaseEvent(event);
    colorButton(VXPalette::grey());
}

void VXButtonHover::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    // While disabled the button took no notice of the pointer; back in use it
    // shows the hover only if the pointer really is over it now.
    if (event->type() == QEvent::EnabledChange && isEnabled())
        setHighlighted(pointerIsOver());
}

void VXButtonHover::paintButton(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF face = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    if (bordered_) {
        QPainterPath shape;
        shape.addRoundedRect(face, kCornerRadius, kCornerRadius);
        painter.fillPath(shape, isDown() ? QColor(0xEE, 0xF6, 0xFE) : QColor(Qt::white));
        const QColor outline = highlighted_ ? VXPalette::highlightBlue() : QColor(0xC9, 0xCE, 0xD4);
        painter.setPen(QPen(outline, 1.0));
        painter.drawPath(shape);
    } else if (isDown()) {
        QPainterPath shape;
        shape.addRoundedRect(face, kCornerRadius, kCornerRadius);
        painter.fillPath(shape, QColor(0xEE, 0xF6, 0xFE));
    }
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        // Focus ring once the keyboard is in use, in the highlight colour but lighter.
        QColor ring = VXPalette::highlightBlue();
        ring.setAlphaF(0.55f);
        painter.setPen(QPen(ring, 2.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kCornerRadius + 1,
                                kCornerRadius + 1);
    }
    painter.setPen(titleColor_);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

QImage VXButtonHover::renderButton() const {
    const qreal ratio = devicePixelRatioF();
    QImage image((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintButton(painter);
    if (!isEnabled()) {
        // Source-atop: the veil lands only where the button already painted.
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.fillRect(rect(), VXPalette::disabledVeil());
    }
    return image;
}

void VXButtonHover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (isEnabled()) {
        paintButton(painter);
        return;
    }
    painter.drawImage(QPointF(0, 0), renderButton());
}

bool VXButtonHover::focusNextPrevChild(bool next) {
    // Qt asks a widget that it is turning off to pass its focus on, with the
    // widget already off; false makes it clear the focus instead.
    if (!isEnabled())
        return false;
    return QPushButton::focusNextPrevChild(next);
}
