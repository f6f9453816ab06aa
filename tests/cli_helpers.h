// What the end-to-end tests of the command line share: the tool's banner, a
// password, enc and dec of a file in a scratch directory, and a snapshot of
// that directory.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <thread>

#include "cli/fatal.h"
#include "tests/run_tool.h"

namespace cli_runs {

inline const std::string BANNER = "Sealwright encrypts and decrypts files, created by Pelvane\n"
                                  "     (https://sealwright.pelvane.example/)\n"
                                  "Usage: Sealwright enc|dec <file> <password>";
inline const std::string PASSWORD = "s3cret pass";

inline RunResult Enc(const ScratchDir& dir, const std::string& name, const Bytes& data,
                     const std::string& password = PASSWORD)
{
    RunSpec spec;
    spec.args = {"enc", dir / name, password};
    spec.input = data;
    return RunTool(spec);
}

inline RunResult Dec(const ScratchDir& dir, const std::string& name, const std::string& password = PASSWORD)
{
    RunSpec spec;
    spec.args = {"dec", dir / name, password};
    return RunTool(spec);
}

// The words of a command line as a trace shows them, each after a space.
inline std::string Joined(const std::vector<std::string>& words)
{
    std::string joined;
    for (const auto& w : words) {
        joined += " " + w;
    }
    return joined;
}

inline void ExpectSuccess(const RunResult& r)
{
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// Everything in the directory: each file's size, and its bytes where it is
// small; each directory by name.
inline std::map<std::string, std::string> Snapshot(const ScratchDir& dir)
{
    std::map<std::string, std::string> seen;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
        const std::string name = std::filesystem::relative(e.path(), dir.path()).string();
        if (e.is_regular_file()) {
            const auto size = e.file_size();
            const Bytes b = size <= (1u << 20) ? ReadFile(e.path().string()) : Bytes();
            seen[name] = std::to_string(size) + ":" + std::string(b.begin(), b.end());
        } else {
            seen[name] = e.is_directory() ? "directory" : "other";
        }
    }
    return seen;
}

} // namespace cli_runs
