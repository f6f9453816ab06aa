// Signals from outside: during the write, at any step of a replace, while a
// run waits for another's copy, and every terminating signal with those the
// caller ignores. The moments come from the preloaded shim
// (tests/fault_shim.c), never from a sleep that guesses.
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
#include "tests/system_helpers.h"

namespace {

using namespace system_runs;

TEST(System, SignalsDuringTheWriteLeaveNothingBehind)
{
    const int signals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1,
                           SIGUSR2, SIGXCPU,   SIGVTALRM, SIGPROF, SIGKILL};
    for (bool named : {false, true}) {
        for (int sig : signals) {
            if (named && sig == SIGKILL) {
                continue; // a named file outlives a process that cannot clean up
            }
            SCOPED_TRACE(std::string(strsignal(sig)) + (named ? ", named staging file" : ", unnamed staging file"));
            ScratchDir dir;
            const Bytes old = OldContainer(dir / "c.bf");
            std::vector<std::string> settings = {"SEALWRIGHT_FAULT_SIGNAL_IN_WRITE=" + std::to_string(sig)};
            if (named) {
                settings.push_back("SEALWRIGHT_FAULT_NO_TMPFILE=1");
            }
            const RunResult r = Seal(dir / "c.bf", SampleData(100000), Faults(settings));
            EXPECT_EQ(r.signal, sig) << "status " << r.status << ": " << r.err;
            EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
            EXPECT_EQ(ReadFile(dir / "c.bf"), old);
        }
    }
    // The same with the writes on a worker.
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(std::string(strsignal(sig)) + ", 6 MiB");
        ScratchDir dir;
        const Bytes old = OldContainer(dir / "c.bf");
        const RunResult r =
            Seal(dir / "c.bf", SampleData(6u << 20), Faults({"SEALWRIGHT_FAULT_SIGNAL_IN_WRITE=" + std::to_string(sig)}));
        EXPECT_EQ(r.signal, sig);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
        EXPECT_EQ(ReadFile(dir / "c.bf"), old);
    }
}

// A process-directed signal (as kill, Ctrl-C or timeout send it) at a step
// of the run, whichever thread is making the call: status 0 exactly when the
// target holds the new container; otherwise the signal's own status, the old
// container byte for byte, and nothing left beside it. From the rename on,
// and throughout an in-place copy, signals are held: the run succeeds.
TEST(System, ASignalAtAnyStepLeavesTheOldContainerOrTheNew)
{
    enum class Target { Plain, HardLinked, NamedStaging };
    const struct {
        const char* call;
        int n;
    } steps[] = {{"write", 1}, {"write", 3}, {"fsync", 1}, {"rename", 1},
                 {"fsync", 2}, {"pread", 1}, {"pread", 3}, {"fsync", 3}};
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    int row = 0;
    for (Target target : {Target::Plain, Target::HardLinked, Target::NamedStaging}) {
        for (std::size_t size : {std::size_t{100}, (std::size_t{4} << 20) + 5}) {
            const Bytes data = SampleData(size);
            for (bool meter : {false, true}) {
                for (const auto& step : steps) {
                    const int sig = signals[row++ % 3];
                    SCOPED_TRACE(std::string(step.call) + " " + std::to_string(step.n) + ", " + strsignal(sig) + ", " +
                                 std::to_string(size) + " bytes" + (meter ? ", meter" : "") +
                                 (target == Target::HardLinked     ? ", hard-linked target"
                                  : target == Target::NamedStaging ? ", named staging file"
                                                                   : ""));
                    ScratchDir dir;
                    ASSERT_EQ(Seal(dir / "c.bf", ToBytes("old")).status, 0);
                    std::vector<std::string> names = {"c.bf"};
                    if (target == Target::HardLinked) {
                        std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
                        names.push_back("link.bf");
                    }
                    const Bytes before = ReadFile(dir / "c.bf");
                    std::vector<std::string> settings = {"SEALWRIGHT_FAULT_SIGNAL_BEFORE=" + std::string(step.call) +
                                                         ":" + std::to_string(step.n) + ":" + std::to_string(sig)};
                    if (target == Target::NamedStaging) {
                        settings.push_back("SEALWRIGHT_FAULT_NO_TMPFILE=1");
                    }
                    RunSpec spec;
                    spec.args = {"enc", dir / "c.bf", PASSWORD};
                    if (meter) {
                        spec.args.insert(spec.args.begin(), "--progress");
                    }
                    spec.input = data;
                    spec.env = Faults(settings);
                    spec.timeout_seconds = 60;
                    const RunResult r = RunTool(spec);
                    ASSERT_FALSE(r.timed_out);
                    if (r.status == 0) {
                        EXPECT_TRUE(Open(dir / "c.bf").out == data);
                    } else {
                        EXPECT_EQ(r.signal, sig) << "status " << r.status << ": " << r.err;
                        EXPECT_EQ(ReadFile(dir / "c.bf"), before);
                    }
                    if (std::string(step.call) == "rename" || std::string(step.call) == "pread") {
                        EXPECT_EQ(r.status, 0) << "taken where signals are held";
                    }
                    EXPECT_EQ(dir.Names(), names);
                    if (target == Target::HardLinked) {
                        EXPECT_EQ(ReadFile(dir / "link.bf"), ReadFile(dir / "c.bf"));
                    }
                }
            }
        }
    }
}

