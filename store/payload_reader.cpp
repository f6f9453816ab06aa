// Reading a container's payload from a file: as one stage for a small one,
// on several threads for a large one, and a stream into a block that grows.
#include "store/payload_reader.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "crypto/wipe.h"
#include "store/container_reader.h"
#include "store/data_slice.h"
#include "store/cores.h"
#include "store/helpers.h"
#include "store/second_thread.h"
#include "store/stage_mark.h"

namespace {

// Helpers that decrypt, beside this thread and the digesting one: past
// seven decrypting threads the digest, which is serial, is the limit. A
// fuzzing build takes fewer, since its inputs are small.
#if defined(SEALWRIGHT_MOST_DECRYPTERS)
constexpr std::size_t MOST_DECRYPTERS = SEALWRIGHT_MOST_DECRYPTERS;
#else
constexpr std::size_t MOST_DECRYPTERS = 6;
#endif

} // namespace

std::size_t read_decrypt_and_digest(CryptFile& file, BlowfishCbcContext* context, std::uint8_t* payload,
                                    std::size_t wanted, std::int32_t stored, std::uint8_t digest[MD5_DIGEST_SIZE],
                                    std::atomic<std::uint64_t>* progress)
{
    const auto n = static_cast<std::size_t>(stored);
    auto progressed = [progress](std::size_t bytes) {
        if (progress != nullptr) {
            progress->fetch_add(bytes, std::memory_order_relaxed);
        }
    };
    const std::size_t data_end = CONTAINER_DATA_OFFSET + n;
    auto one_stage_at_a_time = [&] {
        auto got = static_cast<std::int32_t>(wanted);
        file.Read(payload, got);
        const auto size = static_cast<std::size_t>(got);
        progressed(size);
        container_decrypt_and_digest(context, payload, size, stored, digest);
        return size;
    };
    if (n < SECOND_THREAD_MIN) {
        return one_stage_at_a_time();
    }

    // A large payload is shared out in stretches of whole blocks. This
    // thread reads them in order; decrypters take them as they come, each
    // starting its chain from the ciphertext block before its stretch (kept
    // by the reader before that block can be decrypted in place); a digester
    // follows the decrypted stretches in order. Every hand-over is a
    // StageMark, and a stage reads only the bytes an earlier one published.
    const std::size_t stretches = (wanted + STRETCH - 1) / STRETCH;
    std::vector<StageMark> decrypted;
    std::vector<std::array<std::uint8_t, CONTAINER_BLOCK_SIZE>> chains;
    try {
        decrypted = std::vector<StageMark>(stretches);
        chains.resize(stretches);
    } catch (const std::bad_alloc&) {
        return one_stage_at_a_time();
    }
    std::memcpy(chains[0].data(), context->chain, CONTAINER_BLOCK_SIZE);
    StageMark read;
    std::atomic<std::size_t> next_stretch{0};

    auto decrypt_stretches = [&] {
        BlowfishCbcContext stretch_context = *context;
        for (;;) {
            const std::size_t k = next_stretch.fetch_add(1, std::memory_order_relaxed);
            if (k >= stretches) {
                break;
            }
            const std::size_t begin = k * STRETCH;
            const std::size_t end = begin + STRETCH < wanted ? begin + STRETCH : wanted;
            const std::size_t available = read.WaitFor(end);
            const std::size_t valid = available > begin ? (available < end ? available : end) - begin : 0;
            std::memcpy(stretch_context.chain, chains[k].data(), CONTAINER_BLOCK_SIZE);
            bf_cbc_decrypt_buffer(&stretch_context, payload + begin, valid / CONTAINER_BLOCK_SIZE);
            progressed(valid);
            decrypted[k].Finish(valid);
        }
        secure_wipe(&stretch_context, sizeof stretch_context);
    };
    Md5Context md5;
    md5_init(&md5);
    bool digested = false;
    auto digest_stretches = [&] {
        for (std::size_t k = 0; k < stretches && k * STRETCH < data_end; ++k) {
            const std::size_t begin = k * STRETCH;
            const std::size_t end = begin + STRETCH < data_end ? begin + STRETCH : data_end;
            const std::size_t valid = decrypted[k].WaitFor(STRETCH);
            if (begin + valid < end) {
                return; // the data is not all there: no digest to take
            }
            const std::size_t from = begin > CONTAINER_DATA_OFFSET ? begin : CONTAINER_DATA_OFFSET;
            if (end > from) {
                md5_update(&md5, payload + from, static_cast<std::uint32_t>(end - from));
            }
        }
        md5_final(&md5);
        digested = true;
    };

    // Job 0 digests, the others decrypt. Without a helper this thread does
    // the jobs itself, in that order once the reading is done. A core for
    // each thread: this one, the digester and the decrypters; on two cores
    // one decrypter still pays, since reading and decrypting then overlap.
    const std::size_t cores = usable_cores();
    std::size_t decrypters = cores > 3 ? cores - 2 : 1;
    if (decrypters > MOST_DECRYPTERS) {
        decrypters = MOST_DECRYPTERS;
    }
    if (decrypters > stretches - 1) {
        decrypters = stretches - 1; // this thread takes a stretch too
    }
    const std::function<void(std::size_t)> job = [&](std::size_t index) {
        if (index == 0) {
            digest_stretches();
        } else {
            decrypt_stretches();
        }
    };
    HelperTeam team;
    const std::size_t started = data_end <= wanted ? team.Start(1 + decrypters, job) : 0;

    std::size_t at = 0;
    while (at < wanted) {
        const std::size_t chunk = wanted - at < STRETCH ? wanted - at : STRETCH;
        auto got = static_cast<std::int32_t>(chunk);
        const int complete = file.Read(payload + at, got);
        at += static_cast<std::size_t>(got);
        if (complete == 0) {
            break;
        }
        if (at % STRETCH == 0 && at < wanted) {
            std::memcpy(chains[at / STRETCH].data(), payload + at - CONTAINER_BLOCK_SIZE, CONTAINER_BLOCK_SIZE);
        }
        read.Advance(at);
    }
    read.Finish(at);
    decrypt_stretches();
    if (started == 0 && data_end <= wanted) {
        digest_stretches();
    }
    team.Join();
    if (digested) {
        std::memcpy(digest, md5.buffer, MD5_DIGEST_SIZE);
    }
    secure_wipe(&md5, sizeof md5);
    return at;
}

