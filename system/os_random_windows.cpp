// The system's secure random generator on Windows: BCryptGenRandom.
#include "system/os_random.h"

#include <windows.h>
#include <bcrypt.h>

int os_random_bytes(std::uint8_t* out, std::size_t n)
{
    return BCryptGenRandom(nullptr, out, static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0 ? 1 : 0;
}