// A run that waits for another's in-place copy into the same file still
// ends on a signal, with the target untouched and nothing beside it: in
// memory and beyond the memory budget, with an unnamed or a named staging
// file.
TEST(System, ARunWaitingForAnotherCopyEndsOnASignal)
{
    for (const bool beyond : {false, true}) {
        for (const bool named : {false, true}) {
            SCOPED_TRACE(std::string(beyond ? "beyond the budget" : "in memory") + (named ? ", named" : ""));
            if (named && THREAD_SANITIZED) {
                continue; // the named file's signal handler would run only once the lock came
            }
            ScratchDir dir;
            const Bytes old = OldContainer(dir / "c.bf");
            std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
            const int held = open((dir / "c.bf").c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_EQ(lock_for_writing(held), LockTaken::Held); // as another run's copy would
            RunSpec spec;
            spec.args = {"--memory", beyond ? "1M" : "64M", "enc", dir / "c.bf", PASSWORD};
            spec.input = SampleData(std::size_t{3} << 20);
            spec.env = {"TMPDIR=" + dir.path().string()};
            if (named) {
                spec.env = Faults({"SEALWRIGHT_FAULT_NO_TMPFILE=1", "TMPDIR=" + dir.path().string()});
            }
            spec.timeout_seconds = 30;
            ToolRun run(spec);
            EXPECT_TRUE(run.WaitUntilBlockedIn(SYS_fcntl));
            kill(run.Pid(), SIGTERM);
            const RunResult r = run.Wait();
            close(held);
            EXPECT_EQ(r.signal, SIGTERM);
            EXPECT_EQ(ReadFile(dir / "c.bf"), old);
            EXPECT_EQ(dir.Names(), (std::vector<std::string>{"c.bf", "link.bf"}));
        }
    }
}

// The whole terminating set the README lists is held from the rename on, and
// before it ends the run with the signal and the old container; a signal the
// caller ignores (nohup, a background job) stays ignored throughout.
TEST(System, EveryTerminatingSignalAndTheCallersIgnoredOnes)
{
    std::vector<int> signals = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                                SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,  SIGRTMIN, SIGRTMAX};
    for (int sig : signals) {
        for (const char* step : {"fsync:1", "rename:1"}) {
            SCOPED_TRACE(std::string(strsignal(sig)) + " before " + step);
            ScratchDir dir;
            const Bytes old = OldContainer(dir / "c.bf");
            const RunResult r = Seal(dir / "c.bf", ToBytes("new"),
                                     Faults({"SEALWRIGHT_FAULT_SIGNAL_BEFORE=" + std::string(step) + ":" +
                                             std::to_string(sig), "SEALWRIGHT_FAULT_NO_TMPFILE=1"}));
            if (std::string(step) == "rename:1") {
                EXPECT_EQ(r.status, 0) << "held from the rename on";
                EXPECT_EQ(Open(dir / "c.bf").out, ToBytes("new"));
            } else {
                EXPECT_EQ(r.signal, sig);
                EXPECT_EQ(ReadFile(dir / "c.bf"), old);
            }
            EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
        }
    }
    // Ignored by the caller: the run goes on as if nothing came.
    for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
        SCOPED_TRACE(std::string(strsignal(sig)) + ", ignored by the caller");
        ScratchDir dir;
        OldContainer(dir / "c.bf");
        RunSpec spec;
        spec.program = "/bin/bash";
        spec.args = {"-c", "trap '' " + std::to_string(sig) + "; exec \"$0\" enc \"$1\" \"$2\"", ToolPath(), dir / "c.bf",
                     PASSWORD};
        spec.input = SampleData(100000);
        spec.env = Faults({"SEALWRIGHT_FAULT_SIGNAL_BEFORE=fsync:1:" + std::to_string(sig), "SEALWRIGHT_FAULT_NO_TMPFILE=1"});
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Open(dir / "c.bf").out == SampleData(100000));
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
    }
}

} // namespace
