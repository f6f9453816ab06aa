// What the tests of the tool against the system share: a password, a
// container made for a test, and the runs and checks they repeat.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "store/files/file_lock.h"
#include "system/memory_backing.h"
#include "tests/run_tool.h"

namespace system_runs {

inline const std::string PASSWORD = "pipes and signals";

inline RunResult Seal(const std::string& path, const Bytes& data, std::vector<std::string> env = {})
{
    RunSpec spec;
    spec.args = {"enc", path, PASSWORD};
    spec.input = data;
    spec.env = std::move(env);
    return RunTool(spec);
}

inline RunResult Open(const std::string& path)
{
    RunSpec spec;
    spec.args = {"dec", path, PASSWORD};
    return RunTool(spec);
}

// The environment that preloads the fault shim with the given settings.
inline std::vector<std::string> Faults(std::vector<std::string> settings)
{
    settings.push_back("LD_PRELOAD=" + FaultShimPath());
    settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return settings;
}

// Seals "old container" at path: a container for a run to replace or keep.
inline Bytes OldContainer(const std::string& path)
{
    EXPECT_EQ(Seal(path, ToBytes("old container")).status, 0);
    return ReadFile(path);
}

// Standard error without the meter's lines, which a run draws before its
// message once it has lasted long enough (sooner or later with the
// machine's speed): each "\rSealwright: ...", the last ending in a line end.
// A standard error whose meter is not whole lines of that shape is kept.
inline std::string WithoutMeter(const std::string& err)
{
    if (err.empty() || err[0] != '\r') {
        return err;
    }
    const std::size_t end = err.rfind('\n');
    if (end == std::string::npos) {
        return err;
    }
    for (std::size_t at = 0; at < end; at = err.find('\r', at + 1)) {
        if (err.compare(at, 13, "\rSealwright: ") != 0) {
            return err;
        }
    }
    return err.substr(end + 1);
}

inline struct stat StatOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

} // namespace system_runs
