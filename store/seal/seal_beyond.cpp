// enc's sources beyond the memory budget: a regular file read twice, and a
// stream passed through the temporary file under a key made for the run.
// Each holds a few slices, never the data.
#include <cstdlib>
#include <cstring>

#include "crypto/blowfish_ctr.h"
#include "crypto/wipe.h"
#include "store/files/temporary_file.h"
#include "store/seal/seal_source.h"
#include "store/pipeline/stage_mark.h"
#include "store/common/work_units.h"
#include "system/descriptors.h"
#include "system/os_random.h"

namespace {

// The threads that put the temporary copy's keystream and its check
// through: in the first pass each also digests its slice in turn, and two
// of them could not keep up with the digest; beside enc's chain, which is
// several times slower, they idle.
constexpr std::size_t KEYSTREAM_WORKERS = 4;

// Slice index of the temporary copy through the one-time key's keystream,
// on its way out and on its way back.
void keystream(const BlowfishContext* stream, std::size_t index, std::uint8_t* slice, std::size_t n)
{
    bf_ctr_xor(stream, std::uint64_t{index} * DATA_SLICE, slice, n);
}

// The chain's start for a ring that has none: the slices are not chained.
constexpr std::uint8_t UNCHAINED[SliceRing::TAIL] = {};

} // namespace

ReadTwiceSource::ReadTwiceSource(ReadSome reads, Rewind back, std::atomic<std::uint64_t>* counter)
    : read(std::move(reads)), rewind(std::move(back)), progress(counter), memory(RING_SLOTS)
{
}

SliceRing::Fill ReadTwiceSource::Reading(DataDigest* md5, std::size_t limit)
{
    return [this, md5, limit](std::size_t index, std::uint8_t* to, std::size_t n) -> long {
        const std::size_t at = index * DATA_SLICE;
        std::size_t got = 0;
        if (!read_fully(read, to, smaller(n, limit > at ? limit - at : 0), got)) {
            read_failed = true;
            return -1;
        }
        if (md5 != nullptr) {
            md5->Add(to, got);
        }
        return static_cast<long>(got);
    };
}

StoreOutcome ReadTwiceSource::LengthAndDigest(std::size_t& length, std::uint8_t digest[MD5_DIGEST_SIZE])
{
    if (!memory.Allocated()) {
        return StoreOutcome::EncAllocFailed;
    }
    // The first reading: the length and the digest, taken on this thread.
    DataDigest md5;
    length = 0;
    {
        SliceRing reading(memory);
        reading.Start(Reading(nullptr, MOST_INPUT + 1), nullptr, 0, UNCHAINED);
        std::size_t size = 0;
        for (std::uint8_t* slice = nullptr; (slice = reading.Next(size)) != nullptr; length += size) {
            md5.Add(slice, size);
            if (progress != nullptr) {
                progress->fetch_add(size / 8, std::memory_order_relaxed);
            }
            reading.Release();
        }
    }
    md5.Finish(first);
    std::memcpy(digest, first, MD5_DIGEST_SIZE);
    if (read_failed) {
        return StoreOutcome::EncInputFailed;
    }
    if (const StoreOutcome verdict = length_verdict(length); verdict != StoreOutcome::Ok) {
        return verdict;
    }
    if (!rewind()) {
        return StoreOutcome::EncInputFailed;
    }
    // The second reading, sealed as it is digested again; one byte more
    // than the first reading gave shows that the source has grown.
    ring.emplace(memory);
    ring->Start(Reading(&second, length + 1), nullptr, 0, UNCHAINED);
    data.emplace(*ring);
    return StoreOutcome::Ok;
}

bool ReadTwiceSource::TookWhatWasDigested()
{
    // The second digest covers every byte the second reading took, the one
    // past the first's length among them, which is looked for whether or
    // not the reading has a thread of its own.
    if (data->More()) {
        return false;
    }
    ring->Join();
    std::uint8_t again[MD5_DIGEST_SIZE];
    second.Finish(again);
    const bool same = !read_failed && constant_time_equal(first, again, MD5_DIGEST_SIZE);
    secure_wipe(again, sizeof again);
    return same;
}

StoreOutcome ReadTwiceSource::FinalOutcome(StoreOutcome outcome)
{
    if (ring) {
        ring->Join();
    }
    secure_wipe(first, sizeof first);
    return outcome == StoreOutcome::EncInputChanged && read_failed ? StoreOutcome::EncInputFailed : outcome;
}

OneTimeKey::OneTimeKey()
{
    context = static_cast<BlowfishContext*>(std::malloc(sizeof(BlowfishContext)));
    std::uint8_t key[16];
    int status = BLOWFISH_KEY_EMPTY;
    for (int tries = 0; context != nullptr && status != BLOWFISH_KEY_OK && tries < 8; ++tries) {
        if (os_random_bytes(key, sizeof key) == 0) {
            break;
        }
        status = blowfish_set_key(context, key, sizeof key);
    }
    if (status != BLOWFISH_KEY_OK) {
        wipe_and_free(context, sizeof(BlowfishContext));
        context = nullptr;
    }
    secure_wipe(key, sizeof key);
}

