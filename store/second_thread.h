// When the store's whole-file operations take a second thread.
#pragma once

#include <cstddef>

// Below this much data a second thread costs more than it saves.
inline constexpr std::size_t SECOND_THREAD_MIN = std::size_t{4} << 20;
