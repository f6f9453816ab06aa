// Where the tool meets the system: pipes, FIFOs and descriptors as targets
// and sources, closed standard descriptors, the default budget under a
// control group's limit, memory that runs out at any allocation, an
// unprivileged run's core dumps, and the order in which a run fails. Faults come from the preloaded shim (tests/fault_shim.c), never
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
#include "tests/system_helpers.h"

namespace {

using namespace system_runs;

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
