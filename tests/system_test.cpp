// Where the tool meets the system: pipes, FIFOs and descriptors as targets
// and sources, signals and faults around the write and the rename, owners,
// links and attributes of a replaced container, and the order in which a
// run fails. Faults come from the preloaded shim (tests/fault_shim.c), never
// from a sleep that guesses.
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

namespace {

const std::string PASSWORD = "pipes and signals";

RunResult Seal(const std::string& path, const Bytes& data, std::vector<std::string> env = {})
{
    RunSpec spec;
    spec.args = {"enc", path, PASSWORD};
    spec.input = data;
    spec.env = std::move(env);
    return RunTool(spec);
}

RunResult Open(const std::string& path)
{
    RunSpec spec;
    spec.args = {"dec", path, PASSWORD};
    return RunTool(spec);
}

// The environment that preloads the fault shim with the given settings.
std::vector<std::string> Faults(std::vector<std::string> settings)
{
    settings.push_back("LD_PRELOAD=" + FaultShimPath());
    settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return settings;
}

// Seals "old container" at path: a container for a run to replace or keep.
Bytes OldContainer(const std::string& path)
{
    EXPECT_EQ(Seal(path, ToBytes("old container")).status, 0);
    return ReadFile(path);
}

// Standard error without the meter's lines, which a run draws before its
// message once it has lasted long enough (sooner or later with the
// machine's speed): each "\rSealwright: ...", the last ending in a line end.
// A standard error whose meter is not whole lines of that shape is kept.
std::string WithoutMeter(const std::string& err)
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

struct stat StatOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(System, PipesFifosAndDescriptorsAsTargetsAndSources)
{
    // $0 the tool, $1 the directory, $2 the password. The directory holds
    // the data, its container, and a damaged copy.
    struct Case {
        const char* name;
        const char* script;
        int status;
        enum { ContainerInOut, DataOnStdout, NothingOnStdout } expect;
        const char* err;
    };
    const Case cases[] = {
        {"enc /dev/stdout into a pipe", R"("$0" enc /dev/stdout "$2" < "$1/data" | cat > "$1/out.bf")", 0,
         Case::ContainerInOut, ""},
        {"enc /dev/fd/3 into a pipe", R"("$0" enc /dev/fd/3 "$2" < "$1/data" 3>&1 | cat > "$1/out.bf")", 0,
         Case::ContainerInOut, ""},
        {"enc /dev/fd/3 onto a file", R"("$0" enc /dev/fd/3 "$2" < "$1/data" 3> "$1/out.bf")", 0,
         Case::ContainerInOut, ""},
        {"enc >(cmd)", R"("$0" enc >(cat > "$1/out.bf") "$2" < "$1/data"; s=$?; wait $!; exit $s)", 0,
         Case::ContainerInOut, ""},
        {"enc into a FIFO", R"(mkfifo "$1/f"; cat "$1/f" > "$1/out.bf" & "$0" enc "$1/f" "$2" < "$1/data"; s=$?; wait; exit $s)",
         0, Case::ContainerInOut, ""},
        {"dec /dev/stdin from a pipe", R"(cat "$1/c.bf" | "$0" dec /dev/stdin "$2")", 0, Case::DataOnStdout, ""},
        {"dec <(cmd)", R"("$0" dec <(cat "$1/c.bf") "$2")", 0, Case::DataOnStdout, ""},
        {"dec from a FIFO", R"(mkfifo "$1/g"; cat "$1/c.bf" > "$1/g" & "$0" dec "$1/g" "$2"; s=$?; wait; exit $s)", 0,
         Case::DataOnStdout, ""},
        {"dec of a damaged container through a pipe", R"(cat "$1/bad.bf" | "$0" dec /dev/stdin "$2")", 103,
         Case::NothingOnStdout, "Invalid Password"},
        {"dec of a cut container through a pipe", R"(head -c 30 "$1/c.bf" | "$0" dec /dev/stdin "$2")", 101,
         Case::NothingOnStdout, "CryptManager::LoadAndDecrypt : Not a container /dev/stdin"},
        {"enc /dev/fd/3 of a file that has no name left, emptied first",
         R"(exec 3<> "$1/gone"; head -c 100000 /dev/zero >&3; rm "$1/gone"; "$0" enc /dev/fd/3 "$2" < "$1/data" && cat /proc/$$/fd/3 > "$1/out.bf")",
         0, Case::ContainerInOut, ""},
        {"enc - onto a file", R"("$0" enc - "$2" < "$1/data" > "$1/out.bf")", 0, Case::ContainerInOut, ""},
        {"enc - into a pipe", R"("$0" enc - "$2" < "$1/data" | cat > "$1/out.bf")", 0, Case::ContainerInOut, ""},
        {"enc ./- names a file", R"(cd "$1" && "$0" enc ./- "$2" < data && mv ./- out.bf)", 0, Case::ContainerInOut, ""},
        {"dec - from a file", R"("$0" dec - "$2" < "$1/c.bf")", 0, Case::DataOnStdout, ""},
        {"dec - from a pipe", R"(cat "$1/c.bf" | "$0" dec - "$2")", 0, Case::DataOnStdout, ""},
        {"dec - of a damaged container", R"("$0" dec - "$2" < "$1/bad.bf")", 103, Case::NothingOnStdout,
         "Invalid Password"},
        {"dec reads a pipe no further than the container",
         R"({ cat "$1/c.bf"; printf 'rest'; } | { "$0" dec /dev/stdin "$2" && cat > "$1/rest"; })", 0,
         Case::DataOnStdout, ""},
    };
    // Small, and past the size from which both commands take worker threads.
    for (std::size_t n : {std::size_t{100}, (std::size_t{6} << 20) + 3}) {
        ScratchDir dir;
        const Bytes data = SampleData(n);
        WriteFile(dir / "data", data);
        ASSERT_EQ(Seal(dir / "c.bf", data).status, 0);
        Bytes bad = ReadFile(dir / "c.bf");
        bad[bad.size() / 2] ^= 0x10;
        WriteFile(dir / "bad.bf", bad);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " bytes");
            std::filesystem::remove(dir / "out.bf");
            std::filesystem::remove(dir / "f");
            std::filesystem::remove(dir / "g");
            RunSpec spec;
            spec.program = "/bin/bash";
            spec.args = {"-o", "pipefail", "-c", c.script, ToolPath(), dir.path().string(), PASSWORD};
            spec.timeout_seconds = 60;
            const RunResult r = RunTool(spec);
            ASSERT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(r.err, c.err);
            switch (c.expect) {
            case Case::ContainerInOut:
                EXPECT_EQ(ReadFile(dir / "out.bf").size(), n / 8 * 8 + 40);
                EXPECT_TRUE(Open(dir / "out.bf").out == data);
                break;
            case Case::DataOnStdout:
                EXPECT_TRUE(r.out == data);
                break;
            case Case::NothingOnStdout:
                EXPECT_TRUE(r.out.empty());
                break;
            }
            if (std::filesystem::exists(dir / "rest")) {
                EXPECT_EQ(ReadFile(dir / "rest"), ToBytes("rest"));
                std::filesystem::remove(dir / "rest");
            }
        }
    }
}

