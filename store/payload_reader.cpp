// Reading a container's payload from a file: as one stage for a small one,
// on two threads for a large one, and a stream into a block that grows.
#include "store/payload_reader.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "crypto/wipe.h"
#include "store/container_reader.h"
#include "store/data_slice.h"
#include "store/second_thread.h"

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

    // Three stages over one buffer, chunk by chunk: a second thread reads
    // ahead, this one decrypts behind it, and the second thread, once it has
    // read everything, digests behind the decryption. Each stage publishes how
    // far it has come and never touches bytes beyond what the stage before it
    // has published. The read count carries its end in its lowest bit.
    std::atomic<std::size_t> read_state{0};
    std::atomic<std::size_t> decrypted{0};
    constexpr std::size_t READ_DONE = 1;
    Md5Context md5;
    md5_init(&md5);
    bool digested = false;
    auto read_then_digest = [&] {
        std::size_t at = 0;
        while (at < wanted) {
            const std::size_t chunk = wanted - at < DATA_SLICE ? wanted - at : DATA_SLICE;
            auto got = static_cast<std::int32_t>(chunk);
            const int complete = file.Read(payload + at, got);
            at += static_cast<std::size_t>(got);
            if (complete == 0) {
                break;
            }
            read_state.store(at << 1, std::memory_order_release);
            read_state.notify_one();
        }
        read_state.store((at << 1) | READ_DONE, std::memory_order_release);
        read_state.notify_one();
        if (data_end > at) {
            return; // the data is not all there: no digest to take
        }
        std::size_t done = CONTAINER_DATA_OFFSET;
        while (done < data_end) {
            std::size_t available = 0;
            while ((available = decrypted.load(std::memory_order_acquire)) <= done) {
                decrypted.wait(available, std::memory_order_acquire);
            }
            const std::size_t upto = available < data_end ? available : data_end;
            md5_update(&md5, payload + done, static_cast<std::uint32_t>(upto - done));
            done = upto;
        }
        md5_final(&md5);
        digested = true;
        secure_wipe_stack(); // the digest's message words
    };
    std::thread worker;
    try {
        worker = std::thread(read_then_digest);
    } catch (const std::system_error&) {
        return one_stage_at_a_time(); // no second thread to be had
    }
    std::size_t at = 0;
    for (;;) {
        std::size_t state = 0;
        while ((state = read_state.load(std::memory_order_acquire)) >> 1 == at && (state & READ_DONE) == 0) {
            read_state.wait(state, std::memory_order_acquire);
        }
        const std::size_t available = state >> 1;
        bf_cbc_decrypt_buffer(context, payload + at, (available - at) / CONTAINER_BLOCK_SIZE); // a final part stays
        progressed(available - at);
        at = available;
        decrypted.store(at, std::memory_order_release);
        decrypted.notify_one();
        if ((state & READ_DONE) != 0) {
            break;
        }
    }
    worker.join();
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

