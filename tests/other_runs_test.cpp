// Another run or another process on the same file: what a run checked at
// its start holds again at its commit, readers never see an in-place copy
// half done and never hold a writer back, and every status says what that
// run did (a change as a change, and nothing that changed no byte). Each interleaving is
// made certain by holding one run at a chosen point (stopped by the fault
// shim just before a call, or waiting for its password on a FIFO) while the
// other acts, never by a sleep.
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

// A rekey that another run overtakes, while it waits for its old password,
// for its new one (the old container verified and let go meanwhile) or just
// before its commit: the other run's container stays, and each status tells
// what its run did. In memory and beyond the budget, into a plain file
// (renamed over) and a hard-linked one (copied into in place).
TEST(OtherRuns, ARekeyNeverUndoesANewerContainer)
{
    enum class Hold { Password, NewPassword, Commit };
    enum class Other { Enc, Rekey };
    for (const Hold hold : {Hold::Password, Hold::NewPassword, Hold::Commit}) {
        for (const Other other : {Other::Enc, Other::Rekey}) {
            for (const bool beyond : {false, true}) {
                for (const bool linked : {false, true}) {
                    SCOPED_TRACE(std::string(hold == Hold::Password      ? "held at its password"
                                             : hold == Hold::NewPassword ? "held at its new password"
                                                                         : "held before its commit") +
                                 (other == Other::Enc ? ", an enc" : ", another rekey") +
                                 (beyond ? ", beyond the budget" : ", in memory") + (linked ? ", hard-linked" : ""));
                    ScratchDir dir;
                    const std::string file = dir / "r.bf";
                    const Bytes old = SampleData(std::size_t{3} << 20);
                    ASSERT_EQ(Tool({"enc", file, PASSWORD}, old).status, 0);
                    std::vector<std::string> names = {"new.pw", "r.bf"};
                    if (linked) {
                        std::filesystem::create_hard_link(file, dir / "link.bf");
                        names.push_back("link.bf");
                    }
                    const std::string old_name = hold == Hold::Password ? "old.fifo" : "old.pw";
                    const std::string old_file = dir / old_name;
                    if (hold == Hold::Password) {
                        ASSERT_EQ(mkfifo(old_file.c_str(), 0600), 0);
                    }
                    names.push_back(old_name);
                    RunSpec held;
                    held.args = RekeyArgs(dir, old_file, NEW_PASSWORD, beyond, file);
                    const std::string new_fifo = dir / "new.fifo";
                    if (hold == Hold::NewPassword) {
                        ASSERT_EQ(mkfifo(new_fifo.c_str(), 0600), 0);
                        names.push_back("new.fifo");
                        *(std::find(held.args.begin(), held.args.end(), "--new-password-file") + 1) = new_fifo;
                    }
                    std::sort(names.begin(), names.end());
                    held.timeout_seconds = 60;
                    if (hold == Hold::Commit) {
                        held.env = StopBefore("fsync", 1);
                    }
                    ToolRun first(held);
                    int password_fifo = -1;
                    if (hold == Hold::Password) {
                        // Open once it reads its password: its file is open.
                        password_fifo = OpenOnceTheRunReads(first, old_file);
                        ASSERT_GE(password_fifo, 0);
                    } else if (hold == Hold::NewPassword) {
                        // Open once it reads its new password: the old
                        // container is verified, and let go.
                        password_fifo = OpenOnceTheRunReads(first, new_fifo);
                        ASSERT_GE(password_fifo, 0);
                    } else {
                        ASSERT_TRUE(Stopped(first));
                    }

                    const Bytes newer = SampleData(1000);
                    if (other == Other::Enc) {
                        EXPECT_EQ(Tool({"enc", file, PASSWORD}, newer).status, 0);
                    } else {
                        ScratchDir own;
                        EXPECT_EQ(Tool(RekeyArgs(own, own / "old.pw", OTHER_PASSWORD, beyond, file)).status, 0);
                    }
                    if (hold != Hold::Commit) {
                        GivePassword(password_fifo, hold == Hold::Password ? PASSWORD : NEW_PASSWORD);
                    } else {
                        kill(first.Pid(), SIGCONT);
                    }
                    const RunResult r = first.Wait();
                    if (hold == Hold::Password && linked) {
                        // The file it opened was rewritten in place before
                        // its reading began: it reads what the other run
                        // left, as if it had started after it.
                        if (other == Other::Enc) {
                            EXPECT_EQ(r.status, 0) << r.err;
                            EXPECT_TRUE(Opened(file, NEW_PASSWORD) == newer);
                        } else {
                            EXPECT_EQ(r.status, 103) << r.err; // the old password no longer opens it
                            EXPECT_TRUE(Opened(file, OTHER_PASSWORD) == old);
                        }
                    } else {
                        EXPECT_EQ(r.status, 112) << r.err;
                        EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
                        if (other == Other::Enc) {
                            EXPECT_TRUE(Opened(file, PASSWORD) == newer);
                        } else {
                            EXPECT_TRUE(Opened(file, OTHER_PASSWORD) == old);
                        }
                        EXPECT_TRUE(Opened(file, NEW_PASSWORD).empty());
                    }
                    if (linked) {
                        EXPECT_EQ(ReadFile(dir / "link.bf"), ReadFile(file));
                    }
                    EXPECT_EQ(dir.Names(), names);
                }
            }
        }
    }
}

