#pragma once

// What a station's runs came to, counted in one place: the closing line, the
// live table's summary and the command's exit status are all read from it.
//
// Runs and devices are counted apart. A device that failed and came back is
// written again, and its new run replaces the failed one as the device's
// result: the runs say "1 succeeded, 1 failed", the device is written.

struct StationTally {
    // What a bench script needs to know first, one answer however many
    // things happened, the worst first.
    enum class Verdict {
        SomeFailed,     // a device's last run failed: it may be half written
        SomeSkipped,    // none failed, but a device was left as it was found
        NothingWritten, // none failed or was skipped, and none was written
        AllWritten,     // every device taken up holds the new image
    };

    int succeeded = 0;      // runs that wrote the image, started or not
    int failed = 0;         // runs that failed
    int skipped = 0;        // runs that started nothing (locked, another product)
    int devicesWritten = 0; // devices whose last run wrote the image
    int devicesFailed = 0;  // devices whose last run failed

    Verdict verdict() const {
        if (devicesFailed > 0)
            return Verdict::SomeFailed;
        if (skipped > 0)
            return Verdict::SomeSkipped;
        if (devicesWritten == 0)
            return Verdict::NothingWritten;
        return Verdict::AllWritten;
    }
};
