// Data beyond the memory budget, end to end, as the README's "Large data:
// the memory budget" promises it: the same containers as within it, nothing
// unverified released, a file that changes between its readings refused,
// the temporary file's failures reported with the target untouched, and no
// temporary file left on any way out.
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

namespace {

const std::string PASSWORD = "beyond the budget";
constexpr std::size_t SLICE = std::size_t{1} << 20;
constexpr std::size_t BUDGET = 2 * SLICE;
const std::string BUDGET_TEXT = "2M";

// n bytes that differ from one size to the next.
Bytes Data(std::size_t n)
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

std::vector<std::string> Names(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path)) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

// The message of a temporary file that failed in directory.
std::string TemporaryFailedIn(const std::string& directory)
{
    return "Sealwright : the temporary file for data beyond the memory budget failed in " + directory;
}

// The fault shim's settings that make the nth write of more than 8 bytes to
// a regular file fail.
std::vector<std::string> WriteFailing(int nth)
{
    return {"LD_PRELOAD=" + FaultShimPath(), "SEALWRIGHT_FAULT_WRITE_FAIL=" + std::to_string(nth),
            "ASAN_OPTIONS=verify_asan_link_order=0"};
}

// Around the budget, within it and beyond, from a file and through a pipe:
// every container opens in memory, and beyond it, to the same data; the
// temporary directory is empty after each run. 17 MiB and more pass the
// ring's slots more than once.
TEST(Budget, RoundTripsAroundTheBudget)
{
    ScratchDir dir;
    ScratchDir tmp;
    const Tool tool{dir, tmp.path().string()};
    const std::size_t sizes[] = {0,          BUDGET - 8, BUDGET - 1,     BUDGET,
                                 BUDGET + 1, BUDGET + 8, 5 * SLICE + 3, 17 * SLICE + 5};
    for (const std::size_t n : sizes) {
        const Bytes data = Data(n);
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (pipe ? " bytes through a pipe" : " bytes from a file"));
            const std::string target = dir / (std::to_string(n) + (pipe ? "p.bf" : "f.bf"));
            const RunResult e = tool.Enc(target, data, pipe);
            ASSERT_EQ(e.status, 0) << e.err;
            EXPECT_EQ(ReadFile(target).size(), 8 + ((n + 24) / 8 + 1) * 8);
            const bool large = n > 4 * BUDGET; // read back one way, to keep the sanitized runs short
            if (!large) {
                EXPECT_EQ(tool.Dec(target, false, "1G").out, data) << "in memory";
            } else if (pipe) {
                // A stream within the budget is held in one block, over more
                // slices than a ring of them holds.
                EXPECT_TRUE(tool.Dec(target, true, "1G").out == data) << "a stream held in memory";
            }
            for (const bool from_pipe : {false, true}) {
                if (large && from_pipe != pipe) {
                    continue;
                }
                const RunResult d = tool.Dec(target, from_pipe);
                EXPECT_EQ(d.status, 0) << d.err;
                EXPECT_TRUE(d.out == data) << (from_pipe ? "through a pipe" : "from a file");
            }
            EXPECT_TRUE(Names(tool.tmpdir).empty());
        }
    }
}

// Where the budget ends: data of the budget's size is held in memory, one
// byte more goes to the temporary file. A directory that is not there
// shows which: the run beyond the budget fails with 111 and leaves the
// target and the directory as they were.
TEST(Budget, TheBudgetIsTheMostDataHeldInMemory)
{
    ScratchDir dir;
    const Tool tool{dir, dir / "missing"};
    const std::string message = TemporaryFailedIn(dir / "missing");
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "through a pipe" : "from a file");
        ASSERT_EQ(tool.Enc(dir / "c.bf", Data(BUDGET), pipe).status, 0);
        const Bytes held = ReadFile(dir / "c.bf");
        const RunResult r = tool.Enc(dir / "c.bf", Data(BUDGET + 1), pipe);
        if (pipe) {
            EXPECT_EQ(r.status, 111);
            EXPECT_EQ(r.err, message);
            EXPECT_EQ(ReadFile(dir / "c.bf"), held);
        } else {
            EXPECT_EQ(r.status, 0) << "a regular file is read twice, needing no temporary file";
        }
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
    }
    // dec: the payload (the data, 24 bytes before it and the padding) against the budget.
    const Tool roomy{dir, dir.path().string()};
    ASSERT_EQ(roomy.Enc(dir / "in.bf", Data(BUDGET - 32), false).status, 0);
    ASSERT_EQ(roomy.Enc(dir / "out.bf", Data(BUDGET - 24), false).status, 0);
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "through a pipe" : "from a file");
        EXPECT_EQ(tool.Dec(dir / "in.bf", pipe).out, Data(BUDGET - 32));
        const RunResult r = tool.Dec(dir / "out.bf", pipe);
        if (pipe) {
            EXPECT_EQ(r.status, 111);
            EXPECT_EQ(r.err, message);
            EXPECT_TRUE(r.out.empty());
        } else {
            EXPECT_EQ(r.status, 0) << "a container file is read twice, needing no temporary file";
            EXPECT_EQ(r.out, Data(BUDGET - 24));
        }
    }
}

