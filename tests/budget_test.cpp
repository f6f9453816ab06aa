// Data beyond the memory budget, end to end, as doc/details.md's "Large
// data: the memory budget" promises it: the same containers as within it, nothing
// unverified released, a file that changes between its readings refused,
// and every failed write and read told with its status (the temporary file
// of a stream: tests/temporary_file_test.cpp).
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
#include "tests/budget_helpers.h"

namespace {

using namespace budget_runs;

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
