// CBC encryption then decryption over arbitrary data, through fresh
// contexts, with the short final block: the data must come back, the bytes
// after a short block count as zeros, and the buffer paths must agree with
// the block-by-block ones.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/blowfish_cbc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    // First byte: key length 1 to 56; then the key; the rest is the data.
    const std::size_t key_length = 1 + bytes[0] % 56;
    if (size < 1 + key_length) {
        return 0;
    }
    const std::uint8_t* key = bytes + 1;
    const std::uint8_t* data = key + key_length;
    const std::size_t n = size - 1 - key_length;
    const std::size_t blocks = (n + 7) / 8;

    std::vector<std::uint8_t> padded(blocks * 8, 0);
    if (n > 0) {
        std::memcpy(padded.data(), data, n);
    }
    // Block by block, the final block short.
    BlowfishCbcContext* enc = bf_cbc_create(key, static_cast<std::uint32_t>(key_length));
    std::vector<std::uint8_t> cipher(blocks * 8);
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t take = n - i * 8 < 8 ? n - i * 8 : 8;
        std::uint8_t in[8];
        std::memset(in, 0xA5, sizeof in); // beyond take: must not matter
        std::memcpy(in, data + i * 8, take);
        bf_cbc_encrypt_block(enc, &cipher[i * 8], in, static_cast<std::int32_t>(take));
    }
    bf_cbc_destroy(enc);

    BlowfishCbcContext* whole = bf_cbc_create(key, static_cast<std::uint32_t>(key_length));
    std::vector<std::uint8_t> again = padded;
    bf_cbc_encrypt_buffer(whole, again.data(), blocks);
    bf_cbc_destroy(whole);
    if (again != cipher) {
        std::abort();
    }

    BlowfishCbcContext* dec = bf_cbc_create(key, static_cast<std::uint32_t>(key_length));
    std::vector<std::uint8_t> back = cipher;
    bf_cbc_decrypt_buffer(dec, back.data(), blocks);
    bf_cbc_destroy(dec);
    if (back != padded) {
        std::abort();
    }
    return 0;
}
