// The commands that write a container, end to end: enc's data from standard
// input or a file, the files enc replaces and how, and rekey's replacement.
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
#include "tests/cli_helpers.h"

namespace {

using namespace cli_runs;

// enc -i FILE seals the file's data, and standard input is not read: a
// small file held, a large one read twice (107 when it changes between the
// readings), a FIFO read as it comes. The
// input, by -i or as standard input, may not be the target by any name (a
// usage error before anything is opened);
// one that cannot be read ends with 107 before a password is asked for
// (none is on a terminal here, which would be 109); dec takes no -i.
TEST(Cli, EncTakesItsDataFromAFileByName)
{
    ScratchDir dir;
    const Bytes other = ToBytes("standard input, which must not be read");
    for (const std::size_t n : {std::size_t{0}, std::size_t{3000}, (std::size_t{5} << 20) + 7}) {
        for (const bool fifo : {false, true}) {
            SCOPED_TRACE(std::to_string(n) + (fifo ? " bytes through a FIFO" : " bytes in a file"));
            const Bytes data = SampleData(n);
            std::filesystem::remove(dir / "data");
            std::thread feeder;
            if (fifo) {
                ASSERT_EQ(mkfifo((dir / "data").c_str(), 0600), 0);
                feeder = FeedFifo(dir / "data", data);
            } else {
                WriteFile(dir / "data", data);
            }
            RunSpec spec;
            spec.args = {"enc", dir / "c.bf", "-i", dir / "data", PASSWORD};
            spec.input = other;
            ExpectSuccess(RunTool(spec));
            if (feeder.joinable()) {
                feeder.join();
            }
            EXPECT_TRUE(Dec(dir, "c.bf").out == data);
        }
    }
    // A large file changed between its two readings: nothing is replaced.
    std::filesystem::remove(dir / "data");
    WriteFile(dir / "data", SampleData(std::size_t{5} << 20));
    {
        const Bytes sealed = ReadFile(dir / "c.bf");
        RunSpec spec;
        spec.args = {"enc", dir / "c.bf", "-i", dir / "data", PASSWORD};
        spec.env = {"LD_PRELOAD=" + FaultShimPath(), "SEALWRIGHT_FAULT_CHANGE_REWOUND=1:1",
                    "ASAN_OPTIONS=verify_asan_link_order=0"};
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, 107);
        EXPECT_EQ(r.err, "Sealwright : the input file changed while it was read twice; the target is untouched: " +
                             dir / "data");
        EXPECT_TRUE(ReadFile(dir / "c.bf") == sealed);
    }
    std::filesystem::remove(dir / "data");
    WriteFile(dir / "data", SampleData(100));
    std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
    const auto before = Snapshot(dir);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string stdin_path = {};
    } const cases[] = {
        {{"enc", dir / "c.bf", PASSWORD}, 2, BANNER, dir / "c.bf"},
        {{"enc", dir / "link.bf", PASSWORD}, 2, BANNER, dir / "c.bf"},
        {{"enc", dir / "c.bf", "--input", dir / "c.bf", PASSWORD}, 2, BANNER},
        {{"enc", dir / "c.bf", "--input=" + dir / "link.bf", PASSWORD}, 2, BANNER},
        {{"enc", dir / "c.bf", "-i", dir / "missing", PASSWORD}, 107,
         "Sealwright : cannot read the input file " + dir / "missing"},
        {{"enc", dir / "c.bf", "-i", dir.path().string()}, 107,
         "Sealwright : cannot read the input file " + dir.path().string()},
        {{"dec", dir / "c.bf", "-i", dir / "data", PASSWORD}, 2, BANNER},
        {{"enc", dir / "c.bf", "-i"}, 2, BANNER},
    };
    for (const auto& c : cases) {
        const std::string joined = Joined(c.args);
        SCOPED_TRACE(joined);
        RunSpec spec;
        spec.args = c.args;
        spec.input = other;
        spec.stdin_path = c.stdin_path;
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(Snapshot(dir), before);
    }
}

