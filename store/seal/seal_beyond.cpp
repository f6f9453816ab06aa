// enc beyond the memory budget: a regular file read twice, or a stream
// passed through the temporary file under a key made for the run, into the
// chain and the commit that every enc route ends in.
#include <cstdlib>
#include <cstring>

#include "crypto/blowfish_ctr.h"
#include "crypto/wipe.h"
#include "store/crypt_manager.h"
#include "store/files/crypt_file.h"
#include "store/files/temporary_file.h"
#include "store/format/container.h"
#include "store/pipeline/slice_checks.h"
#include "store/pipeline/slice_ring.h"
#include "store/pipeline/slices.h"
#include "store/pipeline/stage_mark.h"
#include "store/pipeline/work_units.h"
#include "system/descriptors.h"
#include "system/os_random.h"
#include "system/wipe.h"

namespace {

// The threads that put the temporary copy's keystream and its check
// through: in the first pass each also digests its slice in turn, and two
// of them could not keep up with the digest; beside enc's chain, which is
// several times slower, they idle.
constexpr std::size_t KEYSTREAM_WORKERS = 4;

// A key made for one run and never stored, for the temporary copy of data
// that comes once.
class OneTimeKey {
public:
    // A key with a repeated S-box word, rare as it is, is drawn again.
    OneTimeKey()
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
    ~OneTimeKey() { wipe_and_free(context, sizeof(BlowfishContext)); }
    OneTimeKey(const OneTimeKey&) = delete;
    OneTimeKey& operator=(const OneTimeKey&) = delete;
    const BlowfishContext* Context() const { return context; }

private:
    BlowfishContext* context = nullptr;
};

} // namespace

StoreOutcome CryptManager::TryEncryptReadTwice(const ReadSome& read, const Rewind& rewind, CryptFile& target)
{
    const std::uint8_t none[SliceRing::TAIL] = {};
    bool read_failed = false;
    // The digest on the filling thread, where given.
    auto reading = [&](Md5Context* md5, std::size_t limit) {
        return [&, md5, limit](std::size_t index, std::uint8_t* to, std::size_t n) -> long {
            const std::size_t at = index * DATA_SLICE;
            std::size_t got = 0;
            if (!read_fully(read, to, smaller(n, limit > at ? limit - at : 0), got)) {
                read_failed = true;
                return -1;
            }
            if (md5 != nullptr) {
                md5_update(md5, to, static_cast<std::uint32_t>(got));
            }
            return static_cast<long>(got);
        };
    };

    const SliceMemory memory(RING_SLOTS);
    if (!memory.Allocated()) {
        target.Close();
        return StoreOutcome::EncAllocFailed;
    }

    // The first reading: the length and the digest.
    Md5Context first;
    md5_init(&first);
    std::size_t length = 0;
    {
        SliceRing ring(memory);
        ring.Start(reading(nullptr, MOST_INPUT + 1), nullptr, 0, none);
        std::size_t size = 0;
        for (std::uint8_t* slice = nullptr; (slice = ring.Next(size)) != nullptr; length += size) {
            md5_update(&first, slice, static_cast<std::uint32_t>(size));
            ring.Release();
        }
    }
    md5_final(&first);
    StoreOutcome outcome = StoreOutcome::Ok;
    if (read_failed) {
        outcome = StoreOutcome::EncInputFailed;
    } else if (length_verdict(length) != StoreOutcome::Ok) {
        outcome = length_verdict(length);
    } else if (!rewind()) {
        outcome = StoreOutcome::EncInputFailed;
    }
    if (outcome != StoreOutcome::Ok) {
        secure_wipe(&first, sizeof first);
        target.Close();
        return outcome;
    }

    // The second reading, sealed as it is digested again; one byte more
    // than the first reading gave shows that the source has grown.
    Md5Context second;
    md5_init(&second);
    {
        SliceRing ring(memory);
        ring.Start(reading(&second, length + 1), nullptr, 0, none);
        RingData data(ring);
        const DataCopy copy = [&data](std::uint8_t* to, std::size_t n) { return data.Copy(to, n); };
        // The second digest covers every byte the second reading took, the
        // one past the first's length among them, which is looked for
        // whether or not the reading has a thread of its own.
        const auto same = [&] {
            if (data.More()) {
                return false;
            }
            ring.Join();
            md5_final(&second);
            return !read_failed && constant_time_equal(first.buffer, second.buffer, MD5_DIGEST_SIZE);
        };
        outcome = SealAndCommit(copy, static_cast<std::int32_t>(length), first.buffer, target, same);
    }
    secure_wipe(&first, sizeof first);
    secure_wipe(&second, sizeof second);
    if (outcome == StoreOutcome::EncInputChanged && read_failed) {
        outcome = StoreOutcome::EncInputFailed;
    }
    return outcome;
}