TEST(System, FifoTargetWaitsForItsReader)
{
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "f").c_str(), 0600), 0);
    const Bytes data = SampleData(1000);
    RunSpec spec;
    spec.args = {"enc", dir / "f", PASSWORD};
    spec.input = data;
    spec.timeout_seconds = 30;
    ToolRun run(spec);
    // Nothing reads yet: the tool waits rather than reporting success.
    ASSERT_TRUE(run.WaitUntilBlockedIn(SYS_openat));
    const int fd = open((dir / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Bytes got;
    std::uint8_t buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        got.insert(got.end(), buf, buf + n);
    }
    close(fd);
    const RunResult r = run.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    WriteFile(dir / "c.bf", got);
    EXPECT_TRUE(Open(dir / "c.bf").out == data);
}

TEST(System, FifoReaderThatStopsEarly)
{
    // Within a pipe's buffer, and far beyond it.
    for (std::size_t n : {std::size_t{100}, std::size_t{1} << 20}) {
        SCOPED_TRACE(n);
        ScratchDir dir;
        ASSERT_EQ(mkfifo((dir / "f").c_str(), 0600), 0);
        std::thread reader([path = dir / "f"] {
            const int fd = open(path.c_str(), O_RDONLY);
            std::uint8_t buf[10];
            for (std::size_t got = 0; fd >= 0 && got < sizeof buf;) {
                const ssize_t k = read(fd, buf + got, sizeof buf - got);
                if (k <= 0) {
                    break;
                }
                got += static_cast<std::size_t>(k);
            }
            close(fd);
        });
        RunSpec spec;
        spec.args = {"enc", dir / "f", PASSWORD};
        spec.input = SampleData(n);
        spec.timeout_seconds = 30;
        const RunResult r = RunTool(spec);
        reader.join();
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 106);
        EXPECT_EQ(r.err, "CryptManager::EncryptAndStore write failed");
    }
}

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

// What cuts an in-place copy off cannot take the new container with it: it
// is named beside the target until the copy is done.
TEST(System, AnInPlaceCopyCutOffLeavesTheNewContainerBesideTheTarget)
{
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "named staging file" : "unnamed staging file");
        ScratchDir dir;
        ASSERT_EQ(Seal(dir / "c.bf", ToBytes("old")).status, 0);
        std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
        const Bytes data = SampleData(std::size_t{3} << 20); // a copy of several slices
        std::vector<std::string> settings = {"SEALWRIGHT_FAULT_SIGNAL_BEFORE=pread:2:9"};
        if (named) {
            settings.push_back("SEALWRIGHT_FAULT_NO_TMPFILE=1");
        }
        const RunResult r = Seal(dir / "c.bf", data, Faults(settings));
        EXPECT_EQ(r.signal, SIGKILL);
        const std::vector<std::string> names = dir.Names();
        ASSERT_EQ(names.size(), 3u);
        EXPECT_EQ(names[0].rfind(".c.bf.", 0), 0u) << names[0];
        EXPECT_TRUE(Open(dir / names[0]).out == data);
    }
}

