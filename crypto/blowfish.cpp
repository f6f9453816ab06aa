// Blowfish: the initial tables, the key schedule with its one-time self-test,
// and the block operations. Never allocates, prints or reports anything but
// its status codes.
#include "crypto/blowfish.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>

#include "crypto/force_inline.h"
#include "crypto/blowfish_rounds.h"
#include "crypto/blowfish_testing.h"
#include "crypto/load_store.h"
#include "crypto/wipe.h"

namespace {

#include "crypto/blowfish_pi.inc"

using bf_rounds::encrypt_pair;
using bf_rounds::feistel;

// One round, as in bf_rounds::encrypt_pair.
#define BF_ROUND(target, source, k) target = (target ^ p[k]) ^ feistel(ctx, source)

SW_FORCE_INLINE void decrypt_pair(const BlowfishContext* ctx, std::uint32_t& left, std::uint32_t& right)
{
    const std::uint32_t* p = ctx->parray;
    std::uint32_t l = left ^ p[17];
    std::uint32_t r = right;
    BF_ROUND(r, l, 16);
    BF_ROUND(l, r, 15);
    BF_ROUND(r, l, 14);
    BF_ROUND(l, r, 13);
    BF_ROUND(r, l, 12);
    BF_ROUND(l, r, 11);
    BF_ROUND(r, l, 10);
    BF_ROUND(l, r, 9);
    BF_ROUND(r, l, 8);
    BF_ROUND(l, r, 7);
    BF_ROUND(r, l, 6);
    BF_ROUND(l, r, 5);
    BF_ROUND(r, l, 4);
    BF_ROUND(l, r, 3);
    BF_ROUND(r, l, 2);
    BF_ROUND(l, r, 1);
    left = r ^ p[0];
    right = l;
}

#undef BF_ROUND

// How many independent blocks blowfish_decrypt_blocks keeps in flight.
constexpr std::size_t LANES = 4;

// One round over all lanes at once; the lanes share nothing, so their table
// reads and arithmetic overlap.
#define BF_ROUND_LANES(target, source, k)                                    \
    for (std::size_t j = 0; j < LANES; ++j) {                                \
        target[j] = (target[j] ^ p[k]) ^ feistel(ctx, source[j]);           \
    }

SW_FORCE_INLINE void decrypt_lanes(const BlowfishContext* ctx, std::uint8_t* out, const std::uint8_t* in)
{
    const std::uint32_t* p = ctx->parray;
    std::uint32_t l[LANES];
    std::uint32_t r[LANES];
    for (std::size_t j = 0; j < LANES; ++j) {
        l[j] = load_be32(in + j * BLOWFISH_BLOCK_SIZE) ^ p[17];
        r[j] = load_be32(in + j * BLOWFISH_BLOCK_SIZE + 4);
    }
    BF_ROUND_LANES(r, l, 16)
    BF_ROUND_LANES(l, r, 15)
    BF_ROUND_LANES(r, l, 14)
    BF_ROUND_LANES(l, r, 13)
    BF_ROUND_LANES(r, l, 12)
    BF_ROUND_LANES(l, r, 11)
    BF_ROUND_LANES(r, l, 10)
    BF_ROUND_LANES(l, r, 9)
    BF_ROUND_LANES(r, l, 8)
    BF_ROUND_LANES(l, r, 7)
    BF_ROUND_LANES(r, l, 6)
    BF_ROUND_LANES(l, r, 5)
    BF_ROUND_LANES(r, l, 4)
    BF_ROUND_LANES(l, r, 3)
    BF_ROUND_LANES(r, l, 2)
    BF_ROUND_LANES(l, r, 1)
    for (std::size_t j = 0; j < LANES; ++j) {
        store_be32(out + j * BLOWFISH_BLOCK_SIZE, r[j] ^ p[0]);
        store_be32(out + j * BLOWFISH_BLOCK_SIZE + 4, l[j]);
    }
}

#undef BF_ROUND_LANES

// Process-wide self-test state: set once by the first key setup, never reset.
bool self_test_started = false;
const char* self_test_result = nullptr;
std::uint32_t self_test_runs = 0;

// Published known-answer vectors. The first has a key of 26 lower-case
// letters and a plaintext of 8 letters; the second has arbitrary bytes.
const std::uint8_t TEST1_KEY[] = "abcdefghijklmnopqrstuvwxyz";
const std::uint8_t TEST1_PLAIN[BLOWFISH_BLOCK_SIZE] = {'B', 'L', 'O', 'W', 'F', 'I', 'S', 'H'};
const std::uint8_t TEST1_CIPHER[BLOWFISH_BLOCK_SIZE] = {0x32, 0x4E, 0xD0, 0xFE, 0xF4, 0x13, 0xA2, 0x03};
const std::uint8_t TEST2_KEY[] = {0x41, 0x79, 0x6E, 0xA0, 0x52, 0x61, 0x6E, 0xE4};
const std::uint8_t TEST2_PLAIN[BLOWFISH_BLOCK_SIZE] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const std::uint8_t TEST2_CIPHER[BLOWFISH_BLOCK_SIZE] = {0xE1, 0x13, 0xF4, 0x10, 0x2C, 0xFC, 0xCE, 0x43};

// Whether any two entries of one S-box are equal. Sorting a copy finds the
// same pairs as comparing every two entries, in a fraction of the time.
bool sbox_has_repeat(const std::uint32_t (&box)[BLOWFISH_SBOX_SIZE])
{
    std::array<std::uint32_t, BLOWFISH_SBOX_SIZE> sorted;
    std::copy(std::begin(box), std::end(box), sorted.begin());
    std::sort(sorted.begin(), sorted.end());
    const bool repeat = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    secure_wipe(sorted.data(), sizeof sorted);
    return repeat;
}

} // namespace

