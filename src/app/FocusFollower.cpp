/*
 * Moves the keyboard focus after the window changes by itself. The constructor filters the UPDATE
 * and CHECK buttons and each panel; an enable, show or hide on any of them schedules one deferred
 * settle, however many arrive in the same handler. settle asks the activity callback what is
 * happening, acts only when focusIsDown says the focus is down, and gives it to preferredPlace's
 * choice. barHoldsFor_ records the activity the progress bar was given the focus for, so a
 * download's hold can end once the download does.
 */
#include "app/FocusFollower.h"

#include "ui/VXTableView.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

FocusFollower::FocusFollower(Places places, std::function<Activity()> activity, QObject* parent)
    : QObject(parent), places_(std::move(places)), activity_(std::move(activity)) {
    // update, check and every panel must be non-null: each gets the filter without a check.
    for (QWidget* watched : {places_.update, places_.check})
        watched->installEventFilter(this);
    for (QWidget* panel : std::as_const(places_.panels))
        panel->installEventFilter(this);
}

// Focus is cleared before hiding so that the hide cannot pass it along the Tab order.
void FocusFollower::hidePanel(QWidget* panel) {
    QWidget* focus = places_.window->focusWidget();
    if (focus && panel->isAncestorOf(focus))
        focus->clearFocus();
    panel->hide();
}

bool FocusFollower::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::EnabledChange:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        settleSoon();
        break;
    default:
        break;
    }
    // Events are only observed, never swallowed.
    return QObject::eventFilter(watched, event);
}

// Once the handler that made the change has finished: it may turn several
// controls on and off, and only the end result counts.
void FocusFollower::settleSoon() {
    // A second change before the timer fires is covered by the settle already queued.
    if (settlePending_)
        return;
    settlePending_ = true;
    QTimer::singleShot(0, this, [this] {
        settlePending_ = false;
        settle();
    });
}

// For example, the bar got the focus while Downloading and the activity is now Idle: the focus
// counts as down and moves on; had it been given for Flashing, it stays.
bool FocusFollower::focusIsDown(Activity now) const {
    const QWidget* focus = places_.window->focusWidget();
    if (!focus)
        return true;
    // The bar tells a download until its outcome, and a flash's outcome for
    // as long as the user stays.
    return focus == places_.progress && barHoldsFor_ == Activity::Downloading &&
           now != Activity::Downloading;
}

QWidget* FocusFollower::preferredPlace(Activity now) const {
    // Visibility is judged against the widget's own window, so this also works before the window
    // is shown.
    const auto usable = [](QWidget* widget) {
        return widget && widget->isVisibleTo(widget->window()) && widget->isEnabled();
    };
    switch (now) {
    case Activity::Downloading:
    case Activity::Flashing:
        return places_.progress;
    case Activity::NoDevice:
        return usable(places_.help) ? places_.help : nullptr;
    case Activity::Idle:
        break;
    }
    // A negative first row counts as no release to focus.
    if (usable(places_.releases) && places_.releases->firstButtonRow() >= 0)
        return places_.releases;
    for (QWidget* place : {places_.update, places_.check, places_.help}) {
        if (usable(place))
            return place;
    }
    return nullptr;
}

void FocusFollower::settle() {
    const Activity now = activity_();
    if (!focusIsDown(now))
        return;
    QWidget* place = preferredPlace(now);
    if (!place || place == places_.window->focusWidget())
        return;
    // A place chosen for Downloading or Flashing records which, for focusIsDown.
    if (place == places_.progress)
        barHoldsFor_ = now;
    place->setFocus(Qt::OtherFocusReason);
}
