/*
 * Checks TWorkerPool through its public calls: Run hands out band numbers, returns once the last
 * band has ended, and passes a band's exception to the caller. The bands report through atomic
 * counters or a locked set owned by the test body, which reads the totals after Run is back. One
 * test supplies its own thread starter, so that a start can fail at a chosen worker. The last one
 * derives its expected count from the environment or the machine, so the number varies with the
 * setup.
 */
#include "workers/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

TEST(WorkerPool, RunsEveryBandOnceAndReturnsWhenAllAreDone)
{
    for (int threads : { 1, 2, 5 }) {
        TWorkerPool pool(threads);
        EXPECT_EQ(pool.Threads(), threads);
        for (int bands : { 0, 1, 3, 64 }) {
            // Sized once and never grown, because atomics can be neither copied nor moved; with 0
            // bands it is empty and the callback must not run.
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(bands));
            std::atomic<int> done { 0 };
            pool.Run(bands, [&](int band) {
                ++runs[static_cast<std::size_t>(band)];
                std::this_thread::yield();
                ++done;
            });
            EXPECT_EQ(done.load(), bands) << threads << " threads, " << bands << " bands";
            for (const std::atomic<int>& count : runs)
                EXPECT_EQ(count.load(), 1);
        }
    }
}

TEST(WorkerPool, SpreadsBandsOverItsThreadsAndTheCaller)
{
    TWorkerPool pool(3);
    std::mutex lock;
    std::set<std::thread::id> seen;
    std::atomic<int> waiting { 0 };
    // Each band waits until three are running at once: only three threads
    // side by side get past that.
    pool.Run(3, [&](int) {
        ++waiting;
        // A pool with fewer than three threads at work would spin here for ever, so that failure
        // shows as a hang, not as a failed check.
        while (waiting.load() < 3)
            std::this_thread::yield();
        std::lock_guard guard(lock);
        seen.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen.count(std::this_thread::get_id()));
}

TEST(WorkerPool, PassesTheFirstErrorOnAfterEveryBandHasEnded)
{
    TWorkerPool pool(2);
    std::atomic<int> ended { 0 };
    EXPECT_THROW(pool.Run(8,
                     [&](int band) {
                         ++ended;
                         // Of bands 0 to 7, bands 1, 4 and 7 throw. They are counted before that,
                         // so the total is still 8.
                         if (band % 3 == 1)
                             throw std::runtime_error("band failed");
                     }),
        std::runtime_error);
    EXPECT_EQ(ended.load(), 8);
    // The pool goes on working after an error.
    std::atomic<int> again { 0 };
    pool.Run(4, [&](int) { ++again; });
    EXPECT_EQ(again.load(), 4);
}

TEST(WorkerPool, AWorkerThatCannotStartStopsThoseBeforeIt)
{
    // Five threads in all: four workers, of which the one numbered
    // `Failing` (from 1) cannot be started; 0 starts them all.
    for (const int failing : { 1, 2, 4, 0 }) {
        SCOPED_TRACE("failing at worker " + std::to_string(failing));
        std::atomic<int> started { 0 }, ended { 0 };
        int attempts = 0;
        auto start = [&](std::function<void()> body) {
            // The count is raised first, so the first attempt is 1 and a `failing` of 0 never
            // matches.
            if (++attempts == failing)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
            ++started;
            return std::thread([&ended, body = std::move(body)] {
                body();
                // Reached only when the worker's body has returned, so this counts workers that
                // ended, not ones merely started.
                ++ended;
            });
        };
        if (failing == 0) {
            {
                // The inner scope destroys the pool before the counters are compared; until then
                // its workers may still be waiting for bands.
                TWorkerPool pool(5, start);
                EXPECT_EQ(pool.Threads(), 5);
                std::atomic<int> bands { 0 };
                pool.Run(16, [&](int) { ++bands; });
                EXPECT_EQ(bands.load(), 16);
            }
            EXPECT_EQ(started.load(), 4);
            EXPECT_EQ(ended.load(), 4);
            continue;
        }
        try {
            TWorkerPool pool(5, start);
            ADD_FAILURE() << "the pool was made without its worker";
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
        }
        // The workers started before it have ended, and were waited for.
        EXPECT_EQ(started.load(), failing - 1);
        EXPECT_EQ(ended.load(), failing - 1);
        // No start is tried after the failed one: with `failing` at 2, one worker started and
        // ended, and two attempts were made.
        EXPECT_EQ(attempts, failing);
    }
}

TEST(WorkerPool, SharedPoolFollowsTheEnvironment)
{
    const char* forced = std::getenv("FUELLFARBE_THREADS");
    // hardware_concurrency() may return 0 where the number is unknown, hence the floor of 1.
    const int expected
        = forced ? std::atoi(forced) : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(TWorkerPool::Shared().Threads(), expected);
}

} // namespace
