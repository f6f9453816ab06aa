// The command line end to end: the built executable run with arguments,
// standard input and a scratch directory, checked byte for byte.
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

namespace {

const std::string BANNER = "Sealwright encrypts and decrypts files, created by Pelvane\n"
                           "     (https://sealwright.pelvane.example/)\n"
                           "Usage: Sealwright enc|dec <file> <password>";
const std::string PASSWORD = "s3cret pass";


RunResult Enc(const ScratchDir& dir, const std::string& name, const Bytes& data,
              const std::string& password = PASSWORD)
{
    RunSpec spec;
    spec.args = {"enc", dir / name, password};
    spec.input = data;
    return RunTool(spec);
}

RunResult Dec(const ScratchDir& dir, const std::string& name, const std::string& password = PASSWORD)
{
    RunSpec spec;
    spec.args = {"dec", dir / name, password};
    return RunTool(spec);
}

// The words of a command line as a trace shows them, each after a space.
std::string Joined(const std::vector<std::string>& words)
{
    std::string joined;
    for (const auto& w : words) {
        joined += " " + w;
    }
    return joined;
}

void ExpectSuccess(const RunResult& r)
{
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// Everything in the directory: each file's size, and its bytes where it is
// small; each directory by name.
std::map<std::string, std::string> Snapshot(const ScratchDir& dir)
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

TEST(Cli, UsageOutcomes)
{
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{}, 0},
        {{"enc"}, 2},
        {{"-help"}, 2},
        {{"encrypt", "f"}, 2},
        {{"enc", "f", "pw", "extra"}, 2},
        {{"encrypt", "f", "pw"}, 2},
        {{"enc.", "f", "pw"}, 2},
        {{"enc ", "f", "pw"}, 2},
        {{"en", "f", "pw"}, 2},
        {{"", "f", "pw"}, 2},
        {{"-h", "f", "pw"}, 2},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        std::string joined;
        RunSpec spec;
        for (const auto& a : c.args) {
            joined += "[" + a + "]";
            // A file argument lands in the scratch directory, so a stray create shows.
            spec.args.push_back(a == "f" ? dir / "f" : a);
        }
        SCOPED_TRACE("args " + joined);
        spec.input = ToBytes("data that must not be read");
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, BANNER);
        EXPECT_TRUE(r.out.empty());
        EXPECT_TRUE(dir.Names().empty()) << "nothing may be created";
    }
}

// Options stand before the command word; anything off among them is the
// usage text and status 2, and nothing is read or created.
TEST(Cli, Options)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_begins; // empty: nothing on standard output
    };
    const Case cases[] = {
        {{"-h"}, 0, "Sealwright seals data"},
        {{"--help"}, 0, "Sealwright seals data"},
        {{"--version"}, 0, "Sealwright 1.0.0\n"},
        {{"--version", "enc", "f", "pw"}, 2, ""},
        {{"--help", "enc", "f", "pw"}, 2, ""},
        {{"--bogus", "enc", "f", "pw"}, 2, ""},
        {{"--password-file"}, 2, ""},
        {{"--password-file", "pwf", "enc", "f", "pw"}, 2, ""},
        {{"--password-file", "pwf", "--password-fd", "3", "enc", "f"}, 2, ""},
        {{"--password-fd", "3", "--password-fd", "3", "enc", "f"}, 2, ""},
        {{"--password-fd", "x", "enc", "f"}, 2, ""},
        {{"--password-fd=-1", "enc", "f"}, 2, ""},
        {{"--password-file", "pwf", "enc"}, 2, ""},
        {{"--password-env"}, 2, ""},
        {{"--password-fd", "1234567890", "enc", "f"}, 2, ""},
        {{"--progressx", "enc", "f", "pw"}, 2, ""},
        {{"--password-filex", "pwf", "enc", "f"}, 2, ""},
        {{"-force", "enc", "f", "pw"}, 2, ""},
        {{"--password-env", "PW", "--password-file", "pwf", "enc", "f"}, 2, ""},
        {{"--password-env", "PW", "enc", "f", "pw"}, 2, ""},
        // Options after the command word are options: off among them is off.
        {{"enc", "f", "-h"}, 2, ""},
        {{"enc", "f", "pw", "--bogus"}, 2, ""},
        {{"enc", "f", "--password-file"}, 2, ""},
        {{"dec", "f", "pw", "--memory=1X"}, 2, ""},
        {{"enc", "f", "--password-file=pwf", "pw"}, 2, ""},
        // A memory budget that is not a size.
        {{"--memory"}, 2, ""},
        {{"--memory", "enc", "f", "pw"}, 2, ""},
        {{"--memory", "", "enc", "f", "pw"}, 2, ""},
        {{"--memory", "12X", "enc", "f", "pw"}, 2, ""},
        {{"--memory=1MB", "enc", "f", "pw"}, 2, ""},
        {{"--memory=1kb", "enc", "f", "pw"}, 2, ""},
        {{"--memory=1GB", "enc", "f", "pw"}, 2, ""},
        {{"--memory=1Mi", "enc", "f", "pw"}, 2, ""},
        {{"--memory=1MiBs", "enc", "f", "pw"}, 2, ""},
        {{"--memory", "-1", "enc", "f", "pw"}, 2, ""},
        {{"--memory", "18446744073709551616", "enc", "f", "pw"}, 2, ""},
        {{"--memory", "17179869184G", "enc", "f", "pw"}, 2, ""},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        WriteFile(dir / "pwf", ToBytes("from a file\n"));
        std::string joined;
        RunSpec spec;
        for (const auto& a : c.args) {
            joined += "[" + a + "]";
            spec.args.push_back(a == "f" ? dir / "f" : a == "pwf" ? dir / "pwf" : a);
        }
        SCOPED_TRACE("args " + joined);
        spec.input = ToBytes("data that must not be read");
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, c.status);
        if (c.out_begins.empty()) {
            EXPECT_TRUE(r.out.empty());
            EXPECT_EQ(r.err, BANNER);
        } else {
            const std::string out(r.out.begin(), r.out.end());
            EXPECT_EQ(out.compare(0, c.out_begins.size(), c.out_begins), 0) << out;
            EXPECT_EQ(r.err, "");
        }
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"pwf"}) << "nothing may be created";
    }
}

// A password that begins with dashes but is no option's spelling is a
// password; one spelled as an option goes after "--".
TEST(Cli, APasswordLikeAnOptionButNoneIsAPassword)
{
    ScratchDir dir;
    for (const std::string password : {"--progressive", "-", "--", "--force=yes", "-x"}) {
        SCOPED_TRACE(password);
        ExpectSuccess(Enc(dir, "c.bf", SampleData(10), password));
        EXPECT_TRUE(Dec(dir, "c.bf", password).out == SampleData(10));
    }
    RunSpec spec;
    spec.args = {"enc", dir / "c.bf", "--", "--force"};
    spec.input = SampleData(10);
    ExpectSuccess(RunTool(spec));
    spec.args = {"dec", "--", dir / "c.bf", "--force"};
    EXPECT_TRUE(RunTool(spec).out == SampleData(10));
}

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

