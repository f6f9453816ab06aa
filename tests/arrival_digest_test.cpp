// ArrivalDigest: the digest taken behind the arrivals is the one-call MD5,
// whatever the arrivals, moves and stops; it is used only for the data that
// was announced.
#include "store/pipeline/arrival_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/md5.h"
#include "store/crypt_manager.h"
#include "tests/files.h"

namespace {

Bytes Pattern(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 11);
    }
    return b;
}

std::string OneCallDigest(const Bytes& data)
{
    std::uint8_t d[MD5_DIGEST_SIZE];
    md5_digest(d, data.data(), static_cast<std::int32_t>(data.size()));
    return Hex(d, sizeof d);
}

// The data arrives a slice at a time into a block that doubles when full, as
// standard input does; every outgrown block is overwritten and released at
// once, so a read from it after the move shows as a wrong digest (or, under
// AddressSanitizer, as a use after free).
std::string DigestOfArrivals(const Bytes& data, std::size_t slice, bool stop_before_finish)
{
    ArrivalDigest digest;
    std::size_t capacity = 1024;
    auto* block = static_cast<std::uint8_t*>(std::malloc(capacity));
    std::size_t total = 0;
    while (total < data.size()) {
        if (total == capacity) {
            auto* bigger = static_cast<std::uint8_t*>(std::malloc(capacity * 2));
            std::memcpy(bigger, block, total);
            digest.Moved(bigger);
            std::memset(block, 0xCB, total);
            std::free(block);
            block = bigger;
            capacity *= 2;
        }
        const std::size_t take = std::min({slice, capacity - total, data.size() - total});
        std::memcpy(block + total, data.data() + total, take);
        total += take;
        digest.Arrived(block, total);
    }
    if (stop_before_finish) {
        digest.Stop();
    }
    std::uint8_t d[MD5_DIGEST_SIZE];
    const bool taken = digest.Finish(block, total, d);
    std::free(block);
    return taken ? Hex(d, sizeof d) : "not taken";
}

TEST(ArrivalDigest, MatchesTheOneCallDigest)
{
    struct Case {
        std::size_t size;
        std::size_t slice;
        bool stop_before_finish;
    };
    // Sizes around the block and around the size that starts the second
    // thread (4 MiB); slices that do not divide the blocks.
    const Case cases[] = {
        {0, 1000, false},
        {1, 1000, false},
        {64, 7, false},
        {65, 64, false},
        {(std::size_t{4} << 20) - 1, 100003, false},
        {(std::size_t{4} << 20) + 13, 100003, false},
        {(std::size_t{9} << 20) + 5, 1 << 20, false},
        {(std::size_t{9} << 20) + 5, 65536, true},
    };
    for (const Case& c : cases) {
        const Bytes data = Pattern(c.size);
        EXPECT_EQ(DigestOfArrivals(data, c.slice, c.stop_before_finish), OneCallDigest(data))
            << "size " << c.size << ", slice " << c.slice;
    }
}

TEST(ArrivalDigest, FinishRefusesDataThatWasNotAnnounced)
{
    const Bytes data = Pattern(5 << 20);
    const Bytes copy = data;
    std::uint8_t d[MD5_DIGEST_SIZE] = {};
    {
        ArrivalDigest digest;
        digest.Arrived(data.data(), data.size());
        EXPECT_FALSE(digest.Finish(data.data(), data.size() - 1, d));
    }
    {
        ArrivalDigest digest;
        digest.Arrived(data.data(), data.size());
        EXPECT_FALSE(digest.Finish(copy.data(), copy.size(), d));
    }
    EXPECT_EQ(Hex(d, sizeof d), std::string(2 * MD5_DIGEST_SIZE, '0'));
}

// A digest announced other data: the container still carries the data's own
// digest and opens.
TEST(ArrivalDigest, StoreTakesItsOwnDigestWhenTheAnnouncedDataDiffers)
{
    ScratchDir dir;
    const std::string path = dir / "c.bf";
    const Bytes data = Pattern(6 << 20);
    const Bytes other = Pattern(1 << 20);
    ArrivalDigest digest;
    digest.Arrived(other.data(), other.size());
    CryptManager writer;
    writer.Init("digest password");
    ASSERT_EQ(writer.EncryptAndStore(data.data(), static_cast<std::int32_t>(data.size()), path.c_str(), &digest), 1);

    CryptManager reader;
    reader.Init("digest password");
    std::int32_t length = 0;
    std::uint8_t* got = reader.LoadAndDecrypt(&length, path.c_str());
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(Bytes(got, got + length) == data);
    std::free(got);
}

} // namespace