// A container file is read twice whatever the budget, the default one
// included: no temporary file is made (TMPDIR names a directory that is not
// there, and nothing appears beside the container), into standard output
// and into --output alike.
TEST(Budget, AContainerFileNeedsNoTemporaryFile)
{
    ScratchDir dir;
    const Bytes data = Data(5 * SLICE + 3);
    ASSERT_EQ(Tool(dir, dir.path().string()).Enc(dir / "c.bf", data, false).status, 0);
    const Tool tool{dir, dir / "missing"};
    for (const std::string& memory : {std::string(), std::string("0"), BUDGET_TEXT}) {
        for (const bool output : {false, true}) {
            SCOPED_TRACE((memory.empty() ? "the default budget" : "--memory " + memory) + (output ? ", -o" : ""));
            std::vector<std::string> args;
            if (!memory.empty()) {
                args = {"--memory", memory};
            }
            if (output) {
                args.insert(args.end(), {"-o", dir / "out"});
            }
            args.insert(args.end(), {"dec", dir / "c.bf", PASSWORD});
            const RunResult r = RunTool(tool.Spec(args));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE((output ? ReadFile(dir / "out") : r.out) == data);
            EXPECT_EQ(dir.Names(), output ? (std::vector<std::string>{"c.bf", "out"}) : std::vector<std::string>{"c.bf"});
            std::filesystem::remove(dir / "out");
        }
    }
}

// A container that fails its digest writes nothing, with the same status
// and message along each of dec's three routes: a file read twice, a stream
// held in memory, a stream through the temporary file.
TEST(Budget, NothingUnverifiedIsReleased)
{
    ScratchDir dir;
    ScratchDir tmp;
    const Tool tool{dir, tmp.path().string()};
    const std::size_t n = 5 * SLICE + 3;
    ASSERT_EQ(tool.Enc(dir / "c.bf", Data(n), false).status, 0);
    const Bytes good = ReadFile(dir / "c.bf");
    struct Case {
        std::string name;
        Bytes container;
        std::string password;
        int status;
        std::string err; // {path} for the container's path
    };
    Bytes middle = good;
    middle[3 * SLICE + 100] ^= 0x40;
    Bytes first = good;
    first[8 + 10] ^= 0x01; // in the stored digest
    Bytes last = good;
    last[last.size() - 1] ^= 0x80;
    Bytes cut = good;
    cut.resize(cut.size() - SLICE);
    const Case cases[] = {
        {"a byte changed in the middle", middle, PASSWORD, 103, "Invalid Password"},
        {"a byte changed in the digest", first, PASSWORD, 103, "Invalid Password"},
        {"a byte changed in the last block", last, PASSWORD, 103, "Invalid Password"},
        {"the wrong password", good, "not the password", 103, "Invalid Password"},
        {"cut short", cut, PASSWORD, 101, "CryptManager::LoadAndDecrypt : Not a container {path}"},
    };
    for (const auto& c : cases) {
        WriteFile(dir / "bad.bf", c.container);
        for (const auto& [pipe, budget] : {std::pair{false, BUDGET_TEXT}, std::pair{true, std::string("1G")},
                                           std::pair{true, BUDGET_TEXT}}) {
            SCOPED_TRACE(c.name + (pipe ? ", through a pipe, --memory " + budget : ", from a file"));
            const RunResult r = tool.Dec(dir / "bad.bf", pipe, budget, c.password);
            EXPECT_EQ(r.status, c.status);
            std::string err = c.err;
            if (const auto at = err.find("{path}"); at != std::string::npos) {
                err.replace(at, 6, pipe ? "-" : dir / "bad.bf");
            }
            EXPECT_EQ(r.err, err);
            EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes released";
            EXPECT_TRUE(Names(tool.tmpdir).empty());
        }
    }
}

// A regular file beyond the budget is read twice; when it changes in between
// (a byte, a byte more, a byte less), the run fails with 107 and the old
// container stays: of any size, a whole number of slices among them, and
// whether or not the tool can start a thread to read it. A file larger than
// a few slices is read twice within the budget too.
TEST(Budget, AFileThatChangesBetweenItsReadingsIsRefused)
{
    ScratchDir dir;
    const Tool plain{dir, dir.path().string()};
    ASSERT_EQ(plain.Enc(dir / "c.bf", ToBytes("the old data"), false).status, 0);
    const Bytes old = ReadFile(dir / "c.bf");
    for (const std::size_t n : {3 * SLICE + 5, 3 * SLICE}) {
        for (const bool threads : {true, false}) {
            for (const std::string how : {"1", "2", "3"}) {
                SCOPED_TRACE(std::to_string(n) + " bytes, change " + how + (threads ? "" : ", no threads"));
                WriteFile(dir / "input", Data(n));
                const Tool tool{dir, dir.path().string(),
                                {"LD_PRELOAD=" + FaultShimPath(), "SEALWRIGHT_FAULT_CHANGE_INPUT=" + how,
                                 threads ? "SEALWRIGHT_FAULT_NO_THREADS=0" : "SEALWRIGHT_FAULT_NO_THREADS=1",
                                 "ASAN_OPTIONS=verify_asan_link_order=0"}};
                RunSpec spec = tool.Spec({"--memory", BUDGET_TEXT, "enc", dir / "c.bf", PASSWORD});
                spec.stdin_path = dir / "input";
                const RunResult r = RunTool(spec);
                EXPECT_EQ(r.status, 107);
                EXPECT_EQ(r.err,
                          "Sealwright : standard input changed while it was read twice; the target is untouched");
                EXPECT_EQ(ReadFile(dir / "c.bf"), old);
                EXPECT_EQ(dir.Names(), (std::vector<std::string>{"c.bf", "input"}));
            }
        }
    }
    // Whatever the budget: a regular file of more than a few slices is read
    // twice, never held.
    {
        WriteFile(dir / "input", Data(5 * SLICE));
        const Tool tool{dir, dir.path().string(),
                        {"LD_PRELOAD=" + FaultShimPath(), "SEALWRIGHT_FAULT_CHANGE_INPUT=1",
                         "ASAN_OPTIONS=verify_asan_link_order=0"}};
        RunSpec spec = tool.Spec({"--memory", "1G", "enc", dir / "c.bf", PASSWORD});
        spec.stdin_path = dir / "input";
        EXPECT_EQ(RunTool(spec).status, 107) << "held in memory within the budget";
        EXPECT_EQ(ReadFile(dir / "c.bf"), old);
    }
    // Unchanged, the same file is sealed.
    RunSpec spec = plain.Spec({"--memory", BUDGET_TEXT, "enc", dir / "c.bf", PASSWORD});
    spec.stdin_path = dir / "input";
    EXPECT_EQ(RunTool(spec).status, 0);
    EXPECT_EQ(plain.Dec(dir / "c.bf", false).out, ReadFile(dir / "input"));
}

