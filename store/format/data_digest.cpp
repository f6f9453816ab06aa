/*
 * Wraps the MD5 context so that data can arrive in pieces of any size and the state is wiped when
 * done. A digest is built by Add calls closed by one Finish, while Of does it in one call without
 * an object.
 */
#include "store/format/data_digest.h"

#include <cstring>

#include "crypto/wipe.h"

namespace {

// The most bytes one update takes: its count is 32 bits.
constexpr std::size_t MOST_AT_ONCE = std::size_t{1} << 30;

} // namespace

DataDigest::DataDigest()
{
    md5_init(&md5);
}

DataDigest::~DataDigest()
{
    secure_wipe(&md5, sizeof md5);
}

void DataDigest::Add(const std::uint8_t* data, std::size_t n)
{
    // 3 GiB, for example, goes in as three updates of 1 GiB; zero bytes make no update.
    while (n > 0) {
        const std::size_t piece = n < MOST_AT_ONCE ? n : MOST_AT_ONCE;
        md5_update(&md5, data, static_cast<std::uint32_t>(piece));
        data += piece;
        n -= piece;
    }
}

void DataDigest::TakeOver(DataDigest& other)
{
    md5 = other.md5;
    secure_wipe(&other.md5, sizeof other.md5);
    // The wiped state is no valid start for MD5, so it is set up again for other's next data.
    md5_init(&other.md5);
}

void DataDigest::Finish(std::uint8_t digest[MD5_DIGEST_SIZE])
{
    md5_final(&md5);
    std::memcpy(digest, md5.buffer, MD5_DIGEST_SIZE);
    secure_wipe(&md5, sizeof md5);
}

void DataDigest::Of(const std::uint8_t* data, std::int32_t n, std::uint8_t digest[MD5_DIGEST_SIZE])
{
    md5_digest(digest, data, n);
}
