#pragma once

// A transparent strip (the window's title area) that moves its window while
// the left button drags over it. Where the desktop offers an interactive move
// (Wayland, X11 window managers that support it) the window manager moves the
// window; otherwise the window is moved by each drag's delta.

#include <QPointF>
#include <QWidget>

class DragView : public QWidget {
    Q_OBJECT
public:
    explicit DragView(QWidget* parent = nullptr);

    // Moves the window by a drag movement in screen pixels (right and down are
    // positive). A view that is not inside a window moves nothing.
    void mouseDragged(const QPointF& delta);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool dragging_ = false;
    bool askedSystemMove_ = false;
    QPointF lastGlobal_;
    QPointF remainder_; // sub-pixel movement not applied yet
};
