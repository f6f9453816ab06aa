// Zero-filling of the buffers that held keys or plaintext.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes length zero bytes from buffer with a fill the compiler keeps; never
// releases the buffer. A length of 0 does nothing.
void wipe_buffer(void* buffer, std::uint32_t length);

// Zero-fills the first n bytes of a heap block, then releases it with
// std::free. Null does nothing.
void wipe_and_free(void* buffer, std::size_t n);
