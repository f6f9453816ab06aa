// The one fill that stays in the binary even when nothing reads the buffer
// afterwards, and the digest comparison that does not stop early.
#include "crypto/wipe.h"

#include <cstdlib>
#include <cstring>

void secure_wipe(void* p, std::size_t n, std::uint8_t value) noexcept
{
    if (p == nullptr || n == 0) {
        return;
    }
#if defined(__GNUC__) || defined(__clang__)
    std::memset(p, value, n);
    // The empty asm claims to read the memory behind p, so the memset above
    // is not a dead store the optimiser may drop.
    __asm__ __volatile__("" : : "r"(p) : "memory");
#else
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n-- != 0) {
        *v++ = value;
    }
#endif
}

#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
void secure_wipe_stack() noexcept
{
    // Deeper than any call of this program goes, and far below the smallest
    // thread stack it runs on.
    constexpr std::size_t STACK_WIPE_BYTES = 64 * 1024;
    unsigned char below[STACK_WIPE_BYTES];
    secure_wipe(below, sizeof below);
}

bool constant_time_equal(const void* a, const void* b, std::size_t n) noexcept
{
    const volatile std::uint8_t* x = static_cast<const volatile std::uint8_t*>(a);
    const volatile std::uint8_t* y = static_cast<const volatile std::uint8_t*>(b);
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < n; ++i) {
        diff = static_cast<std::uint8_t>(diff | (x[i] ^ y[i]));
    }
    return diff == 0;
}

void wipe_buffer(void* buffer, std::uint32_t length) noexcept
{
    secure_wipe(buffer, length);
}

void wipe_and_free(void* buffer, std::size_t n) noexcept
{
    if (buffer == nullptr) {
        return;
    }
    secure_wipe(buffer, n);
    std::free(buffer);
}
