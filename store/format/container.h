// The container format: its constants and the sizes that follow from a data
// length. No cipher, no digest and no file access here.
//
//   offset 0   4 bytes  magic "BF01"
//   offset 4   4 bytes  data length L, signed 32-bit little-endian
//   offset 8   payload: the CBC ciphertext of
//                 8 random bytes | MD5 of the data | the data | zeros to a whole block
//              then 8 zero bytes, outside the chain, when L is a multiple of 8
#pragma once

#include <cstdint>

inline constexpr std::uint8_t CONTAINER_MAGIC[4] = {'B', 'F', '0', '1'};
inline constexpr std::int32_t CONTAINER_MAGIC_SIZE = 4;
inline constexpr std::int32_t CONTAINER_HEADER_SIZE = 8;
inline constexpr std::int32_t CONTAINER_RANDOM_SIZE = 8;
inline constexpr std::int32_t CONTAINER_DIGEST_SIZE = 16;
inline constexpr std::int32_t CONTAINER_DIGEST_OFFSET = CONTAINER_RANDOM_SIZE;
inline constexpr std::int32_t CONTAINER_DATA_OFFSET = CONTAINER_RANDOM_SIZE + CONTAINER_DIGEST_SIZE;
inline constexpr std::int32_t CONTAINER_BLOCK_SIZE = 8;
// The largest data length whose payload size still fits a signed 32-bit integer.
inline constexpr std::int32_t CONTAINER_MAX_DATA_LENGTH = 2147483615;

static_assert(CONTAINER_DATA_OFFSET == 24);

// The header: the magic, then the data length, signed 32-bit little-endian.
void container_write_header(std::uint8_t out[CONTAINER_HEADER_SIZE], std::int32_t length);
// True when the header begins with the magic, byte for byte; length then
// receives the stored length, which may be anything a reader must judge.
bool container_read_header(const std::uint8_t in[CONTAINER_HEADER_SIZE], std::int32_t& length);

// The size functions are defined for lengths 0 to CONTAINER_MAX_DATA_LENGTH.

// The inner plaintext rounded up to whole blocks: the bytes that are encrypted.
constexpr std::int32_t container_encrypted_size(std::int32_t length)
{
    return (length + CONTAINER_DATA_OFFSET + CONTAINER_BLOCK_SIZE - 1) / CONTAINER_BLOCK_SIZE *
           CONTAINER_BLOCK_SIZE;
}

// Everything after the header: the ciphertext, plus a zero block when the
// length is a multiple of 8.
constexpr std::int32_t container_payload_size(std::int32_t length)
{
    return (length & ~(CONTAINER_BLOCK_SIZE - 1)) + CONTAINER_DATA_OFFSET + CONTAINER_BLOCK_SIZE;
}

// The payload size fits; the file size of the largest containers does not,
// so it is a 64-bit number.
constexpr std::int64_t container_file_size(std::int32_t length)
{
    return std::int64_t{container_payload_size(length)} + CONTAINER_HEADER_SIZE;
}
