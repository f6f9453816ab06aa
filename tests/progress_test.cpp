// The meter's line: what it says at each point of a phase.
#include <gtest/gtest.h>

#include "cli/progress.h"

namespace {

constexpr std::uint64_t MIB = 1u << 20;

TEST(Progress, TheLineAtEachPointOfAPhase)
{
    struct Case {
        ProgressReading reading;
        const char* line;
    };
    const Case cases[] = {
        {{"sealing", "writing", 1 * MIB, 4 * MIB, 1.0, 1.0, false},
         "Sealwright: sealing 1.0 of 4.0 MiB, 1.0 MiB/s, 1.0 s, 3.0 s left"},
        {{"reading", nullptr, 1 * MIB, 0, 2.0, 2.0, false}, "Sealwright: reading 1.0 MiB, 0.5 MiB/s, 2.0 s"},
        // A full count while the phase goes on names what it does meanwhile.
        {{"opening", "verifying", 4 * MIB, 4 * MIB, 2.0, 4.0, false}, "Sealwright: verifying 4.0 MiB, 4.0 s"},
        {{"opening", "verifying", 4 * MIB, 4 * MIB, 2.0, 4.0, true},
         "Sealwright: opening 4.0 of 4.0 MiB, 2.0 MiB/s, 4.0 s"},
        {{"reading", nullptr, 4 * MIB, 4 * MIB, 2.0, 2.0, false}, "Sealwright: reading 4.0 of 4.0 MiB, 2.0 MiB/s, 2.0 s"},
        // No rate yet, so no time left to tell.
        {{"sealing", nullptr, 0, 4 * MIB, 0.0, 0.0, false}, "Sealwright: sealing 0.0 of 4.0 MiB, 0.0 MiB/s, 0.0 s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(progress_line(c.reading), c.line);
    }
}

} // namespace