// What a run may replace is checked again at its commit: a file that
// another process wrote, replaced, created or removed meanwhile is left as
// that process made it (110 where it now holds what the run refuses to
// replace, 112 where the name holds another file or none), with nothing
// beside it.
TEST(OtherRuns, ARefusalHoldsAtTheCommit)
{
    enum class Before { Absent, Empty, Container, Linked };
    struct Case {
        const char* name;
        Before before;
        bool dec;   // dec -o the file; else enc into it
        bool force;
        std::function<void(const std::string&)> meanwhile;
        int status;
        // Where the run is held: just before its commit, or (for a new
        // name) just before the name is made, after the commit's checks.
        const char* call = "fsync";
        bool named = false; // a named staging file (no unnamed files)
        const char* fault = nullptr; // a fault shim setting besides
        bool removed = false;        // what the other process leaves is no file
    };
    const auto write_text = [](const std::string& path) { Overwrite(path, "precious"); };
    const auto replace_text = [](const std::string& path) { ReplaceWith(path, "precious"); };
    const auto remove_file = [](const std::string& path) { std::filesystem::remove(path); };
    const Case cases[] = {
        {"enc: a text file written into the container", Before::Container, false, false, write_text, 110},
        {"enc: the same, hard-linked", Before::Linked, false, false, write_text, 110},
        {"enc: the container replaced by a text file", Before::Container, false, false, replace_text, 112},
        {"enc: the hard-linked container replaced by a text file", Before::Linked, false, false, replace_text, 112},
        {"enc: the container removed", Before::Container, false, false, remove_file, 112, "fsync", false, nullptr, true},
        {"enc --force: the same", Before::Container, false, true, replace_text, 112},
        {"enc: a file created where there was none", Before::Absent, false, false, write_text, 112},
        {"dec -o: data written into the empty output file", Before::Empty, true, false, write_text, 110},
        {"dec -o: a file created where there was none", Before::Absent, true, false, write_text, 112},
        {"dec -o --force: the output replaced by another file", Before::Container, true, true, replace_text, 112},
        {"enc: a file created just before the name is linked", Before::Absent, false, true, write_text, 112, "linkat"},
        {"enc: the same, just before a named staging file is renamed", Before::Absent, false, true, write_text, 112,
         "rename", true},
        {"enc: the same, where a rename cannot refuse to replace", Before::Absent, false, true, write_text, 112,
         "rename", true, "SEALWRIGHT_FAULT_RENAME=22"},
        {"dec -o: a file created just before the name is linked", Before::Absent, true, true, write_text, 112, "linkat"},
    };
    for (const auto& c : cases) {
        for (const bool beyond : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (beyond ? ", beyond the budget" : ", in memory"));
            ScratchDir dir;
            const std::string file = dir / "f";
            const Bytes data = SampleData(std::size_t{3} << 20);
            ASSERT_EQ(Tool({"enc", dir / "c.bf", PASSWORD}, data).status, 0);
            std::vector<std::string> names = {"c.bf", "f"};
            if (c.before == Before::Empty) {
                WriteFile(file, {});
            } else if (c.before != Before::Absent) {
                ASSERT_EQ(Tool({"enc", file, PASSWORD}, ToBytes("old")).status, 0);
            }
            if (c.before == Before::Linked) {
                std::filesystem::create_hard_link(file, dir / "link");
                names.push_back("link");
            }
            RunSpec spec;
            spec.args = {"--memory", beyond ? "1M" : "64M"};
            if (c.force) {
                spec.args.push_back("--force");
            }
            if (c.dec) {
                spec.args.insert(spec.args.end(), {"-o", file, "dec", dir / "c.bf", PASSWORD});
            } else {
                spec.args.insert(spec.args.end(), {"enc", file, PASSWORD});
                spec.input = data;
            }
            spec.env = StopBefore(c.call, 1);
            if (c.named) {
                spec.env.push_back("SEALWRIGHT_FAULT_NO_TMPFILE=1");
            }
            if (c.fault != nullptr) {
                spec.env.push_back(c.fault);
            }

            spec.timeout_seconds = 60;
            ToolRun run(spec);
            ASSERT_TRUE(Stopped(run));
            c.meanwhile(file);
            kill(run.Pid(), SIGCONT);
            const RunResult r = run.Wait();
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
            if (c.removed) {
                names.erase(std::find(names.begin(), names.end(), "f"));
            } else {
                EXPECT_EQ(ReadFile(file), ToBytes("precious"));
            }
            EXPECT_EQ(dir.Names(), names);
        }
    }
}