StoreOutcome CryptManager::TryEncryptThroughTemporary(std::uint8_t*& block, std::size_t capacity, std::size_t size,
                                                  Md5Context& md5, const ReadSome& read, InputWait& wait,
                                                  TemporaryFile& temporary, CryptFile& target)
{
    const std::uint8_t none[SliceRing::TAIL] = {};
    OneTimeKey once;
    if (once.Context() == nullptr) {
        target.Close();
        return StoreOutcome::EncEncryptFailed;
    }
    const SliceMemory memory(RING_SLOTS_BESIDE_BLOCK);
    SliceChecks checks(slices_for(MOST_INPUT + 1));
    if (!memory.Allocated() || !checks.Ready()) {
        target.Close();
        return memory.Allocated() && checks.Allocated() ? StoreOutcome::EncEncryptFailed : StoreOutcome::EncAllocFailed;
    }
    const BlowfishContext* stream = once.Context();
    const auto keystream = [stream](std::size_t index, std::uint8_t* data, std::size_t n) {
        bf_ctr_xor(stream, std::uint64_t{index} * DATA_SLICE, data, n);
    };

    // Into the copy: the block first, then the rest as it comes. The rest
    // is digested in order by whichever thread puts a slice through the
    // keystream, before it does: the digest, reading and the keystream
    // overlap.
    bool read_failed = false;
    bool temporary_failed = false;
    std::size_t length = 0;
    {
        SliceRing ring(memory);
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
        const SliceRing::Transform digest_then_keystream = [&](std::size_t index, std::uint8_t* data, std::size_t n,
                                                               const std::uint8_t*) {
            digested.WaitFor(index);
            const std::size_t at = index * DATA_SLICE;
            const std::size_t from = at < size ? smaller(size - at, n) : 0; // the block's is digested
            md5_update(&md5, data + from, static_cast<std::uint32_t>(n - from));
            digested.Advance(index + 1);
            keystream(index, data, n);
            checks.Note(index, data, n);
            return true;
        };
        ring.Start(fill, digest_then_keystream, KEYSTREAM_WORKERS, none);
        std::size_t n = 0;
        for (std::uint8_t* slice = nullptr; (slice = ring.Next(n)) != nullptr; length += n) {
            if (!temporary.Append(slice, n)) {
                temporary_failed = true;
                wait.Cancel(); // no more input is wanted, however slowly it comes
                break;
            }
            ring.Release();
        }
        ring.Join();
    }
    wipe_and_free(block, capacity);
    block = nullptr;
    md5_final(&md5);
    StoreOutcome outcome = StoreOutcome::Ok;
    if (temporary_failed) {
        outcome = StoreOutcome::TemporaryFailed; // the reading it cut short is no failure of its own
    } else if (read_failed) {
        outcome = StoreOutcome::EncInputFailed;
    } else {
        outcome = length_verdict(length);
    }
    if (outcome != StoreOutcome::Ok) {
        target.Close();
        return outcome;
    }

    // Back from the copy into the chain, each slice only once it has come
    // back as it went out.
    const SliceRing::Transform check_and_keystream = [&](std::size_t index, std::uint8_t* data, std::size_t n,
                                                         const std::uint8_t*) {
        if (!checks.Matches(index, data, n)) {
            return false;
        }
        keystream(index, data, n);
        return true;
    };
    SliceRing ring(memory);
    ring.Start(reading_back(temporary, length), check_and_keystream, KEYSTREAM_WORKERS, none);
    RingData data(ring);
    const DataCopy copy = [&data](std::uint8_t* to, std::size_t n) { return data.Copy(to, n); };
    outcome = SealAndCommit(copy, static_cast<std::int32_t>(length), md5.buffer, target, nullptr);
    ring.Join();
    if (checks.Changed()) {
        return StoreOutcome::TemporaryChanged;
    }
    return ring.Failed() ? StoreOutcome::TemporaryFailed : outcome;
}
