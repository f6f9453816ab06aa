// The keyed check of data that comes back from a temporary file: its values
// from the definition, at every word boundary, from an odd address.
#include "crypto/poly_hash.h"

#include <gtest/gtest.h>

#include "tests/vec_file.h"

namespace {

// The key is set up anew on each call, so no result depends on an earlier one. key_bytes must hold
// POLY_HASH_KEY_SIZE bytes, since its length is not passed on.
Bytes Value(const Bytes& key_bytes, const std::uint8_t* data, std::size_t n)
{
    PolyHashKey key;
    poly_hash_set_key(&key, key_bytes.data());
    Bytes out(POLY_HASH_SIZE);
    poly_hash(&key, data, n, out.data());
    return out;
}

TEST(PolyHash, KnownValuesAlignedAndFromAnOddAddress)
{
    for (VecCase& c : ReadVecFile("poly_hash.vec")) {
        SCOPED_TRACE(c.Label());
        const Bytes key = c.Get("Key");
        const Bytes in = c.Get("In");
        const Bytes out = c.Get("Out");
        ASSERT_EQ(key.size(), POLY_HASH_KEY_SIZE);
        EXPECT_EQ(Hex(Value(key, in.data(), in.size())), Hex(out));
        // One filler byte in front moves the same input to an odd address; the value must not
        // change with alignment.
        Bytes odd(1);
        odd.insert(odd.end(), in.begin(), in.end());
        EXPECT_EQ(Hex(Value(key, odd.data() + 1, in.size())), Hex(out));
        c.ExpectAllUsed();
    }
}

TEST(PolyHash, EveryFlippedBitAndEveryCutChangesTheValue)
{
    Bytes key(POLY_HASH_KEY_SIZE);
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(0x5A + 31 * i);
    }
    Bytes data(POLY_HASH_CHUNK + 67); // a chunk and part of one
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(7 * i + 1);
    }
    const Bytes whole = Value(key, data.data(), data.size());
    for (std::size_t bit = 0; bit < 8 * data.size(); ++bit) {
        // Bit 13, for example, is mask 0x20 in byte 1.
        data[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_NE(Value(key, data.data(), data.size()), whole) << "bit " << bit;
        // The same mask again restores the byte, so each round differs from whole in a single bit
        // and the cuts below start from the original data.
        data[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    }
    // Starts at the empty input and stops one byte short, as the full length would give whole
    // itself.
    for (std::size_t n = 0; n < data.size(); ++n) {
        EXPECT_NE(Value(key, data.data(), n), whole) << n << " bytes";
    }
}

} // namespace
