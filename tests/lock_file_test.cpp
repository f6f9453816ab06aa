// Commits that take turns where the file system refuses file locks: through
// the lock file beside the target, one after the other, and a lock file
// that stays named with what to do. Each interleaving is made certain by
// holding one run at a chosen point (stopped by the fault shim just before
// a call), never by a sleep.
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
#include "tests/other_runs_helpers.h"

using namespace other_runs;

namespace {

// The environment of a run on a file system that refuses file locks
// (tests/fault_shim.c), stopped just before the n-th call of call where
// call is given.
std::vector<std::string> NoLocks(const std::string& call = {}, int n = 0)
{
    std::vector<std::string> env = call.empty() ? std::vector<std::string>{"LD_PRELOAD=" + FaultShimPath(),
                                                                            "ASAN_OPTIONS=verify_asan_link_order=0"}
                                                : StopBefore(call, n);
    env.push_back("SEALWRIGHT_FAULT_NO_LOCKS=1");
    return env;
}

} // namespace

// Where the file system refuses file locks, commits still end as one after
// the other, through the lock file beside the target: a run that reaches
// its commit while another's is under way waits for it, then finds the
// file replaced (112, the other's container kept), or, copying in place
// onto a hard-linked file, copies its whole container after the other's.
// Nothing is left beside the file.
TEST(OtherRuns, WithoutFileLocksCommitsTakeTurns)
{
    const Bytes old = SampleData(std::size_t{3} << 20);
    const Bytes first_data = SampleData((std::size_t{3} << 20) + 7); // an in-place copy of several slices
    const Bytes second_data = SampleData(1000);
    for (const std::string first_run : {"enc", "rekey", "enc in place"}) {
        SCOPED_TRACE(first_run + " first");
        ScratchDir dir;
        ASSERT_EQ(Tool({"enc", dir / "c.bf", PASSWORD}, old).status, 0);
        std::vector<std::string> names = {"c.bf"};
        const bool in_place = first_run == "enc in place";
        if (in_place) {
            std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
            names.push_back("link.bf");
        }
        RunSpec first;
        if (first_run == "rekey") {
            first.args = RekeyArgs(dir, dir / "old.pw", NEW_PASSWORD, false, dir / "c.bf");
            names = {"c.bf", "new.pw", "old.pw"};
        } else {
            first.args = {"enc", dir / "c.bf", PASSWORD};
            first.input = first_data;
        }
        first.env = in_place ? NoLocks("pread", 2) : NoLocks("rename", 1); // in its commit
        first.timeout_seconds = 60;
        ToolRun one(first);
        ASSERT_TRUE(Stopped(one));
        EXPECT_TRUE(std::filesystem::exists(dir / "c.bf.lock"));
        RunSpec second;
        second.args = {"enc", dir / "c.bf", PASSWORD};
        second.input = second_data;
        second.env = NoLocks();
        second.timeout_seconds = 60;
        ToolRun two(second);
        EXPECT_TRUE(two.WaitUntilBlockedIn(SYS_clock_nanosleep)) << "the second run did not wait for the lock file";
        kill(one.Pid(), SIGCONT);
        const RunResult ended_first = one.Wait();
        EXPECT_EQ(ended_first.status, 0) << ended_first.err;
        const RunResult ended_second = two.Wait();
        if (in_place) {
            EXPECT_EQ(ended_second.status, 0) << ended_second.err;
            EXPECT_EQ(Opened(dir / "link.bf", PASSWORD), second_data);
        } else {
            EXPECT_EQ(ended_second.status, 112);
            EXPECT_EQ(ended_second.err, "Sealwright : another process replaced or created the file meanwhile; it is "
                                        "left as that process made it: " +
                                            dir / "c.bf");
            EXPECT_EQ(Opened(dir / "c.bf", first_run == "rekey" ? NEW_PASSWORD : PASSWORD),
                      first_run == "rekey" ? old : first_data);
        }
        EXPECT_EQ(dir.Names(), names);
    }
}

// A lock file that no run removes (its run was killed with SIGKILL) is
// waited for, then named: 112, the file as it was, the lock file left for
// the user, whom the README tells to remove it once no run is writing.
TEST(OtherRuns, WithoutFileLocksALockFileLeftBehindIsNamed)
{
    ScratchDir dir;
    ASSERT_EQ(Tool({"enc", dir / "c.bf", PASSWORD}, ToBytes("old")).status, 0);
    const Bytes old = ReadFile(dir / "c.bf");
    WriteFile(dir / "c.bf.lock", {});
    RunSpec spec;
    spec.args = {"enc", dir / "c.bf", PASSWORD};
    spec.input = ToBytes("new");
    spec.env = NoLocks();
    spec.timeout_seconds = 120;
    const RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 112);
    EXPECT_EQ(r.err, "Sealwright : another run's lock file (the file's name with .lock added) stayed beside the "
                     "file; it is left as it was: " +
                         dir / "c.bf");
    EXPECT_EQ(ReadFile(dir / "c.bf"), old);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"c.bf", "c.bf.lock"}));
}