// check verifies each container under one password and writes no data: a
// line for each on standard output, "FILE: OK" or "FILE: " and dec's
// message, nothing on standard error, and the status dec gives for the
// first that failed (for one file, exactly dec's). No temporary file at any
// budget, from a file and from a pipe.
TEST(Cli, CheckVerifiesEachContainerAndWritesNothing)
{
    ScratchDir dir;
    const Bytes large = SampleData((std::size_t{5} << 20) + 3);
    ASSERT_EQ(Enc(dir, "good.bf", SampleData(1000)).status, 0);
    ASSERT_EQ(Enc(dir, "large.bf", large).status, 0);
    ASSERT_EQ(Enc(dir, "other.bf", SampleData(1000), "another password").status, 0);
    Bytes damaged = ReadFile(dir / "large.bf");
    damaged[damaged.size() / 3] ^= 0x08;
    WriteFile(dir / "damaged.bf", damaged);
    WriteFile(dir / "notes.txt", ToBytes("not a container\n"));
    const std::string missing = dir / "missing.bf";
    const auto line = [&dir](const std::string& name, const std::string& said) { return dir / name + ": " + said + "\n"; };
    struct Case {
        std::vector<std::string> files;
        std::string memory;
        int status;
        std::string out;
    } const cases[] = {
        {{"good.bf"}, "", 0, line("good.bf", "OK")},
        {{"large.bf"}, "0", 0, line("large.bf", "OK")},
        {{"good.bf", "large.bf"}, "1M", 0, line("good.bf", "OK") + line("large.bf", "OK")},
        {{"damaged.bf"}, "", 103, line("damaged.bf", "Invalid Password")},
        {{"other.bf"}, "", 103, line("other.bf", "Invalid Password")},
        {{"notes.txt"}, "", 101, line("notes.txt", "CryptManager::LoadAndDecrypt : Not a container " + dir / "notes.txt")},
        {{"missing.bf"}, "", 101, line("missing.bf", "CryptManager::LoadAndDecrypt : Open File failed " + missing)},
        {{"good.bf", "missing.bf", "damaged.bf", "large.bf"}, "1M", 101,
         line("good.bf", "OK") + line("missing.bf", "CryptManager::LoadAndDecrypt : Open File failed " + missing) +
             line("damaged.bf", "Invalid Password") + line("large.bf", "OK")},
        {{"damaged.bf", "missing.bf"}, "0", 103,
         line("damaged.bf", "Invalid Password") +
             line("missing.bf", "CryptManager::LoadAndDecrypt : Open File failed " + missing)},
    };
    const auto before = Snapshot(dir);
    for (const auto& c : cases) {
        const std::string joined = Joined(c.files);
        SCOPED_TRACE(joined + (c.memory.empty() ? "" : ", --memory " + c.memory));
        RunSpec spec;
        if (!c.memory.empty()) {
            spec.args = {"--memory", c.memory};
        }
        spec.args.insert(spec.args.end(), {"--password-env", "SEALWRIGHT_CHECK_PW", "check"});
        for (const auto& f : c.files) {
            spec.args.push_back(dir / f);
        }
        spec.env = {"SEALWRIGHT_CHECK_PW=" + PASSWORD, "TMPDIR=" + dir / "missing"};
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Snapshot(dir), before) << "nothing written, no temporary file";
        if (c.files.size() == 1) {
            RunSpec d = spec;
            d.args[d.args.size() - 2] = "dec";
            EXPECT_EQ(RunTool(d).status, c.status) << "dec's status";
        }
    }
    // From standard input, through a pipe beyond the budget: no temporary file.
    for (const auto& [name, status] : {std::pair{"large.bf", 0}, std::pair{"damaged.bf", 103}}) {
        SCOPED_TRACE(std::string("- from ") + name);
        RunSpec spec;
        spec.args = {"--password-env", "SEALWRIGHT_CHECK_PW", "--memory", "1M", "check", "-"};
        spec.env = {"SEALWRIGHT_CHECK_PW=" + PASSWORD, "TMPDIR=" + dir / "missing"};
        spec.input = ReadFile(dir / name);
        spec.input_through_pipe = true;
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(std::string(r.out.begin(), r.out.end()), status == 0 ? "-: OK\n" : "-: Invalid Password\n");
        EXPECT_EQ(Snapshot(dir), before);
    }
    // No container opened, no password asked for: a password FIFO that no
    // one writes is never opened. A line that standard output refuses (a
    // full device) ends the run with 108.
    ScratchDir own;
    ASSERT_EQ(mkfifo((own / "pw.fifo").c_str(), 0600), 0);
    ASSERT_EQ(mknod((own / "full").c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
    RunSpec spec;
    spec.args = {"--password-file", own / "pw.fifo", "check", missing};
    spec.timeout_seconds = 60;
    RunResult r = RunTool(spec);
    EXPECT_FALSE(r.timed_out) << "the password was asked for before a container was open";
    EXPECT_EQ(r.status, 101);
    spec.args = {"--password-env", "SEALWRIGHT_CHECK_PW", "check", dir / "good.bf"};
    spec.env = {"SEALWRIGHT_CHECK_PW=" + PASSWORD};
    spec.stdout_path = own / "full";
    r = RunTool(spec);
    EXPECT_EQ(r.status, 108);
    EXPECT_EQ(r.err, "Sealwright : write to standard output failed");
}

// Options stand where people type them: before the command word, after it,
// after the file or the password, in any mix; "--" ends them. Each line
// seals and opens as the line with every option first does.
TEST(Cli, OptionsStandAnywhere)
{
    ScratchDir dir;
    const Bytes data = SampleData(3000);
    WriteFile(dir / "pw", ToBytes("from a file\n"));
    struct Case {
        std::vector<std::string> enc;
        std::vector<std::string> dec; // {out}: the output file it names
    } const cases[] = {
        {{"enc", "{c}", "pw1", "--memory", "1M"}, {"dec", "{c}", "-o", "{out}", "pw1"}},
        {{"enc", "--no-progress", "{c}", "pw2"}, {"dec", "{c}", "pw2", "--output={out}"}},
        {{"enc", "{c}", "--password-file", "{pw}"}, {"dec", "{c}", "--password-file={pw}", "-o", "{out}"}},
        {{"--memory", "1MiB", "enc", "{c}", "--force", "pw3"}, {"-o", "{out}", "dec", "--memory=64KiB", "{c}", "pw3"}},
        {{"enc", "{c}", "--", "-o"}, {"dec", "-o", "{out}", "{c}", "--", "-o"}},
    };
    for (const auto& c : cases) {
        const auto expand = [&dir](std::vector<std::string> args) {
            for (auto& a : args) {
                for (const auto& [from, to] : {std::pair<std::string, std::string>{"{c}", dir / "c.bf"},
                                               {"{out}", dir / "out"}, {"{pw}", dir / "pw"}}) {
                    if (const auto at = a.find(from); at != std::string::npos) {
                        a.replace(at, from.size(), to);
                    }
                }
            }
            return args;
        };
        const std::string joined = Joined(c.enc);
        SCOPED_TRACE(joined);
        RunSpec e;
        e.args = expand(c.enc);
        e.input = data;
        ExpectSuccess(RunTool(e));
        RunSpec d;
        d.args = expand(c.dec);
        ExpectSuccess(RunTool(d));
        EXPECT_TRUE(ReadFile(dir / "out") == data);
        std::filesystem::remove(dir / "out");
    }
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

// dec --output writes the data into a file of its own, staged beside it and
// put in place only once all of it is verified: whatever fails, an earlier
// file stays as it was and nothing is left beside it, and a file that holds
// data is replaced only with --force.
TEST(Cli, DecIntoAFileOfItsOwn)
{
    const Bytes small = SampleData(1000);
    const Bytes large = SampleData((std::size_t{3} << 20) + 5); // beyond a budget of 1M
    const auto notes = [](const ScratchDir& d) { WriteFile(d / "out", ToBytes("notes I keep\n")); };
    const auto nothing = [](const ScratchDir&) {};
    struct Case {
        const char* name;
        std::function<void(const ScratchDir&)> make; // what out is before the run
        std::vector<std::string> options;
        const Bytes* data;
        std::string password;
        int status;
        std::string err;          // "{out}" stands for the output's path
        bool written;             // out holds the data afterwards
        std::uint64_t limit = 0;  // RLIMIT_FSIZE
    };
    const std::string refused = "Sealwright : not replacing a file that holds data (--force does): {out}";
    const Case cases[] = {
        {"a new file", nothing, {"-o", "{out}"}, &small, PASSWORD, 0, "", true},
        {"a new file, --output=", nothing, {"--output={out}"}, &small, PASSWORD, 0, "", true},
        {"an empty file", [](const ScratchDir& d) { WriteFile(d / "out", {}); }, {"-o", "{out}"}, &small, PASSWORD, 0,
         "", true},
        {"a file that holds data", notes, {"-o", "{out}"}, &small, PASSWORD, 110, refused, false},
        {"the same, with --force", notes, {"--force", "-o", "{out}"}, &small, PASSWORD, 0, "", true},
        {"a wrong password", notes, {"--force", "-o", "{out}"}, &small, "wrong", 103, "Invalid Password", false},
        {"beyond the budget", notes, {"--force", "--memory", "1M", "-o", "{out}"}, &large, PASSWORD, 0, "", true},
        {"beyond the budget, a wrong password", notes, {"--force", "--memory", "1M", "-o", "{out}"}, &large, "wrong",
         103, "Invalid Password", false},
        {"a write that fails", notes, {"--force", "-o", "{out}"}, &large, PASSWORD, 106,
         "Sealwright : writing the output file failed", false, 1u << 20},
        {"a directory that does not exist", nothing, {"-o", "{dir}/none/out"}, &small, PASSWORD, 105,
         "Sealwright : cannot create the output file {dir}/none/out", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_EQ(Enc(dir, "c.bf", *c.data).status, 0);
        c.make(dir);
        const auto before = Snapshot(dir);
        const auto fill = [&dir](std::string text) {
            for (const auto& [key, value] : {std::pair<std::string, std::string>{"{out}", dir / "out"},
                                             std::pair<std::string, std::string>{"{dir}", dir.path().string()}}) {
                for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
                    text.replace(at, key.size(), value);
                }
            }
            return text;
        };
        RunSpec spec;
        for (const auto& o : c.options) {
            spec.args.push_back(fill(o));
        }
        spec.args.insert(spec.args.end(), {"dec", dir / "c.bf", c.password});
        spec.file_size_limit = c.limit;
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 106) {
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err); // with the system's reason on a terminal
        } else {
            EXPECT_EQ(r.err, fill(c.err));
        }
        EXPECT_TRUE(r.out.empty());
        if (c.written) {
            EXPECT_TRUE(ReadFile(dir / "out") == *c.data);
            EXPECT_EQ(dir.Names(), (std::vector<std::string>{"c.bf", "out"}));
        } else {
            EXPECT_EQ(Snapshot(dir), before);
        }
    }

    // Never the container itself, by its own name or another; never for enc.
    ScratchDir dir;
    ASSERT_EQ(Enc(dir, "c.bf", small).status, 0);
    std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
    const auto before = Snapshot(dir);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--force", "-o", dir / "c.bf", "dec", dir / "c.bf", PASSWORD},
          std::vector<std::string>{"--force", "-o", dir / "link.bf", "dec", dir / "c.bf", PASSWORD},
          std::vector<std::string>{"-o", dir / "x", "enc", dir / "c.bf", PASSWORD},
          std::vector<std::string>{"dec", dir / "c.bf", "-o"}}) {
        RunSpec spec;
        spec.args = args;
        spec.input = small;
        const RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, 2) << args[2];
        EXPECT_EQ(r.err, BANNER);
        EXPECT_EQ(Snapshot(dir), before);
    }
}

