// The primitives and the container against OpenSSL, an independent
// implementation of Blowfish, CBC and MD5.
#include <gtest/gtest.h>
#include <openssl/blowfish.h>
#include <openssl/md5.h>

#include <cstring>
#include <numeric>

#include "cli/fatal.h"
#include "crypto/blowfish.h"
#include "crypto/blowfish_cbc.h"
#include "crypto/md5.h"
#include "store/format/container.h"
#include "store/crypt_manager.h"
#include "tests/files.h"
#include "tests/fixtures.h"

namespace {

constexpr const std::uint8_t (&KEY)[16] = SAMPLE_KEY;

Bytes Sample(std::size_t n)
{
    Bytes b(n);
    std::iota(b.begin(), b.end(), std::uint8_t{0x41});
    return b;
}

Bytes CbcEncryptBlocks(const Bytes& plain)
{
    BlowfishCbcContext* ctx = bf_cbc_create(KEY, sizeof KEY);
    Bytes out(plain.size());
    for (std::size_t i = 0; i < plain.size(); i += 8) {
        bf_cbc_encrypt_block(ctx, &out[i], &plain[i], 8);
    }
    bf_cbc_destroy(ctx);
    return out;
}

// Keys of lengths that are not a multiple of 4 wrap byte by byte; beyond 72
// bytes nothing takes part.
TEST(Blowfish, KeyLengthsAgreeWithIndependentImplementation)
{
    for (std::uint32_t length : {1u, 2u, 3u, 5u, 7u, 16u, 56u, 72u, 80u}) {
        SCOPED_TRACE("key length " + std::to_string(length));
        std::vector<std::uint8_t> key(length);
        std::iota(key.begin(), key.end(), static_cast<std::uint8_t>(0xA7));
        BlowfishContext ctx;
        ASSERT_EQ(blowfish_set_key(&ctx, key.data(), length), BLOWFISH_KEY_OK);
        BF_KEY oracle;
        BF_set_key(&oracle, static_cast<int>(length), key.data());
        // Compare the whole schedule: P-array and every S-box word.
        EXPECT_EQ(0, std::memcmp(ctx.parray, oracle.P, sizeof ctx.parray));
        EXPECT_EQ(0, std::memcmp(ctx.sbox, oracle.S, sizeof ctx.sbox));
    }
}

TEST(Blowfish, WeakKeyAgreesWithIndependentImplementation)
{
    BlowfishContext ctx;
    ASSERT_EQ(blowfish_set_key(&ctx, WEAK_KEY, sizeof WEAK_KEY), BLOWFISH_KEY_WEAK);
    BF_KEY oracle;
    BF_set_key(&oracle, sizeof WEAK_KEY, WEAK_KEY);
    const std::uint8_t plain[8] = {'w', 'e', 'a', 'k', ' ', 'k', 'e', 'y'};
    std::uint8_t ours[8];
    std::uint8_t theirs[8];
    blowfish_encrypt_block(&ctx, ours, plain);
    BF_ecb_encrypt(plain, theirs, &oracle, BF_ENCRYPT);
    EXPECT_EQ(Hex(ours, 8), Hex(theirs, 8));
}

// The weak keys kept as data repeat a word in the S-box they name, and in
// no other, in an independent key schedule too.
TEST(Blowfish, WeakKeysAgreeWithIndependentImplementation)
{
    for (auto& c : ReadVecFile("weak_keys.vec")) {
        SCOPED_TRACE(c.Label());
        const Bytes key = c.Get("Key");
        const Bytes sbox = c.Get("SBox");
        const Bytes positions = c.Get("Positions");
        c.ExpectAllUsed();
        BF_KEY oracle;
        BF_set_key(&oracle, static_cast<int>(key.size()), key.data());
        for (unsigned k = 0; k < 4; ++k) {
            const BF_LONG* box = oracle.S + 256 * k;
            int repeats = 0;
            for (int i = 0; i < 256; ++i) {
                for (int j = i + 1; j < 256; ++j) {
                    repeats += box[i] == box[j] ? 1 : 0;
                }
            }
            EXPECT_EQ(repeats, k == sbox[0] ? 1 : 0) << "S-box " << k;
        }
        EXPECT_EQ(oracle.S[256 * sbox[0] + positions[0]], oracle.S[256 * sbox[0] + positions[1]]);
    }
}

// The initialisation vector is the literal "SEALWRIT", not whatever the code
// calls it: a changed vector would garble only the random prefix, which no
// reader looks at.
TEST(BlowfishCbc, AgreesWithIndependentCbc)
{
    const Bytes plain = Sample(8 * 9);
    BF_KEY oracle;
    BF_set_key(&oracle, sizeof KEY, KEY);
    std::uint8_t iv[8] = {'S', 'E', 'A', 'L', 'W', 'R', 'I', 'T'};
    Bytes expected(plain.size());
    BF_cbc_encrypt(plain.data(), expected.data(), static_cast<long>(plain.size()), &oracle, iv, BF_ENCRYPT);
    EXPECT_EQ(Hex(CbcEncryptBlocks(plain)), Hex(expected));
}

// A long message's digest uses the same field: a context primed as if
// 2^29 bytes had been absorbed finishes with the raised high word.
TEST(Md5, FinalStoresTheRaisedField)
{
    Md5Context ctx;
    md5_init(&ctx);
    ctx.block_count = 536870912 / 64;
    md5_final(&ctx);

    MD5_CTX oracle;
    MD5_Init(&oracle);
    // The same chaining state, with the length words the rule gives.
    oracle.Nl = 0;                 // low word of 8 * 2^29
    oracle.Nh = 1 + 1;             // exact high word 1, raised by one
    std::uint8_t want[16];
    MD5_Final(want, &oracle);
    EXPECT_EQ(Hex(ctx.buffer, 16), Hex(want, 16));
}

TEST(Md5, BoundariesAgreeWithIndependentImplementation)
{
    for (std::size_t n : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 1000u}) {
        SCOPED_TRACE("length " + std::to_string(n));
        Bytes msg(n);
        std::iota(msg.begin(), msg.end(), std::uint8_t{7});
        std::uint8_t ours[16];
        std::uint8_t theirs[16];
        md5_digest(ours, msg.data(), static_cast<std::int32_t>(n));
        MD5(msg.data(), msg.size(), theirs);
        EXPECT_EQ(Hex(ours, 16), Hex(theirs, 16));
    }
}

