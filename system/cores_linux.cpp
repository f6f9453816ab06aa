/*
 * Counts the processors in the calling thread's affinity mask, falling back to the standard
 * library's count, then 1.
 */
#include <sched.h>

#include <thread>

#include "system/cores.h"

std::size_t usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<std::size_t>(CPU_COUNT(&set));
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}