// dec -o writes exactly the data at every size where its writing changes
// shape (one write within the budget, several slices within it, slices
// beyond it), onto each kind of file it may find there: a file that holds
// data (text or a container) only with --force, else refused and kept.
TEST(Cli, DecOutputAtEverySizeOntoEveryKindOfFile)
{
    enum class Before { Absent, Empty, Text, Container };
    const struct {
        const char* name;
        std::size_t size;
        const char* memory;
    } sizes[] = {
        {"one piece", 1000, "64M"},
        {"several pieces within the budget", (std::size_t{3} << 20) + 5, "64M"},
        {"beyond the budget", (std::size_t{3} << 20) + 5, "1M"},
    };
    for (const auto& size : sizes) {
        const Bytes data = SampleData(size.size);
        for (const Before before : {Before::Absent, Before::Empty, Before::Text, Before::Container}) {
            for (const bool force : {false, true}) {
                SCOPED_TRACE(std::string(size.name) + (before == Before::Absent   ? ", no file"
                                                       : before == Before::Empty ? ", an empty file"
                                                       : before == Before::Text  ? ", a text file"
                                                                                 : ", a container") +
                             (force ? ", --force" : ""));
                ScratchDir dir;
                ASSERT_EQ(Enc(dir, "c.bf", data).status, 0);
                if (before == Before::Empty) {
                    WriteFile(dir / "out", {});
                } else if (before == Before::Text) {
                    WriteFile(dir / "out", ToBytes("notes I keep\n"));
                } else if (before == Before::Container) {
                    ASSERT_EQ(Enc(dir, "out", ToBytes("old")).status, 0);
                }
                const Bytes kept = before == Before::Absent ? Bytes{} : ReadFile(dir / "out");
                const bool refused = !force && (before == Before::Text || before == Before::Container);
                RunSpec spec;
                spec.args = {"--memory", size.memory, "-o", dir / "out", "dec", dir / "c.bf"};
                if (!refused) {
                    spec.args.push_back(PASSWORD);
                } // else refused before a password is asked for: there is no terminal to ask on (109)
                if (force) {
                    spec.args.insert(spec.args.begin(), "--force");
                }
                spec.env = {"TMPDIR=" + dir.path().string()};
                const RunResult r = RunTool(spec);
                EXPECT_EQ(r.status, refused ? 110 : 0) << r.err;
                EXPECT_TRUE(r.out.empty());
                EXPECT_TRUE(ReadFile(dir / "out") == (refused ? kept : data));
                EXPECT_EQ(dir.Names(), (std::vector<std::string>{"c.bf", "out"}));
            }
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

// Every status of the table of outcomes has its line in the help.
TEST(Cli, HelpListsEveryStatus)
{
    RunSpec spec;
    spec.args = {"--help"};
    const RunResult r = RunTool(spec);
    const std::string help(r.out.begin(), r.out.end());
    for (const auto& row : outcome_table()) {
        EXPECT_NE(help.find("\n  " + std::to_string(row.status) + " "), std::string::npos) << row.status;
    }
}

// The password from a file or a descriptor: its first line without the line
// end; no confirmation; every way it cannot be had is 109, naming the source.
TEST(Cli, PasswordFromAFileOrADescriptor)
{
    struct Case {
        const char* name;
        Bytes file;             // the password file's bytes
        std::string script;     // how the tool is run; $0 the tool, $1 the directory
        int status;
        std::string password;   // that opens what was sealed, when status is 0
        std::string err;        // "{dir}" stands for the directory
    };
    const std::string by_file = R"("$0" --password-file "$1/pw" enc "$1/c.bf" < "$1/data")";
    const Case cases[] = {
        {"a line", ToBytes("line one\nline two\n"), by_file, 0, "line one", ""},
        {"a line ended by CR LF", ToBytes("crlf\r\n"), by_file, 0, "crlf", ""},
        {"a last line without a line end", ToBytes("no end"), by_file, 0, "no end", ""},
        {"a lone CR at the very end, no line end after it: part of the password", ToBytes("lone\r"), by_file, 0,
         "lone\r", ""},
        {"a lone CR before the line end's CR LF", ToBytes("two\r\r\n"), by_file, 0, "two\r", ""},
        {"an empty line", ToBytes("\n"), by_file, 0, "", ""},
        {"the option's other spelling", ToBytes("eq\n"), R"("$0" --password-file="$1/pw" enc "$1/c.bf" < "$1/data")", 0,
         "eq", ""},
        {"an empty file", {}, by_file, 109, "", "Sealwright : no password line in {dir}/pw"},
        {"a NUL byte", Bytes{'a', 0, 'b', '\n'}, by_file, 109, "", "Sealwright : a password cannot hold a NUL byte"},
        {"a line too long", Bytes(5000, 'x'), by_file, 109, "", "Sealwright : the password line is too long in {dir}/pw"},
        {"a line of exactly 4096 bytes", ToBytes(std::string(4096, 'x') + "\n"), by_file, 0, std::string(4096, 'x'), ""},
        {"4096 bytes and CR LF", ToBytes(std::string(4096, 'y') + "\r\n"), by_file, 0, std::string(4096, 'y'), ""},
        {"a line of 4097 bytes", ToBytes(std::string(4097, 'x') + "\n"), by_file, 109, "",
         "Sealwright : the password line is too long in {dir}/pw"},
        {"an empty path", ToBytes("x\n"), R"("$0" --password-file= enc "$1/c.bf" < "$1/data")", 109, "",
         "Sealwright : cannot read the password from "},
        {"an empty descriptor number", ToBytes("x\n"), R"("$0" --password-fd= enc "$1/c.bf" < "$1/data")", 2, "",
         BANNER},
        {"no such file", ToBytes("x\n"), R"("$0" --password-file "$1/none" enc "$1/c.bf" < "$1/data")", 109, "",
         "Sealwright : cannot read the password from {dir}/none"},
        {"a directory", ToBytes("x\n"), R"("$0" --password-file "$1" enc "$1/c.bf" < "$1/data")", 109, "",
         "Sealwright : cannot read the password from {dir}"},
        {"descriptor 3", ToBytes("from fd\nrest\n"), R"("$0" --password-fd 3 enc "$1/c.bf" < "$1/data" 3< "$1/pw")", 0,
         "from fd", ""},
        {"descriptor 0, the data after the line", {},
         R"({ printf 'first line
'; cat "$1/data"; } | "$0" --password-fd 0 enc "$1/c.bf")", 0, "first line", ""},
        {"a descriptor that is not open", {}, R"("$0" --password-fd 9 enc "$1/c.bf" < "$1/data")", 109, "",
         "Sealwright : cannot read the password from descriptor 9"},
        {"an environment variable, its first line", {},
         R"(PW=$'from the env\r\nrest' "$0" --password-env PW enc "$1/c.bf" < "$1/data")", 0, "from the env", ""},
        {"an environment variable set to nothing", {}, R"(PW= "$0" --password-env=PW enc "$1/c.bf" < "$1/data")", 109,
         "", "Sealwright : no password line in environment variable PW"},
        {"an environment variable that is not set", {}, R"(unset PW; "$0" --password-env PW enc "$1/c.bf" < "$1/data")",
         109, "", "Sealwright : cannot read the password from environment variable PW"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        WriteFile(dir / "pw", c.file);
        WriteFile(dir / "data", SampleData(1000));
        RunSpec spec;
        spec.program = "/usr/bin/setsid"; // no terminal: nothing may be asked
        spec.args = {"-w", "/bin/bash", "-c", c.script, ToolPath(), dir.path().string()};
        const RunResult r = RunTool(spec);
        std::string err = c.err;
        if (const auto at = err.find("{dir}"); at != std::string::npos) {
            err.replace(at, 5, dir.path().string());
        }
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, err);
        if (c.status == 0) {
            EXPECT_TRUE(Dec(dir, "c.bf", c.password).out == SampleData(1000));
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir / "c.bf"));
        }
    }
    // dec reads the same sources.
    ScratchDir dir;
    ExpectSuccess(Enc(dir, "c.bf", SampleData(10), "opened"));
    WriteFile(dir / "pw", ToBytes("opened\n"));
    RunSpec spec;
    spec.args = {"--password-file", dir / "pw", "dec", dir / "c.bf"};
    const RunResult r = RunTool(spec);
    ExpectSuccess(r);
    EXPECT_TRUE(r.out == SampleData(10));
}

// --progress draws a meter on standard error, whatever standard error is,
// and leaves the container exact; without it, off a terminal, nothing.
TEST(Cli, ProgressMeter)
{
    ScratchDir dir;
    const Bytes data = SampleData(std::size_t{64} << 20);
    for (bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "--progress" : "no option");
        RunSpec spec;
        spec.args = {"enc", dir / "c.bf", PASSWORD};
        if (asked) {
            spec.args.insert(spec.args.begin(), "--progress");
        }
        spec.input = data;
        spec.input_through_pipe = true;
        RunResult r = RunTool(spec);
        EXPECT_EQ(r.status, 0);
        if (asked) {
            EXPECT_NE(r.err.find("Sealwright: sealing"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.back(), '\n');
        } else {
            EXPECT_EQ(r.err, "");
        }
        spec = {};
        spec.args = {"dec", dir / "c.bf", PASSWORD};
        if (asked) {
            spec.args.insert(spec.args.begin(), "--progress");
        }
        r = RunTool(spec);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == data);
        EXPECT_EQ(r.err.empty(), !asked) << r.err;
    }
    // Off a terminal, not even a run that lasts more than a second draws it.
    RunSpec slow;
    slow.program = "/bin/bash";
    slow.args = {"-c", R"({ head -c 100000 "$1"; sleep 1.5; } | "$0" enc "$2" pw)", ToolPath(), dir / "data",
                 dir / "slow.bf"};
    WriteFile(dir / "data", SampleData(100000));
    const RunResult quiet = RunTool(slow);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");

    // Redrawn about ten times a second, not at every slice, and never with
    // the terminal's line-clearing escape into a file: 64 slices that come
    // one every 10 ms.
    RunSpec paced;
    paced.program = "/bin/bash";
    paced.args = {"-c", R"(for i in $(seq 64); do head -c 1048576 "$1"; sleep 0.01; done | "$0" --progress enc "$2" pw)",
                  ToolPath(), dir / "slice", dir / "paced.bf"};
    WriteFile(dir / "slice", SampleData(std::size_t{1} << 20));
    const auto started = std::chrono::steady_clock::now();
    const RunResult drawn = RunTool(paced);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(drawn.err.find('\x1b'), std::string::npos) << "an escape off a terminal";
    const auto redraws = static_cast<double>(std::count(drawn.err.begin(), drawn.err.end(), '\r'));
    EXPECT_GE(redraws, 1);
    EXPECT_LE(redraws, seconds * 10 + 4) << seconds << " s";

    // --no-progress keeps it off even when asked for before.
    RunSpec spec;
    spec.args = {"--progress", "--no-progress", "dec", dir / "c.bf", PASSWORD};
    const RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// The meter's last line counts the data once, whichever way it goes: in
// memory, read twice from a file, through the temporary file from a pipe,
// and the same for dec and rekey. Each run is held at a call (the shim's
// hold, released through a FIFO) until the meter has drawn, so that it
// draws its last line however fast the machine is.
TEST(Cli, TheMetersLastLineCountsTheDataOnce)
{
    const struct {
        const char* name;
        std::vector<std::string> args; // after --progress and --memory; {dir} is the scratch directory
        const char* memory;
        bool pipe;             // the input through a pipe
        bool container_input;  // standard input is the container
        const char* hold;      // the call the run waits before
        std::string last;      // how the last line begins
    } rows[] = {
        {"enc in memory", {"enc", "{dir}/new.bf", PASSWORD}, "64M", false, false, "fsync:1",
         "Sealwright: sealing 5.0 of 5.0 MiB, "},
        {"enc of a file read twice", {"enc", "{dir}/new.bf", PASSWORD}, "1M", false, false, "fsync:1",
         "Sealwright: sealing 5.0 of 5.0 MiB, "},
        {"enc from a pipe beyond the budget", {"enc", "{dir}/new.bf", PASSWORD}, "1M", true, false, "fsync:1",
         "Sealwright: sealing 5.0 MiB, "},
        {"dec of a file read twice", {"dec", "{dir}/c.bf", PASSWORD}, "1M", false, false, "lseek:2",
         "Sealwright: opening 5.0 of 5.0 MiB, "},
        {"dec from a pipe beyond the budget", {"dec", "-", PASSWORD}, "1M", true, true, "write:1",
         "Sealwright: opening 5.0 of 5.0 MiB, "},
        {"rekey beyond the budget",
         {"--password-file", "{dir}/old.pw", "--new-password-file", "{dir}/new.pw", "rekey", "{dir}/c.bf"}, "1M",
         false, false, "fsync:1", "Sealwright: sealing 5.0 of 5.0 MiB, "},
    };
    const Bytes data = SampleData((std::size_t{5} << 20) + 5);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        ASSERT_EQ(Enc(dir, "c.bf", data).status, 0);
        WriteFile(dir / "old.pw", ToBytes(PASSWORD + "\n"));
        WriteFile(dir / "new.pw", ToBytes("the new password\n"));
        ASSERT_EQ(mkfifo((dir / "hold").c_str(), 0600), 0);
        int err[2] = {-1, -1};
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        RunSpec spec;
        spec.args = {"--progress", "--memory", row.memory};
        for (std::string a : row.args) {
            if (a.rfind("{dir}", 0) == 0) {
                a = dir.path().string() + a.substr(5);
            }
            spec.args.push_back(a);
        }
        spec.input = row.container_input ? ReadFile(dir / "c.bf") : data;
        spec.input_through_pipe = row.pipe;
        spec.stderr_fd = err[1];
        spec.env = {"LD_PRELOAD=" + FaultShimPath(), "ASAN_OPTIONS=verify_asan_link_order=0",
                    "TMPDIR=" + dir.path().string(),
                    "SEALWRIGHT_FAULT_HOLD_BEFORE=" + std::string(row.hold) + ":" + (dir / "hold")};
        spec.timeout_seconds = 60;
        ToolRun run(spec);
        close(err[1]);
        // The run waits at its call until the meter has drawn a line.
        std::string shown;
        char buffer[4096];
        while (shown.find("\rSealwright: ") == std::string::npos) {
            pollfd ready{err[0], POLLIN, 0};
            ASSERT_EQ(poll(&ready, 1, 60000), 1) << "no line from the meter: " << shown;
            const ssize_t n = read(err[0], buffer, sizeof buffer);
            ASSERT_GT(n, 0) << "the run ended before its meter drew: " << shown;
            shown.append(buffer, static_cast<std::size_t>(n));
        }
        close(open((dir / "hold").c_str(), O_WRONLY | O_CLOEXEC));
        for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) {
            shown.append(buffer, static_cast<std::size_t>(n));
        }
        close(err[0]);
        const RunResult r = run.Wait();
        EXPECT_EQ(r.status, 0) << shown;
        ASSERT_FALSE(shown.empty());
        ASSERT_EQ(shown.back(), '\n') << shown;
        const std::string last = shown.substr(shown.rfind('\r') + 1);
        EXPECT_EQ(last.rfind(row.last, 0), 0u) << last;
    }
}

