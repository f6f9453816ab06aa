// Writes a file a slice at a time on a worker thread while the caller
// prepares the next slice in the other of two buffers, so that the writing
// and the work before it overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "store/pipeline/workers.h"
#include "store/pipeline/stage_mark.h"

class CryptFile;

class WriteBehind {
public:
    // Two buffers of slice_size bytes each; Allocated tells whether they came.
    explicit WriteBehind(std::size_t slice_size);
    // Finishes the writing, then zero-fills and releases both buffers.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    bool Allocated() const { return buffers[0] != nullptr && buffers[1] != nullptr; }

    // Starts writing to file; on a worker when use_thread asks for one and
    // one can be had, else each slice is written as it is submitted.
    void Start(CryptFile& file, bool use_thread);
    // A buffer of slice_size bytes to fill, once its earlier slice is written;
    // null after a write has failed.
    std::uint8_t* Next();
    // Queues the first size bytes of the buffer that Next returned last.
    void Submit(std::size_t size);
    // Waits until the queued slices are written; true when every write succeeded.
    bool Finish();

private:
    void WriteQueued();

    static constexpr std::size_t COUNT = 2;
    std::size_t slice_size;
    std::uint8_t* buffers[COUNT] = {};
    std::size_t sizes[COUNT] = {};
    CryptFile* file = nullptr;

    WorkerTeam team;
    std::function<void(std::size_t)> job;
    bool threaded = false;
    std::size_t submitted = 0; // slices queued; slice k uses buffers[k % COUNT]
    StageMark queued;          // submitted, for the worker
    StageMark written;         // slices written; finished short of the queue once a write fails
    bool failed = false;       // the owner's: a write failed
};
