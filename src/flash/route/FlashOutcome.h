#pragma once

// How a flash ended, as the route that ran it knows it. The window, the
// notification and the command-line tool decide from this, never from a
// translated text.

#include <QString>

struct FlashOutcome {
    enum class Kind {
        // The image is in the device and the device runs it.
        Completed,
        // The image is in the device, but the device could not be started:
        // it runs the new firmware once it is plugged in again.
        WrittenNotStarted,
        // The device does not hold the new image.
        Failed,
    };

    Kind kind = Kind::Failed;
    // Why, in the words to show the user; empty when there is nothing more to
    // say than that the flash failed.
    QString reason;
    // Where to read more: the failing page and the device's answer, or the
    // failure log's path.
    QString detail;

    // The image went into the device, whatever happened after.
    bool written() const { return kind != Kind::Failed; }
    bool operator==(const FlashOutcome&) const = default;
};
