#pragma once

// A push button whose title is grey, turns highlight blue while the pointer is
// over it (enabled buttons only, and only while its window is the active one)
// and grey again when the pointer leaves or after any press. A disabled button
// keeps its title colour and is drawn with a 40 % white veil that covers only
// the pixels the button itself painted, so the window behind never shows a
// pale rectangle.
//
// A press ends the hover highlight (title and outline). A button that is
// disabled ignores the pointer, so when it is enabled again it looks where the
// pointer is at that moment: highlighted if the pointer is over the button in
// the active window, plain grey otherwise. Without that, UPDATE (which its own
// click disables) would come back with the outline of a hover long gone.
//
// The button draws itself (flat, optionally with a rounded outline) instead of
// using the platform style: that keeps the look identical on every desktop and
// makes "the button's own opaque pixels" well defined.

#include <QImage>
#include <QPushButton>

class VXButtonHover : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QColor titleColor READ titleColor WRITE colorButton)
    Q_PROPERTY(bool bordered READ isBordered WRITE setBordered)
public:
    explicit VXButtonHover(QWidget* parent = nullptr);
    explicit VXButtonHover(const QString& text, QWidget* parent = nullptr);

    // Sets the title's colour; font, alignment and text stay as they are.
    void colorButton(const QColor& color);
    QColor titleColor() const { return titleColor_; }

    // The hover highlight (the pointer is over an enabled button).
    bool isHighlighted() const { return highlighted_; }

    // With an outline and a white face (the window's main actions) or as a
    // flat text button (the title bar's CONTACT and QUIT).
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered);

    // The button as it is composited onto the window: transparent wherever the
    // button paints nothing, at the screen's device pixel ratio.
    QImage renderButton() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    // A button turned off while it has the focus puts the focus down rather
    // than passing it to the next control in the Tab order, which nobody
    // asked for; the window then gives it to what the action produced.
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void paintButton(QPainter& painter) const;
    void setHighlighted(bool on);
    // Whether the pointer is over this button, in the active window, now.
    bool pointerIsOver() const;

    QColor titleColor_;
    bool highlighted_ = false;
    bool bordered_ = false;
};