// dec beyond the budget, whichever write fails (into the temporary file,
// or standard output as a regular file or a closed descriptor): 111 or 108,
// never a crash, and only verified data out; a container file, read twice,
// writes nothing but its data. A pipe whose reader stops ends
// the run as it does within the budget, as any filter's (SIGPIPE).
TEST(Budget, EveryWriteThatFailsInDecEndsWithItsStatus)
{
    ScratchDir dir;
    ScratchDir tmp;
    const Tool plain{dir, tmp.path().string()};
    const Bytes data = Data(5 * SLICE + 3);
    ASSERT_EQ(plain.Enc(dir / "c.bf", data, false).status, 0);
    const std::string temporary_failed = TemporaryFailedIn(tmp.path().string());
    const std::string stdout_failed = "Sealwright : write to standard output failed";
    for (const bool pipe : {false, true}) {
        int failed = 0;
        for (int nth = 1; nth < 40; ++nth) {
            SCOPED_TRACE(std::string(pipe ? "through a pipe" : "from a file") + ", write " + std::to_string(nth));
            const Tool tool{dir, tmp.path().string(), WriteFailing(nth)};
            const RunResult r = tool.Dec(dir / "c.bf", pipe);
            ASSERT_EQ(r.signal, 0) << r.err;
            EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin())) << "unverified data released";
            EXPECT_TRUE(Names(tool.tmpdir).empty());
            if (r.status == 0) {
                EXPECT_TRUE(r.out == data);
                break; // past the run's last write
            }
            ++failed;
            EXPECT_TRUE((r.status == 111 && r.err == temporary_failed) || (r.status == 108 && r.err == stdout_failed))
                << r.status << " " << r.err;
        }
        if (pipe) {
            EXPECT_GT(failed, 5);
        } else {
            EXPECT_EQ(failed, 0);
        }
        RunSpec spec = plain.Spec({"--memory", BUDGET_TEXT, "dec", dir / "c.bf", PASSWORD});
        spec.closed = {1};
        const RunResult c = RunTool(spec);
        EXPECT_EQ(c.status, 108) << c.err;
        EXPECT_EQ(c.err, stdout_failed);
        int statuses[2] = {};
        for (const std::string& budget : {std::string("1G"), BUDGET_TEXT}) {
            RunSpec head = plain.Spec({});
            head.program = "/bin/bash";
            head.args = {"-c", "\"$0\" \"$@\" | head -c 100 > /dev/null; exit ${PIPESTATUS[0]}", ToolPath(),
                         "--memory", budget, "dec", dir / "c.bf", PASSWORD};
            statuses[budget == BUDGET_TEXT] = RunTool(head).status;
        }
        EXPECT_EQ(statuses[1], statuses[0]) << "beyond the budget, within it";
        EXPECT_TRUE(Names(tmp.path().string()).empty());
    }
}

// Standard input that is a regular file is read from where its descriptor
// stands, as a caller left it (head, dd), in memory and read twice alike:
// the container holds what a plain reader would read from there.
TEST(Budget, StandardInputIsReadFromWhereItStands)
{
    ScratchDir dir;
    const Tool tool{dir, dir.path().string()};
    for (const std::size_t n : {3 * SLICE + 3, 5 * SLICE + 3}) {
        WriteFile(dir / "input", Data(n));
        for (const std::string skip :
             {"head -c 100 > \"$1/skipped\"", "dd bs=100 count=1 of=\"$1/skipped\" status=none"}) {
            for (const std::string& budget : {std::string("1G"), BUDGET_TEXT}) {
                SCOPED_TRACE(std::to_string(n) + " bytes, " + skip + ", --memory " + budget);
                RunSpec spec;
                spec.program = "/bin/bash";
                spec.args = {"-c",
                             "{ " + skip + "; cat > \"$1/rest\"; } < \"$1/input\"; { " + skip +
                                 "; \"$0\" --memory \"$2\" enc \"$1/c.bf\" \"$3\"; } < \"$1/input\"",
                             ToolPath(), dir.path().string(), budget, PASSWORD};
                spec.env = {"TMPDIR=" + dir.path().string()};
                const RunResult r = RunTool(spec);
                ASSERT_EQ(r.status, 0) << r.err;
                const Bytes rest = ReadFile(dir / "rest");
                EXPECT_LT(rest.size(), n);
                EXPECT_TRUE(tool.Dec(dir / "c.bf", false).out == rest);
            }
        }
    }
}