// The new container is never readable by anyone who may not read the
// target: a 0600 target under umask 022, caught by SIGKILL with the staging
// file named and the container going into it.
TEST(System, TheStagedContainerIsNeverWiderThanTheTarget)
{
    const struct {
        const char* name;
        bool hard_linked;
        bool named;
        const char* step;
    } cases[] = {
        {"named staging file", false, true, "write:2:9"},
        {"named staging file, hard-linked target", true, true, "write:2:9"},
        {"hard-linked target, in-place copy", true, false, "pread:1:9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_EQ(Seal(dir / "c.bf", ToBytes("old")).status, 0);
        ASSERT_EQ(chmod((dir / "c.bf").c_str(), 0600), 0);
        if (c.hard_linked) {
            std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
        }
        std::vector<std::string> settings = {std::string("SEALWRIGHT_FAULT_SIGNAL_BEFORE=") + c.step};
        if (c.named) {
            settings.push_back("SEALWRIGHT_FAULT_NO_TMPFILE=1");
        }
        const RunResult r = Seal(dir / "c.bf", SampleData(1000), Faults(settings));
        EXPECT_EQ(r.signal, SIGKILL);
        const std::vector<std::string> names = dir.Names();
        ASSERT_EQ(names.size(), c.hard_linked ? 3u : 2u);
        EXPECT_EQ(StatOf(dir / names[0]).st_mode & 07777, 0600u) << names[0];
    }
}

// Two runs into one hard-linked file at once: the first is stopped in the
// middle of its copy, and the second, started then, waits for it instead of
// copying through it. Both answer 0, and the file ends as the second's
// container, whole.
TEST(System, TwoRunsIntoOneHardLinkedFile)
{
    ScratchDir dir;
    ASSERT_EQ(Seal(dir / "c.bf", ToBytes("old")).status, 0);
    std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
    const Bytes first = SampleData(std::size_t{3} << 20); // a copy of several slices
    Bytes second = first;
    second.push_back('!');
    RunSpec spec;
    spec.args = {"enc", dir / "c.bf", PASSWORD};
    spec.input = first;
    spec.env = Faults({"SEALWRIGHT_FAULT_SIGNAL_BEFORE=pread:2:" + std::to_string(SIGSTOP)});
    spec.timeout_seconds = 60;
    ToolRun one(spec);
    siginfo_t info {};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(one.Pid()), &info, WSTOPPED | WNOWAIT), 0);
    ASSERT_EQ(info.si_code, CLD_STOPPED);
    spec.input = second;
    spec.env.clear();
    ToolRun two(spec);
    EXPECT_TRUE(two.WaitUntilBlockedIn(SYS_fcntl)) << "the second run did not wait for the first";
    kill(one.Pid(), SIGCONT);
    EXPECT_EQ(one.Wait().status, 0);
    EXPECT_EQ(two.Wait().status, 0);
    EXPECT_TRUE(Open(dir / "link.bf").out == second);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"c.bf", "link.bf"}));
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

// An in-place copy that fails leaves the new container under a hidden name
// only when the target may hold part of it; one that fails before its first
// byte reaches the target (the first read of the staged file, the first
// write) leaves the target as it was and nothing beside it, so that the
// recovery the README gives never replaces a container the tool kept.
TEST(System, AnInPlaceCopyThatFailsLeavesANameOnlyWhereItIsNeeded)
{
    const Bytes data = SampleData(std::size_t{3} << 20);
    std::vector<std::vector<std::string>> faults = {{"SEALWRIGHT_FAULT_PREAD_FAIL=1"}};
    for (int nth = 1; nth <= 8; ++nth) {
        faults.push_back({"SEALWRIGHT_FAULT_WRITE_FAIL=" + std::to_string(nth)});
    }
    int untouched = 0;
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault[0]);
        ScratchDir dir;
        const Bytes old = OldContainer(dir / "c.bf");
        std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
        const RunResult r = Seal(dir / "c.bf", data, Faults(fault));
        ASSERT_TRUE(r.status == 0 || r.status == 106) << r.status << " " << r.err;
        const std::vector<std::string> names = dir.Names();
        if (r.status == 0) {
            EXPECT_TRUE(Open(dir / "c.bf").out == data);
            EXPECT_EQ(names, (std::vector<std::string>{"c.bf", "link.bf"}));
        } else if (ReadFile(dir / "c.bf") == old) {
            ++untouched;
            EXPECT_EQ(names, (std::vector<std::string>{"c.bf", "link.bf"}));
        } else {
            ASSERT_EQ(names.size(), 3u);
            EXPECT_TRUE(Open(dir / names[0]).out == data) << names[0];
        }
    }
    EXPECT_GE(untouched, 2);
}

// A target whose first bytes cannot be read is not judged by them: it is
// refused with 105 and the system's reason, not called "not a container",
// and left as it was. A container or a text file that is write-only for its
// owner, as that owner (and dec of it fails to open it); a read that fails
// with an I/O error, as root.
TEST(System, ATargetThatCannotBeReadIsRefusedWithItsReason)
{
    const std::string failed = "CryptManager::EncryptAndStore : Open File failed ";
    for (const bool container : {true, false}) {
        SCOPED_TRACE(container ? "a container" : "a text file");
        ScratchDir dir;
        const Bytes old = container ? OldContainer(dir / "c.bf") : ToBytes("notes\n");
        WriteFile(dir / "c.bf", old);
        ASSERT_EQ(chown((dir / "c.bf").c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod((dir / "c.bf").c_str(), 0200), 0);
        RunSpec spec;
        spec.args = {"enc", dir / "c.bf", PASSWORD};
        spec.input = ToBytes("new");
        spec.as_nobody = true;
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, 105);
        EXPECT_EQ(r.err, failed + (dir / "c.bf"));
        EXPECT_EQ(ReadFile(dir / "c.bf"), old);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
        // And dec of it: it cannot be opened.
        spec.args = {"dec", dir / "c.bf", PASSWORD};
        const RunResult d = RunTool(spec);
        EXPECT_EQ(d.status, 101);
        EXPECT_EQ(d.err, "CryptManager::LoadAndDecrypt : Open File failed " + (dir / "c.bf"));
        EXPECT_TRUE(d.out.empty());

        ASSERT_EQ(chmod((dir / "c.bf").c_str(), 0600), 0);
        const RunResult eio = Seal(dir / "c.bf", ToBytes("new"), Faults({"SEALWRIGHT_FAULT_READ_AFTER=0"}));
        EXPECT_EQ(eio.status, 105);
        EXPECT_EQ(eio.err, failed + (dir / "c.bf"));
        EXPECT_EQ(ReadFile(dir / "c.bf"), old);
    }
}

