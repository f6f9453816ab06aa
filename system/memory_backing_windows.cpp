/*
 * Gathers the machine's physical memory and the tightest job limit, and leaves the budget to
 * memory_budget_for.
 */
#include "system/memory_backing.h"

#include <windows.h>

bool untouched_memory_is_free()
{
    return false;
}

std::uint64_t default_memory_budget()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    const std::uint64_t machine = GlobalMemoryStatusEx(&status) != 0 ? status.ullTotalPhys : 0;
    // A job object the process runs in may limit its memory, or the job's.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
    std::uint64_t most = 0;
    // A null handle means the calling process's own job; when the query fails, most stays 0, for
    // no limit.
    if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr) != 0) {
        const DWORD flags = job.BasicLimitInformation.LimitFlags;
        if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) {
            most = job.ProcessMemoryLimit;
        }
        // The smaller limit wins: 512 MiB per process and 256 MiB per job give 256 MiB, hence a
        // budget of 64 MiB.
        if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0 && (most == 0 || job.JobMemoryLimit < most)) {
            most = job.JobMemoryLimit;
        }
    }
    return memory_budget_for(machine, most);
}

std::uint64_t control_group_limit(const std::string&, const std::string&)
{
    return 0; // no control groups here
}