// A reader never sees an in-place copy half done: a dec that starts while
// another run copies into the file waits for the copy and opens the new
// container whole; an in-place copy that starts while a dec verifies waits
// for the verifying reading, and the reader gives the old data whole, or,
// read twice and overtaken by the copy in its second reading, ends 112
// with only the old data's verified start; and a dec that opened the file
// before a copy of another length, and reads it only after its password
// came, reads the new container whole.
TEST(OtherRuns, AReaderSeesOneWholeContainer)
{
    enum class Order { CopyFirst, ReaderFirst, CopyWhileReaderWaitsForItsPassword };
    for (const Order order : {Order::CopyFirst, Order::ReaderFirst, Order::CopyWhileReaderWaitsForItsPassword}) {
        for (const bool beyond : {false, true}) {
            SCOPED_TRACE(std::string(order == Order::CopyFirst     ? "the copy first"
                                     : order == Order::ReaderFirst ? "the reader first"
                                                                   : "the copy while the reader waits for its password") +
                         (beyond ? ", beyond the budget" : ", in memory"));
            ScratchDir dir;
            const Bytes old = SampleData(std::size_t{3} << 20);
            Bytes newer = old;
            newer.push_back('!');
            ASSERT_EQ(Tool({"enc", dir / "c.bf", PASSWORD}, old).status, 0);
            std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
            std::vector<std::string> names = {"c.bf", "link.bf"};
            const std::string memory = beyond ? "1M" : "64M";
            RunSpec writer;
            writer.args = {"--memory", memory, "enc", dir / "c.bf", PASSWORD};
            writer.input = newer;
            writer.timeout_seconds = 60;
            RunSpec reader;
            reader.args = {"--memory", memory, "dec", dir / "link.bf", PASSWORD};
            reader.timeout_seconds = 60;
            RunResult read;
            if (order == Order::ReaderFirst) {
                // Stopped with its readers' lock held: after the header, read
                // once at the open and once more under the lock.
                const auto [dec, enc] = SecondWaitsForFirst(reader, "read", 3, writer);
                read = dec;
                EXPECT_EQ(enc.status, 0);
            } else if (order == Order::CopyFirst) {
                // Stopped in the middle of its copy, with the exclusive lock.
                const auto [enc, dec] = SecondWaitsForFirst(writer, "pread", 2, reader);
                EXPECT_EQ(enc.status, 0);
                read = dec;
            } else {
                ASSERT_EQ(mkfifo((dir / "pw.fifo").c_str(), 0600), 0);
                names.push_back("pw.fifo");
                reader.args = {"--memory", memory, "--password-file", dir / "pw.fifo", "dec", dir / "link.bf"};
                ToolRun dec(reader);
                const int password_fifo = OpenOnceTheRunReads(dec, dir / "pw.fifo"); // its header read
                ASSERT_GE(password_fifo, 0);
                EXPECT_EQ(RunTool(writer).status, 0);
                GivePassword(password_fifo, PASSWORD);
                read = dec.Wait();
            }
            if (order == Order::ReaderFirst && beyond && read.status == 112) {
                EXPECT_LT(read.out.size(), old.size());
                EXPECT_TRUE(std::equal(read.out.begin(), read.out.end(), old.begin())) << "unverified data released";
            } else {
                EXPECT_EQ(read.status, 0) << read.err;
                EXPECT_TRUE(read.out == (order == Order::ReaderFirst ? old : newer));
            }
            EXPECT_EQ(dir.Names(), names);
        }
    }
    // A rekey read twice holds no lock for its second reading: an in-place
    // copy made while it is held there goes on at once, and the rekey, whose
    // second reading no longer matches its first, replaces nothing.
    ScratchDir dir;
    const Bytes old = SampleData(std::size_t{3} << 20);
    const Bytes newer = SampleData(1000);
    ASSERT_EQ(Tool({"enc", dir / "c.bf", PASSWORD}, old).status, 0);
    std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
    RunSpec rekey;
    rekey.args = RekeyArgs(dir, dir / "old.pw", NEW_PASSWORD, true, dir / "c.bf");
    rekey.timeout_seconds = 60;
    RunSpec writer;
    writer.args = {"enc", dir / "link.bf", PASSWORD};
    writer.input = newer;
    writer.timeout_seconds = 60;
    rekey.env = StopBefore("lseek", 2); // the second reading's start
    ToolRun renewing(rekey);
    ASSERT_TRUE(Stopped(renewing));
    EXPECT_EQ(RunTool(writer).status, 0);
    kill(renewing.Pid(), SIGCONT);
    const RunResult renewed = renewing.Wait();
    EXPECT_EQ(renewed.status, 112);
    EXPECT_EQ(renewed.err, "Sealwright : another process wrote the container while rekey ran; it is left as that "
                           "process made it: " +
                               dir / "c.bf");
    EXPECT_EQ(Opened(dir / "c.bf", PASSWORD), newer);
}

