// A keyed polynomial hash over the integers modulo 2^127 - 1, to check that
// data this process wrote out comes back unchanged. The data's 64-bit
// little-endian words, then its length, are the coefficients of a polynomial
// evaluated at the secret key: two different inputs of at most n words give
// the same value under at most n + 1 of the 2^127 - 1 keys, so whoever does
// not know the key, and never sees a value, gets a change past the check
// with a chance of about n / 2^127.
//
// It is a check, not an authenticator to publish: an input and its value
// together let the key be solved for. The key is drawn for a run and kept in
// that run's memory alone, and so are the values. No allocation, no state.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t POLY_HASH_KEY_SIZE = 16;
inline constexpr std::size_t POLY_HASH_SIZE = 16;

// The key k and its square, as 64-bit limbs (low first), both below 2^127.
struct PolyHashKey {
    std::uint64_t k[2];
    std::uint64_t k2[2];
};

// The key from 16 random bytes: their low 127 bits, little-endian.
void poly_hash_set_key(PolyHashKey* key, const std::uint8_t bytes[POLY_HASH_KEY_SIZE]);
// The value of data[0..size) under key, as 16 little-endian bytes.
void poly_hash(const PolyHashKey* key, const std::uint8_t* data, std::size_t size, std::uint8_t out[POLY_HASH_SIZE]);
