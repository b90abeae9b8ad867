#pragma once

// One run of the flashing station: a device as it was plugged in, written
// once, from the moment the station took it up to its result. A device that
// comes back after a failed run gets a run of its own.

#include "usb/PluggedDevice.h"

#include <QDateTime>
#include <QLatin1StringView>
#include <QString>

struct StationRun {
    enum class Phase {
        Waiting,  // taken up; the write has not begun
        Writing,  // the image goes in
        Starting, // the image is verified; the device is being started
        Ended,    // see result
    };

    enum class Result {
        None, // not ended yet
        Succeeded,
        // The image is in the device, which could not be started: it runs
        // the new firmware once it is plugged in again.
        WrittenNotStarted,
        Failed,
        // Never started: another process writes the device, or the firmware
        // given is for another product.
        Skipped,
    };

    // The texts of the live table, the plain lines and the report.
    static constexpr QLatin1StringView phaseName(Phase phase) {
        switch (phase) {
        case Phase::Waiting:
            return QLatin1StringView("waiting");
        case Phase::Writing:
            return QLatin1StringView("writing");
        case Phase::Starting:
            return QLatin1StringView("starting");
        case Phase::Ended:
            return QLatin1StringView("ended");
        }
        return {};
    }
    static constexpr QLatin1StringView resultName(Result result) {
        switch (result) {
        case Result::None:
            return {};
        case Result::Succeeded:
            return QLatin1StringView("succeeded");
        case Result::WrittenNotStarted:
            return QLatin1StringView("written-not-started");
        case Result::Failed:
            return QLatin1StringView("failed");
        case Result::Skipped:
            return QLatin1StringView("skipped");
        }
        return {};
    }

    int number = 0; // 1, 2, ... in the order the station took the devices up
    PluggedDevice device;
    // Of the image being written; empty for a run whose write never began
    // (skipped, or failed before it).
    QString firmwareVersion;
    Phase phase = Phase::Waiting;
    double progress = 0; // of the image written, 0 to 1
    Result result = Result::None;
    QString reason; // why it failed or was skipped; what went wrong after a write
    QDateTime start; // UTC
    QDateTime end;   // UTC; invalid until it ended

    // The device holds the new image.
    bool succeeded() const {
        return result == Result::Succeeded || result == Result::WrittenNotStarted;
    }
    // "1-1.2 ProductName bus 1 address 3": how a line names the device.
    QString deviceLabel() const;
};
