// A short look before a thread sleeps: a hand-over that is about to happen
// then costs no system call and no trip through the scheduler, which for
// many small operations (a fuzzer's inputs) is most of their time. The look
// lasts some microseconds; after it the caller sleeps as it would have.
// Where the threads outnumber the cores, a look only keeps a core from the
// thread that would end the wait, so there is none.
#pragma once

#include "system/cores.h"

template <typename Ready>
bool spin_until(Ready ready)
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
