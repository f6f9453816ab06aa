// Loads and stores of 32-bit words in a fixed byte order, whatever the
// host's: the cipher's blocks are big-endian halves, MD5's words and the
// container's length little-endian. Whole-word copies, so that the compiler
// sees one load or store where a byte at a time would put many instructions
// in the middle of the chain.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "crypto/force_inline.h"

static_assert(std::endian::native == std::endian::big || std::endian::native == std::endian::little);

// The bytes of a word in the other order.
SW_FORCE_INLINE std::uint32_t byte_swap32(std::uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

SW_FORCE_INLINE std::uint32_t load_be32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return std::endian::native == std::endian::big ? v : byte_swap32(v);
}

SW_FORCE_INLINE void store_be32(std::uint8_t* p, std::uint32_t v)
{
    v = std::endian::native == std::endian::big ? v : byte_swap32(v);
    std::memcpy(p, &v, sizeof v);
}

SW_FORCE_INLINE std::uint32_t load_le32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return std::endian::native == std::endian::little ? v : byte_swap32(v);
}

SW_FORCE_INLINE void store_le32(std::uint8_t* p, std::uint32_t v)
{
    v = std::endian::native == std::endian::little ? v : byte_swap32(v);
    std::memcpy(p, &v, sizeof v);
}
