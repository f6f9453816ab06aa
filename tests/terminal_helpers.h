// What the tests on a terminal share: the tool run on a pseudo-terminal as a
// person would type at it, and what it shows.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/run_tool.h"

namespace terminal_runs {

using namespace std::chrono_literals;

// The tool on a pseudo-terminal that is its controlling terminal, with
// standard input, output and error on files.
class OnTerminal {
public:
    // With stderr_on_terminal, standard error is the terminal too, as for a
    // person who runs the tool by hand.
    // env holds NAME=value entries added to the environment.
    // With stdin_on_terminal, standard input is the terminal too, and input is not used.
    // A file_size_limit other than 0 is the tool's RLIMIT_FSIZE in bytes.
    // With stdout_on_terminal, standard output is the terminal too.
    // program, where given, runs in the tool's place.
    OnTerminal(const ScratchDir& dir, std::vector<std::string> args, const Bytes& input, bool stderr_on_terminal = false,
               std::vector<std::string> env = {}, bool stdin_on_terminal = false, rlim_t file_size_limit = 0,
               bool stdout_on_terminal = false, const std::string& program = "")
        : dir_(dir)
    {
        WriteFile(dir / "in", input);
        args.insert(args.begin(), program.empty() ? ToolPath() : program);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const std::string in = dir / "in";
        const std::string out = dir / "out";
        const std::string err = dir / "err";
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            const int i = stdin_on_terminal ? 0 : open(in.c_str(), O_RDONLY);
            const int o = stdout_on_terminal ? 1 : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = stderr_on_terminal ? 2 : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) {
                _exit(127);
            }
            for (auto& entry : env) {
                putenv(entry.data());
            }
            const rlimit limit{file_size_limit, file_size_limit};
            if (file_size_limit != 0 && setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(127);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~OnTerminal()
    {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }

    // Everything the terminal showed, until it shows text or a timeout.
    bool WaitFor(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (screen_.find(text, seen_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) {
                return screen_.find(text, seen_) != std::string::npos;
            }
        }
        seen_ = screen_.find(text, seen_) + text.size();
        return true;
    }

    // The first of texts that the terminal shows next; "" once the tool
    // has ended (or a while has passed) without showing any.
    std::string WaitForAny(const std::vector<std::string>& texts)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            std::size_t first = std::string::npos;
            std::string found;
            for (const auto& t : texts) {
                const std::size_t at = screen_.find(t, seen_);
                if (at < first) {
                    first = at;
                    found = t;
                }
            }
            if (!found.empty()) {
                seen_ = first + found.size();
                return found;
            }
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(100)) {
                return {};
            }
        }
    }

    // Takes in what the terminal has shown so far, until it is quiet for a
    // moment or the tool has ended its output.
    void Pump()
    {
        char buf[512];
        for (pollfd p{master_, POLLIN, 0}; poll(&p, 1, 20) > 0;) {
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) {
                return;
            }
            screen_.append(buf, static_cast<std::size_t>(n));
        }
    }

    void Type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }

    // Waits for the tool to end, killing it after a while (a prompt that
    // waits for keys the test never types); collects the rest of the screen.
    void Finish()
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (ReadSome(100)) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid_, SIGKILL);
                ADD_FAILURE() << "the tool was still waiting: " << screen_;
                break;
            }
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        waited_ = true;
        while (ReadSome(0)) {
        }
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    bool EchoIsOn() const
    {
        termios t {};
        return tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }

    const std::string& Screen() const { return screen_; }
    pid_t Pid() const { return pid_; }
    int Status() const { return status_; }
    int Signal() const { return signal_; }
    std::string Err() const
    {
        const Bytes b = ReadFile(dir_ / "err");
        return std::string(b.begin(), b.end());
    }
    Bytes Out() const { return ReadFile(dir_ / "out"); }

private:
    // False at the end of the terminal's output or when nothing came in time.
    bool ReadSome(int timeout_ms)
    {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) {
            return pid_alive();
        }
        char buf[512];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) {
            // EIO while no process holds the terminal open: before the tool
            // opens it for the prompt, and after it has ended.
            if (pid_alive()) {
                std::this_thread::sleep_for(5ms);
                return true;
            }
            return false;
        }
        screen_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    // Looks without reaping, so that Finish still sees the status.
    bool pid_alive() const
    {
        siginfo_t info {};
        return !waited_ && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }

    const ScratchDir& dir_;
    pid_t pid_ = -1;
    int master_ = -1;
    bool waited_ = false;
    std::string screen_;
    std::size_t seen_ = 0;
    int status_ = -1;
    int signal_ = 0;
};

inline const Bytes DATA = ToBytes("typed in secret\r\n\x1a\xcb\x00 end");

// Seals DATA at path with the password as an argument.
inline void Seal(const std::string& path, const std::string& password)
{
    RunSpec spec;
    spec.args = {"enc", path, password};
    spec.input = DATA;
    ASSERT_EQ(RunTool(spec).status, 0);
}

} // namespace terminal_runs
