#include "cli/file_runs.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "crypto/wipe.h"
#include "store/crypt_manager.h"
#include "system/cores.h"
#include "system/signals.h"

namespace {

// What one file's run at once came to: its line, held until the lines
// before it are told, and how its flow ended.
struct FileRun {
    FileLines line{FileLines::Hold::Yes};
    RunEnd end{Outcome::Success};
    bool done = false;
};

// The files from first on, as many at a time as there are runners, each
// on a manager of its own keyed as manager is; the lines are told in order.
RunEnd run_at_once(const Command& command, const CryptManager& manager, const Options& options,
                   std::span<const char* const> files, std::size_t first, std::uint64_t budget, std::size_t runners,
                   FileLines& lines)
{
    Options quiet = options;
    quiet.progress = ProgressMode::Off; // no one meter follows files that run at once
    std::vector<FileRun> runs(files.size());
    std::mutex mutex;
    std::condition_variable ended;
    std::atomic<std::size_t> next{first};
    std::atomic<bool> stop{false};
    const auto serve = [&] {
        CryptManager own;
        own.KeyLike(manager);
        for (std::size_t k; !stop.load() && (k = next.fetch_add(1)) < files.size();) {
            FileRun& run = runs[k];
            RunEnd end{command.out_of_memory};
            try {
                // While files are left for every runner, each reads its file
                // on its own thread; the last, with runners idle beside
                // them, take workers.
                end = command.run({own, quiet, files[k], budget, run.line, files.size() - k > runners});
            } catch (const std::exception&) {
                // no memory: the file's flow ends as the command's does
            }
            const std::lock_guard<std::mutex> lock(mutex);
            run.end = end;
            run.done = true;
            ended.notify_all();
        }
        secure_wipe_stack(); // what the flows' deeper calls left on this thread's stack
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < runners; ++i) {
        try {
            threads.push_back(start_shielded_thread(serve));
        } catch (const std::exception&) {
            break; // fewer runners; with none, this thread runs them all
        }
    }
    if (threads.empty()) {
        serve();
    }
    RunEnd result{Outcome::Success};
    for (std::size_t k = first; k < files.size(); ++k) {
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [&] { return runs[k].done; });
        lock.unlock();
        if (runs[k].end.outcome != Outcome::Success) {
            result = runs[k].end;
            break;
        }
        if (const RunEnd told = lines.Tell(runs[k].line); told.outcome != Outcome::Success) {
            result = told;
            break;
        }
    }
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
    return result;
}

} // namespace

RunEnd run_files(const Command& command, CryptManager& manager, const Options& options,
                 std::span<const char* const> files, std::uint64_t budget, FileLines& lines)
{
    // As many at once as the cores can run and the budget can hold.
    const std::uint64_t each = CryptManager::CheckHolds();
    const std::uint64_t fit = budget / each > 0 ? budget / each : 1;
    const std::size_t most = usable_cores() < fit ? usable_cores() : static_cast<std::size_t>(fit);
    // In turn until the manager is keyed (the password is asked for once a
    // container is there to open, and only once), then at once where more
    // than one runner would have a file.
    for (std::size_t k = 0; k < files.size(); ++k) {
        const std::size_t runners = most < files.size() - k ? most : files.size() - k;
        if (command.files_at_once && (!command.reads_password || manager.Keyed()) && runners > 1) {
            return run_at_once(command, manager, options, files, k, budget, runners, lines);
        }
        if (RunEnd end = command.run({manager, options, files[k], budget, lines}); end.outcome != Outcome::Success) {
            return end;
        }
    }
    return {Outcome::Success};
}
