/*
 * Counts the set bits of the process's affinity mask (binary 1011 gives 3), falling back to the
 * standard library's count, then 1.
 */
#include <windows.h>

#include <bitset>
#include <thread>

#include "system/cores.h"

std::size_t usable_cores()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        return std::bitset<sizeof process * 8>(process).count();
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}
