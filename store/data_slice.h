// The slice in which data moves through the store and the standard streams.
#pragma once

#include <cstddef>

// 1 MiB: whole cipher blocks, small enough to stay in the cache while the
// next stage (encryption, the digest, the write) works on it, and large
// enough that a system call or a hand-over between threads costs nothing.
inline constexpr std::size_t DATA_SLICE = std::size_t{1} << 20;
