// The MD5 of data that arrives a piece at a time at the end of one buffer,
// taken on a second thread close behind the arrivals, so that reading the
// data and digesting it overlap.
//
// The owner announces each arrival, announces a move before it releases a
// buffer it has outgrown, and takes the digest with Finish. Whatever the
// second thread has not digested by then (all of it, when the data stayed
// small or no thread could be had) is digested by Finish itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "crypto/md5.h"

class ArrivalDigest {
public:
    ArrivalDigest();
    // Stops and joins the second thread, then wipes the digest state.
    ~ArrivalDigest();
    ArrivalDigest(const ArrivalDigest&) = delete;
    ArrivalDigest& operator=(const ArrivalDigest&) = delete;

    // The data is now base[0..size): the bytes announced before are unchanged
    // and still at base. Starts the second thread once the data is large
    // enough to be worth one.
    void Arrived(const std::uint8_t* base, std::size_t size);
    // The data announced so far now also stands at base; returns once the
    // second thread reads only from there, so the old buffer may be released.
    void Moved(const std::uint8_t* base);
    // Stops the second thread; its work stays counted. Call before releasing
    // the buffer for good without a digest.
    void Stop();
    // Stops the second thread and writes the MD5 of data[0..size) to digest
    // when that is the data announced (same buffer, same size): true. Otherwise
    // false and nothing is written. Afterwards nothing is announced.
    bool Finish(const std::uint8_t* data, std::size_t size, std::uint8_t digest[MD5_DIGEST_SIZE]);

private:
    void DigestBehind();

    std::mutex mutex;
    std::condition_variable changed;
    std::thread worker;
    const std::uint8_t* base = nullptr;
    std::size_t announced = 0;
    std::size_t digested = 0;
    bool hashing = false; // the second thread is reading the buffer
    bool moving = false;  // a move waits for the second thread to pause
    bool stopping = false;
    bool started = false;
    Md5Context md5;
};
