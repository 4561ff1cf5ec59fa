#include "workers/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(WorkerPool, RunsEveryBandOnceAndReturnsWhenAllAreDone)
{
    for (int threads : { 1, 2, 5 }) {
        TWorkerPool pool(threads);
        EXPECT_EQ(pool.Threads(), threads);
        for (int bands : { 0, 1, 3, 64 }) {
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

TEST(WorkerPool, SharedPoolFollowsTheEnvironment)
{
    const char* forced = std::getenv("FUELLFARBE_THREADS");
    const int expected
        = forced ? std::atoi(forced) : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    EXPECT_EQ(TWorkerPool::Shared().Threads(), expected);
}

} // namespace
