// Another run or another process on the same file: what a run checked at
// its start holds again at its commit, readers never see an in-place copy
// half done, and every status says what that run did. Each interleaving is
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
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/run_tool.h"

namespace {

const std::string PASSWORD = "one run and another";
const std::string NEW_PASSWORD = "the password after";
const std::string OTHER_PASSWORD = "another run's password";

// The environment that stops the run just before the n-th call of call
// (tests/fault_shim.c), where the test finds it stopped.
std::vector<std::string> StopBefore(const std::string& call, int n)
{
    return {"LD_PRELOAD=" + FaultShimPath(), "ASAN_OPTIONS=verify_asan_link_order=0",
            "SEALWRIGHT_FAULT_SIGNAL_BEFORE=" + call + ":" + std::to_string(n) + ":" + std::to_string(SIGSTOP)};
}

// Waits until the run has stopped, without collecting it.
bool Stopped(const ToolRun& run)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(run.Pid()), &info, WSTOPPED | WNOWAIT) == 0 &&
           info.si_code == CLD_STOPPED;
}

// Holds the first run stopped just before the n-th call of call, starts
// the second, which must wait for the first's lock, then lets the first go
// on: how each ended.
std::pair<RunResult, RunResult> SecondWaitsForFirst(RunSpec first, const std::string& call, int n,
                                                    const RunSpec& second)
{
    first.env = StopBefore(call, n);
    ToolRun one(first);
    EXPECT_TRUE(Stopped(one));
    ToolRun two(second);
    EXPECT_TRUE(two.WaitUntilBlockedIn(SYS_fcntl)) << "the second run did not wait for the first's lock";
    kill(one.Pid(), SIGCONT);
    RunResult ended = one.Wait();
    return {ended, two.Wait()};
}

// Opens the FIFO at path for writing once the run has opened it for
// reading, the run then waiting for what the test writes; -1 when the run
// ends or a minute passes first.
int OpenOnceTheRunReads(const ToolRun& run, const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, 0);
            return fd;
        }
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline || kill(run.Pid(), 0) != 0) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // no reader yet
    }
}

// Writes the password line into the FIFO the run reads it from, and closes it.
void GivePassword(int fifo, const std::string& password)
{
    const std::string line = password + "\n";
    EXPECT_EQ(write(fifo, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(fifo);
}

RunResult Tool(std::vector<std::string> args, const Bytes& input = {})
{
    RunSpec spec;
    spec.args = std::move(args);
    spec.input = input;
    spec.timeout_seconds = 60;
    return RunTool(spec);
}

// The data the container at path opens to under password; empty when it
// does not open.
Bytes Opened(const std::string& path, const std::string& password)
{
    const RunResult r = Tool({"dec", path, password});
    return r.status == 0 ? r.out : Bytes{};
}

// What the password files of a rekey say: the old password, and the new.
std::vector<std::string> RekeyArgs(const ScratchDir& dir, const std::string& old_file, const std::string& new_password,
                                   bool beyond, const std::string& path)
{
    WriteFile(dir / "new.pw", ToBytes(new_password + "\n"));
    if (old_file == dir / "old.pw") {
        WriteFile(old_file, ToBytes(PASSWORD + "\n"));
    }
    return {"--memory", beyond ? "1M" : "64M", "--password-file", old_file, "--new-password-file", dir / "new.pw",
            "rekey", path};
}

void Overwrite(const std::string& path, const std::string& text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

void ReplaceWith(const std::string& path, const std::string& text)
{
    WriteFile(path + ".other", ToBytes(text));
    ASSERT_EQ(std::rename((path + ".other").c_str(), path.c_str()), 0);
}

} // namespace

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
// another process wrote, replaced or created meanwhile is left as that
// process made it (110 where it now holds what the run refuses to replace,
// 112 where the name holds another file), with nothing beside it.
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
    };
    const auto write_text = [](const std::string& path) { Overwrite(path, "precious"); };
    const auto replace_text = [](const std::string& path) { ReplaceWith(path, "precious"); };
    const Case cases[] = {
        {"enc: a text file written into the container", Before::Container, false, false, write_text, 110},
        {"enc: the same, hard-linked", Before::Linked, false, false, write_text, 110},
        {"enc: the container replaced by a text file", Before::Container, false, false, replace_text, 112},
        {"enc --force: the same", Before::Container, false, true, replace_text, 112},
        {"enc: a file created where there was none", Before::Absent, false, false, write_text, 112},
        {"dec -o: data written into the empty output file", Before::Empty, true, false, write_text, 110},
        {"dec -o: a file created where there was none", Before::Absent, true, false, write_text, 112},
        {"dec -o --force: the output replaced by another file", Before::Container, true, true, replace_text, 112},
        {"enc: a file created just before the name is linked", Before::Absent, false, true, write_text, 112, "linkat"},
        {"enc: the same, just before a named staging file is renamed", Before::Absent, false, true, write_text, 112,
         "rename", true},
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
            spec.timeout_seconds = 60;
            ToolRun run(spec);
            ASSERT_TRUE(Stopped(run));
            c.meanwhile(file);
            kill(run.Pid(), SIGCONT);
            const RunResult r = run.Wait();
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
            EXPECT_EQ(ReadFile(file), ToBytes("precious"));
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
                // Stopped with its shared lock held: after the header, read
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
    EXPECT_EQ(renewed.status, 112) << renewed.err;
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
