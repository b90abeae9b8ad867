/*
 * Moves the top-level window while the left button drags over the view. The first move of a drag
 * asks the platform for a system move. Only when that is refused does each mouse move shift the
 * window by its global delta.
 */
#include "ui/DragView.h"

#include <QMouseEvent>
#include <QWindow>

DragView::DragView(QWidget* parent) : QWidget(parent) {}

void DragView::mouseDragged(const QPointF& delta) {
    QWidget* window = this->window();
    if (!window || window == this)
        return;
    // Fractions are carried over. Deltas of 0.4, 0.4 and 0.4 move the window by 0, then 1 (0.8
    // rounds to 1, leaving -0.2), then 0 (0.2 is left).
    remainder_ += delta;
    const QPoint step = remainder_.toPoint();
    remainder_ -= step;
    window->move(window->pos() + step);
}

void DragView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragging_ = true;
    askedSystemMove_ = false;
    lastGlobal_ = event->globalPosition();
    remainder_ = {};
    event->accept();
}

void DragView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    if (!askedSystemMove_) {
        askedSystemMove_ = true;
        // On Wayland a client cannot place its window; the compositor moves it.
        QWindow* handle = window()->windowHandle();
        if (window() != this && handle && handle->startSystemMove()) {
            // The window manager owns the rest of this drag, so later moves go to QWidget until
            // the next press.
            dragging_ = false;
            return;
        }
    }
    const QPointF global = event->globalPosition();
    mouseDragged(global - lastGlobal_);
    lastGlobal_ = global;
    event->accept();
}

void DragView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}
