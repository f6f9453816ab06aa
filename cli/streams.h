// The standard streams: all of standard input into one block, and a block to
// standard output. Both report how they ended instead of ending the process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/common/outcome.h"

class ArrivalDigest;

// Reads the whole of standard input into one heap block (release with
// std::free) and stores it and its length. On a read error, on input longer
// than 2^31 - 1 bytes or when memory runs out, wipes what it read and
// answers the outcome, with block null. Every block it outgrows is
// overwritten with 0xCB before it is released. With a digest, every arrival
// and move of the data is announced to it.
// error, when given, receives the system's reason for a read that failed.
// With beyond given, no more than budget + 1 bytes are read: when that many
// came, the input goes on past the budget, and beyond is set with block
// and length holding them.
StoreOutcome read_all_stdin(std::uint8_t*& block, std::int32_t& length, ArrivalDigest* digest = nullptr,
                       int* error = nullptr, std::size_t budget = 0, bool* beyond = nullptr);
