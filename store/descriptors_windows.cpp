/*
 * Goes through the C runtime, whose calls return an int count, so one request never exceeds
 * INT_MAX bytes.
 */
#include "store/descriptors.h"

#include <io.h>

#include <climits>

long read_descriptor(int fd, void* buffer, std::size_t n)
{
    if (_get_osfhandle(fd) == -1) {
        return -1; // not open
    }
    const unsigned ask = n < INT_MAX ? static_cast<unsigned>(n) : INT_MAX;
    // A larger n gives a short read; CryptFile::Read loops for the rest.
    return _read(fd, buffer, ask);
}

bool write_descriptor(int fd, const void* data, std::size_t n)
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const unsigned ask = n < INT_MAX ? static_cast<unsigned>(n) : INT_MAX;
        const int done = _write(fd, p, ask);
        // Zero counts as failure too: n would not shrink and the loop could spin.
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
    _close(fd);
}