OneTimeKey::~OneTimeKey()
{
    wipe_and_free(context, sizeof(BlowfishContext));
}

ThroughTemporarySource::ThroughTemporarySource(std::uint8_t*& first_block, std::size_t block_capacity, std::size_t block_size,
                           DataDigest& running, ReadSome reads, InputWait& input_wait, TemporaryFile& file)
    : block(first_block), capacity(block_capacity), size(block_size), md5(running), read(std::move(reads)),
      wait(input_wait), temporary(file), memory(RING_SLOTS_BESIDE_BLOCK), checks(slices_for(MOST_INPUT + 1))
{
}

StoreOutcome ThroughTemporarySource::LengthAndDigest(std::size_t& length, std::uint8_t digest[MD5_DIGEST_SIZE])
{
    if (once.Context() == nullptr) {
        return StoreOutcome::EncEncryptFailed;
    }
    if (!memory.Allocated() || !checks.Ready()) {
        return memory.Allocated() && checks.Allocated() ? StoreOutcome::EncEncryptFailed : StoreOutcome::EncAllocFailed;
    }
    const BlowfishContext* stream = once.Context();

    // Into the copy: the block first, then the rest as it comes. The rest
    // is digested in order by whichever thread puts a slice through the
    // keystream, before it does: the digest, reading and the keystream
    // overlap.
    bool read_failed = false;
    bool temporary_failed = false;
    length = 0;
    {
        SliceRing ring_out(memory);
        const SliceRing::Fill fill = [&](std::size_t index, std::uint8_t* to, std::size_t n) -> long {
            const std::size_t at = index * DATA_SLICE;
            std::size_t got = 0;
            if (at < size) {
                got = smaller(n, size - at);
                std::memcpy(to, block + at, got);
            }
            const std::size_t limit = MOST_INPUT + 1;
            const std::size_t room = smaller(n - got, limit > at + got ? limit - at - got : 0);
            std::size_t more = 0;
            if (!read_fully(read, to + got, room, more)) {
                read_failed = true;
                return -1;
            }
            return static_cast<long>(got + more);
        };
        StageMark digested; // the slices digested
        const SliceRing::Transform digest_then_keystream = [&](std::size_t index, std::uint8_t* slice, std::size_t n,
                                                               const std::uint8_t*) {
            digested.WaitFor(index);
            const std::size_t at = index * DATA_SLICE;
            const std::size_t from = at < size ? smaller(size - at, n) : 0; // the block's is digested
            md5.Add(slice + from, n - from);
            digested.Advance(index + 1);
            keystream(stream, index, slice, n);
            checks.Note(index, slice, n);
            return true;
        };
        ring_out.Start(fill, digest_then_keystream, KEYSTREAM_WORKERS, UNCHAINED);
        std::size_t n = 0;
        for (std::uint8_t* slice = nullptr; (slice = ring_out.Next(n)) != nullptr; length += n) {
            if (!temporary.Append(slice, n)) {
                temporary_failed = true;
                wait.Cancel(); // no more input is wanted, however slowly it comes
                break;
            }
            ring_out.Release();
        }
        ring_out.Join();
    }
    wipe_and_free(block, capacity);
    block = nullptr;
    md5.Finish(digest);
    if (temporary_failed) {
        return StoreOutcome::TemporaryFailed; // the reading it cut short is no failure of its own
    }
    if (read_failed) {
        return StoreOutcome::EncInputFailed;
    }
    if (const StoreOutcome verdict = length_verdict(length); verdict != StoreOutcome::Ok) {
        return verdict;
    }

    // Back from the copy into the chain, each slice only once it has come
    // back as it went out.
    const SliceRing::Transform check_and_keystream = [this, stream](std::size_t index, std::uint8_t* slice,
                                                                    std::size_t n, const std::uint8_t*) {
        if (!checks.Matches(index, slice, n)) {
            return false;
        }
        keystream(stream, index, slice, n);
        return true;
    };
    ring.emplace(memory);
    ring->Start(reading_back(temporary, length), check_and_keystream, KEYSTREAM_WORKERS, UNCHAINED);
    data.emplace(*ring);
    return StoreOutcome::Ok;
}

StoreOutcome ThroughTemporarySource::FinalOutcome(StoreOutcome outcome)
{
    if (!ring) {
        return outcome;
    }
    ring->Join();
    if (checks.Changed()) {
        return StoreOutcome::TemporaryChanged;
    }
    return ring->Failed() ? StoreOutcome::TemporaryFailed : outcome;
}
