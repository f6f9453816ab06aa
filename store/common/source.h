// How the store reads and hands on data it does not own: a source read a
// piece at a time, and a sink for verified data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// One read from a source: up to n bytes into to; the count, 0 at the end,
// -1 on an error (errno says why).
using ReadSome = std::function<long(std::uint8_t* to, std::size_t n)>;
// Takes the next n bytes of verified data, in order; false when they could
// not go on (errno says why).
using Release = std::function<bool(const std::uint8_t* data, std::size_t n)>;
// Puts the source of data read twice back at its start; false when it cannot.
using Rewind = std::function<bool()>;
