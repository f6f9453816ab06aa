// The MD5 message digest (RFC 1321), one-shot and streaming.
//
// MD5 is kept here only because the container format is built on it: it is
// broken for collisions and is no password hash. Its one departure from the
// standard is deliberate and part of the format: for messages of 2^29 bytes
// or more the high word of the length field can come out one greater than the
// exact bit count (see md5_length_field). No global state, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t MD5_DIGEST_SIZE = 16;
inline constexpr std::size_t MD5_BLOCK_SIZE = 64;

struct Md5Context {
    std::uint32_t A;
    std::uint32_t B;
    std::uint32_t C;
    std::uint32_t D;
    std::uint32_t block_count;           // 64-byte blocks compressed by md5_update
    std::uint8_t buffer[MD5_BLOCK_SIZE]; // bytes not yet compressed; the digest after md5_final
    std::int32_t buffer_used;            // bytes waiting in buffer, 0 to 64
};

void md5_init(Md5Context* ctx);
// Absorbs n bytes from data. A null data absorbs nothing and only compresses
// a full buffer.
void md5_update(Md5Context* ctx, const std::uint8_t* data, std::uint32_t n);
// Pads, compresses, and leaves the digest in the first 16 bytes of buffer.
void md5_final(Md5Context* ctx);
// One compression of 64 bytes into A, B, C, D.
void md5_transform(Md5Context* ctx, const std::uint8_t* block);

// The 64-bit length field that md5_final stores, as its low and high words,
// for a message of block_count * 64 + buffer_used bytes. Exact for messages
// under 2^29 bytes; from there on a carry is counted twice in some ranges.
void md5_length_field(std::uint32_t block_count, std::int32_t buffer_used, std::uint32_t* low, std::uint32_t* high);

// The digest of data[0..length) written to out. A null data, or a negative
// length, digests the empty message.
void md5_digest(std::uint8_t out[MD5_DIGEST_SIZE], const void* data, std::int32_t length);
