// Fill and mix on our bitmap against the limit for the same bytes: memset
// and a plain vector store loop for fill, a vector OR loop for mix; the two
// roads a large fill can take (stores through the cache or past it); and,
// where OpenCV is there, its own routines on the same bytes. The limits are
// measured on one core and split over all of them, and fill and mix with
// one, two and all of the pool's threads; a sweep of sizes on one thread and
// on all shows where splitting starts to pay.
//
//   pixel_operations_bench --benchmark_min_time=0.5
//
// Compare the rows of one run only; the machine's speed varies between runs.

#include "bench/limit_loops.h"
#include "colouring/pixel_kernels.h"
#include "colouring/pixel_operations.h"
#include "history/picture_history.h"
#include "workers/worker_pool.h"

#include <benchmark/benchmark.h>

#if defined(FUELLFARBE_HAVE_OPENCV)
#include <opencv2/core.hpp>
#endif

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using LimitLoops::OrLoop;
using LimitLoops::StoreLoop;
using LimitLoops::TVector;

// OrLoop out of place. Not the one loop for both: run in place on one
// buffer it measured about 1.8x the time of OrLoop, the limit in place.
LIMIT_KERNEL void OrLoopInto(const std::uint8_t* source, std::uint8_t* target, std::size_t count, std::uint8_t value)
{
    TVector vector = {};
    vector += value;
    std::size_t i = 0;
    for (; i + sizeof vector <= count; i += sizeof vector) {
        TVector loaded;
        std::memcpy(&loaded, source + i, sizeof vector);
        loaded |= vector;
        std::memcpy(target + i, &loaded, sizeof vector);
    }
    for (; i < count; ++i)
        target[i] = source[i] | value;
}

TPixelFormat FormatOf(const benchmark::State& state)
{
    return state.range(2) == 24 ? pf24bit : pf32bit;
}

// Runs `work` on a bitmap of the state's size and format; the bitmap is
// touched once first so that page faults are not timed.
template <typename Work>
void Measure(benchmark::State& state, Work work)
{
    TBitmap bitmap(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), FormatOf(state));
    std::memset(bitmap.ScanLine(0), 0x21, bitmap.ByteCount());
    for (auto _ : state) {
        work(bitmap);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bitmap.ByteCount()));
}

// The limits split over every thread of the pool: one band each, bounded on
// whole cache lines.
template <typename Limit>
void SplitOverCores(std::uint8_t* bytes, std::size_t count, Limit limit)
{
    TWorkerPool& pool = TWorkerPool::Shared();
    const int bands = pool.Threads();
    const std::size_t lines = count / 64;
    const auto boundary = [&](int band) {
        return band == bands ? count : lines * static_cast<std::size_t>(band) / static_cast<std::size_t>(bands) * 64;
    };
    pool.Run(bands, [&](int band) { limit(bytes + boundary(band), boundary(band + 1) - boundary(band)); });
}

void BM_FillBitmap(benchmark::State& state)
{
    Measure(state, [](TBitmap& bitmap) { benchmark::DoNotOptimize(FillBitmap(bitmap, 0x00123456)); });
}

void BM_MixBitmap(benchmark::State& state)
{
    Measure(state, [](TBitmap& bitmap) { benchmark::DoNotOptimize(MixBitmap(bitmap, 0x00123456)); });
}

void BM_Memset(benchmark::State& state)
{
    Measure(state, [](TBitmap& bitmap) { std::memset(bitmap.ScanLine(0), 0x56, bitmap.ByteCount()); });
}

void BM_StoreLoop(benchmark::State& state)
{
    Measure(state, [](TBitmap& bitmap) { StoreLoop(bitmap.ScanLine(0), bitmap.ByteCount(), 0x56); });
}

void BM_OrLoop(benchmark::State& state)
{
    Measure(state, [](TBitmap& bitmap) { OrLoop(bitmap.ScanLine(0), bitmap.ByteCount(), 0x56); });
}

void BM_MemsetAllCores(benchmark::State& state)
{
    Measure(state, [](TBitmap& bitmap) {
        SplitOverCores(bitmap.ScanLine(0), bitmap.ByteCount(),
            [](std::uint8_t* bytes, std::size_t count) { std::memset(bytes, 0x56, count); });
    });
}

void BM_StoreLoopAllCores(benchmark::State& state)
{
    Measure(state, [](TBitmap& bitmap) {
        SplitOverCores(bitmap.ScanLine(0), bitmap.ByteCount(),
            [](std::uint8_t* bytes, std::size_t count) { StoreLoop(bytes, count, 0x56); });
    });
}

