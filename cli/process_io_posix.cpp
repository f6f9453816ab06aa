// The process and its standard streams on POSIX systems.
#include "cli/process_io.h"

#include "crypto/wipe.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace {

// A descriptor that the caller closed gets one that refuses the direction
// it is used in: /dev/null opened the other way, or the other end of a pipe
// where there is no /dev/null.
void occupy_if_closed(int fd)
{
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
        return;
    }
    const int flags = fd == STDIN_FILENO ? O_WRONLY : O_RDONLY;
    int got = open("/dev/null", flags | O_NOCTTY);
    if (got < 0) {
        int ends[2];
        if (pipe(ends) != 0) {
            return;
        }
        // The lower end takes fd; keep the one that refuses its direction.
        const int keep = fd == STDIN_FILENO ? ends[1] : ends[0];
        const int drop = fd == STDIN_FILENO ? ends[0] : ends[1];
        close(drop);
        got = keep;
    }
    if (got != fd) {
        dup2(got, fd);
        close(got);
    }
}

// The capacity asked for a pipe on standard input: a slice, and the most
// an unprivileged process may ask for by default.
constexpr int PIPE_SIZE = 1 << 20;

} // namespace

void prepare_process()
{
    // Lowest first: each open takes the lowest free number.
    occupy_if_closed(STDIN_FILENO);
    occupy_if_closed(STDOUT_FILENO);
    occupy_if_closed(STDERR_FILENO);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
#if defined(__linux__)
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // A pipe on standard input holds 64 KiB unless asked: a larger one lets
    // its reader take a slice per read and its writer run ahead, which
    // takes a third or more off reading a large input. Where the system
    // refuses, the pipe stays as it is.
    struct stat in {};
    if (fstat(STDIN_FILENO, &in) == 0 && S_ISFIFO(in.st_mode)) {
        fcntl(STDIN_FILENO, F_SETPIPE_SZ, PIPE_SIZE);
    }
#endif
    std::signal(SIGXFSZ, SIG_IGN);
}

long read_standard_input(void* buffer, std::size_t n)
{
    return read_descriptor(STDIN_FILENO, buffer, n);
}

bool standard_input_is_terminal()
{
    return isatty(STDIN_FILENO) == 1;
}

const char* end_of_input_keys()
{
    return "Ctrl-D at the start of a line";
}

bool standard_error_is_terminal()
{
    return isatty(STDERR_FILENO) == 1;
}

bool standard_output_is_terminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

void settle_standard_error()
{
    // Every line went out, or was dropped, as it was written.
}

void write_standard_error_now(const char* text, std::size_t n)
{
    // A write of no more than PIPE_BUF bytes to a pipe that polls writable
    // goes whole and at once; a longer text is cut there.
    pollfd p{STDERR_FILENO, POLLOUT, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0) {
        const ssize_t done = write(STDERR_FILENO, text, n < PIPE_BUF ? n : PIPE_BUF);
        static_cast<void>(done); // a redraw that fails is simply lost
    }
}

int open_for_reading(const char* path)
{
    return open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

std::string to_system_text(const std::string& utf8)
{
    return utf8;
}

bool take_environment_value(const char* name, std::string& out, bool& exact)
{
    exact = true;
    char* value = std::getenv(name);
    if (value == nullptr) {
        return false;
    }
    out.assign(value);
    // Out of the process's environment, which others may read.
    secure_wipe(value, std::strlen(value));
    return true;
}

bool write_standard_output(const void* data, std::size_t n)
{
    return write_descriptor(STDOUT_FILENO, data, n);
}

std::size_t remaining_regular_input()
{
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    const off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (at < 0 || st.st_size <= at) {
        return 0;
    }
    return static_cast<std::size_t>(st.st_size - at);
}

long long standard_input_offset()
{
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    return lseek(STDIN_FILENO, 0, SEEK_CUR);
}

bool rewind_standard_input(long long offset)
{
    return offset >= 0 && lseek(STDIN_FILENO, static_cast<off_t>(offset), SEEK_SET) == offset;
}

bool names_a_file(const char* text)
{
    struct stat st {};
    return stat(text, &st) == 0 && S_ISREG(st.st_mode);
}

FileMatch same_file(const char* a, const char* b)
{
    struct stat x {};
    struct stat y {};
    if (stat(b, &y) != 0) {
        return FileMatch::Different; // nothing there to lose; creating it tells why it cannot be
    }
    const bool known = std::strcmp(a, "-") == 0 ? fstat(STDIN_FILENO, &x) == 0 : stat(a, &x) == 0;
    if (!known) {
        return y.st_size > 0 ? FileMatch::CannotTell : FileMatch::Different;
    }
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino ? FileMatch::Same : FileMatch::Different;
}
