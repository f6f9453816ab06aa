#include "store/pipeline/arrival_digest.h"

#include <algorithm>

#include "store/common/work_units.h"

ArrivalDigest::ArrivalDigest() : job([this](std::size_t) { DigestBehind(); }) {}

ArrivalDigest::~ArrivalDigest()
{
    Stop();
}

void ArrivalDigest::Arrived(const std::uint8_t* new_base, std::size_t size)
{
    if (!started) {
        base = new_base; // once the worker runs, the base moves only by Moved
    }
    announced = size;
    if (!started && !stopped && size >= SECOND_THREAD_MIN) {
        started = team.Start(1, job) == 1; // else Finish digests everything
    }
    if (started) {
        arrived.Advance(size);
    }
}

void ArrivalDigest::Moved(const std::uint8_t* new_base)
{
    if (started) {
        // Once digested reaches announced, the worker reads base again only after a later arrival,
        // so base can change without a lock.
        digested.WaitFor(announced);
    }
    base = new_base;
}

void ArrivalDigest::Stop()
{
    if (started) {
        // stopping goes first: a worker woken by the end of arrived then already sees it and skips
        // the remaining bytes.
        stopping.Finish(0);
        arrived.Finish(announced);
        team.Join();
        started = false;
    }
    stopped = true;
}

bool ArrivalDigest::Finish(const std::uint8_t* data, std::size_t size, std::uint8_t digest[MD5_DIGEST_SIZE])
{
    DataDigest running;
    if (!Continue(data, size, running)) {
        return false;
    }
    running.Finish(digest);
    return true;
}

bool ArrivalDigest::Continue(const std::uint8_t* data, std::size_t size, DataDigest& running)
{
    Stop();
    // Empty data matches at any pointer, as no byte is read.
    if (size != announced || (size > 0 && data != base)) {
        return false;
    }
    while (done < announced) {
        const std::size_t slice = std::min(announced - done, DATA_SLICE);
        md5.Add(base + done, slice);
        done += slice;
    }
    running.TakeOver(md5);
    return true;
}

void ArrivalDigest::DigestBehind()
{
    std::size_t at = done;
    bool finished = false;
    while (!finished) {
        const std::size_t upto = arrived.WaitPast(at, finished);
        const std::uint8_t* from = base;
        // A slice at a time, so that Stop waits for no longer than one.
        while (at < upto && !stopping.Finished()) {
            const std::size_t slice = std::min(upto - at, DATA_SLICE);
            md5.Add(from + at, slice);
            at += slice;
        }
        digested.Advance(at);
        if (at < upto) {
            break; // stopped
        }
    }
    done = at;
    digested.Finish(at);
}
