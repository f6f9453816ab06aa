// The units the store's work is measured out in: the slice that data moves
// in through the cipher, the digest, the threads and the disk, and the
// limits on the threads that share it.
#pragma once

#include <cstddef>

// The slice: 1 MiB of whole cipher blocks, small enough to stay in the cache
// while the next stage (encryption, the digest, the write) works on it, and
// large enough that a system call or a hand-over between threads costs
// nothing. A fuzzing build makes it small, so that its inputs span several.
#if defined(SEALWRIGHT_DATA_SLICE)
inline constexpr std::size_t DATA_SLICE = SEALWRIGHT_DATA_SLICE;
#else
inline constexpr std::size_t DATA_SLICE = std::size_t{1} << 20;
#endif
static_assert(DATA_SLICE % 8 == 0, "a slice is whole cipher blocks");

// Below this much data enc's worker threads (the digest behind the reading,
// the writer) cost more than they save. A fuzzing build sets it low, so that
// they meet inputs of the size a fuzzer makes. A container's passes take
// their workers from more than one slice on.
#if defined(SEALWRIGHT_SECOND_THREAD_MIN)
inline constexpr std::size_t SECOND_THREAD_MIN = SEALWRIGHT_SECOND_THREAD_MIN;
#else
inline constexpr std::size_t SECOND_THREAD_MIN = std::size_t{4} << 20;
#endif

// A regular file larger than this is read twice rather than held in memory,
// whatever the memory budget: enc's data (a first reading digests it, the
// second is sealed) and a container (a first reading verifies it, the
// second is released). Holding it saves no time, and reading it twice takes
// a few slices of memory for a file of any size.
inline constexpr std::size_t READ_TWICE_FROM = 4 * DATA_SLICE;

// The workers that decrypt a large payload beside the reading thread and
// the digesting one: past six decrypting threads the digest, which is
// serial, is the limit. A fuzzing build takes fewer, since its inputs are
// small.
// A second reading of a container, which no digest holds back, takes up to
// twice as many: decryption is then the work.
#if defined(SEALWRIGHT_MOST_DECRYPTERS)
inline constexpr std::size_t MOST_DECRYPTERS = SEALWRIGHT_MOST_DECRYPTERS;
inline constexpr std::size_t MOST_SECOND_DECRYPTERS = SEALWRIGHT_MOST_DECRYPTERS;
#else
inline constexpr std::size_t MOST_DECRYPTERS = 6;
inline constexpr std::size_t MOST_SECOND_DECRYPTERS = 12;
#endif

// The worker threads a process keeps: the largest team a run makes, dec's
// digester and decrypters, or in two passes the reader and the second
// pass's decrypters. enc takes one at a time (the digest behind the reading, then
// the writer), and beyond the budget a reader and four more. A team asking
// for more gets fewer, and its caller does the rest of the work itself.
inline constexpr std::size_t MOST_WORKERS =
    (MOST_SECOND_DECRYPTERS > MOST_DECRYPTERS ? MOST_SECOND_DECRYPTERS : MOST_DECRYPTERS) + 1;
