// A keyed hash to check that data this process wrote out comes back
// unchanged, built as UMAC builds its hash: each 1 KiB chunk of the data is
// compressed by two NH sums under a long key (NH_k(M) = sum over the word
// pairs of (m0 + k0 mod 2^32) * (m1 + k1 mod 2^32) mod 2^64, the second sum
// under the key shifted by four words), and the sums, then the data's
// length, are the coefficients of a polynomial over the integers modulo
// 2^127 - 1 evaluated at a secret point. Two different inputs collide with
// a chance of about 2^-64 over the keys: whoever does not know the key, and
// never sees a value, gets a change past the check no more often.
//
// It is a check, not an authenticator to publish: an input and its value
// together tell about the key. The key is drawn for a run and kept in that
// run's memory alone, and so are the values. No allocation, no state.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t POLY_HASH_CHUNK = 1024;                     // bytes an NH sum takes
inline constexpr std::size_t POLY_HASH_NH_WORDS = POLY_HASH_CHUNK / 4 + 4; // the NH key, in 32-bit words
inline constexpr std::size_t POLY_HASH_KEY_SIZE = 16 + 4 * POLY_HASH_NH_WORDS;
inline constexpr std::size_t POLY_HASH_SIZE = 16;

struct PolyHashKey {
    std::uint64_t k[2];  // the polynomial's point, below 2^127, as 64-bit limbs (low first)
    std::uint64_t k2[2]; // its square
    std::uint32_t nh[POLY_HASH_NH_WORDS];
};

// The key from random bytes: the point is the low 127 bits of the first 16,
// little-endian; the NH key is the rest, as little-endian words.
void poly_hash_set_key(PolyHashKey* key, const std::uint8_t bytes[POLY_HASH_KEY_SIZE]);
// The value of data[0..size) under key, as 16 little-endian bytes.
void poly_hash(const PolyHashKey* key, const std::uint8_t* data, std::size_t size, std::uint8_t out[POLY_HASH_SIZE]);
