// How far one stage of a pipeline over a buffer has come: every byte before
// the published position is ready for the stages after it, and once the
// stage has finished (its work done, or given up) the position no longer
// moves. One thread publishes; any number wait.
//
// This one small primitive is the whole hand-over between the threads of
// enc and dec: a later stage waits for a position, then reads the bytes
// before it, and the release and acquire below make the earlier stage's
// writes to those bytes visible. A waiter that finds the position already
// far enough, or sees it get there within a short look, takes no lock; one
// that must wait longer sleeps on a condition variable (std::atomic's own
// wait can miss a wake-up where the system has no futex, as on Windows with
// GCC 12).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "store/pipeline/spin.h"

class StageMark {
public:
    // Every byte before position is ready; position never decreases.
    void Advance(std::size_t position) { Publish(position << 1); }
    // The stage has ended at position: no more will come.
    void Finish(std::size_t position) { Publish((position << 1) | DONE); }

    // Waits until the position reaches wanted or the stage has finished, and
    // returns the position (below wanted only when the stage finished short).
    std::size_t WaitFor(std::size_t wanted) const
    {
        return Wait([wanted](std::size_t s) { return (s >> 1) >= wanted || (s & DONE) != 0; }) >> 1;
    }
    // Waits until the position passes seen or the stage has finished, and
    // returns the position; finished tells whether it will move again.
    std::size_t WaitPast(std::size_t seen, bool& finished) const
    {
        const std::size_t s = Wait([seen](std::size_t v) { return (v >> 1) > seen || (v & DONE) != 0; });
        finished = (s & DONE) != 0;
        return s >> 1;
    }

    // A look that never waits: whether the stage has finished.
    bool Finished() const { return (state.load(std::memory_order_acquire) & DONE) != 0; }

    // Waits as WaitFor does, but no longer than timeout: the position then.
    template <typename Rep, typename Period>
    std::size_t WaitForAtMost(std::size_t wanted, std::chrono::duration<Rep, Period> timeout) const
    {
        auto ready = [wanted](std::size_t s) { return (s >> 1) >= wanted || (s & DONE) != 0; };
        std::unique_lock<std::mutex> lock(mutex);
        std::size_t s = 0;
        changed.wait_for(lock, timeout, [&] { return ready(s = state.load(std::memory_order_acquire)); });
        return s >> 1;
    }

private:
    static constexpr std::size_t DONE = 1;

    void Publish(std::size_t value)
    {
        state.store(value, std::memory_order_release);
        // Taking the lock orders this store before any waiter's next look:
        // a waiter either sees the new value or is asleep and is woken.
        { const std::lock_guard<std::mutex> lock(mutex); }
        changed.notify_all();
    }

    template <typename Ready>
    SEALWRIGHT_TIMING_ONLY std::size_t Wait(Ready ready) const
    {
        std::size_t s = state.load(std::memory_order_acquire);
        if (!ready(s) && !spin_until([&] { return ready(s = state.load(std::memory_order_acquire)); })) {
            std::unique_lock<std::mutex> lock(mutex);
            while (!ready(s = state.load(std::memory_order_acquire))) {
                changed.wait(lock);
            }
        }
        return s;
    }

    std::atomic<std::size_t> state{0};
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
};
