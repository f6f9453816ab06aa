// MD5: the RFC 1321 suite run several ways, the padding boundaries, streaming
// in pieces, and the length field of very long messages.
#include "crypto/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "tests/vec_file.h"

namespace {

Bytes Digest(const std::uint8_t* data, std::size_t n)
{
    Bytes out(MD5_DIGEST_SIZE);
    // The length parameter is a signed 32-bit integer, so n must stay at or below 2147483647 for
    // the cast to keep its value.
    md5_digest(out.data(), data, static_cast<std::int32_t>(n));
    return out;
}

// Feeds the message in pieces of the given sizes, cycling through them.
Bytes Streamed(const Bytes& msg, const std::vector<std::uint32_t>& pieces)
{
    Md5Context ctx;
    md5_init(&ctx);
    std::size_t at = 0;
    // An empty message makes no update call at all. The list of pieces must be non-empty, or the
    // modulo divides by zero, and must hold a non-zero size, or the loop never advances.
    for (std::size_t i = 0; at < msg.size(); ++i) {
        const std::uint32_t want = pieces[i % pieces.size()];
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(want, msg.size() - at));
        md5_update(&ctx, msg.data() + at, n);
        at += n;
    }
    md5_final(&ctx);
    // The digest is read from the context itself, where md5_final leaves it.
    return Bytes(ctx.buffer, ctx.buffer + MD5_DIGEST_SIZE);
}

TEST(Md5, Rfc1321SuiteSeveralWays)
{
    for (auto& c : ReadVecFile("md5.vec")) {
        SCOPED_TRACE(c.Label());
        const Bytes msg = c.Get("In");
        const std::string want = Hex(c.Get("Out"));
        c.ExpectAllUsed();

        EXPECT_EQ(Hex(Digest(msg.data(), msg.size())), want) << "one call";
        EXPECT_EQ(Hex(Streamed(msg, {1})), want) << "a byte at a time";
        // One cycle adds up to 64 bytes, so the piece of 61 exactly fills the block that the piece
        // of 3 began.
        EXPECT_EQ(Hex(Streamed(msg, {0, 3, 0, 61})), want) << "split, with empty pieces";
        // From an odd address.
        Bytes shifted(msg.size() + 1);
        // The spare leading byte moves the message one past the start of the allocation.
        std::copy(msg.begin(), msg.end(), shifted.begin() + 1);
        EXPECT_EQ(Hex(Digest(shifted.data() + 1, msg.size())), want) << "odd address";
    }
}

TEST(Md5, PiecesAgreeAcrossPaddingBoundaries)
{
    // Padding needs one marker byte and eight length bytes: 55 + 1 + 8 = 64 still fits one block,
    // while 56 spills into a second. 119 and 120 repeat that edge one block later.
    for (std::size_t n : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 1000u}) {
        SCOPED_TRACE("length " + std::to_string(n));
        Bytes msg(n);
        std::iota(msg.begin(), msg.end(), std::uint8_t{7});
        const std::string want = Hex(Digest(msg.data(), n));
        EXPECT_EQ(Hex(Streamed(msg, {1})), want);
        EXPECT_EQ(Hex(Streamed(msg, {63, 0, 2})), want);
        EXPECT_EQ(Hex(Streamed(msg, {64})), want);
        // From the start, 65 leaves one byte buffered; 130 more make 131, which is two whole
        // blocks and three bytes over.
        EXPECT_EQ(Hex(Streamed(msg, {65, 130})), want);
    }
}

TEST(Md5, NullDataAddsNothing)
{
    const std::string empty = "D41D8CD98F00B204E9800998ECF8427E";
    EXPECT_EQ(Hex(Digest(nullptr, 100)), empty);

    Md5Context ctx;
    md5_init(&ctx);
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    md5_update(&ctx, abc, 2);
    // The two bytes already buffered must survive this call, and the 500 must not enter the
    // message length, or the result would differ from the digest of "abc".
    md5_update(&ctx, nullptr, 500);
    md5_update(&ctx, abc + 2, 1);
    md5_final(&ctx);
    EXPECT_EQ(Hex(ctx.buffer, 16), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(Md5, NegativeLengthDigestsNothing)
{
    const std::uint8_t data[4] = {1, 2, 3, 4};
    Bytes out(16);
    md5_digest(out.data(), data, -1);
    EXPECT_EQ(Hex(out), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(Md5, DigestByteOrderIsLeastSignificantFirst)
{
    Md5Context ctx;
    md5_init(&ctx);
    md5_final(&ctx);
    // The state words still hold the final chaining values after md5_final, so the first and last
    // digest bytes can be checked against them.
    EXPECT_EQ(ctx.buffer[0], static_cast<std::uint8_t>(ctx.A));
    EXPECT_EQ(ctx.buffer[15], static_cast<std::uint8_t>(ctx.D >> 24));
}

// The length field for a message of n bytes, as md5_final would store it.
std::uint64_t Field(std::uint64_t n)
{
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    // Whole blocks and the remaining 0 to 63 bytes go in separately: 613566757 becomes 9586980
    // blocks and 37 bytes.
    md5_length_field(static_cast<std::uint32_t>(n / 64), static_cast<std::int32_t>(n % 64), &low, &high);
    return (std::uint64_t{high} << 32) | low;
}

TEST(Md5, LengthFieldOfLongMessages)
{
    struct Range {
        std::uint64_t first;
        std::uint64_t last;
    };
    // Within signed 32-bit lengths, these carry a high word one too large.
    const Range raised[] = {{536870912, 613566756}, {1073741824, 1227133513}, {1610612736, 1840700269}};
    for (const auto& r : raised) {
        for (std::uint64_t n : {r.first, r.first + 1, (r.first + r.last) / 2, r.last}) {
            SCOPED_TRACE("length " + std::to_string(n));
            EXPECT_EQ(Field(n), 8 * n + (std::uint64_t{1} << 32));
        }
        SCOPED_TRACE("just outside " + std::to_string(r.first));
        EXPECT_EQ(Field(r.first - 1), 8 * (r.first - 1));
        EXPECT_EQ(Field(r.last + 1), 8 * (r.last + 1));
    }
    for (std::uint64_t n : {0ull, 1ull, 55ull, 64ull, 536870911ull, 613566757ull, 2147483647ull}) {
        SCOPED_TRACE("exact at " + std::to_string(n));
        EXPECT_EQ(Field(n), 8 * n);
    }
}

} // namespace
