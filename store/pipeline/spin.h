// A short look before a thread sleeps: a hand-over that is about to happen
// then costs no system call and no trip through the scheduler, which for
// many small operations (a fuzzer's inputs) is most of their time. The look
// lasts some microseconds; after it the caller sleeps as it would have.
// Where the threads outnumber the cores, a look only keeps a core from the
// thread that would end the wait, so there is none.
#pragma once

#include "system/cores.h"

// Whether a look ends or a thread sleeps depends on timing, not on any
// input: a fuzzer that saw these paths would take the scheduler's whims
// for new coverage, and tracing their comparisons would cost it most of its
// time. (Clang's fuzzing instrumentation only; other compilers add none.)
#if defined(__clang__)
#define SEALWRIGHT_TIMING_ONLY __attribute__((no_sanitize("coverage")))
#else
#define SEALWRIGHT_TIMING_ONLY
#endif

template <typename Ready>
SEALWRIGHT_TIMING_ONLY bool spin_until(Ready ready)
{
    constexpr int LOOKS = 1 << 12;
    if (looking_pays()) {
        for (int i = 0; i < LOOKS; ++i) {
            if (ready()) {
                return true;
            }
        }
    }
    return ready();
}
