// When the store's whole-file operations take helper threads, and how dec
// shares a payload out among them.
#pragma once

#include <cstddef>

// Below this much data a helper costs more than it saves. A fuzzing
// build sets it low, so that the threaded reader meets inputs of the size a
// fuzzer makes.
#if defined(SEALWRIGHT_SECOND_THREAD_MIN)
inline constexpr std::size_t SECOND_THREAD_MIN = SEALWRIGHT_SECOND_THREAD_MIN;
#else
inline constexpr std::size_t SECOND_THREAD_MIN = std::size_t{4} << 20;
#endif

// The unit in which the threads of dec share a large payload: whole blocks.
// A fuzzing build makes it small too, so that its inputs span several.
#if defined(SEALWRIGHT_STRETCH)
inline constexpr std::size_t STRETCH = SEALWRIGHT_STRETCH;
#else
inline constexpr std::size_t STRETCH = std::size_t{1} << 20;
#endif
static_assert(STRETCH % 8 == 0, "a stretch is whole cipher blocks");
