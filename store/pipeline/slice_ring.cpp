/*
 * Slices carry a number that counts up from 0, and the number modulo slots picks the slot and its
 * side arrays. With workers, job 0 fills and the other jobs each claim the next number to
 * transform, while the owner goes through Next and Release. The marks filled, transformed and
 * released pass a slot from one stage to the next. Start comes before the first Next, and Release
 * between two calls of Next that return slices.
 */
#include "store/pipeline/slice_ring.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "crypto/wipe.h"

SliceMemory::SliceMemory(std::size_t count)
    : slots(count < SliceRing::MOST_SLOTS ? count : SliceRing::MOST_SLOTS)
{
    memory = static_cast<std::uint8_t*>(std::malloc(slots * DATA_SLICE));
}

SliceMemory::SliceMemory(std::uint8_t* block) : memory(block), slots(SliceRing::MOST_SLOTS), linear(true) {}

SliceMemory::~SliceMemory()
{
    if (!linear) {
        wipe_and_free(memory, slots * DATA_SLICE);
    }
}

SliceRing::SliceRing(const SliceMemory& memory)
    : ring(memory.Memory()), slots(memory.Slots()), linear(memory.Linear())
{
}

SliceRing::~SliceRing()
{
    Join();
    secure_wipe(befores, sizeof befores);
    secure_wipe(tail, sizeof tail);
}

void SliceRing::Start(Fill fill_slice, Transform transform_slice, std::size_t transformers,
                      const std::uint8_t first_before[TAIL], bool threads)
{
    fill = std::move(fill_slice);
    transform = std::move(transform_slice);
    std::memcpy(tail, first_before, TAIL);
    job = [this](std::size_t index) {
        if (index == 0) {
            FillAll();
        } else {
            TransformAll();
        }
    };
    const std::size_t wanted = 1 + (transform ? transformers : 0);
    const std::size_t started = threads ? team.Start(wanted, job) : 0;
    threaded = started > 0;
    // One started worker is the filler alone, so the owner must transform; from two on, a worker
    // does it.
    inline_transform = transform && started < 2;
}

bool SliceRing::FillOne(std::size_t index)
{
    if (ended || stopping.load(std::memory_order_acquire)) {
        return false;
    }
    std::uint8_t* to = Slot(index);
    const std::size_t slot = index % slots;
    // Saved before the fill, since the transform may already have overwritten the previous slice
    // in place.
    std::memcpy(befores[slot], tail, TAIL);
    const long got = fill(index, to, DATA_SLICE);
    if (got < 0) {
        failed.store(true, std::memory_order_release);
        ended = true;
        return false;
    }
    const auto size = static_cast<std::size_t>(got);
    sizes[slot] = size;
    if (size >= TAIL) {
        std::memcpy(tail, to + size - TAIL, TAIL);
    }
    // Data that ends exactly on a slice boundary shows its end only in one more fill, which
    // returns 0.
    ended = size < DATA_SLICE;
    return size > 0;
}

void SliceRing::FillAll()
{
    std::size_t index = 0;
    for (;; ++index) {
        // With 16 slots, slice 16 needs slot 0 again and so waits for one release. A linear block
        // waits too, because sizes, checked and befores are still reused.
        if (index >= slots && released.WaitFor(index - slots + 1) < index - slots + 1) {
            break; // the owner wants no more
        }
        if (!FillOne(index)) {
            break;
        }
        filled.Advance(index + 1);
        if (ended) {
            ++index;
            break;
        }
    }
    filled.Finish(index);
}

void SliceRing::TransformAll()
{
    for (;;) {
        const std::size_t index = next_transform.fetch_add(1, std::memory_order_relaxed);
        if (filled.WaitFor(index + 1) < index + 1) {
            break;
        }
        const std::size_t slot = index % slots;
        checked[slot] = transform(index, Slot(index), sizes[slot], befores[slot]);
        transformed[slot].Advance(index + 1);
    }
}

std::uint8_t* SliceRing::Next(std::size_t& size)
{
    const std::size_t index = taken;
    const std::size_t slot = index % slots;
    if (!threaded) {
        if (!FillOne(index)) {
            return nullptr;
        }
    } else if (filled.WaitFor(index + 1) < index + 1) {
        return nullptr;
    }
    if (inline_transform) {
        checked[slot] = transform(index, Slot(index), sizes[slot], befores[slot]);
    } else if (transform) {
        // The slot's mark may still stand at an earlier slice: with 16 slots, slice 18 finds 3 in
        // slot 2 and waits for 19.
        transformed[slot].WaitFor(index + 1);
    }
    if (transform && !checked[slot]) {
        failed.store(true, std::memory_order_release);
        return nullptr; // nothing of a slice that failed its check is handed on
    }
    size = sizes[slot];
    return Slot(index);
}

void SliceRing::Release()
{
    ++taken;
    if (threaded) {
        released.Advance(taken);
    }
}

void SliceRing::Join()
{
    if (joined) {
        return;
    }
    joined = true;
    // Set before released finishes, so that a filler woken with room left still stops in FillOne.
    // Its filled.Finish then lets the waiting transformers go.
    stopping.store(true, std::memory_order_release);
    released.Finish(taken);
    team.Join();
}
