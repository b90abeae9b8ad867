#pragma once

// A one-line status text of the window (the device state, the progress of
// the current step). It is an ordinary label to the eye; to assistive
// technology it is a status bar named by its text (see VXAccessible), and
// every change of its text is announced, whatever has the focus: a
// notification inside the status bar (VXStatusAnnouncement) that a screen
// reader speaks as it appears. Its text is plain text: a status may quote a
// device or a file, and a label left to guess would render a tag in it as
// rich text.

#include <QAccessible>
#include <QLabel>
#include <QList>

class VXStatusAnnouncement;

class VXStatusLabel : public QLabel {
    Q_OBJECT
public:
    explicit VXStatusLabel(QWidget* parent = nullptr);
    ~VXStatusLabel() override;

    // The announcements still held, oldest first (the status bar's
    // accessible children).
    QList<QAccessibleInterface*> announcements() const;

public slots:
    // Shows the text (it stands in for QLabel's, which this class hides) and
    // announces it when it differs from the text shown and is not empty.
    void setText(const QString& text);
    // Announces a step that the text does not show (that a check has begun,
    // what it found): the status bar speaks it, the text stays as it is.
    void announce(const QString& text);

private:
    // A reader asks for an announcement's text after it was made, while the
    // next ones may come; the last few are kept for it.
    static constexpr int kKeptAnnouncements = 4;
    QList<QAccessible::Id> announcements_;
};
