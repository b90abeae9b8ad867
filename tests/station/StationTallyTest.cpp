// The one answer a station's session comes to, from its counts: the worst
// that happened wins (a failed device over a skipped one over none written),
// and a device that failed and was written when it came back is written.

#include "station/StationTally.h"

#include <gtest/gtest.h>

namespace {

using Verdict = StationTally::Verdict;

TEST(StationTally, VerdictIsTheWorstThatHappened) {
    const struct {
        const char* name;
        StationTally tally;
        Verdict verdict;
    } cases[] = {
        // succeeded, failed, skipped (runs); written, failed (devices)
        {"every device written", {3, 0, 0, 3, 0}, Verdict::AllWritten},
        {"failed, then written when it came back", {2, 1, 0, 1, 0}, Verdict::AllWritten},
        {"one failed beside a written one", {1, 1, 0, 1, 1}, Verdict::SomeFailed},
        {"the only device skipped", {0, 0, 1, 0, 0}, Verdict::SomeSkipped},
        {"one skipped beside a written one", {1, 0, 1, 1, 0}, Verdict::SomeSkipped},
        {"one failed, one skipped", {0, 1, 1, 0, 1}, Verdict::SomeFailed},
        {"failed, skipped and written", {1, 1, 1, 1, 1}, Verdict::SomeFailed},
        {"no device came", {0, 0, 0, 0, 0}, Verdict::NothingWritten},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.tally.verdict(), c.verdict);
    }
}

} // namespace
