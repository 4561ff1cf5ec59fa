/*
 * Run posts a call's fields under FLock and raises FGeneration, which lets the workers out of
 * their wait, then takes bands itself through TakeBands as they do. Whoever ends the last band
 * wakes Run. FCallLock is held throughout, since there is one set of call fields.
 */
#include "workers/worker_pool.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

TWorkerPool::TWorkerPool(int threads)
    : TWorkerPool(threads, [](std::function<void()> body) { return std::thread(std::move(body)); })
{
}

TWorkerPool::TWorkerPool(int threads, const TThreadStarter& start)
{
    // Room for every worker first: a thread started and then not kept would
    // end the program when its handle goes.
    FWorkers.reserve(static_cast<std::size_t>(std::max(threads, 1) - 1));
    try {
        for (int i = 1; i < std::max(threads, 1); ++i)
            FWorkers.push_back(start([this] { WorkerLoop(); }));
    } catch (...) {
        // No destructor runs for a pool that was never made: the workers
        // started so far are stopped here, or their handles would end the
        // program.
        StopWorkers();
        throw;
    }
}

TWorkerPool::~TWorkerPool()
{
    StopWorkers();
}

void TWorkerPool::StopWorkers() noexcept
{
    {
        std::lock_guard lock(FLock);
        // Set under the lock, or a worker that has just tested the flag and is about to sleep
        // could miss the wake-up.
        FStopping = true;
    }
    FWake.notify_all();
    for (std::thread& worker : FWorkers)
        if (worker.joinable())
            worker.join();
}

TWorkerPool& TWorkerPool::Shared()
{
    static TWorkerPool pool([] {
        if (const char* forced = std::getenv("FUELLFARBE_THREADS")) {
            char* end = nullptr;
            const long threads = std::strtol(forced, &end, 10);
            // The whole text must be a number in range: "8" gives 8 threads, "8x" or "0" the
            // hardware's count.
            if (end != forced && *end == '\0' && threads >= 1 && threads <= 256)
                return static_cast<int>(threads);
        }
        return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    }());
    return pool;
}

void TWorkerPool::Run(int bands, const std::function<void(int band)>& work)
{
    if (bands <= 0)
        return;
    if (FWorkers.empty() || bands == 1) {
        for (int band = 0; band < bands; ++band)
            work(band);
        return;
    }
    std::lock_guard call(FCallLock);
    {
        std::lock_guard lock(FLock);
        FWork = &work;
        FBands = bands;
        FNextBand = 0;
        FUnfinished = bands;
        FError = nullptr;
        ++FGeneration;
    }
    FWake.notify_all();
    TakeBands();
    std::unique_lock lock(FLock);
    // Workers may still be running the last bands taken, through a pointer to the caller's
    // function, so Run must not return yet.
    FDone.wait(lock, [this] { return FUnfinished == 0; });
    FWork = nullptr;
    if (FError)
        std::rethrow_exception(std::exchange(FError, nullptr));
}

void TWorkerPool::TakeBands()
{
    while (true) {
        int band = 0;
        const std::function<void(int)>* work = nullptr;
        {
            std::lock_guard lock(FLock);
            // A worker that wakes after the call is over leaves here, before it reads FWork.
            if (FNextBand >= FBands)
                return;
            band = FNextBand++;
            work = FWork;
        }
        std::exception_ptr error;
        try {
            (*work)(band);
        } catch (...) {
            error = std::current_exception();
        }
        bool last = false;
        {
            std::lock_guard lock(FLock);
            if (error && !FError)
                FError = error;
            // Counts bands ended, not taken; one that threw counts too, or Run would wait forever.
            last = --FUnfinished == 0;
        }
        if (last)
            FDone.notify_all();
    }
}

void TWorkerPool::WorkerLoop()
{
    unsigned seen = 0;
    while (true) {
        {
            std::unique_lock lock(FLock);
            // A worker still busy when FWake is signalled misses the signal, but then finds
            // FGeneration different from seen and goes on without sleeping.
            FWake.wait(lock, [&] { return FStopping || FGeneration != seen; });
            if (FStopping)
                return;
            seen = FGeneration;
        }
        TakeBands();
    }
}
