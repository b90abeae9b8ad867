#pragma once

// The SELECT button of a release-table row. Its title area acts as an info
// button: the title turns highlight blue under the pointer, and a press that
// ends over the title (the pointer was last seen inside it during the press)
// sends the cell's action: the table emits the signal the action names, with
// itself as sender. The rest of the cell does nothing, and the cell has no
// pressed look of its own.

#include "ui/VXCell.h"
#include "ui/VXTableView.h"

#include <QColor>
#include <QString>

class VXButtonCell : public VXCell {
public:
    enum ButtonType { MomentaryLightButton = 0 };
    enum BezelStyle { ShadowlessSquareBezelStyle = 6 };

    // Centred title in "Arial Bold" at 11 points (pixels on screen).
    VXButtonCell();
    std::shared_ptr<VXCell> copy() const override;

    QString title() const { return title_; }
    // The width the title area needs to show the whole title.
    int titleWidthNeeded() const;
    void setTitle(const QString& title) { title_ = title; }
    int buttonType() const { return buttonType_; }
    void setButtonType(int type) { buttonType_ = type; }
    int bezelStyle() const { return bezelStyle_; }
    void setBezelStyle(int style) { bezelStyle_ = style; }

    // The title's colour; invalid until first coloured (the default text colour).
    QColor titleColor() const { return titleColor_; }
    void colorButton(const QColor& color) { titleColor_ = color; }

    // true: highlight blue, false: black; then asks the control view to redraw.
    void setBlue(bool blue);
    // Turns the title black and asks for a redraw. The flag itself never
    // changes: the table uses this to reset titles after a reload.
    void setEnabled(bool enabled) override;

    // The area that acts as the info button: the title's rectangle.
    QRect titleRectForBounds(const QRect& bounds) const;
    QRect infoButtonRectForBounds(const QRect& bounds) const { return titleRectForBounds(bounds); }

    bool iMouseDownInInfoButton() const { return iMouseDownInInfoButton_; }
    void setIMouseDownInInfoButton(bool inside) { iMouseDownInInfoButton_ = inside; }
    // The table signal a completed press emits, e.g. &VXTableView::selectPressed;
    // none sends nothing.
    VXTableView::InfoButtonAction iInfoButtonAction() const { return iInfoButtonAction_; }
    void setIInfoButtonAction(VXTableView::InfoButtonAction action) { iInfoButtonAction_ = action; }

    // What the button does, for assistive technology (its name is the title
    // and the row's first text).
    QString accessibleDescription() const { return accessibleDescription_; }
    void setAccessibleDescription(const QString& text) { accessibleDescription_ = text; }

    // Sends the action as a completed press would (keyboard activation).
    void performClick();

    void drawWithFrame(QPainter& painter, const QRect& frame, bool headerRow) const override;

    bool offersTrackingAreas() const override { return true; }
    void addTrackingAreasForView(VXTableView* view, const QRect& cellFrame,
                                 const QVariantMap& userInfo,
                                 const QPointF& mouseLocation) override;
    void mouseEntered(const VXTrackingEvent& event) override;
    void mouseExited(const VXTrackingEvent& event) override;

    bool tracksMouse() const override { return true; }
    bool trackMouse(const QMouseEvent& event, const QRect& cellFrame, VXTableView* view,
                    bool untilMouseUp) override;
    void continueTracking(const QMouseEvent& event) override;
    void stopTracking() override;

    // Half-open containment in a top-down view: the left and top edges are
    // inside, the right and bottom edges are not.
    static bool mouseInRect(const QPointF& point, const QRectF& rect);

protected:
    VXButtonCell(const VXButtonCell&) = default;

private:
    void followPointer(const QPointF& location);
    void finishTracking();
    void sendAction();

    QString title_;
    QString accessibleDescription_;
    int buttonType_ = MomentaryLightButton;
    int bezelStyle_ = ShadowlessSquareBezelStyle;
    QColor titleColor_;
    bool iMouseDownInInfoButton_ = false;
    VXTableView::InfoButtonAction iInfoButtonAction_ = nullptr;
    bool tracking_ = false;
    QRect trackingFrame_;
};
