// The whole-file operations on data beyond the memory budget: the data
// passes a slice at a time through a SliceRing, and waits between the two
// passes that the format needs (the digest comes before the data) in a
// temporary file or in the file it came from, never in memory.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/blowfish_ctr.h"
#include "crypto/wipe.h"
#include "store/format/container.h"
#include "store/format/container_reader.h"
#include "store/crypt_manager.h"
#include "system/os_random.h"
#include "store/open/payload_reader.h"
#include "store/pipeline/slice_checks.h"
#include "store/pipeline/slice_ring.h"
#include "store/files/temporary_file.h"
#include "store/pipeline/stage_mark.h"
#include "system/wipe.h"
#include "store/pipeline/work_units.h"

namespace {

constexpr std::size_t BLOCK = CONTAINER_BLOCK_SIZE;
// The slices a ring holds: enough that the decrypting threads always find
// one; fewer while the block read within the budget is still held.
constexpr std::size_t RING_SLOTS = SliceRing::MOST_SLOTS;
constexpr std::size_t RING_SLOTS_BESIDE_BLOCK = SliceRing::MOST_SLOTS / 2;
// The threads that put the temporary copy's keystream and its check
// through: in the first pass each also digests its slice in turn, and two
// of them could not keep up with the digest; beside enc's chain, which is
// several times slower, they idle.
constexpr std::size_t KEYSTREAM_WORKERS = 4;

// The most input read: a count of 32 bits. One byte past it shows that the
// source holds more.
constexpr auto MOST_INPUT = static_cast<std::size_t>(INT32_MAX);

// What data longer than a container holds ends in, as within the budget:
// input beyond a 32-bit count is too large; one within it, but past what a
// container holds, is data the store cannot take.
StoreOutcome too_long(std::size_t length)
{
    return length > MOST_INPUT ? StoreOutcome::EncInputTooLarge : StoreOutcome::EncAllocFailed;
}

std::size_t smaller(std::size_t a, std::size_t b)
{
    return a < b ? a : b;
}

// The slices that bytes bytes fill, and one more for the end.
std::size_t slices_for(std::size_t bytes)
{
    return bytes / DATA_SLICE + 2;
}

// Reads until n bytes have come or the source ends: the count, -1 on an error.
long read_fully(const ReadSome& read, std::uint8_t* to, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        const long r = read(to + got, n - got);
        if (r < 0) {
            return -1;
        }
        if (r == 0) {
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    return static_cast<long>(got);
}

// The bytes of the data within slice [begin, begin + size) of a payload, as
// an offset into the slice and a count.
struct DataPart {
    std::size_t from = 0;
    std::size_t count = 0;
};
DataPart data_part(std::size_t begin, std::size_t size, std::size_t data_end)
{
    const std::size_t from = begin > CONTAINER_DATA_OFFSET ? begin : CONTAINER_DATA_OFFSET;
    const std::size_t end = smaller(begin + size, data_end);
    return end > from ? DataPart{from - begin, end - from} : DataPart{};
}

// The data for the chain, taken in order from a ring's slices.
class RingData {
public:
    explicit RingData(SliceRing& from) : ring(from) {}
    bool Copy(std::uint8_t* to, std::size_t n)
    {
        while (n > 0) {
            if (slice == nullptr || at == size) {
                if (slice != nullptr) {
                    ring.Release();
                }
                slice = ring.Next(size);
                at = 0;
                if (slice == nullptr || size == 0) {
                    slice = nullptr;
                    return false;
                }
            }
            const std::size_t take = smaller(n, size - at);
            std::memcpy(to, slice + at, take);
            to += take;
            at += take;
            n -= take;
        }
        return true;
    }
    // Whether the ring holds any byte past what Copy took. Every slice left
    // is taken, so that a filling on this thread reads on to the end.
    bool More()
    {
        bool more = slice != nullptr && at < size;
        if (slice != nullptr) {
            ring.Release();
            slice = nullptr;
        }
        std::size_t n = 0;
        while (ring.Next(n) != nullptr) {
            more = more || n > 0;
            ring.Release();
        }
        return more;
    }

private:
    SliceRing& ring;
    std::uint8_t* slice = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
};

// The filling of a ring from the temporary copy, up to end bytes; a read
// that fails or ends early fails the filling.
SliceRing::Fill reading_back(TemporaryFile& temporary, std::size_t end)
{
    return [&temporary, end](std::size_t index, std::uint8_t* to, std::size_t n) -> long {
        const std::size_t at = index * DATA_SLICE;
        const std::size_t count = smaller(n, end > at ? end - at : 0);
        for (std::size_t got = 0; got < count;) {
            const long r = temporary.ReadAt(to + got, count - got, at + got);
            if (r <= 0) {
                return -1;
            }
            got += static_cast<std::size_t>(r);
        }
        return static_cast<long>(count);
    };
}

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

StoreOutcome CryptManager::TryLoadThroughTemporary(ContainerSource& source, TemporaryFile& temporary, const Release& release,
                                               bool& release_failed)
{
    release_failed = false;
    CryptFile& file = source.file;
    const std::int32_t stored = source.stored;
    const std::size_t data_end = CONTAINER_DATA_OFFSET + static_cast<std::size_t>(stored);
    const std::size_t wanted = file.Size() >= 0
                                   ? container_payload_wanted(stored, file.Size() - CONTAINER_HEADER_SIZE)
                                   : static_cast<std::size_t>(container_payload_size(stored));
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
    Md5Context md5;
    md5_init(&md5);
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
            if (part.count > 0) {
                md5_update(&md5, slice + part.from, static_cast<std::uint32_t>(part.count));
            }
            for (std::size_t i = data_end > read ? data_end : read; i < smaller(encrypted, read + size); ++i) {
                padding |= slice[i - read];
            }
            ring.Release();
        }
        ring.Join();
    }
    file.Close();
    md5_final(&md5);
    StoreOutcome outcome = StoreOutcome::Ok;
    if (temporary_failed) {
        outcome = StoreOutcome::TemporaryFailed;
    } else if (file.ReadFailed()) {
        outcome = StoreOutcome::DecReadFailed;
    } else if (read == 0 || data_end > read) {
        outcome = StoreOutcome::DecNotContainer;
    } else if (!constant_time_equal(md5.buffer, head + CONTAINER_DIGEST_OFFSET, MD5_DIGEST_SIZE)) {
        outcome = container_padding_hint(stored, read, padding);
    }
    secure_wipe(&md5, sizeof md5);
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

StoreOutcome CryptManager::TryEncryptReadTwice(const ReadSome& read, const Rewind& rewind, CryptFile& target)
{
    const std::uint8_t none[SliceRing::TAIL] = {};
    bool read_failed = false;
    // The digest on the filling thread, where given.
    auto reading = [&](Md5Context* md5, std::size_t limit) {
        return [&, md5, limit](std::size_t index, std::uint8_t* to, std::size_t n) -> long {
            const std::size_t at = index * DATA_SLICE;
            const long got = read_fully(read, to, smaller(n, limit > at ? limit - at : 0));
            if (got < 0) {
                read_failed = true;
                return -1;
            }
            if (md5 != nullptr) {
                md5_update(md5, to, static_cast<std::uint32_t>(got));
            }
            return got;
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
    } else if (length > static_cast<std::size_t>(CONTAINER_MAX_DATA_LENGTH)) {
        outcome = too_long(length);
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
            const long more = room > 0 ? read_fully(read, to + got, room) : 0;
            if (more < 0) {
                read_failed = true;
                return -1;
            }
            return static_cast<long>(got + static_cast<std::size_t>(more));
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
    } else if (length > static_cast<std::size_t>(CONTAINER_MAX_DATA_LENGTH)) {
        outcome = too_long(length);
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