// Wherever standard error leads, the meter changes nothing but what it shows:
// closed, it draws nowhere (not into a file the tool opens); a pipe that
// nobody reads does not hold up the run.
TEST(Cli, ProgressMeterWhereStandardErrorCannotTakeIt)
{
    const Bytes data = SampleData(std::size_t{48} << 20); // read for longer than a redraw takes
    for (bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "standard error closed" : "standard error a full pipe");
        ScratchDir dir;
        int ends[2] = {-1, -1};
        RunSpec spec;
        spec.args = {"--progress", "enc", dir / "c.bf", PASSWORD};
        spec.input = data;
        spec.input_through_pipe = true; // the meter's line grows while it is read
        spec.timeout_seconds = 60;
        if (closed) {
            spec.closed = {2};
        } else {
            ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
            const Bytes fill(4096, 'x');
            while (write(ends[1], fill.data(), fill.size()) > 0) {
            }
            ASSERT_EQ(fcntl(ends[1], F_SETFL, 0), 0); // blocking, as a log reader's pipe is
            spec.stderr_fd = ends[1];
        }
        const RunResult r = RunTool(spec);
        if (!closed) {
            close(ends[0]);
            close(ends[1]);
        }
        ASSERT_FALSE(r.timed_out) << "the meter held up the run";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"});
        RunSpec open;
        open.args = {"dec", dir / "c.bf", PASSWORD};
        EXPECT_TRUE(RunTool(open).out == data);
    }
}

