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

// The two NH sums of one whole chunk.
SW_FORCE_INLINE void nh(const std::uint32_t* k, const std::uint8_t* chunk, std::uint64_t& a, std::uint64_t& b)
{
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    for (std::size_t i = 0; i < POLY_HASH_CHUNK / 4; i += 2) {
        const std::uint32_t m0 = load_le32(chunk + 4 * i);
        const std::uint32_t m1 = load_le32(chunk + 4 * i + 4);
        x += std::uint64_t{static_cast<std::uint32_t>(m0 + k[i])} * static_cast<std::uint32_t>(m1 + k[i + 1]);
        y += std::uint64_t{static_cast<std::uint32_t>(m0 + k[i + 4])} * static_cast<std::uint32_t>(m1 + k[i + 5]);
    }
    a = x;
    b = y;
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
    for (std::size_t i = 0; i < POLY_HASH_NH_WORDS; ++i) {
        key->nh[i] = load_le32(bytes + 16 + 4 * i);
    }
}

void poly_hash(const PolyHashKey* key, const std::uint8_t* data, std::size_t size, std::uint8_t out[POLY_HASH_SIZE])
{
    const u128 k = from_limbs(key->k);
    const u128 k2 = from_limbs(key->k2);
    // Horner's rule over the chunks' two sums, h = ((h + a) * k + b) * k,
    // the second product not waiting for the first; the last chunk is
    // filled with zeros, which the length at the end tells apart.
    u128 h = 0;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::size_t at = 0;
    for (; at + POLY_HASH_CHUNK <= size; at += POLY_HASH_CHUNK) {
        nh(key->nh, data + at, a, b);
        h = fold(multiply(fold(h + a), k2) + multiply(b, k));
    }
    if (at < size) {
        std::uint8_t last[POLY_HASH_CHUNK] = {};
        std::memcpy(last, data + at, size - at);
        nh(key->nh, last, a, b);
        h = fold(multiply(fold(h + a), k2) + multiply(b, k));
    }
    h = multiply(fold(h + static_cast<std::uint64_t>(size)), k);
    if (h == P) {
        h = 0;
    }
    for (int i = 0; i < 16; ++i) {
        out[i] = static_cast<std::uint8_t>(h >> (8 * i));
    }
}
