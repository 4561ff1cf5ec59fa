#pragma once

// A small pool of worker threads, started once and kept for the program's
// life, that splits work over the machine's cores: the caller hands out
// numbered bands, the workers and the caller itself take them one by one,
// and the call returns once every band is done.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TWorkerPool {
public:
    // Starts a thread that runs `body` (std::thread's own constructor, unless
    // a test stands in for it).
    using TThreadStarter = std::function<std::thread(std::function<void()> body)>;

    // `threads` in all, the calling thread among them: threads - 1 workers.
    // Where a worker cannot be started (std::system_error), those already
    // running are stopped and joined before the error is passed on.
    explicit TWorkerPool(int threads);
    TWorkerPool(int threads, const TThreadStarter& start);
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // The pool the program shares, started at its first use with
    // std::thread::hardware_concurrency() threads, or as many as the
    // environment variable FUELLFARBE_THREADS says (read once; 1 keeps all
    // work on the calling thread). It stops its workers at exit.
    static TWorkerPool& Shared();

    int Threads() const { return static_cast<int>(FWorkers.size()) + 1; }

    // Runs work(band) for every band in [0, bands), each once, on the workers
    // and the calling thread, and returns when all are done. An exception
    // thrown by a band is passed on to the caller once every band has ended
    // (the first one, if several throw). One call at a time: calls from
    // several threads wait for each other.
    void Run(int bands, const std::function<void(int band)>& work);

private:
    void WorkerLoop();
    // Tells every worker to end and waits until all have.
    void StopWorkers() noexcept;
    // Takes bands of the current call until none is left.
    void TakeBands();

    std::vector<std::thread> FWorkers;
    std::mutex FCallLock; // one Run at a time
    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FDone;
    const std::function<void(int)>* FWork = nullptr;
    int FBands = 0;
    int FNextBand = 0;
    int FUnfinished = 0;
    unsigned FGeneration = 0;
    bool FStopping = false;
    std::exception_ptr FError;
};
