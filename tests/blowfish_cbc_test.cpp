// The CBC context: chaining from the fixed IV, the short final block, and
// the buffer paths against the block-by-block ones.
#include "crypto/blowfish_cbc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>

#include "tests/fixtures.h"
#include "tests/vec_file.h"

namespace {

// A reference to the array rather than a pointer, so that sizeof KEY stays 16 in Make's default
// length.
constexpr const std::uint8_t (&KEY)[16] = SAMPLE_KEY;

struct Destroy {
    void operator()(BlowfishCbcContext* c) const { bf_cbc_destroy(c); }
};
using Cbc = std::unique_ptr<BlowfishCbcContext, Destroy>;

// Each call gives a context of its own, with the chain at its start. A refused key shows as an
// empty pointer, for which unique_ptr does not run Destroy.
Cbc Make(const std::uint8_t* key = KEY, std::uint32_t length = sizeof KEY)
{
    return Cbc(bf_cbc_create(key, length));
}

// The block-by-block reference for the buffer tests. The size of plain must be a multiple of 8,
// because each step reads and writes 8 whole bytes; an empty input gives an empty result.
Bytes EncryptBlocks(const Bytes& plain)
{
    auto ctx = Make();
    Bytes out(plain.size());
    for (std::size_t i = 0; i < plain.size(); i += 8) {
        bf_cbc_encrypt_block(ctx.get(), &out[i], &plain[i], 8);
    }
    return out;
}

// Bytes count up from 0x41 and wrap after 0xFF, so index 190 holds 0xFF and index 191 holds 0x00.
// Neighbouring blocks therefore differ, and a block handled out of order shows.
Bytes Sample(std::size_t n)
{
    Bytes b(n);
    std::iota(b.begin(), b.end(), std::uint8_t{0x41});
    return b;
}

TEST(BlowfishCbc, IvIsEightCapitalLetters)
{
    for (std::uint8_t c : BF_CBC_IV) {
        // int{c} makes a failing byte print as a number instead of a character.
        EXPECT_TRUE(c >= 'A' && c <= 'Z') << int{c};
    }
}

TEST(BlowfishCbc, RoundTripThroughFreshContexts)
{
    const Bytes plain = Sample(8 * 13);
    const Bytes cipher = EncryptBlocks(plain);
    EXPECT_EQ(Hex(EncryptBlocks(plain)), Hex(cipher)) << "output depends only on key, IV and data";

    // Decryption needs a context of its own: one that has encrypted has already moved its chain
    // past the IV.
    auto dec = Make();
    Bytes back(cipher.size());
    for (std::size_t i = 0; i < cipher.size(); i += 8) {
        bf_cbc_decrypt_block(dec.get(), &back[i], &cipher[i]);
    }
    EXPECT_EQ(Hex(back), Hex(plain));
}

TEST(BlowfishCbc, BufferEncryptionMatchesBlockByBlock)
{
    for (std::size_t blocks : {0u, 1u, 2u, 17u}) {
        SCOPED_TRACE("blocks " + std::to_string(blocks));
        Bytes buf = Sample(8 * blocks);
        auto ctx = Make();
        bf_cbc_encrypt_buffer(ctx.get(), buf.data(), blocks);
        EXPECT_EQ(Hex(buf), Hex(EncryptBlocks(Sample(8 * blocks))));
        // The chain continues where the buffer left it.
        std::uint8_t next[8] = {};
        // The reference encrypts one block more than the buffer did, and that extra block stays
        // zero like next. With blocks = 2, ref holds 16 sample bytes and 8 zeros, and its bytes 16
        // to 23 must equal what ctx makes of next as its third block.
        auto block_ctx = Make();
        Bytes ref(8 * (blocks + 1));
        const Bytes plain = Sample(8 * blocks);
        std::copy(plain.begin(), plain.end(), ref.begin());
        for (std::size_t i = 0; i <= blocks; ++i) {
            bf_cbc_encrypt_block(block_ctx.get(), &ref[8 * i], &ref[8 * i], 8);
        }
        bf_cbc_encrypt_block(ctx.get(), next, next, 8);
        EXPECT_EQ(Hex(next, 8), Hex(&ref[8 * blocks], 8));
    }
}

TEST(BlowfishCbc, BufferDecryptionMatchesBlockByBlock)
{
    // Lengths around the group size of the buffer path.
    for (std::size_t blocks : {0u, 1u, 3u, 4u, 5u, 63u, 64u, 65u, 200u}) {
        SCOPED_TRACE("blocks " + std::to_string(blocks));
        const Bytes plain = Sample(8 * blocks);
        Bytes buf = EncryptBlocks(plain);
        auto ctx = Make();
        bf_cbc_decrypt_buffer(ctx.get(), buf.data(), blocks);
        EXPECT_EQ(Hex(buf), Hex(plain));
        // The register ends where the block path leaves it.
        if (blocks > 0) {
            // In CBC the chain after decryption is the last ciphertext block. Zero blocks are left
            // out because cipher.size() - 8 would wrap around.
            const Bytes cipher = EncryptBlocks(plain);
            EXPECT_EQ(Hex(ctx->chain, 8), Hex(&cipher[cipher.size() - 8], 8));
        }
    }
}

// For n = 3, in holds "abc" and five 0xEE bytes, while padded holds "abc" and five zeros. Equal
// ciphertexts show that the bytes beyond n took no part.
TEST(BlowfishCbc, ShortFinalBlockActsAsZeroPadded)
{
    for (std::int32_t n = 1; n <= 7; ++n) {
        SCOPED_TRACE("n = " + std::to_string(n));
        std::uint8_t in[8];
        std::memset(in, 0xEE, sizeof in); // whatever lies beyond n bytes
        std::memcpy(in, "abcdefg", static_cast<std::size_t>(n));
        std::uint8_t padded[8] = {};
        std::memcpy(padded, in, static_cast<std::size_t>(n));

        auto a = Make();
        auto b = Make();
        std::uint8_t short_out[8];
        std::uint8_t full_out[8];
        bf_cbc_encrypt_block(a.get(), short_out, in, n);
        bf_cbc_encrypt_block(b.get(), full_out, padded, 8);
        EXPECT_EQ(Hex(short_out, 8), Hex(full_out, 8));

        // Decryption takes no length and gives back all 8 bytes, padding included, so the count of
        // real bytes has to be kept elsewhere.
        auto d = Make();
        std::uint8_t back[8];
        bf_cbc_decrypt_block(d.get(), back, short_out);
        EXPECT_EQ(Hex(back, 8), Hex(padded, 8));
    }
}

// Counts of 0 and below must act as a block of zeros, which leaves just the chain value to
// encrypt; counts above 8 must act as 8. The input has 16 bytes, so a count of 1000 taken
// literally would read past its end.
TEST(BlowfishCbc, OutOfRangeCountsClampToTheRegisterOrEightBytes)
{
    const std::uint8_t in[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::uint8_t zero[8] = {};
    struct Case {
        std::int32_t n;
        std::int32_t same_as;
    };
    for (const Case c : {Case{0, 0}, Case{-5, 0}, Case{9, 8}, Case{1000, 8}}) {
        SCOPED_TRACE("n = " + std::to_string(c.n));
        auto a = Make();
        auto b = Make();
        std::uint8_t got[8];
        std::uint8_t want[8];
        bf_cbc_encrypt_block(a.get(), got, in, c.n);
        bf_cbc_encrypt_block(b.get(), want, c.same_as == 0 ? zero : in, 8);
        EXPECT_EQ(Hex(got, 8), Hex(want, 8));
    }
}

TEST(BlowfishCbc, EncryptInPlace)
{
    Bytes buf = Sample(8);
    // The reference has to be taken first, since the call under test overwrites buf.
    const Bytes expected = EncryptBlocks(buf);
    auto ctx = Make();
    bf_cbc_encrypt_block(ctx.get(), buf.data(), buf.data(), 8);
    EXPECT_EQ(Hex(buf), Hex(expected));
}

// A weak key is reported by blowfish_set_key but must not stop bf_cbc_create from giving a
// context.
TEST(BlowfishCbc, WeakKeyStillGivesAWorkingContext)
{
    auto enc = Make(WEAK_KEY, sizeof WEAK_KEY);
    ASSERT_NE(enc, nullptr);
    const Bytes plain = Sample(16);
    Bytes buf(16);
    bf_cbc_encrypt_block(enc.get(), &buf[0], &plain[0], 8);
    bf_cbc_encrypt_block(enc.get(), &buf[8], &plain[8], 8);
    auto dec = Make(WEAK_KEY, sizeof WEAK_KEY);
    // Both blocks go through one buffer call, so the second comes back right only if the chain is
    // carried over from the first.
    bf_cbc_decrypt_buffer(dec.get(), buf.data(), 2);
    EXPECT_EQ(Hex(buf), Hex(plain));
}

TEST(BlowfishCbc, EmptyKeyGivesNoContextAndNullDestroyIsHarmless)
{
    // The pointer is valid and only the length is 0, so the refusal can come from nothing but the
    // length.
    const std::uint8_t key[1] = {0};
    EXPECT_EQ(bf_cbc_create(key, 0), nullptr);
    bf_cbc_destroy(nullptr);
}

} // namespace
