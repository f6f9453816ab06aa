// What the tests beyond the memory budget share: the budget and its data,
// the tool run with them, and what a directory holds.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/run_tool.h"

namespace budget_runs {

inline const std::string PASSWORD = "beyond the budget";
inline constexpr std::size_t SLICE = std::size_t{1} << 20;
inline constexpr std::size_t BUDGET = 2 * SLICE;
inline const std::string BUDGET_TEXT = "2M";

// n bytes that differ from one size to the next.
inline Bytes Data(std::size_t n)
{
    Bytes b = SampleData(n);
    for (std::size_t i = 0; i < n; i += 4093) {
        b[i] = static_cast<std::uint8_t>(n >> 3);
    }
    return b;
}

struct Tool {
    Tool(const ScratchDir& d, std::string t, std::vector<std::string> e = {}, std::uint64_t limit = 0)
        : dir(d), tmpdir(std::move(t)), env(std::move(e)), file_size_limit(limit)
    {
    }

    const ScratchDir& dir;
    std::string tmpdir; // TMPDIR for the run
    std::vector<std::string> env;
    std::uint64_t file_size_limit = 0;

    RunResult Enc(const std::string& target, const Bytes& data, bool pipe, const std::string& budget = BUDGET_TEXT) const
    {
        RunSpec spec = Spec({"--memory", budget, "enc", target, PASSWORD});
        spec.input = data;
        spec.input_through_pipe = pipe;
        return RunTool(spec);
    }
    RunResult Dec(const std::string& container, bool pipe, const std::string& budget = BUDGET_TEXT,
                  const std::string& password = PASSWORD) const
    {
        RunSpec spec;
        if (pipe) {
            spec = Spec({"--memory", budget, "dec", "-", password});
            spec.input = ReadFile(container);
            spec.input_through_pipe = true;
        } else {
            spec = Spec({"--memory", budget, "dec", container, password});
        }
        return RunTool(spec);
    }
    RunSpec Spec(std::vector<std::string> args) const
    {
        RunSpec spec;
        spec.args = std::move(args);
        spec.env = env;
        spec.env.push_back("TMPDIR=" + tmpdir);
        spec.file_size_limit = file_size_limit;
        return spec;
    }
};

inline std::vector<std::string> Names(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path)) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

// The message of a temporary file that failed in directory.
inline std::string TemporaryFailedIn(const std::string& directory)
{
    return "Sealwright : the temporary file for data beyond the memory budget failed in " + directory;
}

// The fault shim's settings that make the nth write of more than 8 bytes to
// a regular file fail.
inline std::vector<std::string> WriteFailing(int nth)
{
    return {"LD_PRELOAD=" + FaultShimPath(), "SEALWRIGHT_FAULT_WRITE_FAIL=" + std::to_string(nth),
            "ASAN_OPTIONS=verify_asan_link_order=0"};
}

} // namespace budget_runs