void BM_OrLoopAllCores(benchmark::State& state)
{
    Measure(state, [](TBitmap& bitmap) {
        SplitOverCores(bitmap.ScanLine(0), bitmap.ByteCount(),
            [](std::uint8_t* bytes, std::size_t count) { OrLoop(bytes, count, 0x56); });
    });
}

// Fill and mix on as many threads as the fourth argument says (0: all of
// the pool's), whatever the picture's size.
template <bool Mix>
void OnThreads(benchmark::State& state)
{
    const int threads = state.range(3) == 0 ? TWorkerPool::Shared().Threads() : static_cast<int>(state.range(3));
    ForceOperationThreads(threads);
    Measure(state, [](TBitmap& bitmap) {
        benchmark::DoNotOptimize(Mix ? MixBitmap(bitmap, 0x00123456) : FillBitmap(bitmap, 0x00123456));
    });
    ForceOperationThreads(0);
    state.counters["threads"] = threads;
}

void BM_FillBitmapThreads(benchmark::State& state)
{
    OnThreads<false>(state);
}

void BM_MixBitmapThreads(benchmark::State& state)
{
    OnThreads<true>(state);
}

// A fill forced onto one road, whatever the machine would choose.
void BM_FillBitmapCached(benchmark::State& state)
{
    ForceFillStores(TFillStores::Cached);
    Measure(state, [](TBitmap& bitmap) { benchmark::DoNotOptimize(FillBitmap(bitmap, 0x00123456)); });
    ForceFillStores(TFillStores::Chosen);
}

void BM_FillBitmapStreamed(benchmark::State& state)
{
    ForceFillStores(TFillStores::Streamed);
    Measure(state, [](TBitmap& bitmap) { benchmark::DoNotOptimize(FillBitmap(bitmap, 0x00123456)); });
    ForceFillStores(TFillStores::Chosen);
}

#if defined(FUELLFARBE_HAVE_OPENCV)
// OpenCV on the same rows: setTo for fill (at 32 bits it also overwrites the
// fourth byte, which is less work than keeping it), bitwise OR with the
// colour for mix.
cv::Mat MatOf(TBitmap& bitmap)
{
    return cv::Mat(bitmap.Height(), bitmap.Width(), bitmap.PixelFormat() == pf24bit ? CV_8UC3 : CV_8UC4,
        bitmap.ScanLine(0), bitmap.RowStride());
}

void BM_OpenCvSetTo(benchmark::State& state)
{
    Measure(state, [](TBitmap& bitmap) { MatOf(bitmap).setTo(cv::Scalar(0x56, 0x34, 0x12, 0)); });
}

void BM_OpenCvOr(benchmark::State& state)
{
    Measure(state, [](TBitmap& bitmap) {
        cv::Mat mat = MatOf(bitmap);
        cv::bitwise_or(mat, cv::Scalar(0x56, 0x34, 0x12, 0), mat);
    });
}
#endif

// A step as the window takes it with an undo history: the result made out
// of place in a buffer the history hands out, the old picture recorded. The
// history's budget is full from the start, as in a long session, so each
// step reuses the pages of the state it drops. Against BM_FillBitmap and
// BM_MixBitmap, the same operation in place without history.
template <bool Mix>
void StepWithHistory(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    TBitmap current(width, height, FormatOf(state));
    std::memset(current.ScanLine(0), 0x21, current.ByteCount());
    TPictureHistory history(current.ByteCount() * 4);
    history.Reset(0, true);
    auto step = [&] {
        std::optional<TBitmap> buffer = history.TakeBuffer(width, height, current.PixelFormat());
        if (!buffer)
            throw std::length_error("the benchmark's picture does not fit in memory");
        TBitmap next = std::move(*buffer);
        benchmark::DoNotOptimize(
            Mix ? MixBitmapInto(current, next, 0x00123456) : FillBitmapInto(current, next, 0x00123456));
        history.Record(std::exchange(current, std::move(next)), 0);
    };
    for (int i = 0; i < 8; ++i)
        step(); // fills the budget and touches every page once
    for (auto _ : state) {
        step();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * current.ByteCount()));
}

