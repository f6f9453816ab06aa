#include "store/helpers.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "crypto/wipe.h"
#include "store/signals.h"
#include "store/spin.h"

struct HelperTeam::Helper {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> task; // set by Start while the helper is idle
    std::atomic<bool> busy{false};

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

// Never destroyed: the helpers wait for work until the process ends.
struct Idle {
    std::mutex mutex;
    std::vector<HelperTeam::Helper*> helpers;
};

Idle& idle()
{
    static Idle* const pool = new Idle;
    return *pool;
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
            auto& helpers = idle().helpers;
            if (!helpers.empty()) {
                helper = helpers.back();
                helpers.pop_back();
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
        idle().helpers.push_back(helper);
    }
    members.clear();
}
