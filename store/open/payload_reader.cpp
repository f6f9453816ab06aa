// Reading a container's payload from a file: as one stage for a small one,
// on several threads for a large one.
#include "store/open/payload_reader.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "crypto/wipe.h"
#include "store/format/container_reader.h"
#include "store/format/data_digest.h"
#include "store/pipeline/slices.h"
#include "system/cores.h"
#include "store/pipeline/workers.h"
#include "store/pipeline/stage_mark.h"
#include "store/common/work_units.h"

namespace {

// A large payload on several threads, as named stages. Slice k is the
// DATA_SLICE bytes of the payload from k * DATA_SLICE on (the last one
// shorter). The reader fills the slices in order and, before the first block
// of a slice can be decrypted in place, keeps the ciphertext block before
// it, from which that slice's chain starts; decrypters take the slices as
// they come; the digester follows the decrypted slices in order. Every
// hand-over is a StageMark, and a stage reads only the bytes an earlier one
// published.
class SlicedPayload {
public:
    // into holds wanted bytes of source once read (source null: it holds
    // them already); the data ends at end.
    SlicedPayload(CryptFile* source, const BlowfishCbcContext& start, std::uint8_t* into, std::size_t size,
                  std::size_t end, std::atomic<std::uint64_t>* counter)
        : file(source), context(start), payload(into), wanted(size), data_end(end),
          slices((size + DATA_SLICE - 1) / DATA_SLICE), progress(counter)
    {
        try {
            decrypted = std::vector<StageMark>(slices);
            chains.resize(slices);
        } catch (const std::bad_alloc&) {
            return; // not Prepared
        }
        std::memcpy(chains[0].data(), start.chain, CONTAINER_BLOCK_SIZE);
    }
    ~SlicedPayload() { secure_wipe(taken, sizeof taken); }
    SlicedPayload(const SlicedPayload&) = delete;
    SlicedPayload& operator=(const SlicedPayload&) = delete;

    bool Prepared() const { return chains.size() == slices; }
    std::size_t Slices() const { return slices; }

    // The reading stage, on the calling thread: returns how many bytes came.
    std::size_t Read()
    {
        if (file == nullptr) {
            // Held already: each slice's chain block is the ciphertext
            // before it, kept before any slice is decrypted in place.
            for (std::size_t k = 1; k < slices; ++k) {
                std::memcpy(chains[k].data(), payload + k * DATA_SLICE - CONTAINER_BLOCK_SIZE, CONTAINER_BLOCK_SIZE);
            }
            read.Finish(wanted);
            return wanted;
        }
        std::size_t at = 0;
        while (at < wanted) {
            const std::size_t slice = wanted - at < DATA_SLICE ? wanted - at : DATA_SLICE;
            auto got = static_cast<std::int32_t>(slice);
            const int complete = file->Read(payload + at, got);
            at += static_cast<std::size_t>(got);
            if (complete == 0) {
                break;
            }
            if (at % DATA_SLICE == 0 && at < wanted) {
                std::memcpy(chains[at / DATA_SLICE].data(), payload + at - CONTAINER_BLOCK_SIZE, CONTAINER_BLOCK_SIZE);
            }
            read.Advance(at);
        }
        read.Finish(at);
        return at;
    }

    // The decrypting stage, on any number of threads: each takes the next
    // slice no one has taken until none is left.
    void Decrypt()
    {
        BlowfishCbcContext slice_context = context;
        for (;;) {
            const std::size_t k = next_slice.fetch_add(1, std::memory_order_relaxed);
            if (k >= slices) {
                break;
            }
            const std::size_t begin = k * DATA_SLICE;
            const std::size_t end = begin + DATA_SLICE < wanted ? begin + DATA_SLICE : wanted;
            const std::size_t available = read.WaitFor(end);
            const std::size_t valid = available > begin ? (available < end ? available : end) - begin : 0;
            std::memcpy(slice_context.chain, chains[k].data(), CONTAINER_BLOCK_SIZE);
            bf_cbc_decrypt_buffer(&slice_context, payload + begin, valid / CONTAINER_BLOCK_SIZE);
            if (progress != nullptr) {
                progress->fetch_add(valid, std::memory_order_relaxed);
            }
            decrypted[k].Finish(valid);
        }
        secure_wipe(&slice_context, sizeof slice_context);
    }

