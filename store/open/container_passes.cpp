// A container's payload verified in a first pass, into a ring or a block,
// and released from a second reading of it, each slice checked as it comes
// back: the file read again, or the copy of a stream in the temporary file.
#include "store/open/container_passes.h"

#include <cstring>

#include "crypto/wipe.h"
#include "store/crypt_manager.h"
#include "store/files/crypt_file.h"
#include "store/files/temporary_file.h"
#include "store/format/container_reader.h"
#include "store/format/data_digest.h"
#include "system/cores.h"
#include "store/common/work_units.h"

namespace {

constexpr std::size_t BLOCK = CONTAINER_BLOCK_SIZE;

// The decrypting workers beside the filling thread and the digesting one
// (the owner): a core for each thread; on two cores one still pays, since
// reading and decrypting then overlap. Never more than the slices, nor than
// most.
std::size_t decrypters_for(std::size_t slices, std::size_t most)
{
    const std::size_t cores = usable_cores();
    std::size_t decrypters = cores > 3 ? cores - 2 : 1;
    if (decrypters > most) {
        decrypters = most;
    }
    return decrypters > slices ? slices : decrypters;
}

} // namespace

ContainerPasses::ContainerPasses(ContainerSource& opened, std::size_t payload, const BlowfishCbcContext& keyed,
                                 std::atomic<std::uint64_t>* counter, SecondReading again, TemporaryFile* copy,
                                 FirstReadingInto block, bool alone)
    : source(opened), temporary(copy), second(again), start(keyed), progress(counter), into(block), wanted(payload),
      data_end(CONTAINER_DATA_OFFSET + static_cast<std::size_t>(opened.stored)),
      encrypted(static_cast<std::size_t>(container_encrypted_size(opened.stored))),
      threads(payload > DATA_SLICE && !alone),
      decrypters(decrypters_for((payload + DATA_SLICE - 1) / DATA_SLICE, MOST_DECRYPTERS)),
      second_decrypters(decrypters_for((payload + DATA_SLICE - 1) / DATA_SLICE, MOST_SECOND_DECRYPTERS)),
      // On one thread a slice is filled, decrypted and digested before the
      // next: two slots serve, and stay in the cache.
      memory(block.block != nullptr ? SliceMemory(block.block)
                                    : SliceMemory(alone ? 2 : smaller(RING_SLOTS, slices_for(payload) + 1))),
      checks(again == SecondReading::None ? 0 : slices_for(payload))
{
}

ContainerPasses::~ContainerPasses()
{
    ring.reset(); // its threads first: they decrypt into the memory
    secure_wipe(head, sizeof head);
}

void ContainerPasses::Decrypt(std::uint8_t* slice, std::size_t size, const std::uint8_t* before)
{
    BlowfishCbcContext context = start;
    std::memcpy(context.chain, before, BLOCK);
    bf_cbc_decrypt_buffer(&context, slice, size / BLOCK);
    secure_wipe(&context, sizeof context);
    if (progress != nullptr) {
        // Of an odd size, the first pass counts the larger half.
        const std::size_t counted = !halves ? size : (second_pass ? size / 2 : size - size / 2);
        progress->fetch_add(counted, std::memory_order_relaxed);
    }
}

SliceRing::Transform ContainerPasses::CheckAndDecrypt()
{
    // A slice that comes back changed is never decrypted.
    return [this](std::size_t index, std::uint8_t* slice, std::size_t size, const std::uint8_t* before) {
        if (!checks.Matches(index, slice, size)) {
            return false;
        }
        Decrypt(slice, size, before);
        return true;
    };
}

SliceRing::Fill ContainerPasses::FirstReading(bool& temporary_failed)
{
    return [this, &temporary_failed](std::size_t index, std::uint8_t* to, std::size_t n) -> long {
        CryptFile& file = source.file;
        const std::size_t at = index * DATA_SLICE;
        auto count = static_cast<std::int32_t>(smaller(n, wanted > at ? wanted - at : 0));
        if (into.held) {
            return count; // in the block already, where this slice stays
        }
        touched = at + static_cast<std::size_t>(count);
        if (count > 0) {
            file.Read(to, count);
        }
        if (count > 0 && second == SecondReading::Temporary && !temporary->Append(to, static_cast<std::size_t>(count))) {
            temporary_failed = true;
            return -1;
        }
        return file.ReadFailed() ? -1 : count;
    };
}

