#include "store/pipeline/workers.h"

#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "crypto/wipe.h"
#include "system/signals.h"
#include "store/pipeline/stage_mark.h"
#include "store/common/work_units.h"

// A kept thread. Its jobs are counted on two marks: Start sets the task and
// moves given on to the next count, the worker runs it and moves done on to
// the same count, which Join waits for.
struct WorkerTeam::Worker {
    StageMark given;
    StageMark done;
    std::size_t jobs = 0;       // given so far; the team's owner's
    std::function<void()> task; // set by Start before given moves on
    Worker* next_idle = nullptr; // guarded by the idle pool's mutex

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

// The workers waiting for a team, as a list through the workers
// themselves, so that giving one back never allocates (Join runs in
// destructors). Only the threads that start and join teams touch it.
struct Idle {
    std::mutex mutex;
    WorkerTeam::Worker* first = nullptr;
};

Idle& idle()
{
    static Idle pool;
    return pool;
}

std::size_t made = 0; // guarded by idle().mutex

} // namespace

WorkerTeam::~WorkerTeam()
{
    Join();
}

std::size_t WorkerTeam::Start(std::size_t count, const std::function<void(std::size_t)>& job)
{
    try {
        members.reserve(members.size() + count);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    std::size_t started = 0;
    for (; started < count; ++started) {
        Worker* worker = nullptr;
        {
            const std::lock_guard<std::mutex> lock(idle().mutex);
            if (idle().first != nullptr) {
                worker = std::exchange(idle().first, idle().first->next_idle);
            } else if (made < MOST_WORKERS) {
                try {
                    worker = new Worker;
                    start_shielded_thread([worker] { worker->Serve(); }).detach();
                    ++made;
                } catch (const std::exception&) { // no memory, or no thread
                    delete worker;
                    worker = nullptr;
                }
            }
        }
        if (worker == nullptr) {
            break;
        }
        members.push_back(worker);
        const std::size_t index = started;
        worker->task = [&job, index] { job(index); };
        worker->given.Advance(++worker->jobs);
    }
    return started;
}

void WorkerTeam::Join()
{
    for (Worker* worker : members) {
        worker->done.WaitFor(worker->jobs);
        const std::lock_guard<std::mutex> lock(idle().mutex);
        worker->next_idle = std::exchange(idle().first, worker);
    }
    members.clear();
}
