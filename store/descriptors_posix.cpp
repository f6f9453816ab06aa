#include "store/descriptors.h"

#include <unistd.h>

#include <cerrno>

long read_descriptor(int fd, void* buffer, std::size_t n)
{
    for (;;) {
        const ssize_t got = read(fd, buffer, n);
        if (got >= 0 || errno != EINTR) {
            return static_cast<long>(got);
        }
    }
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

void close_descriptor(int fd)
{
    close(fd);
}