StoreOutcome ContainerPasses::Verify()
{
    CryptFile& file = source.file;
    if (!memory.Allocated()) {
        file.Close();
        return StoreOutcome::DecAllocFailed;
    }
    if (second != SecondReading::None && !checks.Ready()) {
        // Without a key of its own a slice read again could not be checked.
        file.Close();
        if (!checks.Allocated()) {
            return StoreOutcome::DecAllocFailed;
        }
        return second == SecondReading::Temporary ? StoreOutcome::TemporaryFailed : StoreOutcome::NoRandomBytes;
    }
    // Each slice is noted before the first pass decrypts it.
    const SliceRing::Transform note_and_decrypt = [this](std::size_t index, std::uint8_t* slice, std::size_t size,
                                                         const std::uint8_t* before) {
        if (second != SecondReading::None) {
            checks.Note(index, slice, size);
        }
        Decrypt(slice, size, before);
        return true;
    };
    bool temporary_failed = false;
    DataDigest md5;
    std::uint8_t padding = 0;
    {
        SliceRing first(memory);
        first.Start(FirstReading(temporary_failed), note_and_decrypt, decrypters, start.chain, threads);
        std::size_t size = 0;
        for (std::uint8_t* slice = nullptr; (slice = first.Next(size)) != nullptr; read += size) {
            if (read < CONTAINER_DATA_OFFSET) {
                std::memcpy(head + read, slice, smaller(size, CONTAINER_DATA_OFFSET - read));
            }
            const DataPart part = data_part(read, size, data_end);
            md5.Add(slice + part.from, part.count);
            for (std::size_t i = data_end > read ? data_end : read; i < smaller(encrypted, read + size); ++i) {
                padding |= slice[i - read];
            }
            if (unverified != nullptr) {
                // Only what was decrypted: the whole blocks of the slice.
                const DataPart out = data_part(read, size / BLOCK * BLOCK, data_end);
                if (out.count > 0 && !(*unverified)(slice + out.from, out.count)) {
                    *unverified_failed = true;
                    read += size;
                    break;
                }
                *unverified_count += out.count;
            }
            first.Release();
        }
        first.Join();
    }
    std::uint8_t digest[MD5_DIGEST_SIZE] = {};
    md5.Finish(digest);
    StoreOutcome outcome = StoreOutcome::Ok;
    if (temporary_failed) {
        outcome = StoreOutcome::TemporaryFailed;
    } else if (file.ReadFailed()) {
        outcome = StoreOutcome::DecReadFailed;
    } else {
        outcome = container_verdict(source.stored, head, read, digest, padding);
    }
    secure_wipe(digest, sizeof digest);
    if (outcome != StoreOutcome::Ok && source.ChangedSinceBegun()) {
        outcome = StoreOutcome::ContainerChanged; // another process wrote it as it was read
    }
    if (outcome != StoreOutcome::Ok || second != SecondReading::File) {
        file.Close();
    }
    // Decided: writers may go on, and the second reading is checked slice
    // by slice against this one, however slowly its output is taken.
    file.Unlock();
    return outcome;
}

bool ContainerPasses::SecondFill(SliceRing::Fill& fill)
{
    if (second == SecondReading::Temporary) {
        fill = reading_back(*temporary, read);
        return true;
    }
    // The file again, from its start: the same header, and still the file
    // of the size and the times its reading began with.
    CryptFile& file = source.file;
    std::uint8_t header[CONTAINER_HEADER_SIZE];
    std::int32_t got = CONTAINER_HEADER_SIZE;
    std::int32_t stored = 0;
    const bool rewound = file.Rewind();
    if (rewound) {
        file.Read(header, got);
    }
    if (!rewound || file.ReadFailed()) {
        reread_failed = true;
        return false;
    }
    if (container_check_header(header, got, file.Size(), stored) != StoreOutcome::Ok || stored != source.stored ||
        !SizeAsVerified()) {
        reread_differs = true;
        return false;
    }
    fill = [this](std::size_t index, std::uint8_t* to, std::size_t n) -> long {
        const std::size_t at = index * DATA_SLICE;
        const auto asked = static_cast<std::int32_t>(smaller(n, read > at ? read - at : 0));
        std::int32_t count = asked;
        if (count > 0) {
            source.file.Read(to, count);
        }
        if (count == asked) {
            return count;
        }
        // Shorter than the first pass found it: the file was cut meanwhile.
        (source.file.ReadFailed() ? reread_failed : reread_differs) = true;
        return -1;
    };
    return true;
}