// Whatever writes into the temporary file between the passes (another
// process that opened it, a disk that returns other bytes), nothing of it is
// used: dec releases only slices that came back as they went out, and so
// only verified data, then ends with 111; enc leaves the target untouched.
// The same where the file had to have a name for a moment.
TEST(Budget, ATemporaryFileChangedBetweenThePassesIsNeverUsed)
{
    ScratchDir dir;
    ScratchDir tmp;
    const Tool plain{dir, tmp.path().string()};
    const std::size_t n = 5 * SLICE + 3;
    const Bytes data = Data(n);
    ASSERT_EQ(plain.Enc(dir / "c.bf", data, false).status, 0);
    const Bytes container = ReadFile(dir / "c.bf");
    const std::string message =
        "Sealwright : the temporary file for data beyond the memory budget was changed by another process or the "
        "disk in " +
        tmp.path().string();
    for (const std::string read : {"1", "4"}) {
        for (const bool named : {false, true}) {
            const Tool tool{dir, tmp.path().string(),
                            {"LD_PRELOAD=" + FaultShimPath(), "SEALWRIGHT_FAULT_CHANGE_TEMPORARY=" + read,
                             named ? "SEALWRIGHT_FAULT_NO_TMPFILE=1" : "SEALWRIGHT_FAULT_NO_TMPFILE=0",
                             "ASAN_OPTIONS=verify_asan_link_order=0"}};
            {
                SCOPED_TRACE("dec through a pipe, read back " + read + (named ? ", named" : ""));
                const RunResult d = tool.Dec(dir / "c.bf", true);
                EXPECT_EQ(d.status, 111);
                EXPECT_EQ(d.err, message);
                EXPECT_LT(d.out.size(), data.size());
                EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), data.begin())) << "unverified data released";
                EXPECT_TRUE(Names(tool.tmpdir).empty());
            }
            SCOPED_TRACE("enc through a pipe, read back " + read + (named ? ", named" : ""));
            const RunResult e = tool.Enc(dir / "c.bf", Data(n + 1), true);
            EXPECT_EQ(e.status, 111);
            EXPECT_EQ(e.err, message);
            EXPECT_EQ(ReadFile(dir / "c.bf"), container);
            EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
            EXPECT_TRUE(Names(tool.tmpdir).empty());
        }
    }
}

// A write that fails on any route beyond the budget ends the run with the
// status of what failed (106 for the container, 111 for the temporary file),
// never with a crash; the target stays as it was and nothing is left. The
// same when the container's reader goes away or standard output is closed.
TEST(Budget, EveryWriteThatFailsEndsWithItsStatus)
{
    ScratchDir dir;
    ScratchDir tmp;
    const Tool plain{dir, tmp.path().string()};
    ASSERT_EQ(plain.Enc(dir / "c.bf", ToBytes("the old data"), false).status, 0);
    Bytes old = ReadFile(dir / "c.bf");
    const Bytes data = Data(5 * SLICE + 3);
    const std::string write_failed = "CryptManager::EncryptAndStore write failed";
    const std::string temporary_failed = TemporaryFailedIn(tmp.path().string());
    for (const bool pipe : {false, true}) {
        int failed = 0;
        for (int nth = 1; nth < 40; ++nth) {
            SCOPED_TRACE(std::string(pipe ? "through a pipe" : "from a file") + ", write " + std::to_string(nth));
            const Tool tool{dir, tmp.path().string(), WriteFailing(nth)};
            const RunResult r = tool.Enc(dir / "c.bf", data, pipe);
            ASSERT_EQ(r.signal, 0) << r.err;
            if (r.status == 0) {
                break; // past the run's last write
            }
            ++failed;
            EXPECT_TRUE(r.status == 106 ? r.err == write_failed : r.status == 111 && pipe && r.err == temporary_failed)
                << r.status << " " << r.err;
            EXPECT_EQ(ReadFile(dir / "c.bf"), old);
            EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
            EXPECT_TRUE(Names(tool.tmpdir).empty());
            ASSERT_EQ(plain.Enc(dir / "c.bf", ToBytes("the old data"), false).status, 0);
            old = ReadFile(dir / "c.bf");
        }
        EXPECT_GT(failed, 5);
        ASSERT_EQ(plain.Enc(dir / "c.bf", ToBytes("the old data"), false).status, 0);
        old = ReadFile(dir / "c.bf");
        // A file-size limit below the container's size.
        Tool limited{dir, tmp.path().string(), {}, 2 * SLICE};
        const RunResult r = limited.Enc(dir / "c.bf", data, pipe);
        EXPECT_EQ(r.signal, 0);
        EXPECT_TRUE(r.status == 106 || (pipe && r.status == 111)) << r.status;
        EXPECT_EQ(ReadFile(dir / "c.bf"), old);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
        // enc - into a closed standard output, and into a pipe whose reader stops.
        for (const bool closed : {true, false}) {
            RunSpec spec = plain.Spec({"--memory", BUDGET_TEXT, "enc", "-", PASSWORD});
            spec.input = data;
            spec.input_through_pipe = pipe;
            if (closed) {
                spec.closed = {1};
            } else {
                spec.program = "/bin/bash";
                spec.args = {"-c", "\"$0\" \"$@\" | head -c 100 > /dev/null; exit ${PIPESTATUS[0]}", ToolPath(),
                             "--memory", BUDGET_TEXT, "enc", "-", PASSWORD};
            }
            const RunResult c = RunTool(spec);
            EXPECT_EQ(c.status, 106) << c.err;
            EXPECT_EQ(c.err, write_failed);
            EXPECT_TRUE(Names(tmp.path().string()).empty());
        }
    }
}

