// The rounds of the cipher, for the cipher itself and for CBC encryption,
// whose serial chain must keep them inline. Private to crypto/.
#pragma once

#include <cstdint>
#include <cstring>

#include "crypto/blowfish.h"
#include "crypto/force_inline.h"

namespace bf_rounds {

// The entry of an S-box that starts offset bytes into it.
SW_FORCE_INLINE std::uint32_t sbox_entry_at(const std::uint32_t* box, std::uint32_t offset)
{
    std::uint32_t word;
    std::memcpy(&word, reinterpret_cast<const std::uint8_t*>(box) + offset, sizeof word);
    return word;
}

// The round function F, from four direct table reads.
//
// S-box 1 is read at a byte offset: (x >> 14) & 0x3FC is its index times
// four. Its index costs two instructions either way (the other three cost
// one), and on common x86 cores a load through an unscaled index arrives a
// cycle sooner than through a scaled one. That cycle is on the serial chain of
// CBC encryption, which runs at the latency of one round.
SW_FORCE_INLINE std::uint32_t feistel(const BlowfishContext* ctx, std::uint32_t x)
{
    return ((ctx->sbox[0][x >> 24] + sbox_entry_at(ctx->sbox[1], (x >> 14) & 0x3FC)) ^
            ctx->sbox[2][(x >> 8) & 0xFF]) +
           ctx->sbox[3][x & 0xFF];
}

// One round: the P-array word is xored into the target half before F of the
// other half is ready, which keeps it off the serial chain from round to round.
#define BF_ROUND(target, source, k) target = (target ^ p[k]) ^ feistel(ctx, source)

SW_FORCE_INLINE void encrypt_pair(const BlowfishContext* ctx, std::uint32_t& left, std::uint32_t& right)
{
    const std::uint32_t* p = ctx->parray;
    std::uint32_t l = left ^ p[0];
    std::uint32_t r = right;
    BF_ROUND(r, l, 1);
    BF_ROUND(l, r, 2);
    BF_ROUND(r, l, 3);
    BF_ROUND(l, r, 4);
    BF_ROUND(r, l, 5);
    BF_ROUND(l, r, 6);
    BF_ROUND(r, l, 7);
    BF_ROUND(l, r, 8);
    BF_ROUND(r, l, 9);
    BF_ROUND(l, r, 10);
    BF_ROUND(r, l, 11);
    BF_ROUND(l, r, 12);
    BF_ROUND(r, l, 13);
    BF_ROUND(l, r, 14);
    BF_ROUND(r, l, 15);
    BF_ROUND(l, r, 16);
    left = r ^ p[17];
    right = l;
}

#undef BF_ROUND

} // namespace bf_rounds