// -i FIFO is opened for its reading only once the password is known, since
// that opening waits for a writer who may come only then; yet whether it may
// be read at all is known before anything is asked. With the password from a
// FIFO given first and the data's writer coming after it, the data is sealed
// whole; a FIFO the user may not read ends with 107 at once, the password's
// FIFO never opened.
TEST(Cli, AnInputFifoIsReadOnlyOnceThePasswordIsKnown)
{
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "data").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "pw.fifo").c_str(), 0666), 0);
    const Bytes data = SampleData(100000);
    RunSpec spec;
    spec.args = {"--password-file", dir / "pw.fifo", "enc", dir / "c.bf", "-i", dir / "data"};
    spec.timeout_seconds = 60;
    {
        ToolRun run(spec);
        const int password = OpenOnceTheRunReads(run, dir / "pw.fifo");
        ASSERT_GE(password, 0);
        GivePassword(password, PASSWORD);
        std::thread feeder = FeedFifo(dir / "data", data);
        const RunResult r = run.Wait();
        feeder.join();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(Dec(dir, "c.bf").out == data);
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the tool as an unprivileged user";
    }
    std::filesystem::remove(dir / "c.bf");
    spec.as_nobody = true;
    const RunResult r = RunTool(spec);
    EXPECT_FALSE(r.timed_out) << "the password was asked for before the FIFO's access was known";
    EXPECT_EQ(r.status, 107);
    EXPECT_EQ(r.err, "Sealwright : cannot read the input file " + dir / "data");
    EXPECT_FALSE(std::filesystem::exists(dir / "c.bf"));
}

// What a first try cannot destroy: enc replaces a container, an empty file
// or nothing, and refuses any other file that holds bytes unless --force is
// given; the refusal comes before standard input is read or a password
// asked for, and leaves the file byte for byte.
TEST(Cli, EncReplacesOnlyContainers)
{
    struct Case {
        const char* name;
        std::function<void(const ScratchDir&)> make; // what c.bf is before the run
        bool force;
        bool replaced;
    };
    const auto text = [](const ScratchDir& d) { WriteFile(d / "c.bf", ToBytes("notes I keep\n")); };
    const Case cases[] = {
        {"a text file", text, false, false},
        {"a text file, with --force", text, true, true},
        {"three bytes of the magic", [](const ScratchDir& d) { WriteFile(d / "c.bf", ToBytes("BF0")); }, false, false},
        {"a link to a text file",
         [](const ScratchDir& d) {
             WriteFile(d / "notes", ToBytes("notes I keep\n"));
             std::filesystem::create_symlink("notes", d / "c.bf");
         },
         false, false},
        {"an empty file", [](const ScratchDir& d) { WriteFile(d / "c.bf", {}); }, false, true},
        {"a container", [](const ScratchDir& d) { ExpectSuccess(Enc(d, "c.bf", ToBytes("old"))); }, false, true},
        {"a file that begins with the magic", [](const ScratchDir& d) { WriteFile(d / "c.bf", ToBytes("BF01 and more")); },
         false, true},
        {"no file yet", [](const ScratchDir&) {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        c.make(dir);
        const auto before = Snapshot(dir);
        // No password argument and no terminal: a refusal must come first.
        for (bool with_password : {true, false}) {
            RunSpec spec;
            spec.program = "/usr/bin/setsid";
            spec.args = {"-w", ToolPath()};
            if (c.force) {
                spec.args.push_back("--force");
            }
            spec.args.insert(spec.args.end(), {"enc", dir / "c.bf"});
            if (with_password) {
                spec.args.push_back(PASSWORD);
            }
            spec.input = SampleData(100);
            const RunResult r = RunTool(spec);
            if (c.replaced) {
                EXPECT_EQ(r.status, with_password ? 0 : 109) << r.err;
                if (with_password) {
                    EXPECT_TRUE(Dec(dir, "c.bf").out == SampleData(100));
                }
                break;
            }
            EXPECT_EQ(r.status, 110);
            EXPECT_EQ(r.err, "Sealwright : not replacing a file that is not a container (--force does): " + dir / "c.bf");
            EXPECT_EQ(Snapshot(dir), before);
        }
    }
}

// Data on standard input larger than a container holds is refused, from a
// regular file's size, with what a container holds in the terminal's line.
TEST(Cli, InputLargerThanAContainerIsRefusedFromItsSize)
{
    const struct {
        std::uint64_t size;
        int status;
        const char* err;
    } rows[] = {
        {std::uint64_t{2100} << 20, 107, "read_all_stdin : input too large"},
        {2147483616u, 102, "CryptManager::EncryptAndStore memory allocation failed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        ScratchDir dir;
        WriteFile(dir / "big", {});
        std::filesystem::resize_file(dir / "big", row.size); // sparse: no disk taken
        RunSpec spec;
        spec.args = {"enc", dir / "c.bf", PASSWORD};
        spec.stdin_path = dir / "big";
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"big"}));
    }
    // Named by -i, the file is named in the message.
    ScratchDir dir;
    WriteFile(dir / "big", {});
    std::filesystem::resize_file(dir / "big", std::uint64_t{2100} << 20);
    RunSpec spec;
    spec.args = {"enc", dir / "c.bf", PASSWORD, "-i", dir / "big"};
    const RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 107);
    EXPECT_EQ(r.err, "Sealwright : the input file holds more data than a container can (2,147,483,615 bytes): " +
                         dir / "big");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"big"}));
}

