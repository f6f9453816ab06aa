// The MD5 of data that arrives a slice at a time at the end of one buffer,
// taken by a worker thread close behind the arrivals, so that reading the
// data and digesting it overlap.
//
// The owner announces each arrival, announces a move before it releases a
// buffer it has outgrown, and takes the digest with Finish. Whatever the
// worker has not digested by then (all of it, when the data stayed small or
// no thread could be had) is digested by Finish itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "crypto/md5.h"
#include "store/format/data_digest.h"
#include "store/pipeline/workers.h"
#include "store/pipeline/stage_mark.h"

class ArrivalDigest {
public:
    ArrivalDigest();
    // Stops the worker; the digest wipes its state.
    ~ArrivalDigest();
    ArrivalDigest(const ArrivalDigest&) = delete;
    ArrivalDigest& operator=(const ArrivalDigest&) = delete;

    // The data is now base[0..size): the bytes announced before are unchanged
    // and still at base. Starts the worker once the data is large enough to
    // be worth one.
    void Arrived(const std::uint8_t* base, std::size_t size);
    // The data announced so far now also stands at base; returns once the
    // worker reads only from there, so the old buffer may be released.
    void Moved(const std::uint8_t* base);
    // Stops the worker; its work stays counted. Call before releasing the
    // buffer for good without a digest.
    void Stop();
    // Stops the worker and writes the MD5 of data[0..size) to digest when
    // that is the data announced (same buffer, same size): true. Otherwise
    // false and nothing is written. Nothing may be announced afterwards.
    bool Finish(const std::uint8_t* data, std::size_t size, std::uint8_t digest[MD5_DIGEST_SIZE]);
    // As Finish, but the digest goes on in running, for more data that
    // follows.
    bool Continue(const std::uint8_t* data, std::size_t size, DataDigest& running);

private:
    void DigestBehind();

    WorkerTeam team;
    std::function<void(std::size_t)> job;
    StageMark arrived;  // the bytes announced, for the worker
    StageMark digested; // the bytes the worker has digested, for a move
    // Read by the worker only for arrivals past what it has digested, and
    // changed by the owner only once the worker has digested every arrival.
    const std::uint8_t* base = nullptr;
    std::size_t announced = 0;
    std::size_t done = 0; // the worker's count, read by the owner once it has stopped
    StageMark stopping; // finished by Stop: the worker leaves the rest undigested
    bool started = false;
    bool stopped = false;
    DataDigest md5;
};