// A password file that the user may not read is refused like any other.
TEST(Cli, PasswordFileTheUserMayNotRead)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the tool as an unprivileged user";
    }
    ScratchDir dir;
    WriteFile(dir / "pw", ToBytes("root's\n"));
    chmod((dir / "pw").c_str(), 0600);
    RunSpec spec;
    spec.args = {"--password-file", dir / "pw", "enc", dir / "c.bf"};
    spec.input = SampleData(10);
    spec.as_nobody = true;
    const RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 109);
    EXPECT_EQ(r.err, "Sealwright : cannot read the password from " + dir / "pw");
    EXPECT_FALSE(std::filesystem::exists(dir / "c.bf"));
}

TEST(Cli, RoundTripsEveryLength)
{
    // Up to 9 MiB: past the size from which reading, decryption, digest and
    // writing overlap on two threads. Through a pipe, 32 KiB, 4 MiB + 1 and
    // 8 MiB end exactly at, or one byte past, the end of the input block.
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 16u, 32767u, 32768u, 65537u, 3u * 1024 * 1024 + 5,
                          4u * 1024 * 1024 + 1, 8u * 1024 * 1024, 9u * 1024 * 1024 + 3}) {
        for (bool pipe : {false, true}) {
            SCOPED_TRACE("length " + std::to_string(n) + (pipe ? " through a pipe" : " from a file"));
            ScratchDir dir;
            const Bytes data = SampleData(n);
            RunSpec spec;
            spec.args = {"enc", dir / "c.bf", PASSWORD};
            spec.input = data;
            spec.input_through_pipe = pipe;
            ExpectSuccess(RunTool(spec));
            EXPECT_TRUE(RunTool(spec).out.empty());

            const Bytes container = ReadFile(dir / "c.bf");
            EXPECT_EQ(container.size(), n / 8 * 8 + 40);
            ASSERT_GE(container.size(), 8u);
            const auto n32 = static_cast<std::uint32_t>(n);
            const Bytes header = {'B', 'F', '0', '1', static_cast<std::uint8_t>(n32), static_cast<std::uint8_t>(n32 >> 8),
                                  static_cast<std::uint8_t>(n32 >> 16), static_cast<std::uint8_t>(n32 >> 24)};
            EXPECT_EQ(Hex(Bytes(container.begin(), container.begin() + 8)), Hex(header));
            if (n % 8 == 0) {
                EXPECT_EQ(Hex(Bytes(container.end() - 8, container.end())), "0000000000000000");
            }

            const RunResult r = Dec(dir, "c.bf");
            ExpectSuccess(r);
            EXPECT_TRUE(r.out == data) << "decrypted bytes differ";
        }
    }
}

