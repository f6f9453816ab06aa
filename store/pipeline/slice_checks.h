// What a first pass learns of each slice it puts into the temporary file, so
// that the slice is known to be the same when it comes back: a value of the
// slice under a key drawn for the run, kept with the values in this
// process's memory alone. Another process that opens the file, or a disk
// that returns other bytes, cannot make a changed slice match.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "crypto/poly_hash.h"

class SliceChecks {
public:
    // Room for the values of up to slices slices, and a fresh key; Ready
    // tells whether both came.
    explicit SliceChecks(std::size_t slices);
    // Wipes the key and releases the values.
    ~SliceChecks();
    SliceChecks(const SliceChecks&) = delete;
    SliceChecks& operator=(const SliceChecks&) = delete;

    bool Ready() const { return values != nullptr && keyed; }
    bool Allocated() const { return values != nullptr; }
    // Notes slice index as it goes out; any thread, one slice each.
    void Note(std::size_t index, const std::uint8_t* data, std::size_t size);
    // Whether slice index came back as it went out; any thread. One that did
    // not is remembered for Changed.
    bool Matches(std::size_t index, const std::uint8_t* data, std::size_t size);
    // Whether any slice came back changed.
    bool Changed() const { return changed.load(std::memory_order_relaxed); }

private:
    PolyHashKey key{};
    bool keyed = false;
    std::uint8_t (*values)[POLY_HASH_SIZE] = nullptr;
    std::size_t count = 0;
    std::atomic<bool> changed{false};
};
