// What memory costs before it is touched, which decides how a block for data
// of unknown size is first asked for, and how much data is held in memory
// at all before the rest waits in a temporary file.
#pragma once

#include <cstdint>
#include <string>

// Whether memory that is allocated but not yet touched costs nothing: on
// Linux a page comes at its first touch, so a block for the most the data
// may hold costs what the data fills of it; on Windows an allocation is
// charged whole at once.
bool untouched_memory_is_free();

// The memory budget when none is asked for: a quarter of the machine's
// memory, at least MEMORY_BUDGET_FLOOR and at most MEMORY_BUDGET_CEILING,
// and no more than a quarter of a limit the process runs under, whatever
// the floor: an address-space limit (ulimit -v), the memory limit of its
// control group on Linux, of its job object on Windows.
inline constexpr std::uint64_t MEMORY_BUDGET_FLOOR = std::uint64_t{64} << 20;
inline constexpr std::uint64_t MEMORY_BUDGET_CEILING = std::uint64_t{1} << 30;
std::uint64_t default_memory_budget();

// Linux: the memory limit of the control group that membership (the text
// of /proc/self/cgroup) names, under root (/sys/fs/cgroup): the smallest
// on the way from the group up to the root, cgroup v2's memory.max or v1's
// memory.limit_in_bytes; 0 for none.
std::uint64_t control_group_limit(const std::string& membership, const std::string& root);

// The rule above, apart from the system: machine is its memory in bytes (0
// when unknown), limit the smallest limit the process runs under (0 for
// none).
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
