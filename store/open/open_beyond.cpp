// dec beyond the memory budget: the payload verified in a copy in the
// temporary file, then released from the copy slice by slice, each slice
// checked as it comes back.
#include "store/open/temporary_copy.h"

#include <cstring>

#include "crypto/wipe.h"
#include "store/crypt_manager.h"
#include "store/files/crypt_file.h"
#include "store/files/temporary_file.h"
#include "store/format/container_reader.h"
#include "store/format/data_digest.h"
#include "store/open/payload_reader.h"
#include "store/pipeline/work_units.h"

namespace {

constexpr std::size_t BLOCK = CONTAINER_BLOCK_SIZE;

} // namespace

// Allocation failures are not reported here; Verify asks for them before it uses the memory or the
// checks. The count given to decrypters_for is the slices rounded up, plus one: a payload one byte
// longer than a slice gives 3.
TemporaryCopy::TemporaryCopy(ContainerSource& opened, std::size_t payload, TemporaryFile& file,
                             const BlowfishCbcContext& keyed, std::atomic<std::uint64_t>* counter)
    : source(opened), temporary(file), start(keyed), progress(counter), wanted(payload),
      data_end(CONTAINER_DATA_OFFSET + static_cast<std::size_t>(opened.stored)),
      encrypted(static_cast<std::size_t>(container_encrypted_size(opened.stored))),
      decrypters(decrypters_for((payload + DATA_SLICE - 1) / DATA_SLICE + 1)), memory(RING_SLOTS),
      checks(slices_for(payload))
{
}

TemporaryCopy::~TemporaryCopy()
{
    ring.reset(); // its threads first: they decrypt into the memory
    // It holds decrypted bytes: the random prefix and the stored MD5 of the data.
    secure_wipe(head, sizeof head);
}

// In CBC a block needs only the key and the ciphertext block before it, so slices can be decrypted
// on different threads and in any order. Each call works on its own copy of start, which stays
// unchanged for the second pass.
void TemporaryCopy::Decrypt(std::uint8_t* slice, std::size_t size, const std::uint8_t* before)
{
    BlowfishCbcContext context = start;
    std::memcpy(context.chain, before, BLOCK);
    bf_cbc_decrypt_buffer(&context, slice, size / BLOCK);
    secure_wipe(&context, sizeof context);
    // When two passes share the count, a slice of 5 bytes adds 3 in the first and 2 in the second,
    // so together they add the payload once.
    if (progress != nullptr) {
        // Of an odd size, the first pass counts the larger half.
        const std::size_t counted = !halves ? size : (second_pass ? size / 2 : size - size / 2);
        progress->fetch_add(counted, std::memory_order_relaxed);
    }
}

SliceRing::Transform TemporaryCopy::CheckAndDecrypt()
{
    // A slice that comes back changed is never decrypted.
    return [this](std::size_t index, std::uint8_t* slice, std::size_t size, const std::uint8_t* before) {
        // The note was taken over ciphertext, so the comparison has to come before the slice is
        // decrypted in place.
        if (!checks.Matches(index, slice, size)) {
            return false;
        }
        Decrypt(slice, size, before);
        return true;
    };
}

// The first pass: the source is copied to the temporary file as ciphertext while the same slices
// are decrypted in memory, digested and dropped. No data is handed out here; ReleaseAll or
// StartData may follow only when this returns Ok.
StoreOutcome TemporaryCopy::Verify()
{
    CryptFile& file = source.file;
    if (!memory.Allocated()) {
        file.Close();
        return StoreOutcome::DecAllocFailed;
    }
    if (!checks.Ready()) {
        file.Close(); // without a key of its own the copy could not be checked
        return checks.Allocated() ? StoreOutcome::TemporaryFailed : StoreOutcome::DecAllocFailed;
    }
    // Each slice of the copy is noted before the first pass decrypts it.
    const SliceRing::Transform note_and_decrypt = [this](std::size_t index, std::uint8_t* slice, std::size_t size,
                                                         const std::uint8_t* before) {
        checks.Note(index, slice, size);
        Decrypt(slice, size, before);
        return true;
    };
    bool temporary_failed = false;
    DataDigest md5;
    std::uint8_t padding = 0;
    {
        SliceRing first(memory);
        const SliceRing::Fill copy = [&](std::size_t index, std::uint8_t* to, std::size_t n) -> long {
            const std::size_t at = index * DATA_SLICE;
            // Past the payload's end the unsigned difference would wrap to a huge number, so the
            // count becomes 0 there, which marks the end.
            auto count = static_cast<std::int32_t>(smaller(n, wanted > at ? wanted - at : 0));
            if (count > 0) {
                file.Read(to, count);
            }
            // Appended before the slice is decrypted in place, so the temporary file receives only
            // ciphertext.
            if (count > 0 && !temporary.Append(to, static_cast<std::size_t>(count))) {
                temporary_failed = true;
                return -1;
            }
            return file.ReadFailed() ? -1 : count;
        };
        first.Start(copy, note_and_decrypt, decrypters, start.chain);
        std::size_t size = 0;
        // read is a member and outlives this pass: it tells the second pass how many bytes to read
        // back.
        for (std::uint8_t* slice = nullptr; (slice = first.Next(size)) != nullptr; read += size) {
            // Gathers the first 24 bytes, even over several short slices, since container_verdict
            // needs the stored digest after the slices are gone.
            if (read < CONTAINER_DATA_OFFSET) {
                std::memcpy(head + read, slice, smaller(size, CONTAINER_DATA_OFFSET - read));
            }
            const DataPart part = data_part(read, size, data_end);
            md5.Add(slice + part.from, part.count);
            // Does the work of container_padding_of across slices. For a stored length of 10 it
            // takes payload bytes 34 to 39, whichever slice they fall in.
            for (std::size_t i = data_end > read ? data_end : read; i < smaller(encrypted, read + size); ++i) {
                padding |= slice[i - read];
            }
            first.Release();
        }
        // The fill uses file and sets temporary_failed, so the ring must be finished before the
        // file is closed and the flag is read.
        first.Join();
    }
    file.Close();
    std::uint8_t digest[MD5_DIGEST_SIZE] = {};
    md5.Finish(digest);
    StoreOutcome outcome = StoreOutcome::Ok;
    // A failed copy or read also leaves the digest incomplete, so these are asked first; otherwise
    // they would pass for a cut or a wrong password.
    if (temporary_failed) {
        outcome = StoreOutcome::TemporaryFailed;
    } else if (file.ReadFailed()) {
        outcome = StoreOutcome::DecReadFailed;
    } else {
        outcome = container_verdict(source.stored, head, read, digest, padding);
    }
    secure_wipe(digest, sizeof digest);
    return outcome;
}

