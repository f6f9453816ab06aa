/*
 * Hashes a growing buffer with one MD5 state that is handed from thread to thread without a lock
 * of its own. The worker alone updates it while it runs, and the owner touches it only after Stop
 * has joined the worker. The mutex guards the base, the two counts and the flags, and one
 * condition variable carries the wake-ups in both directions.
 */
#include "store/arrival_digest.h"

#include <algorithm>
#include <system_error>

#include "crypto/wipe.h"
#include "store/data_slice.h"
#include "store/second_thread.h"


ArrivalDigest::ArrivalDigest()
{
    md5_init(&md5);
}

ArrivalDigest::~ArrivalDigest()
{
    Stop();
    secure_wipe(&md5, sizeof md5);
}

void ArrivalDigest::Arrived(const std::uint8_t* new_base, std::size_t size)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        base = new_base;
        announced = size;
        if (!started && size >= SECOND_THREAD_MIN) {
            // Set before the attempt, so a failed start is not retried at each later arrival.
            started = true;
            try {
                worker = std::thread(&ArrivalDigest::DigestBehind, this);
            } catch (const std::system_error&) {
                // No second thread: Finish digests everything.
            }
        }
    }
    changed.notify_all();
}

void ArrivalDigest::Moved(const std::uint8_t* new_base)
{
    std::unique_lock<std::mutex> lock(mutex);
    // Raised before the wait: the worker then takes no new slice from the old buffer once the
    // current one ends.
    moving = true;
    changed.wait(lock, [this] { return !hashing; });
    base = new_base;
    moving = false;
    lock.unlock();
    changed.notify_all();
}

void ArrivalDigest::Stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
}

bool ArrivalDigest::Finish(const std::uint8_t* data, std::size_t size, std::uint8_t digest[MD5_DIGEST_SIZE])
{
    Stop();
    // With size 0 the pointer is not compared, and the result is the MD5 of no bytes.
    if (size != announced || (size > 0 && data != base)) {
        return false;
    }
    // Resumes where the worker ended: with 1000 bytes announced and 600 digested, only the last
    // 400 are hashed here.
    while (digested < announced) {
        const std::size_t piece = std::min(announced - digested, DATA_SLICE);
        md5_update(&md5, base + digested, static_cast<std::uint32_t>(piece));
        digested += piece;
    }
    md5_final(&md5);
    std::copy(md5.buffer, md5.buffer + MD5_DIGEST_SIZE, digest);
    secure_wipe(&md5, sizeof md5);
    announced = 0;
    digested = 0;
    base = nullptr;
    md5_init(&md5);
    return true;
}

void ArrivalDigest::DigestBehind()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || (!moving && digested < announced); });
        if (stopping) {
            lock.unlock();
            secure_wipe_stack(); // the digest's message words
            return;
        }
        const std::uint8_t* from = base + digested;
        // A slice at most between two looks at the shared state, so that a
        // move waits for no longer than one slice.
        const std::size_t piece = std::min(announced - digested, DATA_SLICE);
        hashing = true;
        lock.unlock();
        md5_update(&md5, from, static_cast<std::uint32_t>(piece));
        lock.lock();
        hashing = false;
        // Counted before stopping is looked at again, so a slice under way during Stop is neither
        // lost nor hashed twice.
        digested += piece;
        if (moving) {
            lock.unlock();
            changed.notify_all();
            lock.lock();
        }
    }
}
