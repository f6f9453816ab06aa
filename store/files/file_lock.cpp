// What every system shares of the locks: a writer's turn, and the lock file
// that stands in for the lock where the file system keeps none.
#include "store/files/file_lock.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "system/signals.h"

bool WriterTurn::Take(int fd, const std::string& path)
{
    in_the_way = false;
    switch (lock_for_writing(fd)) {
    case LockTaken::Held:
        return true;
    case LockTaken::Failed:
        return false;
    case LockTaken::None:
        break;
    }
    if (!lock_file.empty()) {
        return true;
    }
    const std::string name = path + ".lock";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(LOCK_FILE_PATIENCE_SECONDS);
    for (;;) {
        {
            // Made and recorded for a signal's cleanup as one step.
            const SignalHold held;
            if (make_lock_file(name)) {
                lock_file = name;
                remove_on_signal(lock_file.c_str());
                return true;
            }
        }
        if (errno != EEXIST) {
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            in_the_way = true;
            errno = EEXIST;
            return false;
        }
        // Another run's turn, a commit of a moment: polled, as there is
        // nothing to wait on where the file system keeps no locks.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void WriterTurn::End()
{
    if (!lock_file.empty()) {
        const SignalHold held;
        remove_lock_file(lock_file);
        forget_on_signal(lock_file.c_str());
        lock_file.clear();
    }
}
