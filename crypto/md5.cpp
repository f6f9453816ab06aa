// MD5: the streaming module and the one-shot digest. The compression function
// is the 64 steps of RFC 1321 written out with their constants inline.
#include "crypto/md5.h"

#include <bit>
#include <cstring>

#include "crypto/force_inline.h"
#include "crypto/load_store.h"
#include "crypto/wipe.h"

namespace {

// Rotates left by s bits. s has to stay between 1 and 31, because a count of 0 would shift right
// by 32, which is undefined for a 32-bit word; the steps below pass 4 to 23.
SW_FORCE_INLINE std::uint32_t rotl(std::uint32_t x, int s)
{
    return (x << s) | (x >> (32 - s));
}

// The auxiliary functions, each written so that the part that does not
// depend on b (the result of the step before) can start early.
SW_FORCE_INLINE std::uint32_t fF(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return d ^ (b & (c ^ d)); }
SW_FORCE_INLINE std::uint32_t fH(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ (c ^ d); }
SW_FORCE_INLINE std::uint32_t fI(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return c ^ (b | ~d); }

// The message word and the constant are added first: they do not wait on b.
#define MD5_STEP(f, a, b, c, d, x, t, s)    \
    a += (x) + (t);                         \
    a += f(b, c, d);                        \
    a = rotl(a, s) + (b)

// G(b, c, d) = (b & d) | (c & ~d); the two terms never share a bit, so they
// can be added one at a time, and c & ~d does not wait on b.
#define MD5_STEP_G(a, b, c, d, x, t, s)     \
    a += (x) + (t);                         \
    a += (c) & ~(d);                        \
    a += (b) & (d);                         \
    a = rotl(a, s) + (b)

} // namespace

// Has to run before the first md5_update, and again before a context is reused after md5_final,
// which leaves the old chaining words in place. The buffer needs no clearing, since buffer_used of
// 0 means none of its bytes count.
void md5_init(Md5Context* ctx)
{
    ctx->A = 0x67452301;
    ctx->B = 0xEFCDAB89;
    ctx->C = 0x98BADCFE;
    ctx->D = 0x10325476;
    ctx->block_count = 0;
    ctx->buffer_used = 0;
}

