// Blowfish in cipher-block-chaining mode, one 8-byte block per call, every
// chain starting from one fixed initialisation vector.
//
// Kept for the container format only: a fixed IV and an unauthenticated
// chain are not a modern construction. Nothing here touches files or streams.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/blowfish.h"

// Eight ASCII capital letters, fixed for good: every container ever written
// starts its chain from these bytes, and no file stores them.
inline constexpr std::uint8_t BF_CBC_IV[BLOWFISH_BLOCK_SIZE] = {'S', 'E', 'A', 'L', 'W', 'R', 'I', 'T'};

struct BlowfishCbcContext {
    std::uint8_t chain[BLOWFISH_BLOCK_SIZE]; // the IV, then the last ciphertext block
    BlowfishContext cipher;
};

// A new context keyed with key[0..length), or null when no memory can be had
// or the key cannot be scheduled (an empty key, a failed self-test). A weak
// key is used as scheduled.
BlowfishCbcContext* bf_cbc_create(const std::uint8_t* key, std::uint32_t length);

// Encrypts the first n bytes of in (the rest count as zero bytes; an n of 0
// or less encrypts the register alone, above 8 acts as 8) into all 8 bytes of
// out. in is read before out is written, so they may be the same.
void bf_cbc_encrypt_block(BlowfishCbcContext* ctx, std::uint8_t out[8], const std::uint8_t* in, std::int32_t n);

// Decrypts one 8-byte block. The next chaining value is taken from in after
// out is written, so in and out must be separate areas.
void bf_cbc_decrypt_block(BlowfishCbcContext* ctx, std::uint8_t out[8], const std::uint8_t in[8]);

// Encrypts count whole blocks of buf in place, as count calls of
// bf_cbc_encrypt_block with n = 8 would.
void bf_cbc_encrypt_buffer(BlowfishCbcContext* ctx, std::uint8_t* buf, std::size_t count);

// Decrypts count whole blocks of buf in place, as count calls of
// bf_cbc_decrypt_block would, with several blocks in flight at once.
void bf_cbc_decrypt_buffer(BlowfishCbcContext* ctx, std::uint8_t* buf, std::size_t count);

// Wipes and releases the context; null does nothing.
void bf_cbc_destroy(BlowfishCbcContext* ctx);