// The default budget heeds the memory limit of the process's control group,
// the tightest on the way up, in either version of the hierarchy. A tree of
// its own stands for /sys/fs/cgroup: a test makes no group on the machine.
TEST(System, TheDefaultBudgetHeedsTheControlGroupsLimit)
{
    ScratchDir root;
    const auto put = [&](const std::string& dir, const std::string& file, const std::string& value) {
        std::filesystem::create_directories(root / dir);
        WriteFile(root / (dir + "/" + file), ToBytes(value + "\n"));
    };
    put("job/run", "memory.max", "max");
    put("job", "memory.max", "314572800"); // 300 MiB above the group
    put("", "memory.max", "max");
    put("memory/svc", "memory.limit_in_bytes", "9223372036854771712"); // v1's none
    put("memory", "memory.limit_in_bytes", "209715200");
    const struct {
        const char* membership;
        std::uint64_t limit;
    } cases[] = {
        {"0::/job/run\n", 314572800},
        {"0::/\n", 0},
        {"0::/elsewhere\n", 0},                                  // a path not mounted here
        {"4:memory:/svc\n1:cpu:/\n", 209715200},                // v1, the limit at the mount's root
        {"5:cpuacct,memory:/svc\n0::/job/run\n", 209715200},    // both: the tighter
        {"2:cpu:/job\n", 0},                                     // no memory controller
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.membership);
        EXPECT_EQ(control_group_limit(c.membership, root.path().string()), c.limit);
    }
    EXPECT_EQ(memory_budget_for(std::uint64_t{16} << 30, 314572800), 314572800 / 4);
}

// Where unnamed files cannot be made, whatever the kernel answers (a file
// system without them, a kernel without O_TMPFILE, a flag it does not know),
// a named file serves: a new container gets what a plain create gives (0666
// less the umask), a replaced one keeps its mode, and data beyond the budget
// still has its temporary file; nothing is left beside them.
TEST(System, EveryRefusalOfUnnamedFilesFallsBackToANamedOne)
{
    for (const int answer : {EOPNOTSUPP, EISDIR, EINVAL}) {
        SCOPED_TRACE(std::strerror(answer));
        ScratchDir dir;
        const std::vector<std::string> faults =
            Faults({"SEALWRIGHT_FAULT_NO_TMPFILE=1", "SEALWRIGHT_FAULT_TMPFILE_ERRNO=" + std::to_string(answer),
                    "TMPDIR=" + dir.path().string()});
        const auto seal = [&](const std::string& name, const Bytes& data, bool pipe, const char* budget) {
            RunSpec spec;
            spec.program = "/bin/bash";
            spec.args = {"-c", "umask 027; exec \"$0\" --memory \"$1\" enc \"$2\" \"$3\"", ToolPath(), budget,
                         dir / name, PASSWORD};
            spec.input = data;
            spec.input_through_pipe = pipe;
            spec.env = faults;
            return RunTool(spec);
        };
        ASSERT_EQ(seal("new.bf", ToBytes("new"), false, "64M").status, 0);
        EXPECT_EQ(StatOf(dir / "new.bf").st_mode & 07777, 0640u);
        ASSERT_EQ(chmod((dir / "new.bf").c_str(), 0604), 0);
        ASSERT_EQ(seal("new.bf", ToBytes("again"), false, "64M").status, 0);
        EXPECT_EQ(StatOf(dir / "new.bf").st_mode & 07777, 0604u);
        const Bytes data = SampleData(std::size_t{3} << 20);
        const RunResult beyond = seal("beyond.bf", data, true, "1M");
        EXPECT_EQ(beyond.status, 0) << beyond.err;
        EXPECT_TRUE(Open(dir / "beyond.bf").out == data);
        EXPECT_TRUE(Open(dir / "new.bf").out == ToBytes("again"));
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"beyond.bf", "new.bf"}));
    }
}

