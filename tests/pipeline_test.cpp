// StageMark and WorkerTeam, the hand-over between the threads of enc and dec:
// a later stage sees every byte an earlier one published before the
// position, a stage that gives up releases its waiters, and a team runs
// jobs that wait on one another whether or not every job got a thread.
// Under the tsan preset a missing release or acquire shows as a race.
#include "store/pipeline/stage_mark.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "store/pipeline/workers.h"

namespace {

std::uint8_t ByteAt(std::size_t i)
{
    return static_cast<std::uint8_t>((i * 131) ^ (i >> 7));
}

} // namespace

TEST(StageMark, EveryPublishedByteIsSeenByEveryWaiter)
{
    constexpr std::size_t SIZE = 1 << 18;
    std::vector<std::uint8_t> buffer(SIZE);
    StageMark filled;
    std::vector<std::size_t> wrong(3, 0);
    std::vector<std::thread> readers;
    for (std::size_t r = 0; r < wrong.size(); ++r) {
        readers.emplace_back([&, r] {
            std::size_t seen = 0;
            bool finished = false;
            while (!finished) {
                const std::size_t upto = filled.WaitPast(seen, finished);
                for (std::size_t i = seen; i < upto; ++i) {
                    wrong[r] += buffer[i] != ByteAt(i) ? std::size_t{1} : 0;
                }
                seen = upto;
            }
            wrong[r] += seen != SIZE ? std::size_t{1} : 0;
        });
    }
    for (std::size_t at = 0; at < SIZE;) {
        const std::size_t piece = 1 + (at * 7) % 4093;
        const std::size_t end = at + piece < SIZE ? at + piece : SIZE;
        for (; at < end; ++at) {
            buffer[at] = ByteAt(at);
        }
        filled.Advance(at);
    }
    filled.Finish(SIZE);
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(wrong, std::vector<std::size_t>(3, 0));
}

TEST(StageMark, AStageThatEndsShortReleasesItsWaiters)
{
    StageMark read;
    std::size_t got = 0;
    std::thread waiter([&] { got = read.WaitFor(1000); });
    read.Advance(10);
    read.Finish(600);
    waiter.join();
    EXPECT_EQ(got, 600u);
    bool finished = false;
    EXPECT_EQ(read.WaitPast(600, finished), 600u); // does not block once finished
    EXPECT_TRUE(finished);
    EXPECT_EQ(read.WaitFor(5), 600u);
}

// A chain of jobs, each waiting for the one before it: the team starts as
// many as it can, the caller runs the rest in order, and every job runs
// exactly once. Run twice, so that the second team takes kept workers.
TEST(WorkerTeam, JobsThatWaitOnEarlierJobsAllRunOnce)
{
    for (int round = 0; round < 2; ++round) {
        constexpr std::size_t JOBS = 24; // more than the team will ever hold
        std::vector<StageMark> done(JOBS);
        std::vector<std::atomic<int>> runs(JOBS);
        const std::function<void(std::size_t)> job = [&](std::size_t i) {
            if (i > 0) {
                done[i - 1].WaitFor(1);
            }
            runs[i].fetch_add(1);
            done[i].Finish(1);
        };
        WorkerTeam team;
        const std::size_t started = team.Start(JOBS, job);
        EXPECT_LT(started, JOBS);
        for (std::size_t i = started; i < JOBS; ++i) {
            job(i);
        }
        team.Join();
        for (std::size_t i = 0; i < JOBS; ++i) {
            EXPECT_EQ(runs[i].load(), 1) << "job " << i << " of round " << round;
        }
    }
}

// Two threads handing a count back and forth many times: each publishes the
// moment the other starts to look, sleeps, or has just woken, so a wake-up
// lost in any of those moments leaves the exchange stuck (and the test past
// its time limit).
TEST(StageMark, NoWakeUpIsLostWhileAWaiterLooksOrSleeps)
{
    // Each publication comes a little later than the one before, up to some
    // tens of microseconds, and then again at once: the waiter meets it while
    // it looks, as it goes to sleep, and asleep. A waiter whose wake-up was
    // lost sleeps on although the position has come; the reply then does not
    // come within the generous wait below, or comes only once it is over.
    constexpr std::size_t ROUNDS = 20000;
    constexpr auto LOST = std::chrono::seconds(10);
    StageMark ping;
    StageMark pong;
    std::thread other([&] {
        for (std::size_t k = 1; k <= ROUNDS; ++k) {
            ping.WaitFor(k);
            pong.Advance(k);
        }
    });
    std::size_t lost = 0;
    for (std::size_t k = 1; k <= ROUNDS && lost == 0; ++k) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds((k * 97) % 40000);
        while (std::chrono::steady_clock::now() < until) {
        }
        const auto asked = std::chrono::steady_clock::now();
        ping.Advance(k);
        if (pong.WaitForAtMost(k, LOST) < k || std::chrono::steady_clock::now() - asked >= LOST) {
            lost = k; // the other thread slept through its position, or this one through the reply
        }
    }
    EXPECT_EQ(lost, 0u) << "a wake-up was lost in round " << lost;
    ping.Finish(ROUNDS); // wakes a waiter that slept through its position
    other.join();
}

// Workers are kept from one team to the next: once a team of four has run,
// later teams of four start no new thread.
TEST(WorkerTeam, WorkersAreKeptForTheNextTeam)
{
#if defined(__linux__)
    auto threads = [] {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
            static_cast<void>(e);
            ++n;
        }
        return n;
    };
    std::vector<std::size_t> counts;
    for (int round = 0; round < 4; ++round) {
        std::atomic<int> ran{0};
        const std::function<void(std::size_t)> job = [&](std::size_t) { ran.fetch_add(1); };
        WorkerTeam team;
        const std::size_t started = team.Start(4, job);
        for (std::size_t i = started; i < 4; ++i) {
            job(i);
        }
        team.Join();
        EXPECT_EQ(ran.load(), 4);
        counts.push_back(threads());
    }
    EXPECT_EQ(counts[1], counts[0]);
    EXPECT_EQ(counts[3], counts[0]);
#else
    GTEST_SKIP() << "counts the threads in /proc/self/task";
#endif
}
