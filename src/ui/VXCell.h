#pragma once

// A cell of the release table: a small, copyable object that draws one table
// position and may react to the pointer. The table asks its data source for a
// cell each time it draws or tracks a position, so a cell carries no table
// state of its own beyond the settings it was made with.

#include "ui/VXTrackingEvent.h"

#include <QFont>
#include <QMouseEvent>
#include <QPointer>
#include <QRect>
#include <QVariant>
#include <QWidget>

#include <memory>

class QPainter;
class VXTableView;

class VXCell {
public:
    VXCell();
    virtual ~VXCell();
    VXCell& operator=(const VXCell&) = delete;

    // A copy with every setting (title, font, action, colours).
    virtual std::shared_ptr<VXCell> copy() const = 0;

    QVariant objectValue() const { return objectValue_; }
    void setObjectValue(const QVariant& value) { objectValue_ = value; }

    // The view the cell is drawn in and asks for redraws.
    QWidget* controlView() const { return controlView_; }
    void setControlView(QWidget* view) { controlView_ = view; }

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled) { enabled_ = enabled; }

    QFont font() const { return font_; }
    void setFont(const QFont& font) { font_ = font; }
    Qt::Alignment alignment() const { return alignment_; }
    void setAlignment(Qt::Alignment alignment) { alignment_ = alignment; }

    // Draws the cell into its frame; the header row draws its captions.
    virtual void drawWithFrame(QPainter& painter, const QRect& frame, bool headerRow) const = 0;

    // Pointer regions. A cell that offers them installs its regions on the view
    // (owner: the view, with the user info given) and receives enter/leave.
    virtual bool offersTrackingAreas() const { return false; }
    virtual void addTrackingAreasForView(VXTableView* view, const QRect& cellFrame,
                                         const QVariantMap& userInfo, const QPointF& mouseLocation);
    virtual void mouseEntered(const VXTrackingEvent& event);
    virtual void mouseExited(const VXTrackingEvent& event);

    // Press tracking. A cell that tracks the mouse gets the press (or a
    // release that stands for one), then each drag, then the release.
    virtual bool tracksMouse() const { return false; }
    virtual bool trackMouse(const QMouseEvent& event, const QRect& cellFrame, VXTableView* view,
                            bool untilMouseUp);
    virtual void continueTracking(const QMouseEvent& event);
    virtual void stopTracking();

protected:
    VXCell(const VXCell&) = default;
    // Asks the control view to redraw this cell.
    void requestRedraw();

private:
    QVariant objectValue_;
    QPointer<QWidget> controlView_;
    bool enabled_ = true;
    QFont font_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};
