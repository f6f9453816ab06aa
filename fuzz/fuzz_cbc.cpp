// CBC over arbitrary data under a handful of keys of different lengths,
// scheduled once per process: encryption then decryption must give the
// data back with a short final block counting as zeros; the buffer paths,
// which decrypt several blocks side by side, must agree with the
// block-by-block ones.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/blowfish_cbc.h"

namespace {

// Keys of lengths that wrap differently in the schedule, up to the longest
// that takes part.
constexpr std::uint32_t KEY_LENGTHS[] = {1, 3, 5, 8, 16, 56, 72};
constexpr std::size_t KEY_COUNT = std::size(KEY_LENGTHS);

const BlowfishCbcContext& keyed(std::size_t which)
{
    static const BlowfishCbcContext* contexts[KEY_COUNT] = {};
    if (contexts[which] == nullptr) {
        std::uint8_t key[72];
        for (std::size_t i = 0; i < sizeof key; ++i) {
            key[i] = static_cast<std::uint8_t>(i * 37 + which * 11 + 1);
        }
        contexts[which] = bf_cbc_create(key, KEY_LENGTHS[which]);
    }
    return *contexts[which];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    // First byte: which key; the rest is the data.
    const BlowfishCbcContext& key = keyed(bytes[0] % KEY_COUNT);
    const std::uint8_t* data = bytes + 1;
    const std::size_t n = size - 1;
    const std::size_t blocks = (n + 7) / 8;
    // Kept from input to input: the allocations would cost more than the work.
    static std::vector<std::uint8_t> padded, cipher, again, back, one;
    padded.assign(blocks * 8, 0);
    if (n > 0) {
        std::memcpy(padded.data(), data, n);
    }

    // Block by block, the final block short.
    BlowfishCbcContext enc = key;
    cipher.resize(blocks * 8);
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t take = n - i * 8 < 8 ? n - i * 8 : 8;
        std::uint8_t in[8];
        std::memset(in, 0xA5, sizeof in); // beyond take: must not matter
        std::memcpy(in, data + i * 8, take);
        bf_cbc_encrypt_block(&enc, &cipher[i * 8], in, static_cast<std::int32_t>(take));
    }
    BlowfishCbcContext whole = key;
    again = padded;
    bf_cbc_encrypt_buffer(&whole, again.data(), blocks);
    if (again != cipher || std::memcmp(whole.chain, enc.chain, sizeof enc.chain) != 0) {
        std::abort();
    }

    // Several blocks side by side, and one at a time.
    BlowfishCbcContext lanes = key;
    back = cipher;
    bf_cbc_decrypt_buffer(&lanes, back.data(), blocks);
    BlowfishCbcContext single = key;
    one.resize(blocks * 8);
    for (std::size_t i = 0; i < blocks; ++i) {
        bf_cbc_decrypt_block(&single, &one[i * 8], &cipher[i * 8]);
    }
    if (back != padded || one != padded || std::memcmp(lanes.chain, single.chain, sizeof single.chain) != 0) {
        std::abort();
    }
    return 0;
}
