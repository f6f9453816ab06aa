// StageMark and HelperTeam, the hand-over between the threads of enc and dec:
// a later stage sees every byte an earlier one published before the
// position, a stage that gives up releases its waiters, and a team runs
// jobs that wait on one another whether or not every job got a thread.
// Under the tsan preset a missing release or acquire shows as a race.
#include "store/stage_mark.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "store/helpers.h"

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
// exactly once. Run twice, so that the second team takes kept helpers.
TEST(HelperTeam, JobsThatWaitOnEarlierJobsAllRunOnce)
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
        HelperTeam team;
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