    // The digesting stage, on one thread: the data's bytes of the decrypted
    // slices in order. Gives up when the data is not all there.
    void Digest()
    {
        for (std::size_t k = 0; k < slices && k * DATA_SLICE < data_end; ++k) {
            const std::size_t begin = k * DATA_SLICE;
            const std::size_t end = begin + DATA_SLICE < data_end ? begin + DATA_SLICE : data_end;
            const std::size_t valid = decrypted[k].WaitFor(DATA_SLICE);
            if (begin + valid < end) {
                return; // no digest to take
            }
            const DataPart part = data_part(begin, end - begin, data_end);
            md5.Add(payload + begin + part.from, part.count);
        }
        md5.Finish(taken);
        digested = true;
    }

    // Once every stage has ended: the digest, where one was taken.
    void TakeDigest(std::uint8_t digest[MD5_DIGEST_SIZE]) const
    {
        if (digested) {
            std::memcpy(digest, taken, MD5_DIGEST_SIZE);
        }
    }

private:
    CryptFile* const file; // null for a payload held already
    const BlowfishCbcContext& context;
    std::uint8_t* const payload;
    const std::size_t wanted;
    const std::size_t data_end;
    const std::size_t slices;
    std::atomic<std::uint64_t>* const progress;

    StageMark read; // the bytes read, for the decrypters
    std::vector<StageMark> decrypted; // each slice's bytes decrypted, for the digester
    std::vector<std::array<std::uint8_t, CONTAINER_BLOCK_SIZE>> chains; // each slice's first chain block
    std::atomic<std::size_t> next_slice{0}; // the next slice for a decrypter to take
    DataDigest md5;
    std::uint8_t taken[MD5_DIGEST_SIZE] = {}; // the digest, once Digest has taken it
    bool digested = false;
};

} // namespace

namespace {

// Decrypts and digests wanted bytes of payload, read from file as they are
// wanted where file is given, else held already.
std::size_t decrypt_and_digest(CryptFile* file, BlowfishCbcContext* context, std::uint8_t* payload,
                               std::size_t wanted, std::int32_t stored, std::uint8_t digest[MD5_DIGEST_SIZE],
                               std::atomic<std::uint64_t>* progress)
{
    const std::size_t data_end = CONTAINER_DATA_OFFSET + static_cast<std::size_t>(stored);
    auto one_stage_at_a_time = [&] {
        auto got = static_cast<std::int32_t>(wanted);
        if (file != nullptr) {
            file->Read(payload, got);
        }
        const auto size = static_cast<std::size_t>(got);
        if (progress != nullptr) {
            progress->fetch_add(size, std::memory_order_relaxed);
        }
        container_decrypt_and_digest(context, payload, size, stored, digest);
        return size;
    };
    if (static_cast<std::size_t>(stored) < SECOND_THREAD_MIN || wanted == 0) {
        return one_stage_at_a_time();
    }
    SlicedPayload sliced(file, *context, payload, wanted, data_end, progress);
    if (!sliced.Prepared()) {
        return one_stage_at_a_time();
    }
    // Job 0 digests, the others decrypt. Without a worker this thread does
    // the jobs itself, in that order once the reading is done; a payload cut
    // short has no digest to take, and gets none.
    const bool whole = data_end <= wanted;
    const std::function<void(std::size_t)> job = [&sliced](std::size_t index) {
        if (index == 0) {
            sliced.Digest();
        } else {
            sliced.Decrypt();
        }
    };
    WorkerTeam team;
    const std::size_t started = whole ? team.Start(1 + decrypters_for(sliced.Slices()), job) : 0;
    const std::size_t at = sliced.Read();
    sliced.Decrypt();
    if (started == 0 && whole) {
        sliced.Digest();
    }
    team.Join();
    sliced.TakeDigest(digest);
    return at;
}

} // namespace

std::size_t read_decrypt_and_digest(CryptFile& file, BlowfishCbcContext* context, std::uint8_t* payload,
                                    std::size_t wanted, std::int32_t stored, std::uint8_t digest[MD5_DIGEST_SIZE],
                                    std::atomic<std::uint64_t>* progress)
{
    return decrypt_and_digest(&file, context, payload, wanted, stored, digest, progress);
}

void decrypt_and_digest_held(BlowfishCbcContext* context, std::uint8_t* payload, std::size_t size,
                             std::int32_t stored, std::uint8_t digest[MD5_DIGEST_SIZE])
{
    decrypt_and_digest(nullptr, context, payload, size, stored, digest, nullptr);
}

std::size_t decrypters_for(std::size_t slices, std::size_t most)
{
    const std::size_t cores = usable_cores();
    std::size_t decrypters = cores > 3 ? cores - 2 : 1;
    if (decrypters > most) {
        decrypters = most;
    }
    return decrypters > slices - 1 ? slices - 1 : decrypters; // this thread takes a slice too
}