TEST(Cli, SameDataTwiceGivesDifferentContainersThatBothOpen)
{
    ScratchDir dir;
    ExpectSuccess(Enc(dir, "a.bf", SampleData(100)));
    ExpectSuccess(Enc(dir, "b.bf", SampleData(100)));
    EXPECT_NE(ReadFile(dir / "a.bf"), ReadFile(dir / "b.bf"));
    EXPECT_EQ(Dec(dir, "a.bf").out, SampleData(100));
    EXPECT_EQ(Dec(dir, "b.bf").out, SampleData(100));
}

TEST(Cli, ReplacingKeepsModeAndFollowsLinks)
{
    ScratchDir dir;
    ExpectSuccess(Enc(dir, "new.bf", SampleData(5)));
    EXPECT_EQ(std::filesystem::status(dir / "new.bf").permissions(), std::filesystem::perms(0644))
        << "a plain create under umask 022";

    ExpectSuccess(Enc(dir, "old.bf", ToBytes("old")));
    chmod((dir / "old.bf").c_str(), 0640);
    ExpectSuccess(Enc(dir, "old.bf", SampleData(6)));
    EXPECT_EQ(std::filesystem::status(dir / "old.bf").permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(Dec(dir, "old.bf").out, SampleData(6));

    std::filesystem::create_directory(dir / "real");
    ExpectSuccess(Enc(dir, "real/target.bf", ToBytes("old")));
    std::filesystem::create_symlink("real/target.bf", dir / "link.bf");
    ExpectSuccess(Enc(dir, "link.bf", SampleData(7)));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bf"));
    EXPECT_EQ(Dec(dir, "real/target.bf").out, SampleData(7));
    std::vector<std::string> in_real;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "real")) {
        in_real.push_back(e.path().filename().string());
    }
    EXPECT_EQ(in_real, std::vector<std::string>{"target.bf"});
}

TEST(Cli, DeviceTargetIsWrittenInPlace)
{
    // A device node of the test's own: the one that discards what it is given.
    ScratchDir dir;
    if (mknod((dir / "discard").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    RunSpec spec;
    spec.args = {"enc", dir / "discard", PASSWORD};
    spec.input = SampleData(10);
    ExpectSuccess(RunTool(spec));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"discard"});
    EXPECT_TRUE(std::filesystem::is_character_file(dir / "discard"));
}

