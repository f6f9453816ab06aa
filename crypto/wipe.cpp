// The one zero-fill that stays in the binary even when nothing reads the
// buffer afterwards.
#include "crypto/wipe.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

void secure_wipe(void* p, std::size_t n) noexcept
{
    if (p == nullptr || n == 0) {
        return;
    }
#if defined(_WIN32)
    SecureZeroMemory(p, n);
#elif defined(__GNUC__) || defined(__clang__)
    std::memset(p, 0, n);
    // The empty asm claims to read the memory behind p, so the memset above
    // is not a dead store the optimiser may drop.
    __asm__ __volatile__("" : : "r"(p) : "memory");
#else
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n-- != 0) {
        *v++ = 0;
    }
#endif
}