// An independent Blowfish-CBC and MD5 read the committed container as the
// format says.
TEST(CryptManager, GoldenContainerReadsIndependently)
{
    const std::string data_dir = SEALWRIGHT_TEST_DATA;
    const Bytes file = ReadFile(data_dir + "/golden.bf");
    const Bytes plain = ReadFile(data_dir + "/golden.txt");
    const char* const golden_password = GOLDEN_PASSWORD;
    std::uint8_t key[16];
    MD5(reinterpret_cast<const unsigned char*>(golden_password), std::strlen(golden_password), key);
    BF_KEY bf;
    BF_set_key(&bf, sizeof key, key);
    unsigned char iv[8] = {'S', 'E', 'A', 'L', 'W', 'R', 'I', 'T'};
    const auto encrypted = static_cast<std::size_t>(container_encrypted_size(static_cast<std::int32_t>(plain.size())));
    Bytes inner(encrypted);
    BF_cbc_encrypt(file.data() + 8, inner.data(), static_cast<long>(encrypted), &bf, iv, BF_DECRYPT);
    std::uint8_t digest[16];
    MD5(plain.data(), plain.size(), digest);
    EXPECT_EQ(Hex(&inner[8], 16), Hex(digest, 16));
    EXPECT_EQ(Hex(&inner[24], plain.size()), Hex(plain));
}

// A container sealed by an independent Blowfish-CBC and MD5 under the right
// key, its stored digest wrong in the one byte given (none for -1).
Bytes SealIndependently(const char* password, const Bytes& data, int wrong_digest_byte)
{
    std::uint8_t key[16];
    MD5(reinterpret_cast<const unsigned char*>(password), std::strlen(password), key);
    BF_KEY bf;
    BF_set_key(&bf, sizeof key, key);
    const auto length = static_cast<std::int32_t>(data.size());
    Bytes inner(static_cast<std::size_t>(container_encrypted_size(length)), 0);
    std::fill(inner.begin(), inner.begin() + 8, 0x5C);
    MD5(data.data(), data.size(), &inner[8]);
    if (wrong_digest_byte >= 0) {
        inner[8 + static_cast<std::size_t>(wrong_digest_byte)] ^= 0x01;
    }
    std::copy(data.begin(), data.end(), inner.begin() + 24);
    Bytes file(8 + static_cast<std::size_t>(container_payload_size(length)), 0);
    const std::uint8_t header[8] = {'B', 'F', '0', '1', static_cast<std::uint8_t>(length),
                                    static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length >> 16),
                                    static_cast<std::uint8_t>(length >> 24)};
    std::copy(std::begin(header), std::end(header), file.begin());
    unsigned char iv[8] = {'S', 'E', 'A', 'L', 'W', 'R', 'I', 'T'};
    BF_cbc_encrypt(inner.data(), file.data() + 8, static_cast<long>(inner.size()), &bf, iv, BF_ENCRYPT);
    return file;
}

// A digest wrong in a single byte, at its start, in its middle or at its end,
// is a wrong digest: every one of its 16 bytes is compared.
TEST(CryptManagerDeathTest, ForgedDigestWrongInOneByte)
{
    ScratchDir dir;
    const std::string path = dir / "c.bf";
    const Bytes data = Sample(100);
    const char* const password = "forged";
    CryptManager manager;
    manager.Init(password);

    WriteFile(path, SealIndependently(password, data, -1));
    std::int32_t length = -1;
    std::uint8_t* got = manager.LoadAndDecrypt(&length, path.c_str());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(Hex(got, static_cast<std::size_t>(length)), Hex(data)) << "the unforged container opens";
    std::free(got);

    set_store_failure(fail_from_store); // as the tool's entry sets it
    for (int wrong : {0, 7, 15}) {
        SCOPED_TRACE("digest byte " + std::to_string(wrong));
        WriteFile(path, SealIndependently(password, data, wrong));
        EXPECT_EXIT(manager.LoadAndDecrypt(&length, path.c_str()), ::testing::ExitedWithCode(103),
                    "^Invalid Password$");
    }
}

} // namespace