// Reads and writes only the four chaining words, so counting the block is left to the caller. The
// block needs no alignment, as load_le32 copies its bytes, and it may be ctx->buffer itself.
void md5_transform(Md5Context* ctx, const std::uint8_t* block)
{
    std::uint32_t X[16];
    for (std::size_t i = 0; i < 16; ++i) {
        X[i] = load_le32(block + 4 * i);
    }
    std::uint32_t a = ctx->A;
    std::uint32_t b = ctx->B;
    std::uint32_t c = ctx->C;
    std::uint32_t d = ctx->D;

    // The register names shift by one place per step, so the word just written is the b of the
    // next step, and after four steps the roles are back where they began. The steps therefore
    // cannot be reordered. This round takes the message words in order.
    MD5_STEP(fF, a, b, c, d, X[0], 0xD76AA478, 7);
    MD5_STEP(fF, d, a, b, c, X[1], 0xE8C7B756, 12);
    MD5_STEP(fF, c, d, a, b, X[2], 0x242070DB, 17);
    MD5_STEP(fF, b, c, d, a, X[3], 0xC1BDCEEE, 22);
    MD5_STEP(fF, a, b, c, d, X[4], 0xF57C0FAF, 7);
    MD5_STEP(fF, d, a, b, c, X[5], 0x4787C62A, 12);
    MD5_STEP(fF, c, d, a, b, X[6], 0xA8304613, 17);
    MD5_STEP(fF, b, c, d, a, X[7], 0xFD469501, 22);
    MD5_STEP(fF, a, b, c, d, X[8], 0x698098D8, 7);
    MD5_STEP(fF, d, a, b, c, X[9], 0x8B44F7AF, 12);
    MD5_STEP(fF, c, d, a, b, X[10], 0xFFFF5BB1, 17);
    MD5_STEP(fF, b, c, d, a, X[11], 0x895CD7BE, 22);
    MD5_STEP(fF, a, b, c, d, X[12], 0x6B901122, 7);
    MD5_STEP(fF, d, a, b, c, X[13], 0xFD987193, 12);
    MD5_STEP(fF, c, d, a, b, X[14], 0xA679438E, 17);
    MD5_STEP(fF, b, c, d, a, X[15], 0x49B40821, 22);

    // Step i of this round, counted from 0, takes word (5 * i + 1) mod 16: 1, 6, 11, then 16 mod
    // 16 = 0.
    MD5_STEP_G(a, b, c, d, X[1], 0xF61E2562, 5);
    MD5_STEP_G(d, a, b, c, X[6], 0xC040B340, 9);
    MD5_STEP_G(c, d, a, b, X[11], 0x265E5A51, 14);
    MD5_STEP_G(b, c, d, a, X[0], 0xE9B6C7AA, 20);
    MD5_STEP_G(a, b, c, d, X[5], 0xD62F105D, 5);
    MD5_STEP_G(d, a, b, c, X[10], 0x02441453, 9);
    MD5_STEP_G(c, d, a, b, X[15], 0xD8A1E681, 14);
    MD5_STEP_G(b, c, d, a, X[4], 0xE7D3FBC8, 20);
    MD5_STEP_G(a, b, c, d, X[9], 0x21E1CDE6, 5);
    MD5_STEP_G(d, a, b, c, X[14], 0xC33707D6, 9);
    MD5_STEP_G(c, d, a, b, X[3], 0xF4D50D87, 14);
    MD5_STEP_G(b, c, d, a, X[8], 0x455A14ED, 20);
    MD5_STEP_G(a, b, c, d, X[13], 0xA9E3E905, 5);
    MD5_STEP_G(d, a, b, c, X[2], 0xFCEFA3F8, 9);
    MD5_STEP_G(c, d, a, b, X[7], 0x676F02D9, 14);
    MD5_STEP_G(b, c, d, a, X[12], 0x8D2A4C8A, 20);

    // Here the word is (3 * i + 5) mod 16: 5, 8, 11, 14, then 17 mod 16 = 1.
    MD5_STEP(fH, a, b, c, d, X[5], 0xFFFA3942, 4);
    MD5_STEP(fH, d, a, b, c, X[8], 0x8771F681, 11);
    MD5_STEP(fH, c, d, a, b, X[11], 0x6D9D6122, 16);
    MD5_STEP(fH, b, c, d, a, X[14], 0xFDE5380C, 23);
    MD5_STEP(fH, a, b, c, d, X[1], 0xA4BEEA44, 4);
    MD5_STEP(fH, d, a, b, c, X[4], 0x4BDECFA9, 11);
    MD5_STEP(fH, c, d, a, b, X[7], 0xF6BB4B60, 16);
    MD5_STEP(fH, b, c, d, a, X[10], 0xBEBFBC70, 23);
    MD5_STEP(fH, a, b, c, d, X[13], 0x289B7EC6, 4);
    MD5_STEP(fH, d, a, b, c, X[0], 0xEAA127FA, 11);
    MD5_STEP(fH, c, d, a, b, X[3], 0xD4EF3085, 16);
    MD5_STEP(fH, b, c, d, a, X[6], 0x04881D05, 23);
    MD5_STEP(fH, a, b, c, d, X[9], 0xD9D4D039, 4);
    MD5_STEP(fH, d, a, b, c, X[12], 0xE6DB99E5, 11);
    MD5_STEP(fH, c, d, a, b, X[15], 0x1FA27CF8, 16);
    MD5_STEP(fH, b, c, d, a, X[2], 0xC4AC5665, 23);

    // Here the word is 7 * i mod 16: 0, 7, 14, then 21 mod 16 = 5.
    MD5_STEP(fI, a, b, c, d, X[0], 0xF4292244, 6);
    MD5_STEP(fI, d, a, b, c, X[7], 0x432AFF97, 10);
    MD5_STEP(fI, c, d, a, b, X[14], 0xAB9423A7, 15);
    MD5_STEP(fI, b, c, d, a, X[5], 0xFC93A039, 21);
    MD5_STEP(fI, a, b, c, d, X[12], 0x655B59C3, 6);
    MD5_STEP(fI, d, a, b, c, X[3], 0x8F0CCC92, 10);
    MD5_STEP(fI, c, d, a, b, X[10], 0xFFEFF47D, 15);
    MD5_STEP(fI, b, c, d, a, X[1], 0x85845DD1, 21);
    MD5_STEP(fI, a, b, c, d, X[8], 0x6FA87E4F, 6);
    MD5_STEP(fI, d, a, b, c, X[15], 0xFE2CE6E0, 10);
    MD5_STEP(fI, c, d, a, b, X[6], 0xA3014314, 15);
    MD5_STEP(fI, b, c, d, a, X[13], 0x4E0811A1, 21);
    MD5_STEP(fI, a, b, c, d, X[4], 0xF7537E82, 6);
    MD5_STEP(fI, d, a, b, c, X[11], 0xBD3AF235, 10);
    MD5_STEP(fI, c, d, a, b, X[2], 0x2AD7D2BB, 15);
    MD5_STEP(fI, b, c, d, a, X[9], 0xEB86D391, 21);

    // The state from before the block is added back in, modulo 2^32. Without this the steps could
    // be run backwards from the result.
    ctx->A += a;
    ctx->B += b;
    ctx->C += c;
    ctx->D += d;
}

#undef MD5_STEP
#undef MD5_STEP_G

