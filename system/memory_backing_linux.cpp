#include "system/memory_backing.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The limit a control group file holds: a number of bytes, or "max" (v2)
// or a number near 2^63 (v1) for none; 0 for none or no file.
std::uint64_t read_limit(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    if (!(in >> text) || text.empty() || text[0] < '0' || text[0] > '9') {
        return 0;
    }
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    return value >= (1ULL << 62) ? 0 : static_cast<std::uint64_t>(value);
}

// The smaller of two limits, 0 standing for none.
std::uint64_t tighter(std::uint64_t a, std::uint64_t b)
{
    return a == 0 || (b != 0 && b < a) ? b : a;
}

} // namespace

std::uint64_t control_group_limit(const std::string& membership, const std::string& root)
{
    std::istringstream lines(membership);
    std::uint64_t most = 0;
    for (std::string line; std::getline(lines, line);) {
        // hierarchy:controllers:path, v2's with no controllers.
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        std::istringstream controllers(line.substr(first + 1, second - first - 1));
        bool memory = false;
        for (std::string name; std::getline(controllers, name, ',');) {
            memory = memory || name == "memory";
        }
        std::string top;
        std::string file;
        if (first + 1 == second) {
            top = root;
            file = "/memory.max";
        } else if (memory) {
            top = root + "/memory";
            file = "/memory.limit_in_bytes";
        } else {
            continue;
        }
        // Up from the group to the root of its hierarchy: in a container the
        // group's own path may lie outside what is mounted there.
        for (std::string path = line.substr(second + 1);;) {
            most = tighter(most, read_limit(top + path + file));
            const std::size_t slash = path.find_last_of('/');
            if (path.empty() || path == "/" || slash == std::string::npos) {
                break;
            }
            path.resize(slash);
        }
    }
    return most;
}

bool untouched_memory_is_free()
{
    return true;
}

std::uint64_t default_memory_budget()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    const std::uint64_t machine =
        pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) : 0;
    struct rlimit limit {};
    std::uint64_t most = 0;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        most = static_cast<std::uint64_t>(limit.rlim_cur);
    }
    std::ifstream membership("/proc/self/cgroup");
    std::stringstream text;
    text << membership.rdbuf();
    most = tighter(most, control_group_limit(text.str(), "/sys/fs/cgroup"));
    return memory_budget_for(machine, most);
}