TEST(Cli, CommandWordsIgnoreAsciiCase)
{
    ScratchDir dir;
    RunSpec spec;
    spec.args = {"ENC", dir / "c.bf", PASSWORD};
    spec.input = ToBytes("mixed case");
    ExpectSuccess(RunTool(spec));
    spec.args = {"Dec", dir / "c.bf", PASSWORD};
    spec.input.reset();
    const RunResult r = RunTool(spec);
    ExpectSuccess(r);
    EXPECT_EQ(r.out, ToBytes("mixed case"));
}

TEST(Cli, EmptyPasswordIsAPassword)
{
    ScratchDir dir;
    ExpectSuccess(Enc(dir, "c.bf", ToBytes("x"), ""));
    EXPECT_EQ(Dec(dir, "c.bf", "").out, ToBytes("x"));
    EXPECT_EQ(Dec(dir, "c.bf", " ").status, 103);
}

TEST(Cli, WrongPasswordAndDamage)
{
    ScratchDir dir;
    ExpectSuccess(Enc(dir, "odd.bf", SampleData(13)));
    ExpectSuccess(Enc(dir, "even.bf", SampleData(16)));

    RunResult r = Dec(dir, "odd.bf", "not the password");
    EXPECT_EQ(r.status, 103);
    EXPECT_EQ(r.err, "Invalid Password");
    EXPECT_TRUE(r.out.empty());

    // Appended bytes are ignored.
    Bytes longer = ReadFile(dir / "odd.bf");
    longer.insert(longer.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    WriteFile(dir / "longer.bf", longer);
    r = Dec(dir, "longer.bf");
    ExpectSuccess(r);
    EXPECT_EQ(r.out, SampleData(13));

    // The last byte removed: an incomplete final block stays encrypted...
    Bytes cut = ReadFile(dir / "odd.bf");
    cut.pop_back();
    WriteFile(dir / "cut.bf", cut);
    r = Dec(dir, "cut.bf");
    EXPECT_EQ(r.status, 103);
    EXPECT_EQ(r.err, "Invalid Password");
    // ...but for a multiple of 8 it falls in the trailing zero block.
    cut = ReadFile(dir / "even.bf");
    cut.pop_back();
    WriteFile(dir / "cut.bf", cut);
    r = Dec(dir, "cut.bf");
    ExpectSuccess(r);
    EXPECT_EQ(r.out, SampleData(16));

    // A flipped ciphertext bit in the data.
    Bytes flipped = ReadFile(dir / "even.bf");
    flipped[8 + 24] ^= 0x01;
    WriteFile(dir / "flipped.bf", flipped);
    EXPECT_EQ(Dec(dir, "flipped.bf").status, 103);
}

// The same checks on data large enough for the overlapping reader.
TEST(Cli, DamageToALargeContainer)
{
    ScratchDir dir;
    const std::size_t n = 6u << 20;
    ExpectSuccess(Enc(dir, "c.bf", SampleData(n)));
    const Bytes good = ReadFile(dir / "c.bf");

    Bytes flipped = good;
    flipped[flipped.size() / 2] ^= 0x80;
    WriteFile(dir / "flipped.bf", flipped);
    RunResult r = Dec(dir, "flipped.bf");
    EXPECT_EQ(r.status, 103);
    EXPECT_EQ(r.err, "Invalid Password");
    EXPECT_TRUE(r.out.empty());

    // Bytes appended past the container are never read.
    Bytes longer = good;
    longer.insert(longer.end(), 3 << 20, 0xA5);
    WriteFile(dir / "longer.bf", longer);
    r = Dec(dir, "longer.bf");
    ExpectSuccess(r);
    EXPECT_TRUE(r.out == SampleData(n));

    WriteFile(dir / "short.bf", Bytes(good.begin(), good.end() - (1 << 20)));
    r = Dec(dir, "short.bf");
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err, "CryptManager::LoadAndDecrypt : Not a container " + dir / "short.bf");

    EXPECT_EQ(Dec(dir, "c.bf", "wrong").status, 103);
    r = Dec(dir, "c.bf");
    ExpectSuccess(r);
    EXPECT_TRUE(r.out == SampleData(n));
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

TEST(Cli, FilesThatAreNotContainers)
{
    ScratchDir dir;
    ExpectSuccess(Enc(dir, "good.bf", SampleData(20)));
    const Bytes good = ReadFile(dir / "good.bf");
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"seven header bytes", Bytes(good.begin(), good.begin() + 7)},
        {"header only", Bytes(good.begin(), good.begin() + 8)},
        {"lower-case magic", [&] { Bytes b = good; b[0] = 'b'; b[1] = 'f'; return b; }()},
        {"magic BF02", [&] { Bytes b = good; b[3] = '2'; return b; }()},
        {"negative length", [&] { Bytes b = good; b[4] = b[5] = b[6] = b[7] = 0xFF; return b; }()},
        {"length past the payload", [&] { Bytes b = good; b[4] = 25; return b; }()},
        {"huge length in a tiny file", {'B', 'F', '0', '1', 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "bad.bf", c.bytes);
        const RunResult r = Dec(dir, "bad.bf");
        EXPECT_EQ(r.status, 101);
        EXPECT_EQ(r.err, "CryptManager::LoadAndDecrypt : Not a container " + dir / "bad.bf");
        EXPECT_TRUE(r.out.empty());
    }
}