// Works in four stages: compress a full buffer, top up a partly filled one, compress whole blocks,
// keep the tail. With 60 bytes waiting and n = 100, 4 bytes complete the buffer, 64 go straight
// from data and 32 stay behind. On return buffer_used is at most 63.
void md5_update(Md5Context* ctx, const std::uint8_t* data, std::uint32_t n)
{
    if (ctx->buffer_used == static_cast<std::int32_t>(MD5_BLOCK_SIZE)) {
        md5_transform(ctx, ctx->buffer);
        ctx->buffer_used = 0;
        ++ctx->block_count;
    }
    if (data == nullptr) {
        return;
    }
    if (ctx->buffer_used != 0) {
        while (n != 0 && ctx->buffer_used < static_cast<std::int32_t>(MD5_BLOCK_SIZE)) {
            ctx->buffer[ctx->buffer_used++] = *data++;
            --n;
        }
        // The null call compresses the buffer if the loop filled it and otherwise does nothing. If
        // input remains after it, the loop stopped on a full buffer, so buffer_used is now 0 and
        // the code below may start on a block boundary.
        md5_update(ctx, nullptr, 0);
        if (n == 0) {
            return;
        }
    }
    // Whole blocks are compressed straight from the caller's memory.
    constexpr auto BLOCK = static_cast<std::uint32_t>(MD5_BLOCK_SIZE);
    for (; n >= BLOCK; n -= BLOCK, data += BLOCK) {
        md5_transform(ctx, data);
        ++ctx->block_count;
        ctx->buffer_used = 0;
    }
    // Fewer than 64 bytes remain and the buffer is empty here, so the copy fits.
    std::memcpy(ctx->buffer + ctx->buffer_used, data, n);
    ctx->buffer_used += static_cast<std::int32_t>(n);
}

// Turns blocks into bytes, adds the waiting bytes, then multiplies by 8 for bits. One block and 10
// bytes give 64, then 74, then a low word of 592 and a high word of 0.
void md5_length_field(std::uint32_t block_count, std::int32_t buffer_used, std::uint32_t* low, std::uint32_t* high)
{
    // Stored containers depend on this exact arithmetic, carries and all.
    const std::uint32_t t = block_count;
    std::uint32_t lo = t << 6;
    std::uint32_t hi = t >> 26;
    if (lo < t) {
        ++hi;
    }
    const std::uint32_t before = lo;
    lo += static_cast<std::uint32_t>(buffer_used);
    if (lo < before) {
        ++hi;
    }
    const std::uint32_t v = lo;
    lo = v << 3;
    // This test and the shift below can both count the same carry. At 2^23 blocks v is 2^29, lo
    // wraps to 0, and each adds 1, so the high word is 2. Simplifying it would change the digests
    // of such messages.
    if (lo < v) {
        ++hi;
    }
    hi += v >> 29;
    *low = lo;
    *high = hi;
}

void md5_final(Md5Context* ctx)
{
    // Empties a full buffer, so that at least one byte is free for the 0x80 marker.
    md5_update(ctx, nullptr, 0);

    std::uint32_t low = 0;
    std::uint32_t high = 0;
    // The length is taken before padding, which changes buffer_used and may raise block_count.
    md5_length_field(ctx->block_count, ctx->buffer_used, &low, &high);

    const auto used = static_cast<std::size_t>(ctx->buffer_used);
    constexpr std::size_t LENGTH_AT = MD5_BLOCK_SIZE - 8;
    ctx->buffer[used] = 0x80;
    // With 55 bytes used, the marker lands at 55 and the length follows directly at 56. With 56
    // used, the marker takes the first length byte, so a second block is needed.
    if (used >= LENGTH_AT) {
        // No room for the length: the padding takes a block of its own.
        std::memset(ctx->buffer + used + 1, 0, MD5_BLOCK_SIZE - used - 1);
        ctx->buffer_used = static_cast<std::int32_t>(MD5_BLOCK_SIZE);
        md5_update(ctx, nullptr, 0);
        std::memset(ctx->buffer, 0, LENGTH_AT);
    } else {
        std::memset(ctx->buffer + used + 1, 0, LENGTH_AT - used - 1);
        ctx->buffer_used = static_cast<std::int32_t>(LENGTH_AT);
    }
    store_le32(ctx->buffer + LENGTH_AT, low);
    store_le32(ctx->buffer + LENGTH_AT + 4, high);
    // Called directly, since the length is already fixed and this block needs no counting.
    md5_transform(ctx, ctx->buffer);

    // The digest overwrites the start of the padded block, so it can be stored only after that
    // block is compressed.
    store_le32(ctx->buffer, ctx->A);
    store_le32(ctx->buffer + 4, ctx->B);
    store_le32(ctx->buffer + 8, ctx->C);
    store_le32(ctx->buffer + 12, ctx->D);
}

// out is written only after all the input has been read, so it may overlap data.
void md5_digest(std::uint8_t out[MD5_DIGEST_SIZE], const void* data, std::int32_t length)
{
    Md5Context ctx;
    md5_init(&ctx);
    // The sign is tested before the cast, which would turn a length of -1 into 4294967295 bytes.
    if (length > 0) {
        md5_update(&ctx, static_cast<const std::uint8_t*>(data), static_cast<std::uint32_t>(length));
    }
    md5_final(&ctx);
    std::memcpy(out, ctx.buffer, MD5_DIGEST_SIZE);
    // The context held the tail of the message: for the key, password bytes.
    secure_wipe(&ctx, sizeof ctx);
}