// The temporary file cannot be made, fills its disk, or cannot be read back:
// 111 naming its directory, nothing written to standard output, the target
// as it was, and nothing left in the directory. Where unnamed files cannot
// be made, a named one serves and goes as well. (A container file is read
// twice and never meets the temporary file.)
TEST(Budget, TemporaryFileFailuresLeaveEverythingAsItWas)
{
    ScratchDir dir;
    ScratchDir tmp;
    const Tool plain{dir, tmp.path().string()};
    const std::size_t n = 4 * SLICE + 1;
    ASSERT_EQ(plain.Enc(dir / "c.bf", Data(n), false).status, 0);
    const Bytes container = ReadFile(dir / "c.bf");
    WriteFile(dir / "a file", ToBytes("x"));
    const std::string shim = "LD_PRELOAD=" + FaultShimPath();
    const std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    struct Case {
        std::string name;
        std::string tmpdir;
        std::vector<std::string> env;
        std::uint64_t file_size_limit;
        int status; // 111, or 0 where the tool finds another way
    };
    const Case cases[] = {
        {"a directory that is not there", dir / "missing", {}, 0, 111},
        {"a file, not a directory", dir / "a file", {}, 0, 111},
        {"a full disk", tmp.path().string(), {}, SLICE + 100, 111},
        {"a write that fails", tmp.path().string(), {shim, "SEALWRIGHT_FAULT_WRITE_FAIL=2", asan}, 0, 111},
        {"reading back fails", tmp.path().string(), {shim, "SEALWRIGHT_FAULT_PREAD_FAIL=1", asan}, 0, 111},
        {"no unnamed files", tmp.path().string(), {shim, "SEALWRIGHT_FAULT_NO_TMPFILE=1", asan}, 0, 0},
    };
    for (const auto& c : cases) {
        const Tool tool{dir, c.tmpdir, c.env, c.file_size_limit};
        const std::string message = TemporaryFailedIn(c.tmpdir);
        {
            SCOPED_TRACE(c.name + ": dec through a pipe");
            const RunResult r = tool.Dec(dir / "c.bf", true);
            EXPECT_EQ(r.status, c.status) << r.err;
            if (c.status == 111) {
                EXPECT_EQ(r.err, message);
                EXPECT_TRUE(r.out.empty());
            } else {
                EXPECT_EQ(r.out, Data(n));
            }
            EXPECT_TRUE(Names(tmp.path().string()).empty());
        }
        {
            SCOPED_TRACE(c.name + ": enc through a pipe");
            const RunResult r = tool.Enc(dir / "c.bf", Data(n + 1), true);
            EXPECT_EQ(r.status, c.status) << r.err;
            if (c.status == 111) {
                EXPECT_EQ(r.err, message);
                EXPECT_EQ(ReadFile(dir / "c.bf"), container);
            } else {
                EXPECT_EQ(plain.Dec(dir / "c.bf", false).out, Data(n + 1));
                WriteFile(dir / "c.bf", container);
            }
            EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a file", "c.bf"}));
            EXPECT_TRUE(Names(tmp.path().string()).empty());
        }
    }
}