// rekey gives a container a new password in place: the old password is
// verified first, and the file holds the old container until the new one is
// complete, whatever fails, within the budget and beyond it.
TEST(Cli, RekeyReplacesTheContainerOnlyOnceTheNewOneIsComplete)
{
    const Bytes small = SampleData(1000);
    const Bytes large = SampleData((std::size_t{3} << 20) + 5);
    struct Case {
        const char* name;
        const Bytes* data;
        std::vector<std::string> options;
        const char* old_password;
        int status;
        std::vector<std::string> env = {};
        std::uint64_t limit = 0;
    };
    const std::string shim = "LD_PRELOAD=" + FaultShimPath();
    const Case cases[] = {
        {"in memory", &small, {}, "old pw", 0},
        {"beyond the budget", &large, {"--memory", "1M"}, "old pw", 0},
        {"a wrong old password", &small, {}, "wrong", 103},
        {"beyond the budget, a wrong old password", &large, {"--memory", "1M"}, "wrong", 103},
        {"a write that fails", &large, {}, "old pw", 106, {}, std::uint64_t{2} << 20},
        {"read twice, changed between the readings", &large, {"--memory", "1M"}, "old pw", 112,
         {shim, "SEALWRIGHT_FAULT_CHANGE_REWOUND=1:2", "ASAN_OPTIONS=verify_asan_link_order=0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteFile(dir / "old.pw", ToBytes(std::string(c.old_password) + "\n"));
        WriteFile(dir / "new.pw", ToBytes("new pw\n"));
        ASSERT_EQ(Enc(dir, "c.bf", *c.data, "old pw").status, 0);
        std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
        const Bytes before = ReadFile(dir / "c.bf");
        RunSpec spec;
        spec.args = c.options;
        spec.args.insert(spec.args.end(), {"--password-file", dir / "old.pw", "--new-password-file", dir / "new.pw",
                                           "rekey", dir / "c.bf"});
        spec.env = c.env;
        spec.file_size_limit = c.limit;
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(r.out.empty());
        if (c.status == 0) {
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(Dec(dir, "c.bf", "new pw").out == *c.data);
            EXPECT_EQ(Dec(dir, "c.bf", "old pw").status, 103);
        } else if (c.status == 112) {
            // The change came from outside: the file is left as it made it.
            EXPECT_EQ(r.err, "Sealwright : another process wrote the container while rekey ran; it is left as that "
                             "process made it: " +
                                 dir / "c.bf");
            EXPECT_EQ(ReadFile(dir / "c.bf").size(), before.size());
            EXPECT_FALSE(ReadFile(dir / "c.bf") == before);
        } else {
            EXPECT_TRUE(ReadFile(dir / "c.bf") == before);
        }
        EXPECT_TRUE(ReadFile(dir / "link.bf") == ReadFile(dir / "c.bf")) << "the hard link is kept";
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"c.bf", "link.bf", "new.pw", "old.pw"}));
    }

    // What rekey does not take: a password argument, a stream, --output; and
    // the new password's options with enc or dec.
    ScratchDir dir;
    ASSERT_EQ(Enc(dir, "c.bf", small).status, 0);
    const Bytes before = ReadFile(dir / "c.bf");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"rekey", dir / "c.bf", PASSWORD}, std::vector<std::string>{"rekey", "-"},
          std::vector<std::string>{"-o", dir / "x", "rekey", dir / "c.bf"},
          std::vector<std::string>{"--new-password-fd", "0", "dec", dir / "c.bf", PASSWORD}}) {
        RunSpec spec;
        spec.args = args;
        spec.input = small;
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, 2) << args[0] << " " << args[1];
        EXPECT_EQ(r.err, BANNER);
        EXPECT_TRUE(ReadFile(dir / "c.bf") == before);
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"c.bf"}));
    }
}

} // namespace
