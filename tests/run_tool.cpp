#include "tests/run_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef SEALWRIGHT_EXE
#error "SEALWRIGHT_EXE must name the built executable"
#endif

namespace {

constexpr uid_t NOBODY = 65534;

[[noreturn]] void child_fail(const char* what)
{
    std::fprintf(stderr, "harness: %s: %s", what, std::strerror(errno));
    _exit(127);
}

} // namespace

std::string ToolPath()
{
    return SEALWRIGHT_EXE;
}



RunResult RunTool(const RunSpec& spec)
{
    ScratchDir io;
    const std::string out_path = io / "stdout";
    const std::string err_path = io / "stderr";
    const std::string in_path = io / "stdin";
    if (spec.input && !spec.input_through_pipe) {
        WriteFile(in_path, *spec.input);
    }
    int pipe_fds[2] = {-1, -1};
    if (spec.input && spec.input_through_pipe && pipe(pipe_fds) != 0) {
        throw std::runtime_error("pipe failed");
    }

    std::vector<std::string> args = {spec.program.empty() ? SEALWRIGHT_EXE : spec.program};
    args.insert(args.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        int in_fd = -1;
        if (!spec.stdin_path.empty()) {
            in_fd = open(spec.stdin_path.c_str(), O_RDONLY);
        } else if (spec.input && spec.input_through_pipe) {
            in_fd = pipe_fds[0];
            close(pipe_fds[1]);
        } else {
            in_fd = open(spec.input ? in_path.c_str() : "/dev/null", O_RDONLY);
        }
        const std::string& stdout_target = spec.stdout_path.empty() ? out_path : spec.stdout_path;
        const int out_fd = open(stdout_target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
            dup2(err_fd, 2) < 0) {
            child_fail("redirect");
        }
        if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) {
            child_fail("chdir");
        }
        umask(022);
        if (spec.file_size_limit != 0) {
            const rlimit limit{spec.file_size_limit, spec.file_size_limit};
            signal(SIGXFSZ, SIG_IGN);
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
            putenv(const_cast<char*>(entry.c_str()));
        }
        if (spec.as_nobody && geteuid() == 0 && (setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) {
            child_fail("setuid");
        }
        execv(argv[0], argv.data());
        child_fail("execv");
    }

    std::thread feeder;
    if (spec.input && spec.input_through_pipe) {
        close(pipe_fds[0]);
        feeder = std::thread([fd = pipe_fds[1], &data = *spec.input] {
            std::signal(SIGPIPE, SIG_IGN);
            std::size_t at = 0;
            while (at < data.size()) {
                const ssize_t n = write(fd, data.data() + at, data.size() - at);
                if (n <= 0) {
                    break; // the tool stopped reading
                }
                at += static_cast<std::size_t>(n);
            }
            close(fd);
        });
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (feeder.joinable()) {
        feeder.join();
    }

    RunResult r;
    if (WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        r.signal = WTERMSIG(wstatus);
    }
    if (spec.stdout_path.empty()) {
        r.out = ReadFile(out_path);
    }
    const Bytes err = ReadFile(err_path);
    r.err.assign(err.begin(), err.end());
    return r;
}