// A writer that feeds a FIFO with bytes and keeps it open until told.
class Feeder {
public:
    Feeder(const std::string& fifo, Bytes bytes)
        : thread([this, fifo, bytes = std::move(bytes)] {
              // A reader that is gone fails the write here instead of ending the tests.
              sigset_t pipe;
              sigemptyset(&pipe);
              sigaddset(&pipe, SIGPIPE);
              pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
              const int fd = open(fifo.c_str(), O_WRONLY);
              if (fd < 0) {
                  return;
              }
              std::size_t at = 0;
              while (at < bytes.size()) {
                  const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
                  if (n <= 0) {
                      break;
                  }
                  at += static_cast<std::size_t>(n);
              }
              fed = true;
              while (!done.load()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
              close(fd);
          })
    {
    }
    ~Feeder()
    {
        done = true;
        thread.join();
    }
    // Whether every byte has gone into the FIFO.
    bool Fed() const { return fed.load(); }

private:
    std::atomic<bool> done{false};
    std::atomic<bool> fed{false};
    std::thread thread;
};

// While the temporary file is in use it has no name in its directory (only
// the open descriptor reaches it), and a signal from outside that ends the
// run leaves nothing there. What it holds, read through that descriptor:
// for dec the container's own bytes; for enc no plaintext, under a key of
// the run's own (two runs on the same data differ), with no keystream used
// twice (slices of the same data differ).
TEST(Budget, TheTemporaryFileHasNoNameAndOutlivesNoSignal)
{
    ScratchDir dir;
    ScratchDir tmp;
    const Tool tool{dir, tmp.path().string()};
    ASSERT_EQ(tool.Enc(dir / "c.bf", Data(6 * SLICE), false).status, 0);
    const Bytes container = ReadFile(dir / "c.bf");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string name;
        std::vector<std::string> args;
        Bytes fed; // the first part of the input; the FIFO stays open after it
    };
    const Bytes zeros(3 * SLICE); // every slice the same plaintext
    const Case cases[] = {
        {"dec", {"--memory", BUDGET_TEXT, "dec", "-", PASSWORD}, Bytes(container.begin(), container.begin() + 3 * SLICE)},
        {"enc", {"--memory", BUDGET_TEXT, "enc", dir / "new.bf", PASSWORD}, zeros},
        {"enc again", {"--memory", BUDGET_TEXT, "enc", dir / "new.bf", PASSWORD}, zeros},
    };
    std::vector<Bytes> sealed_copies;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Feeder feeder(dir / "fifo", c.fed);
        RunSpec spec = tool.Spec(c.args);
        spec.stdin_path = dir / "fifo";
        spec.timeout_seconds = 30;
        ToolRun run(spec);
        // The tool waits for more input with the first part in its temporary
        // file: looked for among its descriptors until it is there.
        const std::string fds = "/proc/" + std::to_string(run.Pid()) + "/fd";
        std::string seen;
        std::string through;
        mode_t mode = 0;
        for (int tries = 0; (seen.empty() || !feeder.Fed()) && tries < 2000; ++tries) {
            seen.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
                const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
                struct stat st {};
                if (target.rfind(tmp.path().string() + "/", 0) == 0 && stat(e.path().c_str(), &st) == 0 &&
                    static_cast<std::size_t>(st.st_size) >= 2 * SLICE) {
                    seen = target;
                    through = e.path().string();
                    mode = st.st_mode;
                }
            }
        }
        ASSERT_FALSE(seen.empty()) << "no temporary file open";
        EXPECT_NE(seen.find("(deleted)"), std::string::npos) << seen;
        EXPECT_EQ(mode & 077, 0u) << "others could open it";
        EXPECT_TRUE(Names(tmp.path().string()).empty());
        const Bytes held = ReadFile(through);
        ASSERT_GE(held.size(), 2 * SLICE);
        if (c.name == "dec") {
            EXPECT_TRUE(std::equal(held.begin(), held.end(), container.begin() + 8)) << "not the container's bytes";
        } else {
            const Bytes run_of_zeros(16);
            EXPECT_EQ(std::search(held.begin(), held.end(), run_of_zeros.begin(), run_of_zeros.end()), held.end())
                << "plaintext in the temporary file";
            EXPECT_FALSE(std::equal(held.begin(), held.begin() + SLICE, held.begin() + SLICE))
                << "the same keystream for two slices";
            sealed_copies.emplace_back(held.begin(), held.begin() + SLICE);
        }
        kill(run.Pid(), SIGTERM);
        const RunResult r = run.Wait();
        EXPECT_EQ(r.signal, SIGTERM);
        EXPECT_TRUE(r.out.empty());
        EXPECT_TRUE(Names(tmp.path().string()).empty());
        EXPECT_FALSE(std::filesystem::exists(dir / "new.bf"));
    }
    ASSERT_EQ(sealed_copies.size(), 2u);
    EXPECT_NE(sealed_copies[0], sealed_copies[1]) << "the same key in two runs";
}

