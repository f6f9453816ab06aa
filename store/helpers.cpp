#include "store/helpers.h"

#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "crypto/wipe.h"
#include "store/signals.h"
#include "store/stage_mark.h"
#include "store/work_units.h"

// A kept thread. Its jobs are counted on two marks: Start sets the task and
// moves given on to the next count, the helper runs it and moves done on to
// the same count, which Join waits for.
struct HelperTeam::Helper {
    StageMark given;
    StageMark done;
    std::size_t jobs = 0;       // given so far; the team's owner's
    std::function<void()> task; // set by Start before given moves on
    Helper* next_idle = nullptr; // guarded by the idle pool's mutex

    void Serve()
    {
        for (std::size_t served = 0;;) {
            given.WaitFor(served + 1);
            task();
            secure_wipe_stack(); // whatever the job left below this frame
            task = nullptr;
            done.Advance(++served);
        }
    }
};

namespace {

// The helpers waiting for a team, as a list through the helpers
// themselves, so that giving one back never allocates (Join runs in
// destructors). Only the threads that start and join teams touch it.
struct Idle {
    std::mutex mutex;
    HelperTeam::Helper* first = nullptr;
};

Idle& idle()
{
    static Idle pool;
    return pool;
}

std::size_t made = 0; // guarded by idle().mutex

} // namespace

HelperTeam::~HelperTeam()
{
    Join();
}

std::size_t HelperTeam::Start(std::size_t count, const std::function<void(std::size_t)>& job)
{
    try {
        members.reserve(members.size() + count);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::size_t started = 0;
    for (; started < count; ++started) {
        Helper* helper = nullptr;
        {
            const std::lock_guard<std::mutex> lock(idle().mutex);
            if (idle().first != nullptr) {
                helper = std::exchange(idle().first, idle().first->next_idle);
            } else if (made < MOST_HELPERS) {
                try {
                    helper = new Helper;
                    start_shielded_thread([helper] { helper->Serve(); }).detach();
                    ++made;
                } catch (const std::exception&) { // no memory, or no thread
                    delete helper;
                    helper = nullptr;
                }
            }
        }
        if (helper == nullptr) {
            break;
        }
        members.push_back(helper);
        const std::size_t index = started;
        helper->task = [&job, index] { job(index); };
        helper->given.Advance(++helper->jobs);
    }
    return started;
}

void HelperTeam::Join()
{
    for (Helper* helper : members) {
        helper->done.WaitFor(helper->jobs);
        const std::lock_guard<std::mutex> lock(idle().mutex);
        helper->next_idle = std::exchange(idle().first, helper);
    }
    members.clear();
}
