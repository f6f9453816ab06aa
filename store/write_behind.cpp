/*
 * Queues filled chunks in a ring of COUNT buffers for a writer thread, so that filling and writing
 * overlap. The caller takes a buffer from Next, fills it and passes its size to Submit, in turn;
 * Finish drains the queue, joins the thread and tells whether the writes succeeded. Both counters
 * only grow: submitted - written is the number of chunks outstanding, and a counter modulo COUNT
 * picks the slot. Without a worker, Submit writes in place.
 */
#include "store/write_behind.h"

#include <cstdlib>
#include <limits>
#include <system_error>

#include "store/crypt_file.h"
#include "store/wipe.h"

WriteBehind::WriteBehind(std::size_t chunk) : chunk_size(chunk)
{
    // A chunk must fit the count that CryptFile::Write takes.
    if (chunk > std::size_t{std::numeric_limits<std::int32_t>::max()}) {
        return;
    }
    for (auto*& buffer : buffers) {
        buffer = static_cast<std::uint8_t*>(std::malloc(chunk));
    }
}

WriteBehind::~WriteBehind()
{
    // The worker reads the buffers, so it must be joined before they are wiped and freed.
    Finish();
    for (auto* buffer : buffers) {
        wipe_and_free(buffer, chunk_size);
    }
}

void WriteBehind::Start(CryptFile& target, bool use_thread)
{
    file = &target;
    if (use_thread) {
        try {
            worker = std::thread(&WriteBehind::WriteQueued, this);
        } catch (const std::system_error&) {
            // No second thread: Submit writes each chunk itself.
        }
    }
}

std::uint8_t* WriteBehind::Next()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return failed || submitted - written < COUNT; });
    return failed ? nullptr : buffers[submitted % COUNT];
}

void WriteBehind::Submit(std::size_t size)
{
    if (!worker.joinable()) {
        const std::size_t k = submitted++;
        if (!failed && file->Write(buffers[k % COUNT], static_cast<std::int32_t>(size)) == 0) {
            failed = true;
        }
        // Counted even after a failure.
        written = submitted;
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex);
        sizes[submitted % COUNT] = size;
        ++submitted;
    }
    changed.notify_all();
}

bool WriteBehind::Finish()
{
    if (worker.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            finishing = true;
        }
        changed.notify_all();
        worker.join();
    }
    return !failed;
}

void WriteBehind::WriteQueued()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return finishing || written < submitted; });
        if (written == submitted) {
            return; // finishing, and nothing is left
        }
        const std::size_t k = written;
        // After a failure the remaining chunks are counted but not written, so the queue still
        // drains and Finish can join.
        const bool skip = failed;
        // Unlocked, so that Next and Submit go on during the write; slot k is not handed out again
        // until written passes k.
        lock.unlock();
        const bool ok = skip || file->Write(buffers[k % COUNT], static_cast<std::int32_t>(sizes[k % COUNT])) != 0;
        lock.lock();
        failed = failed || !ok;
        written = k + 1;
        changed.notify_all();
    }
}