// Reads a stream into a heap block that grows as the bytes come, so that a
// header claiming far more than follows costs no more than what follows.
// Reads no more than wanted bytes; got receives how many came and capacity
// the block's size, one more than the most it can hold. Null when memory
// runs out.
std::uint8_t* read_stream(CryptFile& file, std::size_t wanted, std::size_t& got, std::size_t& capacity,
                          std::atomic<std::uint64_t>* progress)
{
    got = 0;
    capacity = (wanted < DATA_SLICE ? wanted : DATA_SLICE) + 1;
    auto* block = static_cast<std::uint8_t*>(std::malloc(capacity));
    while (block != nullptr) {
        if (got == capacity - 1) {
            if (got == wanted) {
                break;
            }
            const std::size_t grown = (wanted / 2 < got ? wanted : got * 2) + 1;
            auto* bigger = static_cast<std::uint8_t*>(std::realloc(block, grown)); // ciphertext only
            if (bigger == nullptr) {
                std::free(block);
                return nullptr;
            }
            block = bigger;
            capacity = grown;
        }
        // A slice at a time, so that a meter can follow.
        const std::size_t room = capacity - 1 - got;
        auto count = static_cast<std::int32_t>(room < DATA_SLICE ? room : DATA_SLICE);
        const int complete = file.Read(block + got, count);
        got += static_cast<std::size_t>(count);
        if (progress != nullptr) {
            progress->fetch_add(static_cast<std::size_t>(count), std::memory_order_relaxed);
        }
        if (complete == 0) {
            break;
        }
    }
    return block;
}

