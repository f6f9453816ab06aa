/*
 * Fills a buffer with random bytes from the operating system, returning 1 on success and 0 on
 * failure.
 */
#include "store/os_random.h"

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <cerrno>
#include <sys/random.h>
#endif

int os_random_bytes(std::uint8_t* out, std::size_t n)
{
#if defined(_WIN32)
    return BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0 ? 1 : 0;
#else
    while (n > 0) {
        const ssize_t got = getrandom(out, n, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        // getrandom may deliver fewer bytes than asked, so the next call fills only what remains.
        out += got;
        n -= static_cast<std::size_t>(got);
    }
    return 1;
#endif
}