// A standard descriptor closed by the caller leads nowhere while the tool
// works: not to a file the tool opened, which would take the meter's line
// or a message. The run is stopped in the middle and its descriptor looked
// at.
TEST(System, ClosedStandardDescriptorsLeadNowhere)
{
    const struct {
        int closed;
        bool enc;
        const char* stop; // the call before which the run stops
    } cases[] = {
        {2, true, "fsync:1:"},
        {1, true, "fsync:1:"},
        {0, false, "read:1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("descriptor " + std::to_string(c.closed) + (c.enc ? ", enc" : ", dec"));
        ScratchDir dir;
        const Bytes data = SampleData(std::size_t{5} << 20);
        ASSERT_EQ(Seal(dir / "c.bf", data).status, 0);
        RunSpec spec;
        spec.args = {"--progress", c.enc ? "enc" : "dec", dir / "c.bf", PASSWORD};
        if (c.enc) {
            spec.input = data;
        }
        spec.closed = {c.closed};
        spec.env = Faults({"SEALWRIGHT_FAULT_SIGNAL_BEFORE=" + std::string(c.stop) + std::to_string(SIGSTOP)});
        spec.timeout_seconds = 60;
        ToolRun run(spec);
        siginfo_t info {};
        ASSERT_EQ(waitid(P_PID, static_cast<id_t>(run.Pid()), &info, WSTOPPED | WEXITED | WNOWAIT), 0);
        ASSERT_EQ(info.si_code, CLD_STOPPED) << "ended without reaching the call it stops before";
        const std::string link = "/proc/" + std::to_string(run.Pid()) + "/fd/" + std::to_string(c.closed);
        std::error_code error;
        const std::string leads = std::filesystem::read_symlink(link, error).string();
        kill(run.Pid(), SIGCONT);
        EXPECT_TRUE(leads == "/dev/null" || leads.rfind("pipe:", 0) == 0) << link << " leads to " << leads;
        EXPECT_EQ(run.Wait().status, 0);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
    }
}

// Where the file system refuses unnamed files, the named staging file goes
// on every failure, however the run ends.
TEST(System, NamedStagingFileGoesOnEveryFailure)
{
    ScratchDir dir;
    const Bytes old = OldContainer(dir / "c.bf");
    struct Case {
        const char* name;
        std::vector<std::string> settings;
        bool unreadable_input;
        std::uint64_t file_size_limit;
        int status;
    };
    const Case cases[] = {
        {"standard input cannot be read", {}, true, 0, 107},
        {"no random bytes", {"SEALWRIGHT_FAULT_GETRANDOM=1"}, false, 0, 104},
        {"the disk fills", {}, false, 4096, 106},
        {"the rename fails", {"SEALWRIGHT_FAULT_RENAME=5"}, false, 0, 106},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunSpec spec;
        spec.args = {"enc", dir / "c.bf", PASSWORD};
        spec.input = SampleData(100000);
        if (c.unreadable_input) {
            spec.stdin_path = dir.path().string(); // a directory
        }
        spec.file_size_limit = c.file_size_limit;
        std::vector<std::string> settings = c.settings;
        settings.push_back("SEALWRIGHT_FAULT_NO_TMPFILE=1");
        spec.env = Faults(settings);
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
        EXPECT_EQ(ReadFile(dir / "c.bf"), old);
    }
}

// Memory that runs out at any allocation of a run, and stays out: the run
// ends with a status of the table (102, or 104 for the cipher's context),
// never by a signal; enc leaves the old container and nothing beside it, dec
// releases nothing. Allocation 1 is the C++ runtime's own reserve, taken
// before main.
TEST(System, MemoryRunningOutAtAnyAllocation)
{
    if (SANITIZED) {
        GTEST_SKIP() << "the sanitizer's allocator cannot be replaced by the shim's";
    }
    enum class Way { File, Pipe, HardLinked, NamedStaging };
    const struct {
        const char* name;
        bool enc;
        Way way;
        bool meter;
        const char* budget = nullptr; // --memory, where the row goes beyond it
    } rows[] = {
        {"enc from a file", true, Way::File, false},
        {"enc from a pipe with the meter", true, Way::Pipe, true},
        {"enc into a hard-linked file", true, Way::HardLinked, false},
        {"enc through a named staging file", true, Way::NamedStaging, true},
        {"dec of a file with the meter", false, Way::File, true},
        {"dec from a pipe", false, Way::Pipe, false},
        {"enc from a pipe beyond the budget", true, Way::Pipe, false, "1M"},
        {"dec of a file beyond the budget", false, Way::File, false, "1M"},
    };
    // Each command answers with its own message: enc's, or the input's where
    // standard input is read into memory; dec's.
    const std::vector<std::string> enc_messages = {"CryptManager::EncryptAndStore memory allocation failed",
                                                   "read_all_stdin : memory allocation failed",
                                                   "CryptManager::EncryptAndStore : Encrypt failed"};
    const std::vector<std::string> dec_messages = {"CryptManager::LoadAndDecrypt memory allocation failed"};
    const Bytes data = SampleData((std::size_t{9} << 19) + 3); // several slices, on the workers
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        Bytes old = row.enc ? OldContainer(dir / "c.bf") : Bytes{};
        if (!row.enc) {
            ASSERT_EQ(Seal(dir / "c.bf", data).status, 0);
        }
        std::vector<std::string> names = {"c.bf"};
        if (row.way == Way::HardLinked) {
            std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
            names.push_back("link.bf");
        }
        auto run = [&](std::vector<std::string> settings) {
            if (row.way == Way::NamedStaging) {
                settings.push_back("SEALWRIGHT_FAULT_NO_TMPFILE=1");
            }
            RunSpec spec;
            spec.args = {row.enc ? "enc" : "dec", row.enc || row.way != Way::Pipe ? dir / "c.bf" : std::string("-"),
                         PASSWORD};
            if (row.meter) {
                spec.args.insert(spec.args.begin(), "--progress");
            }
            if (row.budget != nullptr) {
                spec.args.insert(spec.args.begin(), {"--memory", row.budget});
                settings.push_back("TMPDIR=" + dir.path().string());
            }
            spec.input = row.enc ? data : ReadFile(dir / "c.bf");
            spec.input_through_pipe = row.way == Way::Pipe;
            spec.env = Faults(settings);
            spec.env.push_back("LD_PRELOAD=" + FaultShimPath() + ":" + AllocShimPath());
            spec.timeout_seconds = 60;
            return RunTool(spec);
        };
        const std::string counted = (std::filesystem::path(dir.path()).parent_path() /
                                     (dir.path().filename().string() + ".count")).string();
        ASSERT_EQ(run({"SEALWRIGHT_FAULT_ALLOC_COUNT=" + counted}).status, 0);
        const Bytes count = ReadFile(counted);
        const int allocations = std::stoi(std::string(count.begin(), count.end()));
        std::filesystem::remove(counted);
        if (row.enc) {
            old = ReadFile(dir / "c.bf"); // the counting run's container
        }
        for (int n = 2; n <= allocations + 2; ++n) {
            SCOPED_TRACE("from allocation " + std::to_string(n) + " of " + std::to_string(allocations));
            const RunResult r = run({"SEALWRIGHT_FAULT_ALLOC_FROM=" + std::to_string(n)});
            ASSERT_FALSE(r.timed_out);
            ASSERT_EQ(r.signal, 0) << r.err;
            if (r.status != 0) {
                EXPECT_TRUE(r.status == 102 || (row.enc && r.status == 104)) << r.status << ": " << r.err;
                const auto& messages = row.enc ? enc_messages : dec_messages;
                const std::string message = row.meter ? WithoutMeter(r.err) : r.err;
                EXPECT_NE(std::find(messages.begin(), messages.end(), message), messages.end()) << r.err;
            }
            if (row.enc) {
                if (r.status == 0) {
                    EXPECT_TRUE(Open(dir / "c.bf").out == data);
                    old = OldContainer(dir / "c.bf");
                } else {
                    EXPECT_TRUE(ReadFile(dir / "c.bf") == old) << r.status << ": " << r.err;
                }
                EXPECT_EQ(dir.Names(), names);
            } else {
                EXPECT_TRUE(r.status == 0 ? r.out == data : r.out.empty())
                    << r.status << " " << r.err << ": " << r.out.size() << " bytes out";
            }
        }
    }
}

