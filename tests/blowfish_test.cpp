// The block cipher: published vectors, key wrapping, the weak-key status and
// the one-time self-test.
#include "crypto/blowfish.h"
#include "crypto/blowfish_testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "tests/fixtures.h"
#include "tests/vec_file.h"

namespace {

// Copies the raw bytes of the whole context, so that one comparison covers all its tables and a
// difference in any word shows.
Bytes Schedule(const BlowfishContext& ctx)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&ctx);
    return Bytes(p, p + sizeof ctx);
}

TEST(Blowfish, PublishedVectors)
{
    for (auto& c : ReadVecFile("blowfish.vec")) {
        SCOPED_TRACE(c.Label());
        const Bytes key = c.Get("Key");
        const Bytes in = c.Get("In");
        const Bytes expected = c.Get("Out");
        c.ExpectAllUsed();
        // These must be ASSERTs: the calls below read 8 bytes from each vector whatever its size,
        // so a short entry in the file has to end the test here.
        ASSERT_EQ(in.size(), BLOWFISH_BLOCK_SIZE);
        ASSERT_EQ(expected.size(), BLOWFISH_BLOCK_SIZE);

        BlowfishContext ctx;
        ASSERT_EQ(blowfish_set_key(&ctx, key.data(), static_cast<std::uint32_t>(key.size())), BLOWFISH_KEY_OK);
        std::uint8_t out[8];
        blowfish_encrypt_block(&ctx, out, in.data());
        EXPECT_EQ(Hex(out, 8), Hex(expected));
        // Decrypts the expected block from the file rather than the result above, so a fault in
        // encryption cannot hide or cause one in decryption.
        blowfish_decrypt_block(&ctx, out, expected.data());
        EXPECT_EQ(Hex(out, 8), Hex(in));

        // In place, through the pair interface, and through the multi-block path.
        std::uint8_t buf[8];
        std::memcpy(buf, in.data(), 8);
        blowfish_encrypt_block(&ctx, buf, buf);
        EXPECT_EQ(Hex(buf, 8), Hex(expected));
        blowfish_decrypt_blocks(&ctx, buf, buf, 1);
        EXPECT_EQ(Hex(buf, 8), Hex(in));
    }
}

TEST(Blowfish, ThreeByteKeyWrapsAsDescribed)
{
    // P[0] takes key bytes 0,1,2,0 and P[1] takes 1,2,0,1 before expansion,
    // so a 3-byte key schedules like the 12-byte key that repeats it.
    const std::uint8_t key3[3] = {0x11, 0x22, 0x33};
    // Expansion mixes in 18 words of 4 bytes, 72 key bytes in all. Byte i comes from key3[i % 3]
    // or key12[i % 12], which are equal for each i: byte 7 is 0x22 from index 1 or index 7.
    const std::uint8_t key12[12] = {0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0x11, 0x22, 0x33, 0x11, 0x22, 0x33};
    BlowfishContext a;
    BlowfishContext b;
    blowfish_set_key(&a, key3, 3);
    blowfish_set_key(&b, key12, 12);
    EXPECT_EQ(Schedule(a), Schedule(b));
}

TEST(Blowfish, BytesAfterThe72ndNeverTakePart)
{
    std::vector<std::uint8_t> key(100);
    std::iota(key.begin(), key.end(), std::uint8_t{1});
    BlowfishContext a;
    BlowfishContext b;
    blowfish_set_key(&a, key.data(), 72);
    // Index 80 lies beyond the 72 bytes that the 18 subkeys take in (indices 0 to 71). The second
    // key differs from the first both in length and in this byte, and must still give the same
    // schedule.
    key[80] ^= 0xFF;
    blowfish_set_key(&b, key.data(), 100);
    EXPECT_EQ(Schedule(a), Schedule(b));
}

// Key bytes are XORed into the subkeys, so setting a key has to start again from the initial
// tables; anything left over from k1 would make the two schedules differ.
TEST(Blowfish, RekeyingMatchesFreshContext)
{
    const std::uint8_t k1[4] = {1, 2, 3, 4};
    const std::uint8_t k2[5] = {9, 8, 7, 6, 5};
    BlowfishContext used;
    BlowfishContext fresh;
    blowfish_set_key(&used, k1, sizeof k1);
    blowfish_set_key(&used, k2, sizeof k2);
    blowfish_set_key(&fresh, k2, sizeof k2);
    EXPECT_EQ(Schedule(used), Schedule(fresh));
}

