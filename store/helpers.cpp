#include "store/helpers.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "crypto/wipe.h"
#include "store/signals.h"
#include "store/spin.h"

struct HelperTeam::Helper {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> task; // set by Start while the helper is idle
    std::atomic<bool> busy{false};
    Helper* next_idle = nullptr; // guarded by the idle pool's mutex

    void Serve()
    {
        for (;;) {
            auto given = [this] { return busy.load(std::memory_order_acquire); };
            if (!spin_until(given)) {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, given);
            }
            task();
            secure_wipe_stack(); // whatever the job left below this frame
            task = nullptr;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                busy.store(false, std::memory_order_release);
            }
            changed.notify_all();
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

// Cap: past this many threads the digest, which is serial, is the limit.
constexpr std::size_t MOST_HELPERS = 15;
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
        {
            const std::lock_guard<std::mutex> lock(helper->mutex);
            const std::size_t index = started;
            helper->task = [&job, index] { job(index); };
            helper->busy.store(true, std::memory_order_release);
        }
        helper->changed.notify_all();
    }
    return started;
}

void HelperTeam::Join()
{
    for (Helper* helper : members) {
        auto idle_again = [helper] { return !helper->busy.load(std::memory_order_acquire); };
        if (!spin_until(idle_again)) {
            std::unique_lock<std::mutex> lock(helper->mutex);
            helper->changed.wait(lock, idle_again);
        }
        const std::lock_guard<std::mutex> lock(idle().mutex);
        helper->next_idle = std::exchange(idle().first, helper);
    }
    members.clear();
}
