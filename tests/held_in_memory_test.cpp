// A container held in memory is read into one block and shared out in
// slices among worker threads once it spans more than one; whatever the
// sizes, it must give what one chain over the whole container in memory
// gives: the same data, or the same refusal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "crypto/md5.h"
#include "store/format/container.h"
#include "store/format/container_reader.h"
#include "store/crypt_manager.h"
#include "store/common/work_units.h"
#include "tests/files.h"

namespace {

constexpr const char* PASSWORD = "stretches";

// What the file reader makes of the file at path, and its data.
StoreOutcome FromFile(const std::string& path, Bytes& data)
{
    CryptManager reader;
    reader.Init(PASSWORD);
    ContainerSource source;
    StoreOutcome outcome = CryptManager::OpenContainer(source, path.c_str());
    if (outcome != StoreOutcome::Ok) {
        return outcome;
    }
    std::uint8_t* got = nullptr;
    std::int32_t length = 0;
    outcome = reader.TryLoadAndDecrypt(got, length, source);
    if (outcome == StoreOutcome::Ok) {
        data.assign(got, got + length);
        std::free(got);
    }
    return outcome;
}

// What one chain over the container in memory makes of the same bytes.
StoreOutcome InMemory(Bytes container, Bytes& data)
{
    std::uint8_t key[MD5_DIGEST_SIZE];
    md5_digest(key, PASSWORD, static_cast<std::int32_t>(std::char_traits<char>::length(PASSWORD)));
    BlowfishCbcContext* fresh = bf_cbc_create(key, sizeof key);
    std::int32_t length = -1;
    const StoreOutcome outcome = container_open_bytes(*fresh, container.data(), container.size(), length);
    bf_cbc_destroy(fresh);
    if (outcome == StoreOutcome::Ok) {
        const auto* at = container.data() + CONTAINER_HEADER_SIZE + CONTAINER_DATA_OFFSET;
        data.assign(at, at + length);
    }
    return outcome;
}

TEST(HeldInMemory, SliceBoundariesGiveTheOneChainResult)
{
    constexpr std::size_t BLOCK = CONTAINER_BLOCK_SIZE;
    constexpr std::size_t OFFSET = CONTAINER_DATA_OFFSET;
    constexpr std::size_t MIN = DATA_SLICE - OFFSET;
    // Data lengths where the payload grows past one slice and the workers
    // start, one block either side; payloads that end exactly on a slice, one block before it and
    // with a short final block after it; a length of many slices.
    const std::size_t lengths[] = {
        MIN - BLOCK, MIN - 1, MIN, MIN + 1, MIN + BLOCK,
        5 * DATA_SLICE - OFFSET - BLOCK,     // 8 zero bytes close the payload on the slice's end
        5 * DATA_SLICE - OFFSET - BLOCK + 3, // the last whole block ends the slice, a short one follows
        5 * DATA_SLICE - OFFSET - 2 * BLOCK, // the payload ends one block before the slice does
        5 * DATA_SLICE - OFFSET + 5,         // a payload one block into a new slice
        13 * DATA_SLICE + 12345,
    };
    ScratchDir dir;
    const std::string path = dir / "c.bf";
    for (std::size_t n : lengths) {
        SCOPED_TRACE("data length " + std::to_string(n));
        const Bytes data = SampleData(n);
        CryptManager writer;
        writer.Init(PASSWORD);
        ASSERT_EQ(writer.EncryptAndStore(data.data(), static_cast<std::int32_t>(n), path.c_str()), 1);
        const Bytes container = ReadFile(path);

        Bytes from_file;
        Bytes in_memory;
        ASSERT_EQ(FromFile(path, from_file), StoreOutcome::Ok);
        ASSERT_EQ(InMemory(container, in_memory), StoreOutcome::Ok);
        EXPECT_TRUE(from_file == data);
        EXPECT_TRUE(in_memory == data);

        // One ciphertext byte changed in the first block, at the end of a
        // slice and at the start of the next, and in the last whole block:
        // both readers refuse it alike.
        const std::size_t payload = container.size() - CONTAINER_HEADER_SIZE;
        for (std::size_t at : {std::size_t{0}, DATA_SLICE - 1, DATA_SLICE, (payload - 1) / BLOCK * BLOCK - 1}) {
            if (at >= payload) {
                continue; // a payload of one slice has no slice after it
            }
            Bytes damaged = container;
            damaged[CONTAINER_HEADER_SIZE + at] ^= 0x20;
            WriteFile(path, damaged);
            Bytes ignored;
            const StoreOutcome expected = InMemory(damaged, ignored);
            // The file reader also says what the padding tells of a mismatch.
            StoreOutcome got = FromFile(path, ignored);
            if (got == StoreOutcome::WrongPasswordLikely || got == StoreOutcome::DamageLikely) {
                got = StoreOutcome::InvalidPassword;
            }
            EXPECT_EQ(got, expected) << "a byte changed at payload offset " << at;
        }
    }
}

} // namespace
