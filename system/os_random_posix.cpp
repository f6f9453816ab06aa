// The system's secure random generator on POSIX systems: getrandom.
#include "system/os_random.h"

#include <cerrno>
#include <sys/random.h>

int os_random_bytes(std::uint8_t* out, std::size_t n)
{
    while (n > 0) {
        const ssize_t got = getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return 1;
}
