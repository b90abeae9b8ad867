#pragma once

// One change of a status text as assistive technology hears it: a
// notification inside the status bar that the text is (VXStatusLabel),
// named by the text it announces. The text itself is never focused, and a
// screen reader speaks a name change only for the focused object; a
// notification that is shown inside a status bar it speaks whatever has
// the focus, by its name alone (Orca, through Qt's AT-SPI bridge). Each
// change gets an interface of its own, so that a reader that asks a moment
// later still hears the text of that change, not of a later one.
//
// Qt owns the interface once it is registered (QAccessible::
// registerAccessibleInterface); the label that made it deletes it by its id.

#include <QAccessibleInterface>
#include <QPointer>
#include <QString>

class VXStatusLabel;

class VXStatusAnnouncement : public QAccessibleInterface {
public:
    VXStatusAnnouncement(VXStatusLabel* label, const QString& text);

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text type) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override;

private:
    QPointer<VXStatusLabel> label_;
    QString text_;
};