// Where the stored length meets the end of the file: a container may end
// exactly where its data ends; a byte less is not a container.
TEST(Cli, StoredLengthAgainstTheEndOfTheFile)
{
    ScratchDir dir;
    ExpectSuccess(Enc(dir, "even.bf", SampleData(16))); // 56 bytes: 8 + 40 of ciphertext + 8 zeros
    ExpectSuccess(Enc(dir, "odd.bf", SampleData(20)));  // 56 bytes: 8 + 48 of ciphertext
    const Bytes even = ReadFile(dir / "even.bf");
    const Bytes odd = ReadFile(dir / "odd.bf");
    struct Case {
        const char* name;
        Bytes bytes;
        int status;
    };
    const Case cases[] = {
        {"the trailing zero block cut whole", Bytes(even.begin(), even.end() - 8), 0},
        {"one byte of the data cut as well", Bytes(even.begin(), even.end() - 9), 101},
        {"a stored length that ends exactly at the payload's end", [&] { Bytes b = odd; b[4] = 24; return b; }(), 103},
        {"a stored length one past it", [&] { Bytes b = odd; b[4] = 25; return b; }(), 101},
    };
    for (const auto& c : cases) {
        // From a file, whose size is known at once, and through a pipe.
        for (bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pipe ? ", through a pipe" : ", from a file"));
            WriteFile(dir / "c.bf", c.bytes);
            RunSpec spec;
            spec.args = {"dec", pipe ? "/dev/stdin" : dir / "c.bf", PASSWORD};
            if (pipe) {
                spec.input = c.bytes;
                spec.input_through_pipe = true;
            }
            const RunResult r = RunTool(spec);
            EXPECT_EQ(r.status, c.status) << r.err;
            if (c.status == 0) {
                EXPECT_TRUE(r.out == SampleData(16));
            } else {
                EXPECT_TRUE(r.out.empty());
            }
        }
    }
}

TEST(Cli, EmptyDataDecryptsToNothing)
{
    ScratchDir dir;
    ExpectSuccess(Enc(dir, "c.bf", {}));
    const Bytes container = ReadFile(dir / "c.bf");
    ASSERT_EQ(container.size(), 40u);
    EXPECT_EQ(Hex(Bytes(container.begin(), container.begin() + 8)), "4246303100000000");
    const RunResult r = Dec(dir, "c.bf");
    ExpectSuccess(r);
    EXPECT_TRUE(r.out.empty());
}

// 4 KiB whose header claims 2 GiB of data: refused under a limit far below
// the claim, since the reader allocates no more than the file holds.
Bytes HostileClaim()
{
    Bytes file(4096, 0x5A);
    const std::uint8_t header[] = {'B', 'F', '0', '1', 0xF0, 0xFF, 0xFF, 0x7F};
    std::copy(std::begin(header), std::end(header), file.begin());
    return file;
}

// A sparse file of the given size, cheap however large.
void MakeSparse(const std::string& path, std::uint64_t size, const Bytes& head)
{
    WriteFile(path, head);
    std::filesystem::resize_file(path, size);
}

