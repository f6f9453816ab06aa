// Runs the built Sealwright as a user would: arguments, standard input, a
// working directory, and optionally a file-size limit or an unprivileged
// user; collects standard output, standard error and the exit status. No
// run outlives its timeout.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/files.h"

// Whether the tests and the tool are built with AddressSanitizer or
// ThreadSanitizer, under which address-space limits cannot be used and the
// shadow memory is too large to read.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool SANITIZED = true;
#else
inline constexpr bool SANITIZED = false;
#endif
#else
inline constexpr bool SANITIZED = false;
#endif

// Whether they are built with ThreadSanitizer, which delivers a signal to a
// handler only once the thread it interrupts leaves the system call it is
// blocked in, where the call is one it does not know (a lock's fcntl).
#if defined(__SANITIZE_THREAD__)
inline constexpr bool THREAD_SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool THREAD_SANITIZED = true;
#else
inline constexpr bool THREAD_SANITIZED = false;
#endif
#else
inline constexpr bool THREAD_SANITIZED = false;
#endif

struct RunSpec {
    std::string program;                // what to run; empty: the built Sealwright
    std::vector<std::string> args;      // after the program name
    std::optional<Bytes> input;         // standard input; none: /dev/null
    bool input_through_pipe = false;    // a pipe rather than a regular file
    bool input_left_open = false;       // a pipe that the harness never writes nor closes
    std::string stdin_path;             // open this as standard input instead
    std::string stdout_path;            // send standard output here instead
    bool output_through_pipe = false;   // standard output is a pipe that the harness drains
    int stderr_fd = -1;                 // give this descriptor of the harness's as standard error
    std::vector<int> closed;            // standard descriptors closed before the tool starts
    std::uint64_t file_size_limit = 0;  // RLIMIT_FSIZE in bytes; 0: none
    std::uint64_t address_space_limit = 0; // RLIMIT_AS in bytes; 0: none
    std::vector<std::string> env;       // NAME=value entries added to the environment
    bool as_nobody = false;             // drop root to an unprivileged user first
    std::filesystem::path cwd;
    int timeout_seconds = 120;          // then the run is killed and reported as timed out
    // Byte strings to look for in the process's memory at its very last
    // moment (the tracer stops it as it exits); found ones are reported.
    std::vector<std::pair<std::string, Bytes>> needles;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when a signal ended the run
    int signal = 0;   // the signal that ended it, if any
    bool timed_out = false;
    std::vector<std::string> found; // the needles seen in memory at exit, with where
    bool scanned = false;           // whether the memory was read at exit at all
    Bytes out;
    std::string err;
};

// A run in progress: started by the constructor, collected by Wait.
class ToolRun {
public:
    explicit ToolRun(const RunSpec& spec);
    ~ToolRun();
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

    pid_t Pid() const { return pid_; }
    // The number of the system call the process sleeps in, or -1 while it
    // runs (or has ended).
    long BlockedIn() const;
    // Waits until the process sleeps in the given system call; false when it
    // ends first or the timeout passes.
    bool WaitUntilBlockedIn(long syscall_number) const;
    RunResult Wait();

private:
    // Reads every mapping of the stopped process and records the needles in it.
    void ScanMemory(RunResult& r) const;

    RunSpec spec_;
    ScratchDir io_;
    pid_t pid_ = -1;
    int in_write_ = -1;  // the harness's end of a standard-input pipe
    int out_read_ = -1;  // the harness's end of a standard-output pipe
    std::thread feeder_;
    std::thread drainer_;
    Bytes drained_;
    bool waited_ = false;
};

RunResult RunTool(const RunSpec& spec);

// Opens the FIFO at path for writing once the run has opened it for
// reading, the run then waiting for what the test writes; -1 when the run
// ends or a minute passes first.
int OpenOnceTheRunReads(const ToolRun& run, const std::string& path);
// Writes the password line into the FIFO the run reads it from, and closes it.
void GivePassword(int fifo, const std::string& password);

// The path of the built Sealwright.
std::string ToolPath();

// A copy of the file at path that every user can read and run, for runs as
// an unprivileged user when the build lies where that user cannot enter.
std::string ReachableCopy(const std::string& path);

// The preloadable library that injects faults into the tool's system calls
// (tests/fault_shim.c, which lists them).
std::string FaultShimPath();

// The preloadable library that records every call by which the tool changes
// a file or a directory (tests/record_shim.c), to be preloaded before the
// fault shim.
std::string RecordShimPath();

// The preloadable library that takes the tool's memory away from a chosen
// allocation on (tests/alloc_shim.c); for builds without a sanitizer.
std::string AllocShimPath();