// The floor under any history that keeps the old pixels: the plain loops
// writing, as a step with history does, into the least recently used of
// the five buffers that step goes round (the current picture and the four
// states the budget holds), on the threads the operation would take. Where
// these cost more than the loops in place, the difference is the memory's
// price for a second buffer, which no history can avoid.
template <bool ReadSource>
void IntoOldest(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    std::vector<TBitmap> buffers;
    for (int i = 0; i < 5; ++i) {
        buffers.emplace_back(width, height, FormatOf(state));
        std::memset(buffers.back().ScanLine(0), 0x21, buffers.back().ByteCount());
    }
    const std::size_t count = buffers[0].ByteCount();
    const bool allCores = OperationBands(count) > 1;
    std::size_t current = 0;
    for (auto _ : state) {
        const std::size_t next = (current + 1) % buffers.size();
        std::uint8_t* const from = buffers[current].ScanLine(0);
        std::uint8_t* const to = buffers[next].ScanLine(0);
        const auto loop = [&](std::uint8_t* target, std::size_t bytes) {
            if (ReadSource)
                OrLoopInto(from + (target - to), target, bytes, 0x56);
            else
                StoreLoop(target, bytes, 0x56);
        };
        if (allCores)
            SplitOverCores(to, count, loop);
        else
            loop(to, count);
        current = next;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void BM_StoreLoopIntoOldest(benchmark::State& state)
{
    IntoOldest<false>(state);
}

void BM_OrLoopIntoOldest(benchmark::State& state)
{
    IntoOldest<true>(state);
}

void BM_FillWithHistory(benchmark::State& state)
{
    StepWithHistory<false>(state);
}

void BM_MixWithHistory(benchmark::State& state)
{
    StepWithHistory<true>(state);
}

// A step with history forced onto one road for its stores into the new
// buffer (cached, or streamed past the caches), whatever the size would choose.
template <bool Mix, TFillStores Stores>
void StepWithHistoryOn(benchmark::State& state)
{
    ForceFillStores(Stores);
    StepWithHistory<Mix>(state);
    ForceFillStores(TFillStores::Chosen);
}

// Undo and redo in turn: a swap of states, whatever the picture's size.
void BM_UndoRedo(benchmark::State& state)
{
    TBitmap current(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), FormatOf(state));
    TPictureHistory history(current.ByteCount() * 4);
    history.Reset(0, true);
    history.Record(TBitmap(current.Width(), current.Height(), current.PixelFormat()), 0);
    bool undo = true;
    for (auto _ : state) {
        current = undo ? history.Undo(std::move(current)) : history.Redo(std::move(current));
        undo = !undo;
        benchmark::DoNotOptimize(current.ScanLine(0));
    }
}

// The per-pixel walk every other bitmap type takes, for scale.
void BM_FillBitmapWalk(benchmark::State& state)
{
    Measure(state, [](TBitmap& bitmap) { benchmark::DoNotOptimize(FillBitmap<TBitmap>(bitmap, 0x00123456)); });
}

// Wall-clock time throughout: the large operations run on several threads.
void Sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->UseRealTime();
    benchmark->ArgNames({ "width", "height", "bits" });
    for (int bits : { 24, 32 }) {
        benchmark->Args({ 256, 192, bits });
        benchmark->Args({ 4096, 4096, bits });
        benchmark->Args({ 6000, 4000, bits });
    }
}

// Pictures far past every cache: a 16384 x 16384 32-bit picture (1 GiB) and
// a 20000 x 20000 24-bit one (1.2 GB), where a step with history writes
// into memory no cache holds. Five buffers of either take 5-6 GB.
void LargeSizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->UseRealTime();
    benchmark->ArgNames({ "width", "height", "bits" });
    benchmark->Args({ 16384, 16384, 32 });
    benchmark->Args({ 20000, 20000, 24 });
    benchmark->Iterations(5);
}

void SizesAndThreads(benchmark::internal::Benchmark* benchmark)
{
    benchmark->UseRealTime();
    benchmark->ArgNames({ "width", "height", "bits", "threads" });
    for (int bits : { 24, 32 })
        for (int threads : { 1, 2, 0 }) {
            benchmark->Args({ 256, 192, bits, threads });
            benchmark->Args({ 4096, 4096, bits, threads });
            benchmark->Args({ 6000, 4000, bits, threads });
        }
}

// Square 32-bit pictures from 512 KiB to 16 MiB, on one thread and on all.
void ThresholdSweep(benchmark::internal::Benchmark* benchmark)
{
    benchmark->UseRealTime();
    benchmark->ArgNames({ "width", "height", "bits", "threads" });
    for (int side : { 362, 512, 724, 1024, 1448, 2048 })
        for (int threads : { 1, 0 })
            benchmark->Args({ side, side, 32, threads });
}

} // namespace