// Without TMPDIR the temporary file goes beside the target or the container
// only where a file can be made there; a target or container that is a
// pipe, or one in a directory the user may not write, has it in the
// system's temporary directory, and both commands work as within the
// budget, for root and for an ordinary user alike. It never goes into /dev.
TEST(Budget, TheTemporaryFileGoesWhereItCanBeMade)
{
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const Tool tool{dir, dir.path().string()};
    const Bytes data = Data(3 * SLICE + 7);
    ASSERT_EQ(tool.Enc(dir / "c.bf", data, false).status, 0);
    const Bytes container = ReadFile(dir / "c.bf");
    WriteFile(dir / "data", data);
    WriteFile(dir / "data.bf", container);
    for (const char* name : {"c.bf", "data", "data.bf"}) {
        ASSERT_EQ(chmod((dir / name).c_str(), 0644), 0);
    }
    const std::string exe = ReachableCopy(ToolPath());
    std::filesystem::create_directories(dir / "out");
    ASSERT_EQ(chmod((dir / "out").c_str(), 0777), 0);
    std::filesystem::create_symlink("out/linked.bf", dir / "link.bf");
    for (const bool nobody : {false, true}) {
        SCOPED_TRACE(nobody ? "an ordinary user" : "root");
        const auto spec = [&](std::vector<std::string> words) {
            RunSpec r;
            r.program = exe;
            r.args = {"--memory", BUDGET_TEXT};
            r.args.insert(r.args.end(), words.begin(), words.end());
            r.env = {"TMPDIR"}; // unset
            r.as_nobody = nobody;
            return r;
        };
        // Through the shell's own pipes, which the user may open again by name.
        const auto piped = [&](const std::string& line) {
            RunSpec r = spec({});
            r.program = "/bin/bash";
            r.args = {"-c", line + "; exit ${PIPESTATUS[1]}", exe, dir / "data", BUDGET_TEXT, PASSWORD};
            return RunTool(r);
        };
        const RunResult e = piped("cat \"$1\" | \"$0\" --memory \"$2\" enc /dev/stdout \"$3\" | cat");
        EXPECT_EQ(e.status, 0) << e.err;
        WriteFile(dir / "piped.bf", e.out);
        EXPECT_EQ(tool.Dec(dir / "piped.bf", false).out, data);
        const RunResult d = piped("cat \"$1.bf\" | \"$0\" --memory \"$2\" dec /dev/stdin \"$3\" | cat");
        EXPECT_EQ(d.status, 0) << d.err;
        EXPECT_TRUE(d.out == data);

        // A container in a directory the user may read but not write.
        const RunResult r = RunTool(spec({"dec", dir / "c.bf", PASSWORD}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == data);

        // Regular files reached through a descriptor, whose directory in
        // /dev/fd holds no files.
        RunSpec by_fd = spec({"dec", "/dev/fd/0", PASSWORD});
        by_fd.stdin_path = dir / "data.bf";
        const RunResult f = RunTool(by_fd);
        EXPECT_EQ(f.status, 0) << f.err;
        EXPECT_TRUE(f.out == data);
        // (The container is staged beside the file it names, in a
        // directory the user may write.)
        WriteFile(dir / "out/by_fd.bf", {});
        ASSERT_EQ(chmod((dir / "out/by_fd.bf").c_str(), 0666), 0);
        RunSpec into_fd = spec({"enc", "/dev/fd/1", PASSWORD});
        into_fd.input = data;
        into_fd.input_through_pipe = true;
        into_fd.stdout_path = dir / "out/by_fd.bf";
        const RunResult i = RunTool(into_fd);
        EXPECT_EQ(i.status, 0) << i.err;
        EXPECT_EQ(tool.Dec(dir / "out/by_fd.bf", false).out, data);
        // A symbolic link in a directory the user may not write, naming a
        // file in one it may: the temporary file goes where it can be made.
        std::filesystem::remove(dir / "out/linked.bf");
        RunSpec linked = spec({"enc", dir / "link.bf", PASSWORD});
        linked.input = data;
        linked.input_through_pipe = true;
        const RunResult l = RunTool(linked);
        EXPECT_EQ(l.status, 0) << l.err;
        EXPECT_EQ(tool.Dec(dir / "out/linked.bf", false).out, data);
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"c.bf", "data", "data.bf", "link.bf", "out", "piped.bf"}));
    }
    // Where it is while the run waits for more of a pipe's data: in the
    // system's temporary directory for /dev/stdin and for -, never the
    // working directory, which the user may write; beside a regular target.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const struct {
        std::vector<std::string> args;
        Bytes fed;
        std::string place;
    } waits[] = {
        {{"dec", "/dev/stdin", PASSWORD}, Bytes(container.begin(), container.begin() + 3 * SLICE), P_tmpdir},
        {{"dec", "-", PASSWORD}, Bytes(container.begin(), container.begin() + 3 * SLICE), P_tmpdir},
        {{"enc", "-", PASSWORD}, Data(3 * SLICE), P_tmpdir},
        {{"enc", dir / "new.bf", PASSWORD}, Data(3 * SLICE), dir.path().string()},
    };
    for (const auto& w : waits) {
        SCOPED_TRACE(w.args[0] + " " + w.args[1]);
        const Feeder feeder(dir / "fifo", w.fed);
        RunSpec spec;
        spec.args = {"--memory", BUDGET_TEXT};
        spec.args.insert(spec.args.end(), w.args.begin(), w.args.end());
        spec.env = {"TMPDIR"};
        spec.stdin_path = dir / "fifo";
        spec.cwd = dir.path();
        spec.timeout_seconds = 30;
        ToolRun run(spec);
        std::string seen;
        for (int tries = 0; seen.empty() && tries < 2000; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::error_code ec;
            for (const auto& e :
                 std::filesystem::directory_iterator("/proc/" + std::to_string(run.Pid()) + "/fd", ec)) {
                // The temporary file: an unnamed file ("#" and its inode) or
                // a named one of its own pattern, gone from its directory.
                // (A sanitizer's runtime keeps deleted files of its own.)
                const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
                const std::string base = std::filesystem::path(target).filename().string();
                struct stat st {};
                if (target.find("(deleted)") != std::string::npos &&
                    (base.rfind("#", 0) == 0 || base.rfind(".sealwright-spill-", 0) == 0) &&
                    stat(e.path().c_str(), &st) == 0 && st.st_size > 0) {
                    seen = target;
                }
            }
        }
        kill(run.Pid(), SIGTERM);
        run.Wait();
        EXPECT_EQ(seen.rfind(w.place + "/", 0), 0u) << seen;
        EXPECT_EQ(seen.find('/', w.place.size() + 1), std::string::npos) << seen;
    }
}

