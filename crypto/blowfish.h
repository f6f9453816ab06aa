// The Blowfish block cipher: 64-bit blocks, 16 rounds, keys of 1 to 72 bytes.
//
// Blowfish is kept here only because the container format is built on it. It
// is not a modern cipher: its 64-bit block makes it unfit for new designs.
//
// Nothing in this module allocates, prints or touches a file. The block
// operations read each 8-byte block as two big-endian 32-bit halves, so the
// results are the published known-answer values on hosts of either byte order.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t BLOWFISH_BLOCK_SIZE = 8;
inline constexpr std::size_t BLOWFISH_ROUNDS = 16;
inline constexpr std::size_t BLOWFISH_PARRAY_SIZE = BLOWFISH_ROUNDS + 2;
inline constexpr std::size_t BLOWFISH_SBOX_COUNT = 4;
inline constexpr std::size_t BLOWFISH_SBOX_SIZE = 256;
// Key bytes after this many never take part in the schedule.
inline constexpr std::size_t BLOWFISH_MAX_KEY_BYTES = 72;

// Status of blowfish_set_key.
inline constexpr int BLOWFISH_KEY_OK = 0;
// A key of zero bytes cannot be scheduled; the context is untouched.
inline constexpr int BLOWFISH_KEY_EMPTY = -1;
// The key is scheduled and usable, but one S-box holds the same word twice.
inline constexpr int BLOWFISH_KEY_WEAK = 43;
// The one-time self-test failed earlier in this process; the context is untouched.
inline constexpr int BLOWFISH_SELFTEST_FAILED = 50;

// One key schedule. Holds nothing meaningful until blowfish_set_key fills it.
struct BlowfishContext {
    std::uint32_t sbox[BLOWFISH_SBOX_COUNT][BLOWFISH_SBOX_SIZE];
    std::uint32_t parray[BLOWFISH_PARRAY_SIZE];
};

// Schedules key[0..length) into ctx, starting afresh from the initial tables,
// and returns one of the statuses above. The first call of the process runs
// blowfish_self_test once.
int blowfish_set_key(BlowfishContext* ctx, const std::uint8_t* key, std::uint32_t length);

// out and in may be the same 8 bytes: the whole input is read first.
void blowfish_encrypt_block(const BlowfishContext* ctx, std::uint8_t out[8], const std::uint8_t in[8]);
void blowfish_decrypt_block(const BlowfishContext* ctx, std::uint8_t out[8], const std::uint8_t in[8]);

// The cipher on the two halves as numbers; the block operations wrap these.
void blowfish_encrypt_pair(const BlowfishContext* ctx, std::uint32_t* left, std::uint32_t* right);
void blowfish_decrypt_pair(const BlowfishContext* ctx, std::uint32_t* left, std::uint32_t* right);

// Decrypts count independent blocks (ECB, no chaining) from in to out with
// several blocks in flight at once; out and in may be the same memory or must
// not overlap otherwise. Each block comes out as blowfish_decrypt_block gives it.
void blowfish_decrypt_blocks(const BlowfishContext* ctx, std::uint8_t* out, const std::uint8_t* in,
                             std::size_t count);

// Known-answer test of the cipher: null when it passes, else the message of
// the first check that failed. Called by blowfish_set_key, once per process.
const char* blowfish_self_test();
