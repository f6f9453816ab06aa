/*
 * Slices are numbered as they are submitted and alternate between two buffers. The queued mark
 * hands a slice to the worker, and the written mark hands its buffer back to Next. Without a
 * worker, Submit writes on the caller's thread. A failed write is kept until Finish reports it.
 */
#include "store/pipeline/write_behind.h"

#include <cstdlib>
#include <limits>

#include "store/files/crypt_file.h"
#include "crypto/wipe.h"

WriteBehind::WriteBehind(std::size_t slice) : slice_size(slice), job([this](std::size_t) { WriteQueued(); })
{
    // A slice must fit the count that CryptFile::Write takes.
    if (slice > std::size_t{std::numeric_limits<std::int32_t>::max()}) {
        // Both buffers stay null, so Allocated reports false.
        return;
    }
    for (auto*& buffer : buffers) {
        buffer = static_cast<std::uint8_t*>(std::malloc(slice));
    }
}

WriteBehind::~WriteBehind()
{
    Finish();
    for (auto* buffer : buffers) {
        wipe_and_free(buffer, slice_size);
    }
}

void WriteBehind::Start(CryptFile& target, bool use_thread)
{
    file = &target;
    threaded = use_thread && team.Start(1, job) == 1;
}

std::uint8_t* WriteBehind::Next()
{
    // The third slice, with submitted at 2, reuses buffer 0 and so waits until written reaches 1.
    if (threaded && submitted >= COUNT && written.WaitFor(submitted - COUNT + 1) < submitted - COUNT + 1) {
        failed = true; // the writer stopped short of the slice this buffer held
    }
    return failed ? nullptr : buffers[submitted % COUNT];
}

void WriteBehind::Submit(std::size_t size)
{
    const std::size_t k = submitted++;
    if (!threaded) {
        if (!failed && file->Write(buffers[k % COUNT], static_cast<std::int32_t>(size)) == 0) {
            failed = true;
        }
        return;
    }
    // Stored before queued advances, which makes the size and the buffer's bytes visible to the
    // worker.
    sizes[k % COUNT] = size;
    queued.Advance(submitted);
}

bool WriteBehind::Finish()
{
    if (threaded) {
        queued.Finish(submitted);
        team.Join();
        // A second Finish, such as the destructor's, then skips the wait and returns the same
        // result.
        threaded = false;
        failed = failed || written.WaitFor(submitted) < submitted;
    }
    return !failed;
}

void WriteBehind::WriteQueued()
{
    std::size_t k = 0;
    bool finished = false;
    while (!finished) {
        // Slices still queued when finished turns true are written below before the loop ends.
        const std::size_t upto = queued.WaitPast(k, finished);
        for (; k < upto; ++k) {
            if (file->Write(buffers[k % COUNT], static_cast<std::int32_t>(sizes[k % COUNT])) == 0) {
                written.Finish(k); // a write failed: stopped short, and the rest is passed over
                return;
            }
            written.Advance(k + 1);
        }
    }
    written.Finish(k);
}