// The second pass, for a caller that takes data by callback. Slices go out as they are checked, so
// some may have been released before a later one fails; only Ok with release_failed false means
// that all the data went out. A refusal by release can still return Ok.
StoreOutcome TemporaryCopy::ReleaseAll(const Release& release, bool& release_failed)
{
    release_failed = false;
    second_pass = true;
    bool reread_failed = false;
    {
        // Uses the slots of the first ring again, which Verify has joined and destroyed by now.
        SliceRing second(memory);
        second.Start(reading_back(temporary, read), CheckAndDecrypt(), decrypters, start.chain);
        std::size_t size = 0;
        std::size_t at = 0;
        for (std::uint8_t* slice = nullptr; (slice = second.Next(size)) != nullptr; at += size) {
            const DataPart part = data_part(at, size, data_end);
            if (part.count > 0 && !release(slice + part.from, part.count)) {
                release_failed = true;
                break;
            }
            second.Release();
        }
        second.Join();
        reread_failed = second.Failed();
    }
    // Asked before the ring's failure, so that a changed copy is reported as changed and not as a
    // plain temporary file error.
    if (checks.Changed()) {
        return StoreOutcome::TemporaryChanged;
    }
    return reread_failed ? StoreOutcome::TemporaryFailed : StoreOutcome::Ok;
}

// The second pass for a caller that pulls the data instead: StartData once after Verify, then Copy
// as often as needed, then Settle. The reader is not told where the data ends, so ask Copy for no
// more than the stored length in total.
void TemporaryCopy::StartData()
{
    second_pass = true;
    ring.emplace(memory);
    ring->Start(reading_back(temporary, read), CheckAndDecrypt(), decrypters, start.chain);
    data.emplace(*ring);
    std::uint8_t prefix[CONTAINER_DATA_OFFSET];
    data->Copy(prefix, sizeof prefix); // the random bytes and the digest come before the data
    secure_wipe(prefix, sizeof prefix);
}

bool TemporaryCopy::Copy(std::uint8_t* to, std::size_t n)
{
    return data->Copy(to, n);
}

// Joins first, since a slice still being checked could yet turn out changed. A changed copy
// outranks a failed ring, and both outrank the outcome passed in; without StartData there is no
// ring to ask.
StoreOutcome TemporaryCopy::Settle(StoreOutcome outcome)
{
    if (ring) {
        ring->Join();
    }
    if (checks.Changed()) {
        return StoreOutcome::TemporaryChanged;
    }
    return ring && ring->Failed() ? StoreOutcome::TemporaryFailed : outcome;
}

StoreOutcome CryptManager::TryLoadThroughTemporary(ContainerSource& source, TemporaryFile& temporary,
                                                   const Release& release, bool& release_failed)
{
    release_failed = false;
    // Must come before the copy is built, which takes *context as the keyed start of both passes.
    if (RenewContext(key, sizeof key) == 0) {
        source.file.Close();
        return StoreOutcome::DecAllocFailed;
    }
    TemporaryCopy copy(source, PayloadWanted(source), temporary, *context, progress);
    // Set before Verify, so that the first pass already counts only half of each slice.
    copy.CountHalves();
    const StoreOutcome outcome = copy.Verify();
    if (outcome != StoreOutcome::Ok) {
        return outcome;
    }
    return copy.ReleaseAll(release, release_failed);
}
