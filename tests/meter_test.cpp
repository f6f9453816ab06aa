// The progress meter end to end: what it shows, what its last line counts,
// and a standard error that cannot take it.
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

} // namespace