// A read error on standard input ends enc with 107 and its message on
// every reading of it: the one reading of data held in memory, the first
// or the second of a file read twice, and the reading into memory or on
// into the temporary file from a pipe. The old container stays, and
// nothing is left beside it.
TEST(Budget, AReadErrorOnAnyReadingOfStandardInputIsReported)
{
    const std::size_t size = 3 * SLICE + 5;
    const struct {
        const char* name;
        std::size_t data;
        bool pipe;
        std::size_t fails_after; // bytes read from standard input before the reads fail
    } rows[] = {
        {"held in memory, at its start", 1000, false, 0},
        {"held in memory, in its middle", 1000, false, 100},
        {"read twice, in the first reading", size, false, SLICE + 100},
        {"read twice, in the second reading", size, false, size + SLICE + 100},
        {"from a pipe, into memory", size, true, 100},
        {"from a pipe, on into the temporary file", size, true, size - SLICE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        ScratchDir tmp;
        ASSERT_EQ(Tool(dir, tmp.path().string()).Enc(dir / "c.bf", ToBytes("old"), false).status, 0);
        const Bytes old = ReadFile(dir / "c.bf");
        const Tool failing(dir, tmp.path().string(),
                           {"LD_PRELOAD=" + FaultShimPath(), "ASAN_OPTIONS=verify_asan_link_order=0",
                            "SEALWRIGHT_FAULT_STDIN_READ_AFTER=" + std::to_string(row.fails_after)});
        const RunResult r = failing.Enc(dir / "c.bf", Data(row.data), row.pipe);
        EXPECT_EQ(r.status, 107) << r.err;
        EXPECT_EQ(r.err, "read_all_stdin : read failed");
        EXPECT_EQ(ReadFile(dir / "c.bf"), old);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
        EXPECT_TRUE(tmp.Names().empty());
    }
}

// The checks of the temporary file's slices, and its keystream, are keyed
// from the system's random source for each run: without random bytes no
// run goes through the temporary file with a key anyone could know. dec
// refuses before it writes anything (111); enc, which needs them for the
// container too, ends with 104 and no target. A container file read twice
// is checked under such a key too: without one, 104 and nothing written.
TEST(Budget, WithoutRandomBytesNothingGoesThroughTheTemporaryFile)
{
    ScratchDir dir;
    ScratchDir tmp;
    const Bytes data = Data(3 * SLICE + 5);
    ASSERT_EQ(Tool(dir, tmp.path().string()).Enc(dir / "c.bf", data, false).status, 0);
    const Tool failing(dir, tmp.path().string(),
                       {"LD_PRELOAD=" + FaultShimPath(), "SEALWRIGHT_FAULT_GETRANDOM=1",
                        "ASAN_OPTIONS=verify_asan_link_order=0"});
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "dec from a pipe" : "dec of a file");
        const RunResult r = failing.Dec(dir / "c.bf", pipe);
        EXPECT_EQ(r.status, pipe ? 111 : 104) << r.err;
        EXPECT_EQ(r.err, pipe ? TemporaryFailedIn(tmp.path().string())
                              : "Sealwright : no random bytes from the system to check the container read twice");
        EXPECT_TRUE(r.out.empty());
    }
    const RunResult sealed = failing.Enc(dir / "new.bf", data, true);
    EXPECT_EQ(sealed.status, 104) << sealed.err;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
    EXPECT_TRUE(tmp.Names().empty());
}

// When the temporary file fails, enc from a pipe ends at once, however
// slowly more input comes or however long its producer holds the pipe open.
TEST(Budget, AFailedTemporaryFileEndsTheRunAtOnce)
{
    ScratchDir dir;
    ScratchDir tmp;
    WriteFile(dir / "data", Data(2 * SLICE + 100));
    RunSpec spec;
    spec.program = "/bin/bash";
    // The producer sends a little more than the budget, then holds the pipe
    // open for longer than the run may take: the reading waits for more while
    // the temporary file takes its second slice, which fails.
    spec.args = {"-c",
                 "mkfifo \"$1/fifo\"; { cat \"$1/data\"; exec sleep 100; } > \"$1/fifo\" 2> /dev/null & "
                 "\"$0\" --memory 2M enc \"$1/c.bf\" pw < \"$1/fifo\"; s=$?; kill $! 2>/dev/null; exit $s",
                 ToolPath(), dir.path().string()};
    spec.env = {"TMPDIR=" + tmp.path().string(), "LD_PRELOAD=" + FaultShimPath(), "SEALWRIGHT_FAULT_WRITE_FAIL=2",
                "ASAN_OPTIONS=verify_asan_link_order=0"};
    spec.timeout_seconds = 60;
    const RunResult r = RunTool(spec);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 111);
    EXPECT_EQ(r.err, TemporaryFailedIn(tmp.path().string()));
    EXPECT_FALSE(std::filesystem::exists(dir / "c.bf"));
}

// Under an address-space limit well below the data, the default budget
// follows the limit: both commands succeed, from a file and through pipes.
TEST(Budget, DataFarBeyondAnAddressSpaceLimitRoundTrips)
{
    if (SANITIZED) {
        GTEST_SKIP() << "the sanitizer needs more address space than the limit allows";
    }
    ScratchDir dir;
    const std::size_t n = 80 * SLICE + 7;
    const Bytes data = Data(n);
    WriteFile(dir / "data", data);
    const std::uint64_t limit = 48 * SLICE;
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "through pipes" : "from a file");
        RunSpec enc;
        enc.args = {"enc", dir / "c.bf", PASSWORD};
        enc.env = {"TMPDIR=" + dir.path().string()};
        enc.address_space_limit = limit;
        if (pipe) {
            enc.input = data;
            enc.input_through_pipe = true;
        } else {
            enc.stdin_path = dir / "data";
        }
        const RunResult e = RunTool(enc);
        ASSERT_EQ(e.status, 0) << e.err;
        RunSpec dec;
        dec.env = enc.env;
        dec.address_space_limit = limit;
        if (pipe) {
            dec.args = {"dec", "-", PASSWORD};
            dec.input = ReadFile(dir / "c.bf");
            dec.input_through_pipe = true;
        } else {
            dec.args = {"dec", dir / "c.bf", PASSWORD};
        }
        const RunResult d = RunTool(dec);
        EXPECT_EQ(d.status, 0) << d.err;
        EXPECT_TRUE(d.out == data);
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"c.bf", "data"}));
    }
}

} // namespace
