// What memory costs before it is touched, which decides how a block for data
// of unknown size is first asked for, and how much data is held in memory
// at all before the rest waits in a temporary file.
#pragma once

#include <cstdint>

// Whether memory that is allocated but not yet touched costs nothing: on
// Linux a page comes at its first touch, so a block for the most the data
// may hold costs what the data fills of it; on Windows an allocation is
// charged whole at once.
bool untouched_memory_is_free();

// The memory budget when none is asked for: a quarter of the machine's
// memory, at least MEMORY_BUDGET_FLOOR and at most MEMORY_BUDGET_CEILING,
// and no more than a quarter of an address-space limit the process runs
// under (ulimit -v), whatever the floor.
inline constexpr std::uint64_t MEMORY_BUDGET_FLOOR = std::uint64_t{64} << 20;
inline constexpr std::uint64_t MEMORY_BUDGET_CEILING = std::uint64_t{1} << 30;
std::uint64_t default_memory_budget();

// The rule above, apart from the system: machine is its memory in bytes (0
// when unknown), limit the address-space limit (0 for none).
constexpr std::uint64_t memory_budget_for(std::uint64_t machine, std::uint64_t limit)
{
    std::uint64_t budget = machine / 4;
    budget = budget < MEMORY_BUDGET_FLOOR ? MEMORY_BUDGET_FLOOR : budget;
    budget = budget > MEMORY_BUDGET_CEILING ? MEMORY_BUDGET_CEILING : budget;
    if (limit != 0 && limit / 4 < budget) {
        budget = limit / 4;
    }
    return budget;
}
