// The commands over many files, end to end: check and info, a line for each
// file and the status of the first that failed.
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
#include <future>
#include <map>
#include <numeric>
#include <thread>

#include "cli/fatal.h"
#include "tests/run_tool.h"
#include "tests/cli_helpers.h"

namespace {

using namespace cli_runs;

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

// info tells what each file is from its header and its size alone: no
// password is read, nothing of a payload, and nothing is written. The
// status is 0 when each is a whole container, else the first failure's.
TEST(Cli, InfoTellsWhatEachFileIsWithoutAPassword)
{
    ScratchDir dir;
    ASSERT_EQ(Enc(dir, "a.bf", SampleData(1000)).status, 0);
    const Bytes whole = ReadFile(dir / "a.bf");
    ASSERT_EQ(whole.size(), 8u + 1032u);
    Bytes after = whole;
    after.insert(after.end(), {'t', 'a', 'i', 'l'});
    WriteFile(dir / "after.bf", after);
    WriteFile(dir / "cut.bf", Bytes(whole.begin(), whole.begin() + 500));
    WriteFile(dir / "padding.bf", Bytes(whole.begin(), whole.end() - 1)); // all of the data, not all of the padding
    ASSERT_EQ(Enc(dir, "empty.bf", {}).status, 0);
    WriteFile(dir / "notes.txt", ToBytes("not a container\n"));
    WriteFile(dir / "nothing", {});
    const std::string holds = "1000 bytes of data in a payload of 1032 bytes";
    const auto line = [&dir](const std::string& name, const std::string& said) { return dir / name + ": " + said + "\n"; };
    const auto not_one = [&dir](const std::string& name) {
        return "CryptManager::LoadAndDecrypt : Not a container " + dir / name;
    };
    struct Case {
        std::vector<std::string> files;
        int status;
        std::string out;
    } const cases[] = {
        {{"a.bf"}, 0, line("a.bf", "container, " + holds)},
        {{"after.bf"}, 0, line("after.bf", "container, " + holds + ", and 4 bytes after it")},
        {{"empty.bf"}, 0, line("empty.bf", "container, 0 bytes of data in a payload of 32 bytes")},
        {{"cut.bf"}, 101,
         line("cut.bf", "container cut short: its header claims " + holds + ", and the file holds 492 bytes after its header")},
        {{"padding.bf"}, 101,
         line("padding.bf", "container cut short: its header claims " + holds + ", and the file holds 1031 bytes after its header")},
        {{"notes.txt"}, 101, line("notes.txt", not_one("notes.txt"))},
        {{"nothing"}, 101, line("nothing", not_one("nothing"))},
        {{"missing.bf"}, 101, line("missing.bf", "CryptManager::LoadAndDecrypt : Open File failed " + dir / "missing.bf")},
        {{"a.bf", "notes.txt", "cut.bf", "after.bf"}, 101,
         line("a.bf", "container, " + holds) + line("notes.txt", not_one("notes.txt")) +
             line("cut.bf", "container cut short: its header claims " + holds +
                                ", and the file holds 492 bytes after its header") +
             line("after.bf", "container, " + holds + ", and 4 bytes after it")},
    };
    const auto before = Snapshot(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(Joined(c.files));
        RunSpec spec;
        spec.args = {"info"};
        for (const auto& f : c.files) {
            spec.args.push_back(dir / f);
        }
        const RunResult r = RunTool(spec); // no password anywhere, and no terminal to ask on
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(std::string(r.out.begin(), r.out.end()), c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Snapshot(dir), before);
    }

    // A password source is refused: info reads none.
    RunSpec spec;
    spec.args = {"--password-env", "PW", "info", dir / "a.bf"};
    spec.env = {"PW=" + PASSWORD};
    RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, BANNER);
    EXPECT_TRUE(r.out.empty());

    // From a stream only the header is read: a FIFO whose writer gives the
    // header and a few bytes of the payload and holds it open until info
    // has ended; info would wait for the rest forever if it read on.
    ScratchDir own;
    const std::string fifo = own / "c.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::promise<void> ended;
    std::thread writer([&whole, &fifo, until = ended.get_future()] {
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            (void)!write(fd, whole.data(), 100);
            until.wait();
            close(fd);
        }
    });
    spec = {};
    spec.args = {"info", "-"};
    spec.stdin_path = fifo;
    spec.timeout_seconds = 60;
    r = RunTool(spec);
    ended.set_value();
    writer.join();
    EXPECT_FALSE(r.timed_out) << "info read on past the header";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "-: container, " + holds + "; a stream, read no further than its header\n");
}

// Many files are checked at once, as many as the cores and the budget
// allow, once the password is known; each line still comes in the order of
// the files, and the status is the first failure's.
TEST(Cli, CheckOfManyFilesKeepsTheirOrder)
{
    ScratchDir dir;
    std::vector<std::string> files;
    std::string expected;
    for (int i = 0; i < 24; ++i) {
        const std::string name = std::to_string(i) + ".bf";
        ASSERT_EQ(Enc(dir, name, SampleData(static_cast<std::size_t>(i) * 40000 + 1)).status, 0);
        std::string said = "OK";
        if (i == 7 || i == 19) {
            Bytes damaged = ReadFile(dir / name);
            damaged[damaged.size() / 2] ^= 0x40;
            WriteFile(dir / name, damaged);
            said = "Invalid Password";
        }
        files.push_back(dir / name);
        expected.append(files.back()).append(": ").append(said).append("\n");
        if (i == 11) {
            files.push_back(dir / "missing.bf");
            expected.append(files.back()).append(": CryptManager::LoadAndDecrypt : Open File failed ");
            expected.append(files.back()).append("\n");
        }
    }
    RunSpec spec;
    spec.args = {"--password-env", "PW", "check"};
    spec.args.insert(spec.args.end(), files.begin(), files.end());
    spec.env = {"PW=" + PASSWORD};
    const RunResult r = RunTool(spec);
    EXPECT_EQ(r.status, 103) << "the first failure's";
    EXPECT_EQ(std::string(r.out.begin(), r.out.end()), expected);
    EXPECT_EQ(r.err, "");
}

} // namespace
