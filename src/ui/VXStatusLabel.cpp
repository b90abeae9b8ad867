/*
 * Announces each change of a plain-text label. setText forwards to QLabel and, for a new non-empty
 * text, calls announce. announce registers a fresh VXStatusAnnouncement with Qt, keeps its id and
 * sends ObjectShow for it. Ids are kept oldest first, at most kKeptAnnouncements of them. The
 * oldest ids are deleted through Qt as new ones arrive, and the rest are deleted at destruction.
 */
#include "ui/VXStatusLabel.h"

#include "ui/VXAccessible.h"
#include "ui/VXStatusAnnouncement.h"

VXStatusLabel::VXStatusLabel(QWidget* parent) : QLabel(parent) {
    VXInstallAccessibleFactory();
    setTextFormat(Qt::PlainText);
}

VXStatusLabel::~VXStatusLabel() {
    // Deleted by id, because Qt owns each interface once it is registered.
    for (const QAccessible::Id id : std::as_const(announcements_))
        QAccessible::deleteAccessibleInterface(id);
}

void VXStatusLabel::setText(const QString& text) {
    // An unchanged text returns here and is not announced again; an empty text is shown but never
    // announced.
    if (text == QLabel::text())
        return;
    QLabel::setText(text);
    if (!text.isEmpty())
        announce(text);
}

void VXStatusLabel::announce(const QString& text) {
    auto* announcement = new VXStatusAnnouncement(this, text);
    announcements_.append(QAccessible::registerAccessibleInterface(announcement));
    // The fifth announcement deletes the oldest, leaving four; the new one is last and so is never
    // removed here.
    while (announcements_.size() > kKeptAnnouncements)
        QAccessible::deleteAccessibleInterface(announcements_.takeFirst());
    QAccessibleEvent shown(announcement, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

QList<QAccessibleInterface*> VXStatusLabel::announcements() const {
    QList<QAccessibleInterface*> list;
    for (const QAccessible::Id id : announcements_)
        if (QAccessibleInterface* iface = QAccessible::accessibleInterface(id))
            list.append(iface);
    return list;
}