void blowfish_encrypt_pair(const BlowfishContext* ctx, std::uint32_t* left, std::uint32_t* right)
{
    encrypt_pair(ctx, *left, *right);
}

void blowfish_decrypt_pair(const BlowfishContext* ctx, std::uint32_t* left, std::uint32_t* right)
{
    decrypt_pair(ctx, *left, *right);
}

void blowfish_encrypt_block(const BlowfishContext* ctx, std::uint8_t out[8], const std::uint8_t in[8])
{
    std::uint32_t l = load_be32(in);
    std::uint32_t r = load_be32(in + 4);
    encrypt_pair(ctx, l, r);
    store_be32(out, l);
    store_be32(out + 4, r);
}

void blowfish_decrypt_block(const BlowfishContext* ctx, std::uint8_t out[8], const std::uint8_t in[8])
{
    std::uint32_t l = load_be32(in);
    std::uint32_t r = load_be32(in + 4);
    decrypt_pair(ctx, l, r);
    store_be32(out, l);
    store_be32(out + 4, r);
}

void blowfish_decrypt_blocks(const BlowfishContext* ctx, std::uint8_t* out, const std::uint8_t* in,
                             std::size_t count)
{
    for (; count >= LANES; count -= LANES) {
        decrypt_lanes(ctx, out, in);
        in += LANES * BLOWFISH_BLOCK_SIZE;
        out += LANES * BLOWFISH_BLOCK_SIZE;
    }
    for (; count > 0; --count) {
        blowfish_decrypt_block(ctx, out, in);
        in += BLOWFISH_BLOCK_SIZE;
        out += BLOWFISH_BLOCK_SIZE;
    }
}

std::uint32_t blowfish_self_test_runs()
{
    return self_test_runs;
}

const char* blowfish_self_test()
{
    BlowfishContext ctx;
    std::uint8_t block[BLOWFISH_BLOCK_SIZE];

    blowfish_set_key(&ctx, TEST1_KEY, sizeof TEST1_KEY - 1);
    blowfish_encrypt_block(&ctx, block, TEST1_PLAIN);
    if (std::memcmp(block, TEST1_CIPHER, sizeof block) != 0) {
        return "Blowfish selftest failed (1).";
    }
    blowfish_decrypt_block(&ctx, block, block);
    if (std::memcmp(block, TEST1_PLAIN, sizeof block) != 0) {
        return "Blowfish selftest failed (2).";
    }
    blowfish_set_key(&ctx, TEST2_KEY, sizeof TEST2_KEY);
    blowfish_encrypt_block(&ctx, block, TEST2_PLAIN);
    if (std::memcmp(block, TEST2_CIPHER, sizeof block) != 0) {
        return "Blowfish selftest failed (3).";
    }
    blowfish_decrypt_block(&ctx, block, block);
    if (std::memcmp(block, TEST2_PLAIN, sizeof block) != 0) {
        return "Blowfish selftest failed (4).";
    }
    return nullptr;
}

int blowfish_set_key(BlowfishContext* ctx, const std::uint8_t* key, std::uint32_t length)
{
    // The flag goes up before the test runs, so the test's own key setups
    // proceed without starting it again.
    if (!self_test_started) {
        self_test_started = true;
        ++self_test_runs;
        self_test_result = blowfish_self_test();
    }
    if (self_test_result != nullptr) {
        return BLOWFISH_SELFTEST_FAILED;
    }
    if (length == 0) {
        return BLOWFISH_KEY_EMPTY;
    }

    std::memcpy(ctx->parray, INITIAL_PARRAY, sizeof ctx->parray);
    std::memcpy(ctx->sbox, INITIAL_SBOX, sizeof ctx->sbox);

    // The key bytes are used cyclically, most significant byte first.
    std::uint32_t j = 0;
    for (std::size_t i = 0; i < BLOWFISH_PARRAY_SIZE; ++i) {
        std::uint32_t word = 0;
        for (int k = 0; k < 4; ++k) {
            word = (word << 8) | key[j];
            j = (j + 1) % length;
        }
        ctx->parray[i] ^= word;
    }

    // Each encryption uses every value stored before it.
    std::uint32_t l = 0;
    std::uint32_t r = 0;
    for (std::size_t i = 0; i < BLOWFISH_PARRAY_SIZE; i += 2) {
        encrypt_pair(ctx, l, r);
        ctx->parray[i] = l;
        ctx->parray[i + 1] = r;
    }
    for (auto& box : ctx->sbox) {
        for (std::size_t i = 0; i < BLOWFISH_SBOX_SIZE; i += 2) {
            encrypt_pair(ctx, l, r);
            box[i] = l;
            box[i + 1] = r;
        }
    }

    for (const auto& box : ctx->sbox) {
        if (sbox_has_repeat(box)) {
            return BLOWFISH_KEY_WEAK;
        }
    }
    return BLOWFISH_KEY_OK;
}