TEST(System, TheStatusTellsWhereTheContainerIs)
{
    struct Case {
        const char* name;
        std::vector<std::string> settings;
        int status;
        bool replaced;
        std::size_t size = 0; // of the new data; 0: "new"
    };
    const Case cases[] = {
        // A write that fails once, where the disk takes the writes after it
        // (an I/O error), on this thread and on the worker that writes
        // behind the encryption.
        {"one write fails", {"SEALWRIGHT_FAULT_WRITE_FAIL=1"}, 106, false},
        {"one write behind the encryption fails", {"SEALWRIGHT_FAULT_WRITE_FAIL=3"}, 106, false, std::size_t{6} << 20},
        {"a signal just after the rename", {"SEALWRIGHT_FAULT_SIGNAL_AFTER_RENAME=15"}, 0, true},
        {"the same with a named staging file",
         {"SEALWRIGHT_FAULT_SIGNAL_AFTER_RENAME=15", "SEALWRIGHT_FAULT_NO_TMPFILE=1"}, 0, true},
        {"the directory cannot be synced", {"SEALWRIGHT_FAULT_DIR_FSYNC=1"}, 0, true},
        {"the rename fails", {"SEALWRIGHT_FAULT_RENAME=5"}, 106, false},
        {"the same with a named staging file", {"SEALWRIGHT_FAULT_RENAME=5", "SEALWRIGHT_FAULT_NO_TMPFILE=1"}, 106,
         false},
        {"the rename is refused: written in place", {"SEALWRIGHT_FAULT_RENAME=1"}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_EQ(Seal(dir / "c.bf", ToBytes("old")).status, 0);
        const Bytes before = ReadFile(dir / "c.bf");
        const Bytes data = c.size != 0 ? SampleData(c.size) : ToBytes("new");
        const RunResult r = Seal(dir / "c.bf", data, Faults(c.settings));
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.signal, 0);
        EXPECT_TRUE(Open(dir / "c.bf").out == (c.replaced ? data : ToBytes("old")));
        if (!c.replaced) {
            EXPECT_EQ(ReadFile(dir / "c.bf"), before);
        }
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
    }
}

// A new name is made by linking the unnamed file there (or renaming the
// named one without replacing); an old one is replaced by a rename.
TEST(System, SyncedBeforeTheRenameAndTheDirectoryAfter)
{
    for (bool existing : {false, true}) {
        for (bool named : {false, true}) {
            SCOPED_TRACE(std::string(named ? "named staging file" : "unnamed staging file") +
                         (existing ? ", replacing a container" : ", a new name"));
            ScratchDir dir;
            ScratchDir logs;
            if (existing) {
                ASSERT_EQ(Seal(dir / "c.bf", ToBytes("old")).status, 0);
            }
            std::vector<std::string> settings = {"SEALWRIGHT_FAULT_LOG=" + logs / "calls"};
            if (named) {
                settings.push_back("SEALWRIGHT_FAULT_NO_TMPFILE=1");
            }
            ASSERT_EQ(Seal(dir / "c.bf", SampleData(1000), Faults(settings)).status, 0);
            const Bytes log = ReadFile(logs / "calls");
            const char* expected = named      ? "fsync file\nrename\nfsync directory\n"
                                   : existing ? "fsync file\nlinkat\nrename\nfsync directory\n"
                                              : "fsync file\nlinkat\nfsync directory\n";
            EXPECT_EQ(std::string(log.begin(), log.end()), expected);
        }
    }
}

TEST(System, HardLinksStayOneFile)
{
    ScratchDir dir;
    ASSERT_EQ(Seal(dir / "a.bf", ToBytes("old")).status, 0);
    std::filesystem::create_hard_link(dir / "a.bf", dir / "b.bf");
    const ino_t inode = StatOf(dir / "a.bf").st_ino;
    ASSERT_EQ(Seal(dir / "a.bf", SampleData(5000)).status, 0);
    EXPECT_EQ(StatOf(dir / "a.bf").st_ino, inode);
    EXPECT_EQ(StatOf(dir / "b.bf").st_nlink, 2u);
    EXPECT_TRUE(Open(dir / "b.bf").out == SampleData(5000));
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.bf", "b.bf"}));
    // A shorter container leaves no tail of the longer one behind.
    ASSERT_EQ(Seal(dir / "a.bf", ToBytes("short")).status, 0);
    EXPECT_EQ(ReadFile(dir / "b.bf").size(), 40u);
    EXPECT_EQ(Open(dir / "b.bf").out, ToBytes("short"));
}