// dec -o into a FIFO whose reader goes away ends with 106 and its message,
// never with SIGPIPE: closing the container, which was only read, leaves
// the output's handling of the signal alone.
TEST(OtherRuns, AnOutputWhoseReaderGoesAwayIsAWriteFailure)
{
    for (const bool beyond : {false, true}) {
        for (const bool through_stdout : {false, true}) {
            SCOPED_TRACE(std::string(beyond ? "beyond the budget" : "in memory") +
                         (through_stdout ? ", -o /dev/stdout" : ", -o fifo"));
            ScratchDir dir;
            ASSERT_EQ(Tool({"enc", dir / "c.bf", PASSWORD}, SampleData(std::size_t{3} << 20)).status, 0);
            ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
            RunSpec spec;
            spec.args = {"--memory", beyond ? "1M" : "64M", "-o", through_stdout ? "/dev/stdout" : dir / "fifo", "dec",
                         dir / "c.bf", PASSWORD};
            spec.env = {"TMPDIR=" + dir.path().string()};
            if (through_stdout) {
                spec.stdout_path = dir / "fifo";
            }
            spec.timeout_seconds = 60;
            std::thread reader([path = dir / "fifo"] {
                const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                char some[10];
                EXPECT_GT(read(fd, some, sizeof some), 0);
                close(fd);
            });
            const RunResult r = RunTool(spec);
            reader.join();
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, 106);
            EXPECT_EQ(r.err, "Sealwright : writing the output file failed");
        }
    }
}

// rekey changes a container file in place: a FIFO, standard input behind
// /dev/stdin or /dev/fd/0, or a device is refused at once, before a password
// is asked for (there is no terminal here, which would be 109), and nothing
// is opened or written.
TEST(OtherRuns, RekeyOfWhatIsNotAFileIsRefused)
{
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(Tool({"enc", dir / "c.bf", PASSWORD}, ToBytes("data")).status, 0);
    const Bytes container = ReadFile(dir / "c.bf");
    for (const std::string& path : {dir / "fifo", std::string("/dev/stdin"), std::string("/dev/fd/0"),
                                   std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        RunSpec spec;
        spec.args = {"rekey", path};
        spec.input = container;
        spec.input_through_pipe = true;
        spec.timeout_seconds = 60;
        const RunResult r = RunTool(spec);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "Sealwright : rekey changes a container file in place, and this is not a regular file: " + path);
        EXPECT_TRUE(r.out.empty());
    }
}

