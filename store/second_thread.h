// When the store's whole-file operations take a second thread.
#pragma once

#include <cstddef>

// Below this much data a second thread costs more than it saves. A fuzzing
// build sets it low, so that the threaded reader meets inputs of the size a
// fuzzer makes.
#if defined(SEALWRIGHT_SECOND_THREAD_MIN)
inline constexpr std::size_t SECOND_THREAD_MIN = SEALWRIGHT_SECOND_THREAD_MIN;
#else
inline constexpr std::size_t SECOND_THREAD_MIN = std::size_t{4} << 20;
#endif