// The faults of the README's table, each made as a user or the system would
// make it, in the directory where an earlier container c.bf waits. Each ends
// with its message and status, nothing on standard output, and the
// directory exactly as it was: no new file, the old container unchanged.
TEST(Cli, FaultsOfTheReadmeTable)
{
    struct Fault {
        const char* name;
        std::function<bool(const ScratchDir&, RunSpec&)> make; // false: cannot be made here
        int status;
        std::string err; // "{dir}" stands for the directory
        bool needs_address_limits = false;
        bool output_cut_short = false; // the verified data begins, then fails to go on
    };
    const auto enc = [](const ScratchDir& dir, RunSpec& spec, const std::string& target, std::size_t n) {
        spec.args = {"enc", target.empty() ? target : dir / target, PASSWORD};
        spec.input = SampleData(n);
    };
    const auto dec = [](const ScratchDir& dir, RunSpec& spec, const std::string& name) {
        spec.args = {"dec", dir / name, PASSWORD};
    };
    const std::string write_failed = "CryptManager::EncryptAndStore write failed";
    const std::string enc_open = "CryptManager::EncryptAndStore : Open File failed {dir}/";
    const std::string dec_open = "CryptManager::LoadAndDecrypt : Open File failed {dir}/";
    const std::string stdout_failed = "Sealwright : write to standard output failed";
    const Fault faults[] = {
        {"the disk fills while a container is written",
         [&](const ScratchDir& d, RunSpec& s) { enc(d, s, "c.bf", 100000); s.file_size_limit = 4096; return true; },
         106, write_failed},
        {"the disk fills while a worker writes",
         [&](const ScratchDir& d, RunSpec& s) {
             enc(d, s, "c.bf", std::size_t{6} << 20);
             s.file_size_limit = std::uint64_t{2} << 20;
             return true;
         },
         106, write_failed},
        {"standard output on a full device",
         [&](const ScratchDir& d, RunSpec& s) {
             dec(d, s, "c.bf");
             s.stdout_path = d / "full";
             return mknod(s.stdout_path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
         },
         108, stdout_failed},
        {"standard output past a file-size limit",
         [&](const ScratchDir& d, RunSpec& s) {
             ExpectSuccess(Enc(d, "big.bf", SampleData(100000)));
             dec(d, s, "big.bf");
             s.file_size_limit = 4096;
             return true;
         },
         108, stdout_failed, false, true},
        {"a target directory that does not exist",
         [&](const ScratchDir& d, RunSpec& s) { enc(d, s, "no such dir/c.bf", 10); return true; }, 105,
         enc_open + "no such dir/c.bf"},
        {"a target directory that is not writable",
         [&](const ScratchDir& d, RunSpec& s) {
             std::filesystem::create_directory(d / "locked");
             ExpectSuccess(Enc(d, "locked/c.bf", ToBytes("old")));
             chmod((d / "locked/c.bf").c_str(), 0666);
             chmod((d / "locked").c_str(), 0555);
             enc(d, s, "locked/c.bf", 10);
             s.as_nobody = true; // root may write anywhere
             return geteuid() == 0;
         },
         105, enc_open + "locked/c.bf"},
        {"a read-only target",
         [&](const ScratchDir& d, RunSpec& s) {
             WriteFile(d / "ro.bf", ToBytes("keep me"));
             chmod((d / "ro.bf").c_str(), 0444);
             chown((d / "ro.bf").c_str(), 65534, 65534);
             enc(d, s, "ro.bf", 10);
             s.as_nobody = true;
             return geteuid() == 0;
         },
         105, enc_open + "ro.bf"},
        {"a target path that is a directory",
         [&](const ScratchDir& d, RunSpec& s) {
             std::filesystem::create_directory(d / "sub");
             enc(d, s, "sub", 10);
             return true;
         },
         105, enc_open + "sub"},
        {"a target path that is empty",
         [&](const ScratchDir& d, RunSpec& s) {
             enc(d, s, "", 10);
             s.cwd = d.path();
             return true;
         },
         105, "CryptManager::EncryptAndStore : Open File failed "},
        {"a target path with a per-cent sign in it",
         [&](const ScratchDir& d, RunSpec& s) { enc(d, s, "100%s.bf/x", 10); return true; }, 105,
         enc_open + "100%s.bf/x"},
        {"a container path that is a directory",
         [&](const ScratchDir& d, RunSpec& s) {
             std::filesystem::create_directory(d / "a directory");
             dec(d, s, "a directory");
             return true;
         },
         101, dec_open + "a directory"},
        {"a container that does not exist", [&](const ScratchDir& d, RunSpec& s) { dec(d, s, "missing.bf"); return true; },
         101, dec_open + "missing.bf"},
        {"standard input that cannot be read",
         [&](const ScratchDir& d, RunSpec& s) {
             enc(d, s, "c.bf", 0);
             s.input.reset();
             s.stdin_path = d.path().string(); // a directory
             return true;
         },
         107, "read_all_stdin : read failed"},
        {"input over 2,147,483,647 bytes",
         [&](const ScratchDir& d, RunSpec& s) {
             MakeSparse(d / "huge", std::uint64_t{1} << 31, {});
             enc(d, s, "c.bf", 0);
             s.input.reset();
             s.stdin_path = d / "huge";
             return true;
         },
         107, "read_all_stdin : input too large"},
        {"input one byte longer than a container holds",
         [&](const ScratchDir& d, RunSpec& s) {
             MakeSparse(d / "long", std::uint64_t{2147483616}, {});
             enc(d, s, "c.bf", 0);
             s.input.reset();
             s.stdin_path = d / "long";
             return true;
         },
         102, "CryptManager::EncryptAndStore memory allocation failed"},
        {"no memory for the input",
         [&](const ScratchDir& d, RunSpec& s) {
             // A stream: a large regular file is read twice, never held.
             enc(d, s, "c.bf", 0);
             s.args.insert(s.args.begin(), {"--memory", "1G"}); // more than the limit lets it have
             s.input = Bytes(std::size_t{200} << 20);
             s.input_through_pipe = true;
             s.address_space_limit = 128u << 20;
             return true;
         },
         102, "read_all_stdin : memory allocation failed", true},
        // A container stream held in memory: a file is read twice, never held.
        {"no memory for the payload",
         [&](const ScratchDir&, RunSpec& s) {
             const std::uint32_t length = 1u << 30;
             s.args = {"--memory", "2G", "dec", "-", PASSWORD};
             s.input = Bytes(std::size_t{200} << 20);
             const std::uint8_t header[] = {'B', 'F', '0', '1', 0, 0, 0, static_cast<std::uint8_t>(length >> 24)};
             std::copy(std::begin(header), std::end(header), s.input->begin());
             s.input_through_pipe = true;
             s.address_space_limit = 128u << 20;
             return true;
         },
         102, "CryptManager::LoadAndDecrypt memory allocation failed", true},
        // The largest length a writer can produce is a container's, one more
        // is not: told apart without 2 GiB of memory, as the one is refused
        // at once and the other fails to get its buffer.
        {"the largest stored length",
         [&](const ScratchDir&, RunSpec& s) {
             s.args = {"--memory", "2G", "dec", "-", PASSWORD};
             s.input = Bytes(std::size_t{200} << 20);
             const std::uint8_t header[] = {'B', 'F', '0', '1', 0xDF, 0xFF, 0xFF, 0x7F};
             std::copy(std::begin(header), std::end(header), s.input->begin());
             s.input_through_pipe = true;
             s.address_space_limit = 128u << 20;
             return true;
         },
         102, "CryptManager::LoadAndDecrypt memory allocation failed", true},
        {"one more than the largest stored length",
         [&](const ScratchDir& d, RunSpec& s) {
             MakeSparse(d / "over.bf", std::uint64_t{2147483656}, {'B', 'F', '0', '1', 0xE0, 0xFF, 0xFF, 0x7F});
             dec(d, s, "over.bf");
             s.address_space_limit = 256u << 20;
             return true;
         },
         101, "CryptManager::LoadAndDecrypt : Not a container {dir}/over.bf", true},
        {"a header claiming 2 GiB in a 4 KiB file",
         [&](const ScratchDir& d, RunSpec& s) {
             WriteFile(d / "claim.bf", HostileClaim());
             dec(d, s, "claim.bf");
             s.address_space_limit = 64u << 20;
             return true;
         },
         101, "CryptManager::LoadAndDecrypt : Not a container {dir}/claim.bf", true},
        {"a header claiming 2 GiB in 4 KiB through a pipe",
         [&](const ScratchDir&, RunSpec& s) {
             s.args = {"dec", "/dev/stdin", PASSWORD};
             s.input = HostileClaim();
             s.input_through_pipe = true;
             s.address_space_limit = 64u << 20;
             return true;
         },
         101, "CryptManager::LoadAndDecrypt : Not a container /dev/stdin", true},
        // A closed standard descriptor is not taken by a file the tool opens.
        {"standard input closed",
         [&](const ScratchDir& d, RunSpec& s) {
             enc(d, s, "c.bf", 10);
             s.closed = {0};
             return true;
         },
         107, "read_all_stdin : read failed"},
        {"the password from a closed standard input",
         [&](const ScratchDir& d, RunSpec& s) {
             s.args = {"--password-fd", "0", "dec", d / "c.bf"};
             s.closed = {0};
             return true;
         },
         109, "Sealwright : cannot read the password from descriptor 0"},
        {"standard output closed",
         [&](const ScratchDir& d, RunSpec& s) {
             dec(d, s, "c.bf");
             s.closed = {1};
             return true;
         },
         108, stdout_failed},
        {"no random bytes from the system",
         [&](const ScratchDir& d, RunSpec& s) {
             enc(d, s, "c.bf", 10);
             s.env = {"LD_PRELOAD=" + FaultShimPath(), "SEALWRIGHT_FAULT_GETRANDOM=1",
                      "ASAN_OPTIONS=verify_asan_link_order=0"};
             return true;
         },
         104, "CryptManager::EncryptAndStore : Encrypt failed"},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        if (f.needs_address_limits && SANITIZED) {
            continue; // the sanitizer needs more address space than the limit allows
        }
        ScratchDir dir;
        ExpectSuccess(Enc(dir, "c.bf", SampleData(100)));
        RunSpec spec;
        if (!f.make(dir, spec)) {
            continue; // not on this machine, or not without root
        }
        const auto before = Snapshot(dir);
        const RunResult r = RunTool(spec);
        std::string err = f.err;
        if (const auto at = err.find("{dir}"); at != std::string::npos) {
            err.replace(at, 5, dir.path().string());
        }
        EXPECT_EQ(r.status, f.status);
        EXPECT_EQ(r.err, err);
        if (f.output_cut_short) {
            EXPECT_TRUE(r.out == SampleData(r.out.size()));
            EXPECT_LE(r.out.size(), spec.file_size_limit);
        } else {
            EXPECT_TRUE(r.out.empty());
        }
        EXPECT_EQ(Snapshot(dir), before);
        EXPECT_EQ(Dec(dir, "c.bf").out, SampleData(100));
    }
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

} // namespace