// A container file is read twice beyond a few slices, and another process
// that takes no lock may write it meanwhile: dec releases each slice of the
// second reading only once it has come back as the first pass read it, and
// ends with 112 when any did not (or the file's size and times moved);
// rekey replaces nothing. Changed before the second reading (a byte, a byte
// more, a byte less), nothing is released past the change; changed while it
// is read again, exactly the slices before the changed one.
TEST(OtherRuns, AContainerWrittenWhileItIsReadTwiceReleasesOnlyWhatWasVerified)
{
    constexpr std::size_t SLICE = std::size_t{1} << 20;
    ScratchDir dir;
    const Bytes data = SampleData(6 * SLICE + 5);
    ASSERT_EQ(Tool({"enc", dir / "c.bf", PASSWORD}, data).status, 0);
    const Bytes container = ReadFile(dir / "c.bf");
    const std::string changed =
        "Sealwright : another process wrote the container while it was read; nothing that was not verified was "
        "written: " +
        dir / "c.bf";
    const std::string shim = "LD_PRELOAD=" + FaultShimPath();
    const std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    // The middle byte of the file is in this slice of the payload.
    const std::size_t middle = (container.size() / 2 - 8) / SLICE;
    for (const std::string how : {"1", "2", "3"}) {
        for (const std::string& memory : {std::string(), std::string("2M")}) {
            SCOPED_TRACE("change " + how + (memory.empty() ? ", the default budget" : ", --memory " + memory));
            WriteFile(dir / "c.bf", container);
            RunSpec spec;
            spec.args = {"dec", dir / "c.bf", PASSWORD};
            if (!memory.empty()) {
                spec.args.insert(spec.args.begin(), {"--memory", memory});
            }
            spec.env = {shim, asan, "SEALWRIGHT_FAULT_CHANGE_REWOUND=" + how + ":2", "TMPDIR=" + dir / "missing"};
            const RunResult r = RunTool(spec);
            EXPECT_EQ(r.status, 112);
            EXPECT_EQ(r.err, changed);
            EXPECT_LE(r.out.size(), middle * SLICE - 24);
            EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin())) << "unverified data released";
            EXPECT_EQ(dir.Names(), std::vector<std::string>{"c.bf"}) << "no temporary file";
        }
    }
    // Held while slice 1 of the second reading is read, the file is
    // written: a byte of slice 3 changed, nothing after slice 2 is released;
    // a byte appended, which no slice holds, every slice is released (each
    // came back the same) and the run still says the file changed.
    for (const bool appended : {false, true}) {
        SCOPED_TRACE(appended ? "a byte appended" : "a byte of slice 3 changed");
        WriteFile(dir / "c.bf", container);
        RunSpec spec;
        spec.args = {"dec", dir / "c.bf", PASSWORD};
        spec.env = StopBefore("reread", 11); // the header and the payload once, then the header and slice 0
        spec.timeout_seconds = 60;
        ToolRun run(spec);
        ASSERT_TRUE(Stopped(run));
        {
            const int fd = open((dir / "c.bf").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const std::size_t at = appended ? container.size() : 8 + 3 * SLICE + 100;
            const std::uint8_t byte = appended ? 0 : container[at] ^ 0x10;
            EXPECT_EQ(pwrite(fd, &byte, 1, static_cast<off_t>(at)), 1);
            close(fd);
        }
        kill(run.Pid(), SIGCONT);
        const RunResult r = run.Wait();
        EXPECT_EQ(r.status, 112);
        EXPECT_EQ(r.err, changed);
        EXPECT_EQ(r.out.size(), appended ? data.size() : 3 * SLICE - 24);
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin()));
    }
}

namespace {

// A dec whose standard output is a FIFO that the test opens and leaves
// unread: the run fills it and then waits on its output, in its second
// reading of a container read twice. Drain() takes what it wrote.
class StalledReader {
public:
    StalledReader(const ScratchDir& dir, const std::string& container)
    {
        const std::string fifo = dir / "out.fifo";
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        out = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        RunSpec spec;
        spec.args = {"--memory", "64M", "dec", container, PASSWORD};
        spec.stdout_path = fifo;
        spec.timeout_seconds = 120;
        run.emplace(spec);
        EXPECT_TRUE(run->WaitUntilBlockedIn(SYS_write)) << "the reader did not wait on its output";
    }
    ~StalledReader() { close(out); }

