#pragma once

// Where the keyboard focus goes when the window changes by itself. A button
// that is turned off, or a panel that is hidden, while it holds the focus
// does not pass it on to the next control in the Tab order (which used to
// be CONTACT, a control nobody asked for): the focus is put down instead,
// and once the change is complete it is taken up by what the change
// produced, in this order of preference:
//
//  - while a download or a flash runs: the progress bar that tells it;
//  - with no device: the help text, when it shows;
//  - otherwise the release table, when it shows a release (its first
//    release); else UPDATE, when it is on; else CHECK LATEST FIRMWARE, when
//    it is on; else the help text, when it shows.
//
// Only focus that was put down this way is taken up, and the focus that
// the progress bar holds for a download once the download has its outcome;
// after a flash the bar keeps it, with the outcome. A user who has moved
// elsewhere keeps the focus where they put it.

#include <QList>
#include <QObject>

#include <functional>

class QWidget;
class VXTableView;

class FocusFollower : public QObject {
    Q_OBJECT
public:
    struct Places {
        QWidget* window = nullptr;
        QWidget* progress = nullptr;
        VXTableView* releases = nullptr;
        QWidget* update = nullptr;
        QWidget* check = nullptr;
        QWidget* help = nullptr;
        // The panels whose hiding can take the focus away.
        QList<QWidget*> panels;
    };

    enum class Activity { NoDevice, Idle, Downloading, Flashing };

    // `activity` tells what the window is doing now.
    FocusFollower(Places places, std::function<Activity()> activity, QObject* parent = nullptr);

    // Hides a panel; focus inside it is put down first, to be taken up again.
    void hidePanel(QWidget* panel);

    // Takes the focus up where the preference order says, if it is down.
    // Runs by itself after each change; the window calls it once before it
    // is shown, so that it opens on what it shows.
    void settle();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool focusIsDown(Activity now) const;
    QWidget* preferredPlace(Activity now) const;
    void settleSoon();

    Places places_;
    std::function<Activity()> activity_;
    bool settlePending_ = false;
    // What the progress bar was given the focus for.
    Activity barHoldsFor_ = Activity::Idle;
};
