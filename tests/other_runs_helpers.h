// What the tests of other runs on the same file share: their passwords, a
// run stopped just before a chosen call (tests/fault_shim.c), and a file
// replaced or written as another process would.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/run_tool.h"

namespace other_runs {

inline const std::string PASSWORD = "one run and another";
inline const std::string NEW_PASSWORD = "the password after";
inline const std::string OTHER_PASSWORD = "another run's password";

// The environment that stops the run just before the n-th call of call
// (tests/fault_shim.c), where the test finds it stopped.
inline std::vector<std::string> StopBefore(const std::string& call, int n)
{
    return {"LD_PRELOAD=" + FaultShimPath(), "ASAN_OPTIONS=verify_asan_link_order=0",
            "SEALWRIGHT_FAULT_SIGNAL_BEFORE=" + call + ":" + std::to_string(n) + ":" + std::to_string(SIGSTOP)};
}

// Waits until the run has stopped, without collecting it.
inline bool Stopped(const ToolRun& run)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(run.Pid()), &info, WSTOPPED | WNOWAIT) == 0 &&
           info.si_code == CLD_STOPPED;
}

// Holds the first run stopped just before the n-th call of call, starts
// the second, which must wait for the first's lock, then lets the first go
// on: how each ended.
inline std::pair<RunResult, RunResult> SecondWaitsForFirst(RunSpec first, const std::string& call, int n,
                                                    const RunSpec& second)
{
    first.env = StopBefore(call, n);
    ToolRun one(first);
    EXPECT_TRUE(Stopped(one));
    ToolRun two(second);
    EXPECT_TRUE(two.WaitUntilBlockedIn(SYS_fcntl)) << "the second run did not wait for the first's lock";
    kill(one.Pid(), SIGCONT);
    RunResult ended = one.Wait();
    return {ended, two.Wait()};
}

inline RunResult Tool(std::vector<std::string> args, const Bytes& input = {})
{
    RunSpec spec;
    spec.args = std::move(args);
    spec.input = input;
    spec.timeout_seconds = 60;
    return RunTool(spec);
}

// The data the container at path opens to under password; empty when it
// does not open.
inline Bytes Opened(const std::string& path, const std::string& password)
{
    const RunResult r = Tool({"dec", path, password});
    return r.status == 0 ? r.out : Bytes{};
}

// What the password files of a rekey say: the old password, and the new.
inline std::vector<std::string> RekeyArgs(const ScratchDir& dir, const std::string& old_file, const std::string& new_password,
                                   bool beyond, const std::string& path)
{
    WriteFile(dir / "new.pw", ToBytes(new_password + "\n"));
    if (old_file == dir / "old.pw") {
        WriteFile(old_file, ToBytes(PASSWORD + "\n"));
    }
    return {"--memory", beyond ? "1M" : "64M", "--password-file", old_file, "--new-password-file", dir / "new.pw",
            "rekey", path};
}

inline void Overwrite(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

inline std::string ToString(const Bytes& bytes)
{
    return {bytes.begin(), bytes.end()};
}

inline void ReplaceWith(const std::string& path, const std::string& text)
{
    WriteFile(path + ".other", ToBytes(text));
    ASSERT_EQ(std::rename((path + ".other").c_str(), path.c_str()), 0);
}

} // namespace other_runs