    // Everything the run writes, until it ends; then how it ended.
    RunResult Drain(Bytes& written)
    {
        fcntl(out, F_SETFL, 0);
        std::uint8_t buffer[65536];
        for (ssize_t n = 0; (n = read(out, buffer, sizeof buffer)) != 0;) {
            if (n > 0) {
                written.insert(written.end(), buffer, buffer + n);
            } else if (errno != EINTR) {
                break;
            }
        }
        return run->Wait();
    }

private:
    int out = -1;
    std::optional<ToolRun> run;
};

} // namespace

// A reader that waits on its output holds no lock: every writer of the
// file goes on at once while a dec of a container read twice is stalled
// on a FIFO no one reads. A replace leaves the reader the file it opened,
// which it writes whole; an in-place copy makes it end with 112 after only
// the old data's verified start (more than the slices it reads ahead).
TEST(OtherRuns, AStalledReaderHoldsNoWriterBack)
{
    const Bytes old = SampleData((std::size_t{24} << 20) + 5);
    const Bytes newer = SampleData(1000);
    for (const std::string how : {"enc replacing", "rekey", "enc in place"}) {
        SCOPED_TRACE(how);
        ScratchDir dir;
        ASSERT_EQ(Tool({"enc", dir / "c.bf", PASSWORD}, old).status, 0);
        if (how == "enc in place") {
            std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
        }
        StalledReader reader(dir, dir / "c.bf");
        RunResult written;
        if (how == "rekey") {
            WriteFile(dir / "old.pw", ToBytes(PASSWORD + "\n"));
            written = Tool(RekeyArgs(dir, dir / "old.pw", NEW_PASSWORD, false, dir / "c.bf"));
        } else {
            written = Tool({"enc", dir / "c.bf", PASSWORD}, newer);
        }
        EXPECT_FALSE(written.timed_out) << "the writer waited for a stalled reader";
        EXPECT_EQ(written.status, 0) << written.err;
        Bytes out;
        const RunResult read = reader.Drain(out);
        if (how == "enc in place") {
            EXPECT_EQ(read.status, 112);
            EXPECT_LT(out.size(), old.size());
            EXPECT_TRUE(std::equal(out.begin(), out.end(), old.begin())) << "unverified data released";
        } else {
            EXPECT_EQ(read.status, 0) << read.err;
            EXPECT_TRUE(out == old);
        }
    }
}

// A writer that waits stops new readers: with one reader held in its
// verifying reading and a writer waiting for it, a second reader waits for
// the writer rather than going in beside the first, and then reads the
// writer's container (copied in place, so that the file it opened is the
// one that was written).
TEST(OtherRuns, AWaitingWriterStopsNewReaders)
{
    ScratchDir dir;
    const Bytes old = SampleData(std::size_t{3} << 20);
    const Bytes newer = SampleData(1000);
    ASSERT_EQ(Tool({"enc", dir / "c.bf", PASSWORD}, old).status, 0);
    std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf");
    RunSpec reader;
    reader.args = {"--memory", "64M", "dec", dir / "c.bf", PASSWORD};
    reader.timeout_seconds = 60;
    RunSpec first = reader;
    first.env = StopBefore("read", 3); // its lock held, the payload not yet read
    ToolRun one(first);
    ASSERT_TRUE(Stopped(one));
    RunSpec writer;
    writer.args = {"enc", dir / "link.bf", PASSWORD};
    writer.input = newer;
    writer.timeout_seconds = 60;
    ToolRun write(writer);
    ASSERT_TRUE(write.WaitUntilBlockedIn(SYS_fcntl)) << "the writer did not wait for the reader";
    ToolRun two(reader);
    ASSERT_TRUE(two.WaitUntilBlockedIn(SYS_fcntl)) << "a new reader went in before the waiting writer";
    kill(one.Pid(), SIGCONT);
    const RunResult first_read = one.Wait();
    EXPECT_EQ(first_read.status, 0);
    EXPECT_TRUE(first_read.out == old);
    EXPECT_EQ(write.Wait().status, 0);
    const RunResult second_read = two.Wait();
    EXPECT_EQ(second_read.status, 0) << second_read.err;
    EXPECT_TRUE(second_read.out == newer);
}