bool HasSetfacl()
{
    return std::filesystem::exists("/usr/bin/setfacl");
}

std::string Acl(const std::string& path)
{
    ScratchDir out;
    const std::string cmd = "getfacl --omit-header '" + path + "' > '" + out / "acl" + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const Bytes b = ReadFile(out / "acl");
    return std::string(b.begin(), b.end());
}

TEST(System, RootKeepsTheOwnerModeAndAttributesOfAReplacedFile)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the file another owner";
    }
    ScratchDir dir;
    const std::string path = dir / "c.bf";
    ASSERT_EQ(Seal(path, ToBytes("old")).status, 0);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(setxattr(path.c_str(), "user.origin", "pelvane", 7, 0), 0);
    std::string acl_before;
    if (HasSetfacl()) {
        ASSERT_EQ(std::system(("setfacl -m u:65534:rw,g:0:r '" + path + "'").c_str()), 0);
        acl_before = Acl(path);
    }
    const ino_t inode = StatOf(path).st_ino;

    ASSERT_EQ(Seal(path, ToBytes("new")).status, 0);
    const struct stat st = StatOf(path);
    EXPECT_NE(st.st_ino, inode) << "root can keep everything through a rename";
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, HasSetfacl() ? 0660u : 0640u); // an ACL's mask shows as the group bits
    char value[16] = {};
    EXPECT_EQ(getxattr(path.c_str(), "user.origin", value, sizeof value), 7);
    EXPECT_STREQ(value, "pelvane");
    if (HasSetfacl()) {
        EXPECT_EQ(Acl(path), acl_before);
    }
    EXPECT_EQ(Open(path).out, ToBytes("new"));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
}

// A replaced file keeps what it is, on both staging paths: every mode bit
// (set-group-ID and sticky among them), its owner and, apart from it, its
// group; through a chain of links, the file at the end is replaced and every
// link stays a link.
TEST(System, AReplacedFileKeepsWhatItIs)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the file another owner and group";
    }
    const struct {
        const char* name;
        mode_t mode;
        uid_t uid;
        gid_t gid;
    } cases[] = {
        {"set-group-ID, a group apart from the owner", 02640, 65534, 0},
        {"sticky, readable by others only", 01604, 0, 65534},
        {"the owner's alone", 0600, 65534, 65534},
    };
    for (bool named : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (named ? ", named staging file" : ""));
            ScratchDir dir;
            ASSERT_EQ(Seal(dir / "real.bf", ToBytes("old")).status, 0);
            std::filesystem::create_symlink("real.bf", dir / "b.bf");
            std::filesystem::create_symlink("b.bf", dir / "a.bf");
            ASSERT_EQ(chown((dir / "real.bf").c_str(), c.uid, c.gid), 0);
            ASSERT_EQ(chmod((dir / "real.bf").c_str(), c.mode), 0);
            const RunResult r =
                Seal(dir / "a.bf", ToBytes("new"), named ? Faults({"SEALWRIGHT_FAULT_NO_TMPFILE=1"}) : Faults({}));
            EXPECT_EQ(r.status, 0) << r.err;
            const struct stat st = StatOf(dir / "real.bf");
            EXPECT_EQ(st.st_mode & 07777, c.mode);
            EXPECT_EQ(st.st_uid, c.uid);
            EXPECT_EQ(st.st_gid, c.gid);
            EXPECT_TRUE(std::filesystem::is_symlink(dir / "a.bf"));
            EXPECT_TRUE(std::filesystem::is_symlink(dir / "b.bf"));
            EXPECT_EQ(Open(dir / "real.bf").out, ToBytes("new"));
            EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.bf", "b.bf", "real.bf"}));
        }
    }
}

// An in-place copy of a container of many slices, over a longer and then a
// shorter one, and a failure of the new container while it is produced:
// the file holds one whole container each time, and the failure leaves it
// byte for byte.
TEST(System, InPlaceCopiesOfManySlices)
{
    ScratchDir dir;
    ASSERT_EQ(Seal(dir / "c.bf", SampleData(std::size_t{5} << 20)).status, 0);
    std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
    for (std::size_t n : {(std::size_t{3} << 20) + 7, std::size_t{9} << 20, std::size_t{100}}) {
        SCOPED_TRACE(n);
        const Bytes data = SampleData(n);
        ASSERT_EQ(Seal(dir / "c.bf", data).status, 0);
        EXPECT_EQ(ReadFile(dir / "link.bf").size(), n / 8 * 8 + 40);
        EXPECT_TRUE(Open(dir / "link.bf").out == data);
    }
    const Bytes before = ReadFile(dir / "c.bf");
    RunSpec spec;
    spec.args = {"enc", dir / "c.bf", PASSWORD};
    spec.input = SampleData(std::size_t{4} << 20);
    spec.file_size_limit = std::uint64_t{2} << 20; // the staged container cannot be written whole
    EXPECT_EQ(RunTool(spec).status, 106);
    EXPECT_EQ(ReadFile(dir / "c.bf"), before);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"c.bf", "link.bf"}));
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

