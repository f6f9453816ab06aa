#include "crypto/blowfish_ctr.h"

#include "crypto/wipe.h"

namespace {

// Keystream blocks made per round: enough for the kernel to keep its
// blocks in flight, small enough to stay on the stack.
constexpr std::size_t BATCH = 512;

} // namespace

void bf_ctr_xor(const BlowfishContext* ctx, std::uint64_t offset, std::uint8_t* data, std::size_t size)
{
    std::uint8_t stream[BATCH * BLOWFISH_BLOCK_SIZE];
    std::uint64_t counter = offset / BLOWFISH_BLOCK_SIZE;
    while (size > 0) {
        const std::size_t bytes = size < sizeof stream ? size : sizeof stream;
        const std::size_t blocks = (bytes + BLOWFISH_BLOCK_SIZE - 1) / BLOWFISH_BLOCK_SIZE;
        for (std::size_t b = 0; b < blocks; ++b, ++counter) {
            for (std::size_t i = 0; i < BLOWFISH_BLOCK_SIZE; ++i) {
                stream[b * BLOWFISH_BLOCK_SIZE + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
            }
        }
        blowfish_decrypt_blocks(ctx, stream, stream, blocks);
        for (std::size_t i = 0; i < bytes; ++i) {
            data[i] ^= stream[i];
        }
        data += bytes;
        size -= bytes;
    }
    secure_wipe(stream, sizeof stream);
}
