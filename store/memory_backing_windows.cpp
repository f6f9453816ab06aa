/*
 * Bases the budget on physical memory, passing 0 for the address-space limit.
 */
#include "store/memory_backing.h"

#include <windows.h>

bool untouched_memory_is_free()
{
    return false;
}

std::uint64_t default_memory_budget()
{
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless this is set first.
    status.dwLength = sizeof status;
    const std::uint64_t machine = GlobalMemoryStatusEx(&status) != 0 ? status.ullTotalPhys : 0;
    return memory_budget_for(machine, 0);
}