bool ContainerPasses::SizeAsVerified() const
{
    // The bytes it holds are checked slice by slice; its size tells what
    // no slice holds. A new name, mode or link changes neither.
    FileState now;
    return second != SecondReading::File || (source.file.StateNow(now) && now.size == source.state.size);
}

StoreOutcome ContainerPasses::SecondOutcome(bool ring_failed) const
{
    const bool copy = second == SecondReading::Temporary;
    if (checks.Changed() || reread_differs) {
        return copy ? StoreOutcome::TemporaryChanged : StoreOutcome::ContainerChanged;
    }
    if (ring_failed || reread_failed) {
        return copy ? StoreOutcome::TemporaryFailed : StoreOutcome::DecReadFailed;
    }
    return StoreOutcome::Ok;
}

StoreOutcome ContainerPasses::ReleaseAll(const Release& release, bool& release_failed)
{
    release_failed = false;
    second_pass = true;
    SliceRing::Fill fill;
    if (!SecondFill(fill)) {
        source.file.Close();
        return SecondOutcome(true);
    }
    bool failed = false;
    {
        SliceRing again(memory);
        again.Start(fill, CheckAndDecrypt(), second_decrypters, start.chain, threads);
        std::size_t size = 0;
        std::size_t at = 0;
        for (std::uint8_t* slice = nullptr; (slice = again.Next(size)) != nullptr; at += size) {
            const DataPart part = data_part(at, size, data_end);
            if (part.count > 0 && !release(slice + part.from, part.count)) {
                release_failed = true;
                break;
            }
            again.Release();
        }
        again.Join();
        failed = again.Failed();
    }
    // Written meanwhile, though every slice came back the same: the file is
    // no longer what was released.
    reread_differs = reread_differs || (!release_failed && !SizeAsVerified());
    source.file.Close();
    return SecondOutcome(failed);
}

void ContainerPasses::CloseForNow()
{
    source.file.Close();
}

void ContainerPasses::Reopen()
{
    // Unlocked: what comes back is checked against the first reading.
    if (source.file.Open(source.path, false) == 0) {
        reread_differs = true; // gone, or no longer what can be read
    }
}

void ContainerPasses::StartData()
{
    second_pass = true;
    ring.emplace(memory);
    SliceRing::Fill fill;
    if (!SecondFill(fill)) {
        fill = [](std::size_t, std::uint8_t*, std::size_t) { return -1L; };
    }
    ring->Start(fill, CheckAndDecrypt(), second_decrypters, start.chain, threads);
    data.emplace(*ring);
    std::uint8_t prefix[CONTAINER_DATA_OFFSET];
    data->Copy(prefix, sizeof prefix); // the random bytes and the digest come before the data
    secure_wipe(prefix, sizeof prefix);
}

bool ContainerPasses::Copy(std::uint8_t* to, std::size_t n)
{
    return data->Copy(to, n);
}

bool ContainerPasses::Finish()
{
    if (!finished) {
        finished = true;
        if (ring) {
            ring->Join();
        }
        reread_differs = reread_differs || !SizeAsVerified();
        source.file.Close(); // its lock goes before the file is replaced
    }
    return SecondOutcome(ring && ring->Failed()) == StoreOutcome::Ok;
}

StoreOutcome ContainerPasses::FinalOutcome(StoreOutcome outcome)
{
    Finish();
    const StoreOutcome own = SecondOutcome(ring && ring->Failed());
    return own != StoreOutcome::Ok ? own : outcome;
}