TEST(Blowfish, WeakKeyIsReportedAndStillWorks)
{
    BlowfishContext ctx;
    // WEAK is a status and not a refusal: the context is fully scheduled and usable. The key is
    // weak because entries 101 and 206 of the last S-box hold the same word.
    ASSERT_EQ(blowfish_set_key(&ctx, WEAK_KEY, sizeof WEAK_KEY), BLOWFISH_KEY_WEAK);
    EXPECT_EQ(ctx.sbox[3][101], 0x272EC0A7u);
    EXPECT_EQ(ctx.sbox[3][206], 0x272EC0A7u);

    const std::uint8_t plain[8] = {'w', 'e', 'a', 'k', ' ', 'k', 'e', 'y'};
    std::uint8_t block[8];
    blowfish_encrypt_block(&ctx, block, plain);
    // Without this check, a cipher that left the block unchanged would pass the round trip below.
    EXPECT_NE(Hex(block, 8), Hex(plain, 8));
    blowfish_decrypt_block(&ctx, block, block);
    EXPECT_EQ(Hex(block, 8), Hex(plain, 8));
}

// One key per S-box whose only repeated word lies in that S-box: the weak-key
// test must look at every one of them.
TEST(Blowfish, WeakKeyInEachSbox)
{
    for (auto& c : ReadVecFile("weak_keys.vec")) {
        SCOPED_TRACE(c.Label());
        const Bytes key = c.Get("Key");
        const Bytes sbox = c.Get("SBox");
        const Bytes positions = c.Get("Positions");
        c.ExpectAllUsed();
        // The sizes are asserted because the bytes are used as indices below: one names the S-box,
        // the other two the entries in it that must be equal.
        ASSERT_EQ(sbox.size(), 1u);
        ASSERT_EQ(positions.size(), 2u);
        BlowfishContext ctx;
        EXPECT_EQ(blowfish_set_key(&ctx, key.data(), static_cast<std::uint32_t>(key.size())), BLOWFISH_KEY_WEAK);
        EXPECT_EQ(ctx.sbox[sbox[0]][positions[0]], ctx.sbox[sbox[0]][positions[1]]);
    }
}

TEST(Blowfish, EmptyKeyIsRefusedWithoutTouchingTheContext)
{
    BlowfishContext ctx;
    // A known fill makes a write to the context visible and gives the comparison defined bytes to
    // read.
    std::memset(&ctx, 0x5A, sizeof ctx);
    const Bytes before = Schedule(ctx);
    const std::uint8_t key[1] = {0};
    EXPECT_EQ(blowfish_set_key(&ctx, key, 0), BLOWFISH_KEY_EMPTY);
    EXPECT_EQ(Schedule(ctx), before);
}

TEST(Blowfish, MultiBlockDecryptionMatchesSingleBlocks)
{
    const std::uint8_t key[16] = {0xDE, 0xAD, 0xBE, 0xEF};
    BlowfishContext ctx;
    blowfish_set_key(&ctx, key, sizeof key);
    Bytes in(8 * 11);
    std::iota(in.begin(), in.end(), std::uint8_t{3});
    // Counts from 0 to 11 cover whole groups and leftovers of a multi-block path. Both buffers
    // keep their full 88 bytes, zero after the blocks in use, so with count = 3 a write at byte 24
    // or later also fails the comparison.
    for (std::size_t count = 0; count <= 11; ++count) {
        SCOPED_TRACE("blocks " + std::to_string(count));
        Bytes expected(in.size());
        for (std::size_t i = 0; i < count; ++i) {
            blowfish_decrypt_block(&ctx, &expected[8 * i], &in[8 * i]);
        }
        Bytes got(in.size());
        blowfish_decrypt_blocks(&ctx, got.data(), in.data(), count);
        EXPECT_EQ(Hex(got), Hex(expected));
    }
}

TEST(Blowfish, SelfTestPassesAndRunsOncePerProcess)
{
    // A null result means success.
    EXPECT_EQ(blowfish_self_test(), nullptr);
    BlowfishContext ctx;
    const std::uint8_t key[2] = {1, 2};
    blowfish_set_key(&ctx, key, sizeof key);
    blowfish_set_key(&ctx, key, sizeof key);
    // The count belongs to the process, so earlier tests that set keys share it. One explicit call
    // and two key setups here must still leave it at 1, whichever of them came first.
    EXPECT_EQ(blowfish_self_test_runs(), 1u);
}

} // namespace
