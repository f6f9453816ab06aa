// Data too large for memory, a slice at a time through a ring of a few
// slices: one thread fills the slices in order, any number transform them in
// place in any order, and the owner takes them in order and gives each back.
// A filled slot is refilled only once its slice has been given back, so the
// memory stays the ring's whatever the size of the data. Every hand-over is
// a StageMark; without worker threads the owner fills and transforms each
// slice itself as it asks for it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "store/pipeline/workers.h"
#include "store/pipeline/stage_mark.h"
#include "store/common/work_units.h"

// The memory of a ring, made once for the passes of one operation: memory
// touched for the first time costs more than the work on it. Or a block of
// the whole data, its owner's, where each slice stays where it was filled
// (the data held in memory): the ring then moves over the block, as many
// slices ahead as it would hold.
class SliceMemory {
public:
    // slots slices, at most SliceRing::MOST_SLOTS; Allocated tells whether they came.
    explicit SliceMemory(std::size_t slots);
    // Over block, which holds the whole data and stays its owner's.
    explicit SliceMemory(std::uint8_t* block);
    // Wipes and releases the slices it made.
    ~SliceMemory();
    SliceMemory(const SliceMemory&) = delete;
    SliceMemory& operator=(const SliceMemory&) = delete;

    bool Allocated() const { return memory != nullptr; }
    std::uint8_t* Memory() const { return memory; }
    std::size_t Slots() const { return slots; }
    // Whether slice k stays at k slices from the start (a block).
    bool Linear() const { return linear; }

private:
    std::uint8_t* memory = nullptr;
    std::size_t slots = 0;
    bool linear = false;
};

class SliceRing {
public:
    // The most slices a ring holds.
    static constexpr std::size_t MOST_SLOTS = 16;
    static constexpr std::size_t TAIL = 8; // the bytes of a slice kept for the next one

    // Fills slice index, up to n bytes into to: the count (short only for the
    // last slice), -1 on a failure, which ends the data there.
    using Fill = std::function<long(std::size_t index, std::uint8_t* to, std::size_t n)>;
    // Transforms slice index (size bytes at data) in place; before holds the
    // last TAIL bytes of the slice before it as they were filled. false when
    // the slice fails a check: the data ends before it, as after a failed fill.
    using Transform =
        std::function<bool(std::size_t index, std::uint8_t* data, std::size_t size, const std::uint8_t* before)>;

    // A ring over memory's slices, which must be allocated.
    explicit SliceRing(const SliceMemory& memory);
    // Stops and joins the threads.
    ~SliceRing();
    SliceRing(const SliceRing&) = delete;
    SliceRing& operator=(const SliceRing&) = delete;

    // Starts the filling and, with a transform, up to transformers threads
    // for it. first_before stands for the tail of the slice before the first.
    // The ring keeps its own copies of fill and transform, so that whatever
    // they capture must outlive the ring, not the caller's variables.
    // Without threads (data too small to pay for them) the owner fills and
    // transforms each slice as it asks for it.
    void Start(Fill fill, Transform transform, std::size_t transformers, const std::uint8_t first_before[TAIL],
               bool threads = true);
    // The next slice in order, filled and transformed, and its size; null
    // once the data has ended (or its filling failed).
    std::uint8_t* Next(std::size_t& size);
    // Gives back the slice that Next returned last.
    void Release();
    // Ends the filling early and waits for every thread; the owner wants no
    // more slices. The filler fills no slice it has not begun. Called by the
    // destructor too.
    void Join();
    // Whether the filling, or a slice's check, ended the data with a failure.
    bool Failed() const { return failed.load(std::memory_order_acquire); }

private:
    std::uint8_t* Slot(std::size_t index) const { return ring + (linear ? index : index % slots) * DATA_SLICE; }
    // Fills slice index into its slot: false once the data has ended.
    bool FillOne(std::size_t index);
    void FillAll();
    void TransformAll();

    std::uint8_t* const ring;
    const std::size_t slots;
    const bool linear;
    Fill fill;
    Transform transform;
    std::size_t sizes[MOST_SLOTS] = {};
    bool checked[MOST_SLOTS] = {}; // per slot: the transform passed its slice
    std::uint8_t befores[MOST_SLOTS][TAIL] = {};
    std::uint8_t tail[TAIL] = {}; // the filler's: the last bytes of the slice it filled last
    bool ended = false;           // the filler's: the data has ended

    WorkerTeam team;
    std::function<void(std::size_t)> job;
    bool threaded = false;
    bool inline_transform = false; // the owner transforms each slice as it takes it
    StageMark filled;              // slices filled; finished when the data ends
    StageMark released;            // slices given back; finished when the owner wants no more
    StageMark transformed[MOST_SLOTS];  // per slot: one more than the last slice transformed there
    std::atomic<std::size_t> next_transform{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stopping{false}; // the owner wants no more slices
    std::size_t taken = 0; // the owner's: slices taken by Next
    bool joined = false;
};
