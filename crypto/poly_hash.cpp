#include "crypto/poly_hash.h"

#include <cstring>

#include "crypto/load_store.h"

namespace {

__extension__ typedef unsigned __int128 u128; // GCC and Clang on 64-bit hosts

constexpr u128 P = (u128{1} << 127) - 1;

SW_FORCE_INLINE std::uint64_t load_le64(const std::uint8_t* p)
{
    return std::uint64_t{load_le32(p)} | (std::uint64_t{load_le32(p + 4)} << 32);
}

SW_FORCE_INLINE u128 from_limbs(const std::uint64_t limbs[2])
{
    return (u128{limbs[1]} << 64) | limbs[0];
}

// x below 2^128 brought below 2^127, its value modulo p kept: 2^127 = 1.
SW_FORCE_INLINE u128 fold(u128 x)
{
    return (x & P) + (x >> 127);
}

// a * b modulo p, for a and b below 2^127; the result is below 2^127 (p
// itself may stand for 0).
SW_FORCE_INLINE u128 multiply(u128 a, u128 b)
{
    const auto a0 = static_cast<std::uint64_t>(a);
    const auto a1 = static_cast<std::uint64_t>(a >> 64);
    const auto b0 = static_cast<std::uint64_t>(b);
    const auto b1 = static_cast<std::uint64_t>(b >> 64);
    const u128 t0 = u128{a0} * b0;
    const u128 t1 = u128{a0} * b1 + u128{a1} * b0; // each below 2^127
    const u128 t2 = u128{a1} * b1;                 // below 2^126
    // a * b = t2 * 2^128 + t1 * 2^64 + t0, and 2^128 = 2 modulo p.
    const u128 low = t0 + (t1 << 64);
    const u128 carry = low < t0 ? 2 : 0;
    const u128 high = 2 * t2 + 2 * (t1 >> 64) + carry; // below 2^127 + 2^67
    const u128 sum = low + high;
    const u128 wrapped = sum < low ? 2 : 0;
    return fold(fold(sum) + wrapped);
}

} // namespace

void poly_hash_set_key(PolyHashKey* key, const std::uint8_t bytes[POLY_HASH_KEY_SIZE])
{
    const u128 k = ((u128{load_le64(bytes + 8)} << 64) | load_le64(bytes)) & P;
    const u128 k2 = multiply(k, k);
    key->k[0] = static_cast<std::uint64_t>(k);
    key->k[1] = static_cast<std::uint64_t>(k >> 64);
    key->k2[0] = static_cast<std::uint64_t>(k2);
    key->k2[1] = static_cast<std::uint64_t>(k2 >> 64);
}

void poly_hash(const PolyHashKey* key, const std::uint8_t* data, std::size_t size, std::uint8_t out[POLY_HASH_SIZE])
{
    const u128 k = from_limbs(key->k);
    const u128 k2 = from_limbs(key->k2);
    // Horner's rule, h = (h + w) * k for each word, two words a step: the
    // second word's product does not wait for the first's.
    u128 h = 0;
    std::size_t at = 0;
    for (; at + 16 <= size; at += 16) {
        h = fold(multiply(fold(h + load_le64(data + at)), k2) + multiply(load_le64(data + at + 8), k));
    }
    for (; at + 8 <= size; at += 8) {
        h = multiply(fold(h + load_le64(data + at)), k);
    }
    if (at < size) {
        std::uint8_t last[8] = {};
        std::memcpy(last, data + at, size - at);
        h = multiply(fold(h + load_le64(last)), k);
    }
    h = multiply(fold(h + static_cast<std::uint64_t>(size)), k);
    if (h == P) {
        h = 0;
    }
    for (int i = 0; i < 16; ++i) {
        out[i] = static_cast<std::uint8_t>(h >> (8 * i));
    }
}
