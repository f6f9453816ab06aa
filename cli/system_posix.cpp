// The process and its standard streams on POSIX systems.
#include "cli/system.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

void prepare_process()
{
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
#if defined(__linux__)
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
    std::signal(SIGXFSZ, SIG_IGN);
}

long read_standard_input(void* buffer, std::size_t n)
{
    return read_descriptor(STDIN_FILENO, buffer, n);
}

bool standard_error_is_terminal()
{
    return isatty(STDERR_FILENO) == 1;
}

void write_standard_error(const char* text, std::size_t n)
{
    write_descriptor(STDERR_FILENO, text, n);
}

int open_for_reading(const char* path)
{
    return open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

long read_descriptor(int fd, void* buffer, std::size_t n)
{
    for (;;) {
        const ssize_t got = read(fd, buffer, n);
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
}

void close_descriptor(int fd)
{
    close(fd);
}

bool write_standard_output(const void* data, std::size_t n)
{
    return write_descriptor(STDOUT_FILENO, data, n);
}

bool write_descriptor(int fd, const void* data, std::size_t n)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const ssize_t done = write(fd, p, n);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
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
