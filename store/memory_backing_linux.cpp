/*
 * Measures physical memory and the soft address-space limit, and leaves the choice of budget to
 * memory_budget_for.
 */
#include "store/memory_backing.h"

#include <sys/resource.h>
#include <unistd.h>

bool untouched_memory_is_free()
{
    return true;
}

std::uint64_t default_memory_budget()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    // sysconf answers -1 for what it can't tell; the 0 then leads to the 64 MiB floor, unless the
    // limit is tighter.
    const std::uint64_t machine =
        pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
    struct rlimit limit {};
    std::uint64_t most = 0;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        most = static_cast<std::uint64_t>(limit.rlim_cur);
    }
    return memory_budget_for(machine, most);
}
