// How far one stage of a pipeline over a buffer has come: every byte before
// the published position is ready for the stages after it, and once the
// stage has finished (its work done, or given up) the position no longer
// moves. One thread publishes; any number wait.
//
// This one small primitive is the whole hand-over between the threads of
// enc and dec: a later stage waits for a position, then reads the bytes
// before it, and the release and acquire below make the earlier stage's
// writes to those bytes visible.
#pragma once

#include <atomic>
#include <cstddef>

class StageMark {
public:
    // Every byte before position is ready; position never decreases.
    void Advance(std::size_t position)
    {
        state.store(position << 1, std::memory_order_release);
        state.notify_all();
    }
    // The stage has ended at position: no more will come.
    void Finish(std::size_t position)
    {
        state.store((position << 1) | DONE, std::memory_order_release);
        state.notify_all();
    }
    // Waits until the position reaches wanted or the stage has finished, and
    // returns the position (below wanted only when the stage finished short).
    std::size_t WaitFor(std::size_t wanted) const
    {
        std::size_t s = state.load(std::memory_order_acquire);
        while ((s >> 1) < wanted && (s & DONE) == 0) {
            state.wait(s, std::memory_order_acquire);
            s = state.load(std::memory_order_acquire);
        }
        return s >> 1;
    }
    // Waits until the position passes seen or the stage has finished, and
    // returns the position; finished tells whether it will move again.
    std::size_t WaitPast(std::size_t seen, bool& finished) const
    {
        std::size_t s = state.load(std::memory_order_acquire);
        while ((s >> 1) <= seen && (s & DONE) == 0) {
            state.wait(s, std::memory_order_acquire);
            s = state.load(std::memory_order_acquire);
        }
        finished = (s & DONE) != 0;
        return s >> 1;
    }
    std::size_t Position() const { return state.load(std::memory_order_acquire) >> 1; }
    bool Finished() const { return (state.load(std::memory_order_acquire) & DONE) != 0; }

private:
    static constexpr std::size_t DONE = 1;
    std::atomic<std::size_t> state{0};
};
