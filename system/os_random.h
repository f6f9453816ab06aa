// Bytes from the operating system's secure random generator.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills out[0..n); 1 on success, 0 when the generator cannot be read.
int os_random_bytes(std::uint8_t* out, std::size_t n);