BENCHMARK(BM_FillBitmap)->Apply(Sizes);
BENCHMARK(BM_FillBitmapCached)->Apply(Sizes);
BENCHMARK(BM_FillBitmapStreamed)->Apply(Sizes);
BENCHMARK(BM_Memset)->Apply(Sizes);
BENCHMARK(BM_StoreLoop)->Apply(Sizes);
BENCHMARK(BM_MixBitmap)->Apply(Sizes);
BENCHMARK(BM_OrLoop)->Apply(Sizes);
BENCHMARK(BM_MemsetAllCores)->Apply(Sizes);
BENCHMARK(BM_StoreLoopAllCores)->Apply(Sizes);
BENCHMARK(BM_OrLoopAllCores)->Apply(Sizes);
BENCHMARK(BM_FillBitmapThreads)->Apply(SizesAndThreads);
BENCHMARK(BM_MixBitmapThreads)->Apply(SizesAndThreads);
BENCHMARK(BM_FillBitmapThreads)->Name("BM_FillThreshold")->Apply(ThresholdSweep);
BENCHMARK(BM_MixBitmapThreads)->Name("BM_MixThreshold")->Apply(ThresholdSweep);
BENCHMARK(BM_FillWithHistory)->Apply(Sizes);
BENCHMARK(BM_MixWithHistory)->Apply(Sizes);
BENCHMARK(BM_StoreLoopIntoOldest)->Apply(Sizes);
BENCHMARK(BM_OrLoopIntoOldest)->Apply(Sizes);
BENCHMARK(BM_UndoRedo)->Apply(Sizes);
// Past the caches: in place, with history, and the floor of the loops into the oldest buffer.
BENCHMARK(BM_FillBitmap)->Name("BM_FillBitmapLarge")->Apply(LargeSizes);
BENCHMARK(BM_MixBitmap)->Name("BM_MixBitmapLarge")->Apply(LargeSizes);
BENCHMARK(BM_FillWithHistory)->Name("BM_FillWithHistoryLarge")->Apply(LargeSizes);
BENCHMARK(BM_MixWithHistory)->Name("BM_MixWithHistoryLarge")->Apply(LargeSizes);
// Both roads of the stores into the new buffer, at every size, for where the streamed one starts to pay.
BENCHMARK(StepWithHistoryOn<false, TFillStores::Cached>)->Name("BM_FillWithHistoryCached")->Apply(Sizes);
BENCHMARK(StepWithHistoryOn<false, TFillStores::Streamed>)->Name("BM_FillWithHistoryStreamed")->Apply(Sizes);
BENCHMARK(StepWithHistoryOn<true, TFillStores::Cached>)->Name("BM_MixWithHistoryCached")->Apply(Sizes);
BENCHMARK(StepWithHistoryOn<true, TFillStores::Streamed>)->Name("BM_MixWithHistoryStreamed")->Apply(Sizes);
BENCHMARK(StepWithHistoryOn<false, TFillStores::Cached>)->Name("BM_FillWithHistoryCachedLarge")->Apply(LargeSizes);
BENCHMARK(StepWithHistoryOn<false, TFillStores::Streamed>)->Name("BM_FillWithHistoryStreamedLarge")->Apply(LargeSizes);
BENCHMARK(StepWithHistoryOn<true, TFillStores::Cached>)->Name("BM_MixWithHistoryCachedLarge")->Apply(LargeSizes);
BENCHMARK(StepWithHistoryOn<true, TFillStores::Streamed>)->Name("BM_MixWithHistoryStreamedLarge")->Apply(LargeSizes);
BENCHMARK(BM_StoreLoopIntoOldest)->Name("BM_StoreLoopIntoOldestLarge")->Apply(LargeSizes);
BENCHMARK(BM_OrLoopIntoOldest)->Name("BM_OrLoopIntoOldestLarge")->Apply(LargeSizes);
#if defined(FUELLFARBE_HAVE_OPENCV)
BENCHMARK(BM_OpenCvSetTo)->Apply(Sizes);
BENCHMARK(BM_OpenCvOr)->Apply(Sizes);
#endif
BENCHMARK(BM_FillBitmapWalk)->Args({ 256, 192, 24 })->UseRealTime()->ArgNames({ "width", "height", "bits" });

BENCHMARK_MAIN();
