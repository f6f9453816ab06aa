// Blowfish as a keystream over counter blocks, for data that only this
// process writes and reads back (a temporary copy under a key used once).
// No container holds it.
//
// The keystream block for the 8-byte block at byte position 8 * j of the
// data is the cipher's inverse applied to j as a big-endian number: under a
// secret key either direction of the cipher is a permutation nobody can
// predict, and the inverse is the one that runs several blocks at once.
// Since blocks never depend on each other, any stretch can be put through on
// any thread, and putting it through twice gives it back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/blowfish.h"

// XORs the keystream into data[0..size), which begins at byte position
// offset of the data (a multiple of 8). A size that is not a multiple of 8
// uses the first bytes of the last keystream block.
void bf_ctr_xor(const BlowfishContext* ctx, std::uint64_t offset, std::uint8_t* data, std::size_t size);
