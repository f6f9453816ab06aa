/*
 * Wipes buffers through secure_wipe; a heap block is wiped before std::free, while still owned.
 */
#include "system/wipe.h"

#include <cstdlib>

#include "crypto/wipe.h"

void wipe_buffer(void* buffer, std::uint32_t length)
{
    secure_wipe(buffer, length);
}

void wipe_and_free(void* buffer, std::size_t n)
{
    if (buffer == nullptr) {
        return;
    }
    secure_wipe(buffer, n);
    std::free(buffer);
}