// The process's memory is not another user's to read, nor to dump: the
// system then gives its /proc entries to root, even while an unprivileged
// user runs it.
TEST(System, AnUnprivilegedRunIsNotDumpable)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the tool as an unprivileged user";
    }
    ScratchDir dir;
    RunSpec spec;
    // The caller lifts the core limit where the hard limit allows (a builtin:
    // nothing before the exec reads, so the read waited for is the tool's).
    spec.program = "/bin/bash";
    spec.args = {"-c", "ulimit -S -c unlimited 2>/dev/null; exec \"$0\" enc \"$1\" \"$2\"", ReachableCopy(ToolPath()),
                 dir / "c.bf", PASSWORD};
    spec.input_left_open = true;
    spec.as_nobody = true;
    spec.timeout_seconds = 20;
    ToolRun run(spec);
    ASSERT_TRUE(run.WaitUntilBlockedIn(SYS_read));
    const std::string proc = "/proc/" + std::to_string(run.Pid());
    const struct stat st = StatOf(proc + "/mem");
    EXPECT_EQ(st.st_uid, 0u) << "the tool left itself dumpable";
    // No core file either, whatever limit the caller gave it.
    const Bytes limits = ReadFile(proc + "/limits");
    const std::string text(limits.begin(), limits.end());
    const auto at = text.find("Max core file size");
    ASSERT_NE(at, std::string::npos);
    std::istringstream row(text.substr(at + std::strlen("Max core file size")));
    std::string soft;
    std::string hard;
    row >> soft >> hard;
    EXPECT_EQ(soft, "0") << text;
    EXPECT_EQ(hard, "0") << text;
    kill(run.Pid(), SIGTERM);
    EXPECT_EQ(run.Wait().signal, SIGTERM);
}

TEST(System, AnotherUsersFileIsWrittenInPlace)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the tool as an unprivileged user";
    }
    {
        // The user's own new container, named and renamed into place as usual.
        ScratchDir dir;
        RunSpec spec;
        spec.args = {"enc", dir / "mine.bf", PASSWORD};
        spec.input = ToBytes("mine");
        spec.as_nobody = true;
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(StatOf(dir / "mine.bf").st_uid, 65534u);
        EXPECT_EQ(Open(dir / "mine.bf").out, ToBytes("mine"));
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"mine.bf"});
    }
    // A group-writable file of root's in a shared directory, and a file of
    // root's that anyone may write in a sticky directory: the unprivileged
    // user can write either, but can neither give a new file root as its
    // owner nor rename over it.
    for (bool sticky : {false, true}) {
        SCOPED_TRACE(sticky ? "sticky directory" : "shared directory");
        ScratchDir dir;
        const std::string shared = dir / "shared";
        std::filesystem::create_directory(shared);
        ASSERT_EQ(chmod(shared.c_str(), sticky ? 01777 : 0777), 0);
        const std::string path = shared + "/c.bf";
        ASSERT_EQ(Seal(path, SampleData(3000)).status, 0);
        ASSERT_EQ(chown(path.c_str(), 0, 65534), 0);
        ASSERT_EQ(chmod(path.c_str(), sticky ? 0666 : 0664), 0);
        const ino_t inode = StatOf(path).st_ino;

        RunSpec spec;
        spec.args = {"enc", path, PASSWORD};
        spec.input = ToBytes("new");
        spec.as_nobody = true;
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, 0) << r.err;
        const struct stat st = StatOf(path);
        EXPECT_EQ(st.st_ino, inode);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, sticky ? 0666u : 0664u);
        EXPECT_EQ(st.st_size, 40) << "no tail of the longer container";
        EXPECT_EQ(Open(path).out, ToBytes("new"));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared), std::filesystem::directory_iterator()), 1);
    }
}

TEST(System, FailsBeforeReadingInputOrAskingForAPassword)
{
    ScratchDir dir;
    // A producer that never finishes: the missing directory is reported at once.
    RunSpec spec;
    spec.args = {"enc", dir / "missing/c.bf", PASSWORD};
    spec.input_left_open = true;
    spec.timeout_seconds = 20;
    RunResult r = RunTool(spec);
    ASSERT_FALSE(r.timed_out) << "waited for the end of standard input";
    EXPECT_EQ(r.status, 105);

    // Without a terminal to ask on, the file's fault still comes first.
    WriteFile(dir / "not.bf", ToBytes("not a container"));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"enc", dir / "missing/c.bf"}, 105, "CryptManager::EncryptAndStore : Open File failed " + dir / "missing/c.bf"},
        {{"dec", dir / "missing.bf"}, 101, "CryptManager::LoadAndDecrypt : Open File failed " + dir / "missing.bf"},
        {{"dec", dir / "not.bf"}, 101, "CryptManager::LoadAndDecrypt : Not a container " + dir / "not.bf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        spec = {};
        spec.program = "/usr/bin/setsid";
        spec.args = {"-w", ToolPath()};
        spec.args.insert(spec.args.end(), c.args.begin(), c.args.end());
        spec.input = ToBytes("data");
        r = RunTool(spec);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(System, ReadErrorsAreNotMistakenForDamage)
{
    const struct {
        std::size_t data;
        long fail_after;
    } cases[] = {{1000, 0}, {1000, 100}, {6u << 20, 2l << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.data) + " bytes, failing after " + std::to_string(c.fail_after));
        ScratchDir dir;
        ASSERT_EQ(Seal(dir / "c.bf", SampleData(c.data)).status, 0);
        RunSpec spec;
        spec.args = {"dec", dir / "c.bf", PASSWORD};
        spec.env = Faults({"SEALWRIGHT_FAULT_READ_AFTER=" + std::to_string(c.fail_after)});
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, 101);
        EXPECT_EQ(r.err, "CryptManager::LoadAndDecrypt : Read failed " + dir / "c.bf");
        EXPECT_TRUE(r.out.empty());
    }
}

} // namespace
