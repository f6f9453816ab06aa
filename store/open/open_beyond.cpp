// dec beyond the memory budget: the payload copied into the temporary file
// as the first pass decrypts and digests it, and released from the copy by a
// second pass only once the digest matches, each slice checked as it comes
// back.
#include <cstring>

#include "crypto/wipe.h"
#include "store/crypt_manager.h"
#include "store/files/crypt_file.h"
#include "store/files/temporary_file.h"
#include "store/format/container.h"
#include "store/format/container_reader.h"
#include "store/format/data_digest.h"
#include "store/open/payload_reader.h"
#include "store/pipeline/slice_checks.h"
#include "store/pipeline/slice_ring.h"
#include "store/pipeline/slices.h"
#include "store/pipeline/work_units.h"

namespace {

constexpr std::size_t BLOCK = CONTAINER_BLOCK_SIZE;

} // namespace

StoreOutcome CryptManager::TryLoadThroughTemporary(ContainerSource& source, TemporaryFile& temporary, const Release& release,
                                               bool& release_failed)
{
    release_failed = false;
    CryptFile& file = source.file;
    const std::int32_t stored = source.stored;
    const std::size_t data_end = CONTAINER_DATA_OFFSET + static_cast<std::size_t>(stored);
    const std::size_t wanted = PayloadWanted(source);
    const auto encrypted = static_cast<std::size_t>(container_encrypted_size(stored));
    if (RenewContext(key, sizeof key) == 0) {
        file.Close();
        return StoreOutcome::DecAllocFailed;
    }
    const SliceMemory memory(RING_SLOTS);
    if (!memory.Allocated()) {
        file.Close();
        return StoreOutcome::DecAllocFailed;
    }
    SliceChecks checks(slices_for(wanted));
    if (!checks.Ready()) {
        file.Close(); // without a key of its own the copy could not be checked
        return checks.Allocated() ? StoreOutcome::TemporaryFailed : StoreOutcome::DecAllocFailed;
    }
    const BlowfishCbcContext& start = *context;
    const std::size_t decrypters = decrypters_for((wanted + DATA_SLICE - 1) / DATA_SLICE + 1);
    const auto decrypt = [this, &start](std::uint8_t* data, std::size_t size, const std::uint8_t* before) {
        BlowfishCbcContext slice = start;
        std::memcpy(slice.chain, before, BLOCK);
        bf_cbc_decrypt_buffer(&slice, data, size / BLOCK);
        secure_wipe(&slice, sizeof slice);
        Progressed(size);
    };
    // Each slice of the copy is noted before the first pass decrypts it, and
    // decrypted in the second only once it has come back the same.
    const SliceRing::Transform note_and_decrypt = [&](std::size_t index, std::uint8_t* data, std::size_t size,
                                                      const std::uint8_t* before) {
        checks.Note(index, data, size);
        decrypt(data, size, before);
        return true;
    };
    const SliceRing::Transform check_and_decrypt = [&](std::size_t index, std::uint8_t* data, std::size_t size,
                                                       const std::uint8_t* before) {
        if (!checks.Matches(index, data, size)) {
            return false;
        }
        decrypt(data, size, before);
        return true;
    };

    // The first pass: the payload into the copy as it comes, then decrypted
    // and digested; of the plaintext only the stored digest and an OR of the
    // padding are kept.
    bool temporary_failed = false;
    std::size_t read = 0;
    DataDigest md5;
    std::uint8_t digest[MD5_DIGEST_SIZE] = {};
    std::uint8_t head[CONTAINER_DATA_OFFSET] = {};
    std::uint8_t padding = 0;
    {
        SliceRing ring(memory);
        const SliceRing::Fill copy = [&](std::size_t index, std::uint8_t* to, std::size_t n) -> long {
            const std::size_t at = index * DATA_SLICE;
            auto count = static_cast<std::int32_t>(smaller(n, wanted > at ? wanted - at : 0));
            if (count > 0) {
                file.Read(to, count);
            }
            if (count > 0 && !temporary.Append(to, static_cast<std::size_t>(count))) {
                temporary_failed = true;
                return -1;
            }
            return file.ReadFailed() ? -1 : count;
        };
        ring.Start(copy, note_and_decrypt, decrypters, start.chain);
        std::size_t size = 0;
        for (std::uint8_t* slice = nullptr; (slice = ring.Next(size)) != nullptr; read += size) {
            if (read < CONTAINER_DATA_OFFSET) {
                std::memcpy(head + read, slice, smaller(size, CONTAINER_DATA_OFFSET - read));
            }
            const DataPart part = data_part(read, size, data_end);
            md5.Add(slice + part.from, part.count);
            for (std::size_t i = data_end > read ? data_end : read; i < smaller(encrypted, read + size); ++i) {
                padding |= slice[i - read];
            }
            ring.Release();
        }
        ring.Join();
    }
    file.Close();
    md5.Finish(digest);
    StoreOutcome outcome = StoreOutcome::Ok;
    if (temporary_failed) {
        outcome = StoreOutcome::TemporaryFailed;
    } else if (file.ReadFailed()) {
        outcome = StoreOutcome::DecReadFailed;
    } else {
        outcome = container_verdict(stored, head, read, digest, padding);
    }
    secure_wipe(digest, sizeof digest);
    secure_wipe(head, sizeof head);
    if (outcome != StoreOutcome::Ok) {
        return outcome;
    }

    // The second pass: the copy read back in the same slices, each checked
    // against what the first pass noted, decrypted again and released in
    // order. A slice that comes back changed is never decrypted or released.
    bool reread_failed = false;
    {
        SliceRing ring(memory);
        ring.Start(reading_back(temporary, read), check_and_decrypt, decrypters, start.chain);
        std::size_t size = 0;
        std::size_t at = 0;
        for (std::uint8_t* slice = nullptr; (slice = ring.Next(size)) != nullptr; at += size) {
            const DataPart part = data_part(at, size, data_end);
            if (part.count > 0 && !release(slice + part.from, part.count)) {
                release_failed = true;
                break;
            }
            ring.Release();
        }
        ring.Join();
        reread_failed = ring.Failed();
    }
    if (checks.Changed()) {
        return StoreOutcome::TemporaryChanged;
    }
    return reread_failed ? StoreOutcome::TemporaryFailed : StoreOutcome::Ok;
}