// What changes no byte of the file changes nothing a read verified: a
// chmod, a new hard link, an access time, or another file renamed onto the
// name while a dec of a container read twice is in its second reading.
// All of the data comes out, and the status is 0.
TEST(OtherRuns, AChangeOfNameOrMetadataIsNoChange)
{
    const Bytes data = SampleData((std::size_t{6} << 20) + 5);
    const std::vector<std::pair<std::string, std::function<void(const ScratchDir&)>>> changes = {
        {"chmod", [](const ScratchDir& dir) { EXPECT_EQ(chmod((dir / "c.bf").c_str(), 0600), 0); }},
        {"a new hard link",
         [](const ScratchDir& dir) { std::filesystem::create_hard_link(dir / "c.bf", dir / "link.bf"); }},
        {"an access time",
         [](const ScratchDir& dir) {
             const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
             EXPECT_EQ(utimensat(AT_FDCWD, (dir / "c.bf").c_str(), times, 0), 0);
         }},
        {"another file renamed onto the name", [](const ScratchDir& dir) { ReplaceWith(dir / "c.bf", "other"); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        ScratchDir dir;
        ASSERT_EQ(Tool({"enc", dir / "c.bf", PASSWORD}, data).status, 0);
        RunSpec spec;
        spec.args = {"--memory", "64M", "dec", dir / "c.bf", PASSWORD};
        spec.env = StopBefore("reread", 11); // in the second reading
        spec.timeout_seconds = 60;
        ToolRun run(spec);
        ASSERT_TRUE(Stopped(run));
        change(dir);
        kill(run.Pid(), SIGCONT);
        const RunResult r = run.Wait();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == data);
    }
}

// Another process that writes into the container, cuts it, or copies
// another container into it while the verifying reading goes on: the run
// says the file changed (112), not that the password is wrong, in memory
// and read twice, for dec and check; nothing is released.
TEST(OtherRuns, AChangeDuringTheVerifyingReadingIsToldAsAChange)
{
    const std::string changed =
        "another process wrote the container while it was read; nothing that was not verified was written: ";
    for (const std::size_t size : {std::size_t{3} << 20, (std::size_t{6} << 20) + 5}) {
        for (const std::string how : {"a byte written", "cut", "another container copied in"}) {
            for (const std::string command : {"dec", "check"}) {
                SCOPED_TRACE(how + ", " + command + (size > (std::size_t{4} << 20) ? ", read twice" : ", in memory"));
                ScratchDir dir;
                ASSERT_EQ(Tool({"enc", dir / "c.bf", PASSWORD}, SampleData(size)).status, 0);
                ASSERT_EQ(Tool({"enc", dir / "other.bf", PASSWORD}, SampleData(size / 2)).status, 0);
                // Last written long ago, as a stored container is: any write now moves the time.
                const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
                ASSERT_EQ(utimensat(AT_FDCWD, (dir / "c.bf").c_str(), long_ago, 0), 0);
                RunSpec spec;
                spec.args = {"--memory", "64M", command, dir / "c.bf"};
                spec.env = StopBefore("read", 3); // the header read twice, the payload not yet
                spec.env.push_back("SEALWRIGHT_CHECK_PW=" + PASSWORD);
                spec.args.insert(spec.args.begin(), {"--password-env", "SEALWRIGHT_CHECK_PW"});
                spec.timeout_seconds = 60;
                ToolRun run(spec);
                ASSERT_TRUE(Stopped(run));
                const std::string path = dir / "c.bf";
                if (how == "a byte written") {
                    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
                    std::uint8_t byte = 0;
                    EXPECT_EQ(pread(fd, &byte, 1, static_cast<off_t>(size / 2)), 1);
                    byte ^= 0x55; // another byte than the one there, whatever it is
                    EXPECT_EQ(pwrite(fd, &byte, 1, static_cast<off_t>(size / 2)), 1);
                    close(fd);
                } else if (how == "cut") {
                    EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(size / 2)), 0);
                } else {
                    Overwrite(path, ToString(ReadFile(dir / "other.bf")));
                }
                kill(run.Pid(), SIGCONT);
                const RunResult r = run.Wait();
                EXPECT_EQ(r.status, 112) << r.err << ToString(r.out);
                if (command == "dec") {
                    EXPECT_EQ(r.err, "Sealwright : " + changed + path);
                    EXPECT_TRUE(r.out.empty());
                } else {
                    EXPECT_EQ(ToString(r.out), path + ": Sealwright : " + changed + path + "\n");
                }
            }
        }
    }
}
