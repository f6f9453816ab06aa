// The CBC context: one heap record holding the chaining register and the key
// schedule.
#include "crypto/blowfish_cbc.h"

#include <cstdlib>
#include <cstring>

#include "crypto/blowfish_rounds.h"
#include "crypto/load_store.h"
#include "crypto/wipe.h"

BlowfishCbcContext* bf_cbc_create(const std::uint8_t* key, std::uint32_t length)
{
    auto* ctx = static_cast<BlowfishCbcContext*>(std::malloc(sizeof(BlowfishCbcContext)));
    if (ctx == nullptr) {
        return nullptr;
    }
    std::memcpy(ctx->chain, BF_CBC_IV, sizeof ctx->chain);
    const int status = blowfish_set_key(&ctx->cipher, key, length);
    // A weak key still gives a complete schedule; anything else left the
    // tables unfilled and the record is no use.
    if (status != BLOWFISH_KEY_OK && status != BLOWFISH_KEY_WEAK) {
        bf_cbc_destroy(ctx);
        return nullptr;
    }
    return ctx;
}

void bf_cbc_encrypt_block(BlowfishCbcContext* ctx, std::uint8_t out[8], const std::uint8_t* in, std::int32_t n)
{
    std::uint8_t x[BLOWFISH_BLOCK_SIZE];
    for (std::size_t k = 0; k < BLOWFISH_BLOCK_SIZE; ++k) {
        x[k] = static_cast<std::int32_t>(k) < n ? static_cast<std::uint8_t>(ctx->chain[k] ^ in[k]) : ctx->chain[k];
    }
    blowfish_encrypt_block(&ctx->cipher, out, x);
    std::memcpy(ctx->chain, out, BLOWFISH_BLOCK_SIZE);
}

void bf_cbc_decrypt_block(BlowfishCbcContext* ctx, std::uint8_t out[8], const std::uint8_t in[8])
{
    std::uint8_t t[BLOWFISH_BLOCK_SIZE];
    blowfish_decrypt_block(&ctx->cipher, t, in);
    for (std::size_t k = 0; k < BLOWFISH_BLOCK_SIZE; ++k) {
        out[k] = static_cast<std::uint8_t>(ctx->chain[k] ^ t[k]);
    }
    std::memcpy(ctx->chain, in, BLOWFISH_BLOCK_SIZE);
}

void bf_cbc_encrypt_buffer(BlowfishCbcContext* ctx, std::uint8_t* buf, std::size_t count)
{
    // The chain stays in registers from block to block, and the rounds inline:
    // encryption runs at the latency of one round per round.
    std::uint32_t l = load_be32(ctx->chain);
    std::uint32_t r = load_be32(ctx->chain + 4);
    for (; count > 0; --count, buf += BLOWFISH_BLOCK_SIZE) {
        l ^= load_be32(buf);
        r ^= load_be32(buf + 4);
        bf_rounds::encrypt_pair(&ctx->cipher, l, r);
        store_be32(buf, l);
        store_be32(buf + 4, r);
    }
    store_be32(ctx->chain, l);
    store_be32(ctx->chain + 4, r);
}

void bf_cbc_decrypt_buffer(BlowfishCbcContext* ctx, std::uint8_t* buf, std::size_t count)
{
    // Each group's ciphertext is copied first: decrypting in place overwrites
    // it, and it is the chaining value of the block after it.
    constexpr std::size_t GROUP_BLOCKS = 64;
    std::uint8_t ct[(GROUP_BLOCKS + 1) * BLOWFISH_BLOCK_SIZE];
    while (count > 0) {
        const std::size_t blocks = count < GROUP_BLOCKS ? count : GROUP_BLOCKS;
        const std::size_t bytes = blocks * BLOWFISH_BLOCK_SIZE;
        std::memcpy(ct, ctx->chain, BLOWFISH_BLOCK_SIZE);
        std::memcpy(ct + BLOWFISH_BLOCK_SIZE, buf, bytes);
        blowfish_decrypt_blocks(&ctx->cipher, buf, ct + BLOWFISH_BLOCK_SIZE, blocks);
        for (std::size_t k = 0; k < bytes; ++k) {
            buf[k] = static_cast<std::uint8_t>(buf[k] ^ ct[k]);
        }
        std::memcpy(ctx->chain, ct + bytes, BLOWFISH_BLOCK_SIZE);
        buf += bytes;
        count -= blocks;
    }
}

void bf_cbc_destroy(BlowfishCbcContext* ctx)
{
    if (ctx == nullptr) {
        return;
    }
    secure_wipe(ctx, sizeof *ctx);
    std::free(ctx);
}
