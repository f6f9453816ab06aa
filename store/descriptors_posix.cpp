/*
 * Passes each call straight to POSIX and leaves errno as the failing call set it, for callers such
 * as CryptFile to keep.
 */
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

long write_once(int fd, const void* data, std::size_t n)
{
    for (;;) {
        const ssize_t done = write(fd, data, n);
        // errno may be stale after a success, so done is tested first.
        if (done >= 0 || errno != EINTR) {
            return static_cast<long>(done);
        }
    }
}

void close_descriptor(int fd)
{
    close(fd);
}
