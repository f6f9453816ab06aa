// The temporary file of a stream beyond the memory budget, end to end: where
// it goes, that it has no name and outlives no signal, that a copy changed
// between the passes is never used, and that each of its failures leaves
// everything as it was.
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

} // namespace
