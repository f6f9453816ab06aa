// MD5 streamed over arbitrary splits must equal the one-shot digest.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/md5.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    // First byte: seeds the piece sizes; the rest is the message.
    std::uint32_t state = bytes[0] * 2654435761u + 1;
    const std::uint8_t* msg = bytes + 1;
    const std::size_t n = size - 1;

    std::uint8_t whole[MD5_DIGEST_SIZE];
    md5_digest(whole, msg, static_cast<std::int32_t>(n));

    Md5Context ctx;
    md5_init(&ctx);
    std::size_t at = 0;
    while (at < n) {
        state = state * 1103515245u + 12345u;
        const std::size_t want = (state >> 16) % 131; // zero-length pieces included
        const std::size_t take = want < n - at ? want : n - at;
        md5_update(&ctx, msg + at, static_cast<std::uint32_t>(take));
        at += take;
    }
    md5_final(&ctx);
    if (std::memcmp(whole, ctx.buffer, MD5_DIGEST_SIZE) != 0) {
        std::abort();
    }
    return 0;
}
