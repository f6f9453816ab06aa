/*
 * Starts a program in a child process under the conditions a RunSpec sets and gathers what it
 * leaves behind into a RunResult. The ToolRun constructor prepares files and pipes, forks, and
 * starts helper threads for piped input and output; Wait then reaps the child, joins those threads
 * and reads the results, and the destructor calls it if nobody else has. In between, a test may
 * poll /proc to see which system call the child sleeps in. When needles are given the child is
 * also traced, so that ScanMemory can read its memory as it exits.
 */
#include "tests/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <mutex>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef SEALWRIGHT_EXE
#error "SEALWRIGHT_EXE must name the built executable"
#endif
#ifndef SEALWRIGHT_FAULT_SHIM
#error "SEALWRIGHT_FAULT_SHIM must name the fault-injecting library"
#endif

namespace {

using namespace std::chrono_literals;

constexpr uid_t NOBODY = 65534;

// Ends the child with _exit, so no static destructors run there; a plain exit would run Remover in
// the child and delete the directory of copies that the parent still uses. The errno of the failed
// call goes into the message.
[[noreturn]] void child_fail(const char* what)
{
    std::fprintf(stderr, "harness: %s: %s", what, std::strerror(errno));
    _exit(127);
}

// The child starts as a fresh process would: default signal actions (the
// harness ignores SIGPIPE for its feeder) and nothing blocked.
void reset_signals()
{
    // An ignored signal stays ignored across exec, so each one is set back by hand; SIGKILL and
    // SIGSTOP cannot be changed.
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            signal(sig, SIG_DFL);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// WNOWAIT leaves an ended child unreaped, so Wait can still collect its status. With WNOHANG, a
// zero si_pid means that nothing has ended yet.
bool alive(pid_t pid)
{
    siginfo_t info {};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

} // namespace

std::string ToolPath()
{
    return SEALWRIGHT_EXE;
}

std::string FaultShimPath()
{
    return SEALWRIGHT_FAULT_SHIM;
}

std::string AllocShimPath()
{
    return SEALWRIGHT_ALLOC_SHIM;
}

std::string RecordShimPath()
{
    return SEALWRIGHT_RECORD_SHIM;
}

// Copies each distinct path once and hands out the same copy afterwards; the lock covers both the
// lookup and the copying, so two threads cannot create the same copy twice.
std::string ReachableCopy(const std::string& path)
{
    static std::mutex mutex;
    static std::map<std::string, std::string> copies;
    static const std::filesystem::path dir = [] {
        std::string name = (std::filesystem::temp_directory_path() / "sealwright-reachable-XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        // mkdtemp makes the directory with mode 0700, which another user could not enter.
        chmod(name.c_str(), 0755);
        return std::filesystem::path(name);
    }();
    // Declared after dir and therefore destroyed before it, so the path is still valid when the
    // directory is removed at exit.
    static const struct Remover {
        ~Remover()
        {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } remover;
    const std::lock_guard<std::mutex> lock(mutex);
    auto& copy = copies[path];
    if (copy.empty()) {
        // The map entry already exists here, so the count starts at 1: the first copy of a file
        // named tool becomes 1-tool. The number keeps files of the same name from different
        // directories apart.
        copy = (dir / (std::to_string(copies.size()) + "-" + std::filesystem::path(path).filename().string())).string();
        std::filesystem::copy_file(path, copy);
        chmod(copy.c_str(), 0755);
    }
    return copy;
}

// Throws if the pipes, the fork or the tracing cannot be set up. A step that fails in the child
// before exec shows up as exit status 127, or as an exception here when needles are given, since
// the child then ends without its first stop.
ToolRun::ToolRun(const RunSpec& spec) : spec_(spec)
{
    const std::string out_path = io_ / "stdout";
    const std::string err_path = io_ / "stderr";
    const std::string in_path = io_ / "stdin";
    const bool in_pipe = (spec.input && spec.input_through_pipe) || spec.input_left_open;
    if (spec.input && !in_pipe) {
        WriteFile(in_path, *spec.input);
    }
    int in_fds[2] = {-1, -1};
    int out_fds[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other programs started meanwhile; a stray copy of a
    // write end would hold back end of file. The copies dup2 makes in the child do not carry the
    // flag.
    if ((in_pipe && pipe2(in_fds, O_CLOEXEC) != 0) || (spec.output_through_pipe && pipe2(out_fds, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe failed");
    }

    std::string program = spec.program.empty() ? SEALWRIGHT_EXE : spec.program;
    if (spec.as_nobody && spec.program.empty()) {
        program = ReachableCopy(program);
    }
    std::vector<std::string> args = {program};
    args.insert(args.end(), spec.args.begin(), spec.args.end());
    // These pointers lead into the strings of args, so args must be complete before this loop and
    // stay unchanged until exec.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        reset_signals();
        int in_fd = -1;
        if (!spec.stdin_path.empty()) {
            in_fd = open(spec.stdin_path.c_str(), O_RDONLY);
        } else if (in_pipe) {
            in_fd = in_fds[0];
        } else {
            in_fd = open(spec.input ? in_path.c_str() : "/dev/null", O_RDONLY);
        }
        int out_fd = out_fds[1];
        if (!spec.output_through_pipe) {
            const std::string& target = spec.stdout_path.empty() ? out_path : spec.stdout_path;
            out_fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
            dup2(spec.stderr_fd >= 0 ? spec.stderr_fd : err_fd, 2) < 0) {
            child_fail("redirect");
        }
        // The tool should hold just descriptors 0 to 2; a number of 2 or below is one of those and
        // stays open.
        for (const int fd : {in_fd, out_fd, err_fd, spec.stderr_fd}) {
            if (fd > 2) {
                close(fd);
            }
        }
        // Comes after the redirection, which would otherwise open the descriptors again.
        for (const int fd : spec.closed) {
            close(fd);
        }
        if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) {
            child_fail("chdir");
        }
        umask(022);
        // SIGQUIT and SIGXCPU leave no core in the test's directory; the hard
        // limit stays, so that a test may lift the soft one again.
        rlimit core {};
        getrlimit(RLIMIT_CORE, &core);
        core.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &core);
        if (spec.file_size_limit != 0) {
            const rlimit limit{spec.file_size_limit, spec.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                child_fail("setrlimit");
            }
        }
        if (spec.address_space_limit != 0) {
            const rlimit limit{spec.address_space_limit, spec.address_space_limit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                child_fail("setrlimit");
            }
        }
        for (const auto& entry : spec.env) {
            // putenv keeps the pointer instead of copying; the strings live in the child's own
            // image of spec until exec takes them over.
            putenv(const_cast<char*>(entry.c_str()));
        }
        // The groups and the group id go first, because after setuid the process no longer has the
        // right to change them. Files and working directory were opened and entered earlier, with
        // the original rights.
        if (spec.as_nobody && geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) {
            child_fail("setuid");
        }
        // Makes the forking thread the tracer and the coming exec a stop. Linux accepts ptrace
        // requests only from the tracer thread, so a run with needles must be waited for on the
        // thread that constructed it.
        if (!spec.needles.empty() && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            child_fail("ptrace");
        }
        execv(argv[0], argv.data());
        child_fail("execv");
    }

    if (!spec.needles.empty()) {
        // Stopped at its exec: from here on, stopped once more as it exits.
        int stopped = 0;
        if (waitpid(pid_, &stopped, 0) != pid_ || !WIFSTOPPED(stopped) ||
            ptrace(PTRACE_SETOPTIONS, pid_, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) != 0 ||
            ptrace(PTRACE_CONT, pid_, nullptr, nullptr) != 0) {
            throw std::runtime_error("cannot trace the tool");
        }
    }
    if (in_pipe) {
        // With the parent's read end closed, a write fails once the tool has gone, and the feeder
        // does not hang on a full pipe.
        close(in_fds[0]);
        in_write_ = in_fds[1];
        if (spec.input && !spec.input_left_open) {
            // The thread takes over the descriptor and in_write_ becomes -1, so Wait does not
            // close it a second time. It reads spec_, the member copy, because the caller's spec
            // may be gone by then.
            feeder_ = std::thread([this, fd = std::exchange(in_write_, -1)] {
                std::signal(SIGPIPE, SIG_IGN);
                const Bytes& data = *spec_.input;
                std::size_t at = 0;
                while (at < data.size()) {
                    const ssize_t n = write(fd, data.data() + at, data.size() - at);
                    if (n <= 0) {
                        break; // the tool stopped reading
                    }
                    at += static_cast<std::size_t>(n);
                }
                // Closing the write end is what gives the tool its end of input.
                close(fd);
            });
        }
    }
    if (spec.output_through_pipe) {
        // The drainer sees end of file only when no write end is left, the parent's own included.
        // It reads while the tool runs, so that large output does not block the tool on a full
        // pipe.
        close(out_fds[1]);
        out_read_ = out_fds[0];
        drainer_ = std::thread([this] {
            std::uint8_t buf[65536];
            for (;;) {
                const ssize_t n = read(out_read_, buf, sizeof buf);
                if (n <= 0) {
                    break;
                }
                drained_.insert(drained_.end(), buf, buf + n);
            }
        });
    }
}

// A child left unreaped would remain a zombie, and destroying a thread that is still joinable ends
// the whole program.
ToolRun::~ToolRun()
{
    if (!waited_) {
        Wait();
    }
}

long ToolRun::BlockedIn() const
{
    const Bytes raw = ReadFile("/proc/" + std::to_string(pid_) + "/syscall");
    const std::string s(raw.begin(), raw.end());
    if (s.empty() || s.compare(0, 7, "running") == 0) {
        return -1;
    }
    // The line begins with the call's number followed by its arguments, so strtol stops at the
    // first space: "7 0x1 ..." gives 7.
    return std::strtol(s.c_str(), nullptr, 10);
}

bool ToolRun::WaitUntilBlockedIn(long syscall_number) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(spec_.timeout_seconds);
    while (std::chrono::steady_clock::now() < deadline && alive(pid_)) {
        if (BlockedIn() == syscall_number) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// Polls instead of blocking, so that the deadline can be checked between looks. After the kill the
// loop goes on until the child is reaped, so a timed-out run reports SIGKILL as its signal and
// keeps status -1.
RunResult ToolRun::Wait()
{
    waited_ = true;
    RunResult r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(spec_.timeout_seconds);
    int wstatus = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &wstatus, WNOHANG);
        if (done == pid_ && WIFSTOPPED(wstatus)) {
            // A traced run: its exit, or a signal to pass on.
            int pass_on = 0;
            // An exit stop carries the event number above the signal: SIGTRAP is 5 and
            // PTRACE_EVENT_EXIT is 6, so the shifted status is 0x605.
            if (wstatus >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
                ScanMemory(r);
            } else {
                // The tracer intercepts signals meant for the tool; without handing the number
                // back to PTRACE_CONT the signal would be lost.
                pass_on = WSTOPSIG(wstatus);
            }
            ptrace(PTRACE_CONT, pid_, nullptr, reinterpret_cast<void*>(static_cast<long>(pass_on)));
            continue;
        }
        if (done == pid_ || (done < 0 && errno != EINTR)) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            r.timed_out = true;
            kill(pid_, SIGKILL);
        }
        std::this_thread::sleep_for(1ms);
    }
    // Input left open is closed only now, after the run has ended, so the tool saw no end of file
    // on it.
    if (in_write_ >= 0) {
        close(std::exchange(in_write_, -1));
    }
    if (feeder_.joinable()) {
        feeder_.join();
    }
    if (drainer_.joinable()) {
        // The join must come before drained_ is moved out and out_read_ is closed, since the
        // thread uses both.
        drainer_.join();
        close(std::exchange(out_read_, -1));
    }

    if (WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        r.signal = WTERMSIG(wstatus);
    }
    if (spec_.output_through_pipe) {
        r.out = std::move(drained_);
    } else if (spec_.stdout_path.empty()) {
        r.out = ReadFile(io_ / "stdout");
    }
    // Empty when stderr_fd was given, because the tool's messages then went to that descriptor
    // instead.
    const Bytes err = ReadFile(io_ / "stderr");
    r.err.assign(err.begin(), err.end());
    return r;
}

void ToolRun::ScanMemory(RunResult& r) const
{
    r.scanned = true;
    const std::string proc = "/proc/" + std::to_string(pid_);
    const Bytes maps_raw = ReadFile(proc + "/maps");
    const std::string maps(maps_raw.begin(), maps_raw.end());
    const int mem = open((proc + "/mem").c_str(), O_RDONLY);
    if (mem < 0) {
        r.scanned = false;
        return;
    }
    // The longest needle sets the overlap between chunks.
    std::size_t longest = 0;
    for (const auto& needle : spec_.needles) {
        longest = std::max(longest, needle.second.size());
    }
    std::vector<std::uint8_t> chunk(std::size_t{1} << 20);
    std::size_t line_start = 0;
    while (line_start < maps.size()) {
        std::size_t line_end = maps.find('\n', line_start);
        if (line_end == std::string::npos) {
            line_end = maps.size();
        }
        const std::string line = maps.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        unsigned long from = 0;
        unsigned long to = 0;
        char perms[5] = {};
        // A line such as "1000-3000 r--p ..." gives from 0x1000 and to 0x3000; mappings without
        // read permission are skipped.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r') {
            continue;
        }
        // Chunks overlap by a needle's length, so nothing is missed at a seam.
        for (unsigned long at = from; at < to;) {
            const std::size_t want = std::min<unsigned long>(chunk.size(), to - at);
            // In /proc/PID/mem the file offset is the virtual address. Some mappings listed as
            // readable still refuse the read, and the scan then moves on to the next one.
            const ssize_t got = pread(mem, chunk.data(), want, static_cast<off_t>(at));
            if (got <= 0) {
                break;
            }
            for (const auto& [name, needle] : spec_.needles) {
                const void* hit = memmem(chunk.data(), static_cast<std::size_t>(got), needle.data(), needle.size());
                if (hit != nullptr) {
                    // Counted from the start of the mapping, not of the chunk. Only the first hit
                    // per needle and chunk is recorded, and one that lies wholly in an overlap is
                    // reported twice.
                    const auto offset = at + static_cast<unsigned long>(static_cast<const std::uint8_t*>(hit) - chunk.data()) - from;
                    r.found.push_back(name + " at offset " + std::to_string(offset) + " of " + line);
                }
            }
            if (static_cast<std::size_t>(got) < want || at + static_cast<unsigned long>(got) >= to) {
                break;
            }
            // With a longest needle of 16 bytes, a full chunk of 1048576 bytes moves the start on
            // by 1048560.
            at += static_cast<unsigned long>(got) - std::min<std::size_t>(longest, static_cast<std::size_t>(got));
        }
    }
    close(mem);
}

RunResult RunTool(const RunSpec& spec)
{
    ToolRun run(spec);
    return run.Wait();
}

int OpenOnceTheRunReads(const ToolRun& run, const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        // A blocking open would wait for a reader without limit; with O_NONBLOCK it fails with
        // ENXIO until there is one, so the loop can give up.
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // Clears O_NONBLOCK again, so that later writes wait for room instead of failing.
            fcntl(fd, F_SETFL, 0);
            return fd;
        }
        if (errno != ENXIO || std::chrono::steady_clock::now() > deadline || kill(run.Pid(), 0) != 0) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // no reader yet
    }
}

// Takes over the descriptor: it is closed here and must not be used by the caller afterwards.
void GivePassword(int fifo, const std::string& password)
{
    const std::string line = password + "\n";
    EXPECT_EQ(write(fifo, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(fifo);
}
