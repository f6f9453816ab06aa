// Zero-filling of the store's buffers and key.
#pragma once

#include <cstdint>

// Writes length zero bytes from buffer with a fill the compiler keeps; never
// releases the buffer. A length of 0 does nothing.
void wipe_buffer(void* buffer, std::uint32_t length);
