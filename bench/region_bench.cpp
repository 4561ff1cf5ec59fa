// The contiguous region at a click, found and filled, on three pictures made
// here from fixed seeds:
//   disc     10000 x 10000, a disc of 75 M pixels of one colour with noise of
//            +-10 a byte on a background far from it, clicked at its centre;
//   stripes  4096 x 4096, fine diagonal stripes of one exact colour held
//            together by a diagonal line across them: a region of 10 M
//            pixels in 2.4 M runs of 4 and 5 pixels;
//   photo    6000 x 4000 drawn like a photograph (a sky and a ground of
//            smooth gradients, noise, a sun, a house with windows and a
//            door), clicked on the house's wall: a few megapixels, ragged
//            where the wall's gradient and noise carry pixels out of reach.
// All with a tolerance of 25 (40 on the stripes) and neighbours by an edge.
//
// Each picture is timed for our finder alone and with the fill of its
// region, on every thread of the pool and on two, against the flood fills
// of OpenCV, vips and ImageMagick on the same bytes, and against the floor:
// the region's bytes read and written in place, split over the same threads.
// Beside them, fill and mix limited to a rectangle, an ellipse, a ragged
// blob and fine stripes of about 24 M pixels in an 8000 x 6000 picture, and
// to every pixel of a 6000 x 4000 one, against the whole-picture operations
// on that 6000 x 4000 picture.
//
//   region_bench
//   region_bench --benchmark_filter=stripes
//
// What each road computes, with tolerance T about the clicked pixel's bytes:
//   ours, OpenCV   every byte within T of the clicked pixel's (floodFill with
//                  FLOODFILL_FIXED_RANGE, loDiff = upDiff = T), pixels joined
//                  by an edge: the same region, pixel for pixel.
//   vips           draw_flood knows no tolerance: with "equal" it floods the
//                  pixels equal to the clicked one, which on the stripes is
//                  our region, and on the noisy pictures the clicked pixel
//                  and perhaps a few more. The
//                  "tolerance" rows therefore make the test image as vips
//                  operations (every band's distance to the seed at most T)
//                  and flood the pixels where it holds: our region, with the
//                  making of the test image timed as part of the flood.
//   ImageMagick    FloodfillPaintImage with the image's fuzz set to T: a
//                  pixel belongs where the root of the mean of its channels'
//                  squared differences is at most T, a ball of radius T x
//                  sqrt(3) about the clicked colour that holds our cube of
//                  side 2T + 1 (its corners on the ball). On the disc (no
//                  disc pixel fails either test, no background pixel passes
//                  either) and the exact stripes that is our region; on the
//                  photo a larger one, which takes the wall's far side too.
// Every row counts the pixels it filled ("pixels") beside our region's
// ("ours"), and its items per second are our region's pixels over its time,
// so that the rows compare as they stand.
//
// Pictures that a fill changes are brought back to their bytes before every
// iteration, outside the timing. Compare the rows of one run only; the
// machine's speed varies between runs.

#include "bench/limit_loops.h"
#include "colouring/pixel_operations.h"
#include "history/picture_patch.h"
#include "regions/region_finder.h"
#include "regions/region_mask.h"
#include "regions/region_shapes.h"
#include "workers/worker_pool.h"

#include <benchmark/benchmark.h>

#include <magick/MagickCore.h>
#include <malloc.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

// The bytes held through operator new, and their peak since the last
// reset: what the finder takes beside the picture. (The peers allocate
// with malloc and are not counted.)
std::atomic<std::int64_t> HeapNow { 0 }, HeapPeak { 0 };

void* operator new(std::size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (!block)
        throw std::bad_alloc();
    const std::int64_t now = HeapNow += static_cast<std::int64_t>(malloc_usable_size(block));
    std::int64_t peak = HeapPeak.load(std::memory_order_relaxed);
    while (now > peak && !HeapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) { }
    return block;
}

void operator delete(void* block) noexcept
{
    if (!block)
        return;
    HeapNow -= static_cast<std::int64_t>(malloc_usable_size(block));
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}

namespace {

using LimitLoops::OrLoop;

// The fill colour, and its bytes as the rows hold them (blue, green, red):
// none of the pictures holds it, so the pixels of that colour after a fill
// are the ones it filled.
constexpr TColor FillColour = clRed;
constexpr std::array<std::uint8_t, 3> FillBytes { 0x00, 0x00, 0xFF };

using TBytes = std::array<int, 3>;

// splitmix64's finaliser over the pixel's position and a seed: noise that
// is the same on every run and does not depend on how the rows are split.
std::uint64_t Hash(std::uint64_t seed, int x, int y)
{
    std::uint64_t z = seed
        + ((static_cast<std::uint64_t>(y) << 32) | static_cast<std::uint32_t>(x))
            * std::uint64_t { 0x9E3779B97F4A7C15 };
    z = (z ^ (z >> 30)) * std::uint64_t { 0xBF58476D1CE4E5B9 };
    z = (z ^ (z >> 27)) * std::uint64_t { 0x94D049BB133111EB };
    return z ^ (z >> 31);
}

// Byte `byte` of a pixel of colour `base` with noise of up to `amplitude`
// either way, drawn from 16 bits of `hash`.
std::uint8_t Noisy(double base, std::uint64_t hash, int byte, int amplitude)
{
    const int noise
        = static_cast<int>((hash >> (16 * byte)) % 65536 % static_cast<std::uint64_t>(2 * amplitude + 1)) - amplitude;
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(base)) + noise, 0, 255));
}

void PaintNoisy(std::uint8_t* pixel, const std::array<double, 3>& colour, std::uint64_t hash, int amplitude)
{
    for (int byte = 0; byte < 3; ++byte)
        pixel[byte] = Noisy(colour[static_cast<std::size_t>(byte)], hash, byte, amplitude);
}

// Runs paint(y, row) for every row of the picture, the rows split over the pool.
void PaintRows(TBitmap& picture, const std::function<void(int y, std::uint8_t* row)>& paint)
{
    TWorkerPool& pool = TWorkerPool::Shared();
    const int bands = pool.Threads(), height = picture.Height();
    pool.Run(bands, [&](int band) {
        for (int y = height * band / bands; y < height * (band + 1) / bands; ++y)
            paint(y, picture.ScanLine(y));
    });
}

// Copies `count` bytes split over the pool: bringing a picture of 300 MB back
// between iterations should not take longer than the iteration.
void CopyOnAllCores(std::uint8_t* target, const std::uint8_t* source, std::size_t count)
{
    TWorkerPool& pool = TWorkerPool::Shared();
    const auto bands = static_cast<std::size_t>(pool.Threads());
    pool.Run(static_cast<int>(bands), [&](int band) {
        const std::size_t first = count * static_cast<std::size_t>(band) / bands;
        const std::size_t end = count * static_cast<std::size_t>(band + 1) / bands;
        std::memcpy(target + first, source + first, end - first);
    });
}

std::uint64_t CountFilled(const TBitmap& picture)
{
    std::uint64_t count = 0;
    for (int y = 0; y < picture.Height(); ++y) {
        const std::uint8_t* pixel = picture.ScanLine(y);
        for (int x = 0; x < picture.Width(); ++x, pixel += 3)
            count += pixel[0] == FillBytes[0] && pixel[1] == FillBytes[1] && pixel[2] == FillBytes[2];
    }
    return count;
}

// A run of the region's bytes, from the start of the picture's rows.
struct TByteRun {
    std::size_t Offset;
    std::size_t Count;
};

// A picture to click on, the click, and what our finder makes of it once.
struct TScene {
    TBitmap Original;
    // The bytes the fills change, brought back to Original's before each iteration.
    TBitmap Work;
    int SeedX = 0;
    int SeedY = 0;
    TRegionRules Rules;
    TRegionMask Region;
    std::uint64_t RegionPixels = 0;
    std::uint64_t RegionRuns = 0;
    // The region's runs as bytes, for the floor.
    std::vector<TByteRun> Runs;
    // Of each run, where the bytes before it and it end: bands of equal bytes
    // are found by bisection.
    std::vector<std::size_t> RunEnds;

    TScene(TBitmap picture, int seedX, int seedY, int tolerance)
        : Original(std::move(picture))
        , Work(Original.Clone())
        , SeedX(seedX)
        , SeedY(seedY)
    {
        // The peers wrap the rows as one block of width x 3 bytes a row.
        if (Original.RowStride() != static_cast<std::size_t>(Original.Width()) * 3)
            throw std::invalid_argument("a picture of " + std::to_string(Original.Width())
                + " pixels a row has padding, which the peers would take for pixels");
        Rules.Tolerance = tolerance;
        Rules.Diagonal = false;
        Region = ContiguousRegion(Original, SeedX, SeedY, Rules);
        RegionPixels = Region.PixelCount();
        std::size_t end = 0;
        for (int y = Region.FirstRow(); y < Region.EndRow(); ++y)
            Region.ForEachRun(y, [&](std::size_t first, std::size_t count) {
                Runs.push_back({ static_cast<std::size_t>(y) * Original.RowStride() + first * 3, count * 3 });
                RunEnds.push_back(end += count * 3);
            });
        RegionRuns = Runs.size();
    }

    void Restore() { CopyOnAllCores(Work.ScanLine(0), Original.ScanLine(0), Original.ByteCount()); }
};

// A disc of radius 4886 (75.0 M pixels) about the centre of a 10000 x 10000
// picture, noise of +-10 a byte on both it and the background, which lies
// more than 100 from it in blue.
std::unique_ptr<TScene> MakeDisc()
{
    constexpr int Side = 10000, Centre = Side / 2;
    constexpr std::int64_t Radius = 4886;
    const std::array<double, 3> disc { 200, 150, 90 }, background { 60, 110, 170 };
    TBitmap picture(Side, Side, pf24bit);
    std::atomic<std::uint64_t> drawn { 0 };
    PaintRows(picture, [&](int y, std::uint8_t* row) {
        std::uint64_t inDisc = 0;
        for (int x = 0; x < Side; ++x, row += 3) {
            const std::int64_t dx = x - Centre, dy = y - Centre;
            const bool inside = dx * dx + dy * dy <= Radius * Radius;
            PaintNoisy(row, inside ? disc : background, Hash(1, x, y), 10);
            inDisc += inside;
        }
        drawn += inDisc;
    });
    auto scene = std::make_unique<TScene>(std::move(picture), Centre, Centre, 25);
    std::fprintf(stderr, "disc: %llu pixels drawn in the disc's colour, our region %llu pixels in %llu runs\n",
        static_cast<unsigned long long>(drawn.load()), static_cast<unsigned long long>(scene->RegionPixels),
        static_cast<unsigned long long>(scene->RegionRuns));
    return scene;
}

// Whether a pixel of the stripes picture is of the stripes' colour: a stripe
// of 4.24 pixels every 7.11 along x + y (runs of 4 or 5 pixels, gaps of 2 or
// 3), each joined to the rows above and below by an edge, and all of them
// joined by the line x - y = 0 or 1, two pixels wide so that it is joined by
// edges too. The stripes picture's region is then 60 % of it in 576 runs a row.
bool OnStripe(int x, int y)
{
    return (x + y) * 100 % 711 < 424 || x - y == 0 || x - y == 1;
}

// The stripes in one exact colour on a background 140 from it in green and
// blue, clicked on the line that joins them.
std::unique_ptr<TScene> MakeStripes()
{
    constexpr int Side = 4096;
    const TBytes stripe { 40, 200, 120 }, background { 180, 60, 120 };
    TBitmap picture(Side, Side, pf24bit);
    PaintRows(picture, [&](int y, std::uint8_t* row) {
        for (int x = 0; x < Side; ++x, row += 3) {
            const TBytes& colour = OnStripe(x, y) ? stripe : background;
            for (std::size_t byte = 0; byte < 3; ++byte)
                row[byte] = static_cast<std::uint8_t>(colour[byte]);
        }
    });
    auto scene = std::make_unique<TScene>(std::move(picture), Side / 2, Side / 2, 40);
    std::fprintf(stderr, "stripes: our region %llu pixels in %llu runs\n",
        static_cast<unsigned long long>(scene->RegionPixels), static_cast<unsigned long long>(scene->RegionRuns));
    return scene;
}

// A 6000 x 4000 picture drawn like a photograph: a sky of smooth gradients
// over a wavy horizon, a ground below it, a sun, and a house whose wall
// (2400 x 1900, its blue rising by 30 from left to right, noise of +-10) has
// six windows and a door. The click on the wall near its left edge takes
// the wall's left part whole, but for the windows and the door, and less
// and less of it towards the right, where the gradient and the noise use up
// the tolerance: a ragged region of about 2 M pixels in 110 k runs.
std::unique_ptr<TScene> MakePhoto()
{
    constexpr int Width = 6000, Height = 4000;
    constexpr int WallLeft = 900, WallTop = 1500, WallRight = 3300, WallBottom = 3400;
    TBitmap picture(Width, Height, pf24bit);
    const auto inWindow = [](int x, int y) {
        for (int column = 0; column < 3; ++column)
            for (int row = 0; row < 2; ++row) {
                const int left = WallLeft + 250 + column * 740, top = WallTop + 200 + row * 620;
                if (x >= left && x < left + 360 && y >= top && y < top + 420)
                    return true;
            }
        return false;
    };
    PaintRows(picture, [&](int y, std::uint8_t* row) {
        for (int x = 0; x < Width; ++x, row += 3) {
            const std::uint64_t hash = Hash(3, x, y);
            const double horizon = 2500 + 180 * std::sin(x / 650.0) + 60 * std::sin(x / 170.0 + 1);
            const double sunX = x - 4700.0, sunY = y - 800.0;
            const int roofHalf = (y - 800) * 1400 / 700;
            if (x >= WallLeft && x < WallRight && y >= WallTop && y < WallBottom) {
                if (inWindow(x, y))
                    PaintNoisy(row, { 70, 60, 50 }, hash, 6);
                else if (x >= 1900 && x < 2300 && y >= WallBottom - 700)
                    PaintNoisy(row, { 40, 70, 110 }, hash, 6);
                else
                    PaintNoisy(row, { 150 + 30.0 * (x - WallLeft) / (WallRight - WallLeft), 175, 205 }, hash, 10);
            } else if (y >= 800 && y < WallTop && std::abs(x - 2100) <= roofHalf) {
                PaintNoisy(row, { 50, 60, 150 }, hash, 8);
            } else if (sunX * sunX + sunY * sunY <= 320.0 * 320) {
                PaintNoisy(row, { 120, 230, 255 }, hash, 3);
            } else if (y < horizon) {
                PaintNoisy(row,
                    { 235 - 70.0 * y / 2500, 190 - 50.0 * y / 2500, 150 - 40.0 * y / 2500 + 20.0 * x / Width }, hash,
                    5);
            } else {
                PaintNoisy(row,
                    { 60 + 20.0 * y / Height, 120 - 30.0 * (y - 2500) / 1500 + 15.0 * x / Width,
                        90 + 10.0 * x / Width },
                    hash, 10);
            }
        }
    });
    auto scene = std::make_unique<TScene>(std::move(picture), 1100, 1600, 25);
    std::fprintf(stderr, "photo: our region %llu pixels in %llu runs\n",
        static_cast<unsigned long long>(scene->RegionPixels), static_cast<unsigned long long>(scene->RegionRuns));
    return scene;
}

enum TSceneId { sDisc, sStripes, sPhoto };

// Each picture is made at its first use, so that a filter that leaves it
// out does not wait for it.
TScene& SceneOf(TSceneId id)
{
    static std::array<std::unique_ptr<TScene>, 3> scenes;
    std::unique_ptr<TScene>& scene = scenes[static_cast<std::size_t>(id)];
    if (!scene)
        scene = id == sDisc ? MakeDisc() : id == sStripes ? MakeStripes() : MakePhoto();
    return *scene;
}

// The counters every row of a picture carries.
void Report(benchmark::State& state, const TScene& scene, std::uint64_t filled)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * scene.RegionPixels));
    state.counters["pixels"] = static_cast<double>(filled);
    state.counters["ours"] = static_cast<double>(scene.RegionPixels);
}

// Our finder and fill on `threads` threads (0: as they choose, every thread
// of the pool for these sizes), given back to their own choice afterwards.
class TThreadsForced {
public:
    explicit TThreadsForced(int threads)
    {
        ForceFinderThreads(threads);
        ForceOperationThreads(threads);
    }
    ~TThreadsForced()
    {
        ForceFinderThreads(0);
        ForceOperationThreads(0);
    }
    TThreadsForced(const TThreadsForced&) = delete;
    TThreadsForced& operator=(const TThreadsForced&) = delete;
};

void BM_OursFind(benchmark::State& state, TSceneId id, int threads)
{
    TScene& scene = SceneOf(id);
    const TThreadsForced forced(threads);
    TRegionMask region;
    std::int64_t most = 0; // the finder's own bytes at their peak, the region's mask among them
    for (auto _ : state) {
        region = TRegionMask();
        const std::int64_t before = HeapNow.load();
        HeapPeak.store(before);
        region = ContiguousRegion(scene.Original, scene.SeedX, scene.SeedY, scene.Rules);
        most = std::max(most, HeapPeak.load() - before);
        benchmark::DoNotOptimize(region.Row(region.FirstRow()));
    }
    Report(state, scene, region.PixelCount());
    state.counters["runs"] = static_cast<double>(scene.RegionRuns);
    // Bits a picture pixel: the mask is one, the rest the seeds and lists.
    state.counters["held_bits_a_pixel"]
        = static_cast<double>(most) * 8 / (static_cast<double>(scene.Original.Width()) * scene.Original.Height());
}

void BM_OursFindFill(benchmark::State& state, TSceneId id, int threads)
{
    TScene& scene = SceneOf(id);
    const TThreadsForced forced(threads);
    for (auto _ : state) {
        state.PauseTiming();
        scene.Restore();
        state.ResumeTiming();
        const TRegionMask region = ContiguousRegion(scene.Work, scene.SeedX, scene.SeedY, scene.Rules);
        benchmark::DoNotOptimize(FillBitmapIn(scene.Work, region, FillColour));
        benchmark::ClobberMemory();
    }
    Report(state, scene, CountFilled(scene.Work));
}

// Zero, read through a volatile so that the compiler cannot drop the OR
// with it: the floor's loop reads and writes every byte and changes none.
volatile std::uint8_t OpaqueZero = 0;

// The floor under any fill of the region: its bytes read and written in
// place, nothing else, split into bands of equal bytes over the threads
// (all of the pool's for 0), with the runs known beforehand.
void BM_Floor(benchmark::State& state, TSceneId id, int threads)
{
    TScene& scene = SceneOf(id);
    TWorkerPool& pool = TWorkerPool::Shared();
    const int bands = threads == 0 ? pool.Threads() : threads;
    const std::size_t total = scene.RunEnds.empty() ? 0 : scene.RunEnds.back();
    std::uint8_t* const bytes = scene.Work.ScanLine(0);
    const auto band = [&](int number) {
        const std::uint8_t zero = OpaqueZero;
        const std::size_t first = total * static_cast<std::size_t>(number) / static_cast<std::size_t>(bands);
        const std::size_t end = total * static_cast<std::size_t>(number + 1) / static_cast<std::size_t>(bands);
        // The first run that ends past the band's start, then each in turn,
        // cut to the band.
        auto run = static_cast<std::size_t>(
            std::upper_bound(scene.RunEnds.begin(), scene.RunEnds.end(), first) - scene.RunEnds.begin());
        for (; run < scene.Runs.size(); ++run) {
            const std::size_t runStart = scene.RunEnds[run] - scene.Runs[run].Count;
            if (runStart >= end)
                break;
            const std::size_t from = std::max(first, runStart), to = std::min(end, scene.RunEnds[run]);
            OrLoop(bytes + scene.Runs[run].Offset + (from - runStart), to - from, zero);
        }
    };
    for (auto _ : state) {
        if (bands == 1)
            band(0);
        else
            pool.Run(bands, band);
        benchmark::ClobberMemory();
    }
    Report(state, scene, scene.RegionPixels);
}

// OpenCV's flood fill, on the same rows wrapped as a matrix of 3 bytes a pixel.
void BM_OpenCvFloodFill(benchmark::State& state, TSceneId id)
{
    TScene& scene = SceneOf(id);
    cv::Mat picture(scene.Work.Height(), scene.Work.Width(), CV_8UC3, scene.Work.ScanLine(0), scene.Work.RowStride());
    const cv::Scalar tolerance = cv::Scalar::all(scene.Rules.Tolerance);
    for (auto _ : state) {
        state.PauseTiming();
        scene.Restore();
        state.ResumeTiming();
        cv::floodFill(picture, cv::Point(scene.SeedX, scene.SeedY),
            cv::Scalar(FillBytes[0], FillBytes[1], FillBytes[2]), nullptr, tolerance, tolerance,
            4 | cv::FLOODFILL_FIXED_RANGE);
    }
    Report(state, scene, CountFilled(scene.Work));
}

// vips' flood fill on the same rows, wrapped as an image of three bands
// (blue, green, red as they lie). With `tolerance`, the test image is made
// first (every band within T of the clicked pixel's) and the flood runs
// over the pixels where it holds; without, it floods the pixels equal to the
// clicked one. The operation cache is off (see main), so each iteration
// makes its test image afresh.
void BM_VipsFlood(benchmark::State& state, TSceneId id, bool tolerance)
{
    TScene& scene = SceneOf(id);
    const std::uint8_t* seed = scene.Original.ScanLine(scene.SeedY) + static_cast<std::size_t>(scene.SeedX) * 3;
    std::array<double, 3> ink {}, one {}, minusSeed {};
    for (std::size_t band = 0; band < 3; ++band) {
        ink[band] = FillBytes[band];
        one[band] = 1;
        minusSeed[band] = -static_cast<double>(seed[band]);
    }
    for (auto _ : state) {
        state.PauseTiming();
        scene.Restore();
        VipsImage* image = vips_image_new_from_memory(scene.Work.ScanLine(0), scene.Work.ByteCount(),
            scene.Work.Width(), scene.Work.Height(), 3, VIPS_FORMAT_UCHAR);
        state.ResumeTiming();
        // The intermediate images, unreferenced together once the flood is done.
        std::array<VipsImage*, 4> steps {};
        bool failed = image == nullptr;
        if (!failed && tolerance) {
            failed = vips_linear(image, &steps[0], one.data(), minusSeed.data(), 3, nullptr) != 0
                || vips_abs(steps[0], &steps[1], nullptr) != 0
                || vips_relational_const1(
                       steps[1], &steps[2], VIPS_OPERATION_RELATIONAL_LESSEQ, scene.Rules.Tolerance, nullptr)
                    != 0
                || vips_bandbool(steps[2], &steps[3], VIPS_OPERATION_BOOLEAN_AND, nullptr) != 0
                || vips_draw_flood(
                       image, ink.data(), 3, scene.SeedX, scene.SeedY, "test", steps[3], "equal", TRUE, nullptr)
                    != 0;
        } else if (!failed) {
            failed = vips_draw_flood(image, ink.data(), 3, scene.SeedX, scene.SeedY, "equal", TRUE, nullptr) != 0;
        }
        state.PauseTiming();
        for (VipsImage* step : steps)
            if (step)
                g_object_unref(step);
        if (image)
            g_object_unref(image);
        if (failed) {
            state.SkipWithError(vips_error_buffer());
            vips_error_clear();
            break;
        }
        state.ResumeTiming();
    }
    Report(state, scene, CountFilled(scene.Work));
}

// ImageMagick's flood fill on an image made from the same bytes, its pixels
// brought back with ImportImagePixels before each iteration. Its fuzz is in
// quanta of its 16-bit channels: T x 257.
void BM_MagickFloodfill(benchmark::State& state, TSceneId id)
{
    TScene& scene = SceneOf(id);
    const auto width = static_cast<std::size_t>(scene.Original.Width());
    const auto height = static_cast<std::size_t>(scene.Original.Height());
    ExceptionInfo* exception = AcquireExceptionInfo();
    Image* image = ConstituteImage(width, height, "BGR", CharPixel, scene.Original.ScanLine(0), exception);
    if (image == nullptr) {
        state.SkipWithError(exception->reason ? exception->reason : "ConstituteImage failed");
        DestroyExceptionInfo(exception);
        return;
    }
    DrawInfo* draw = AcquireDrawInfo();
    // A byte's 0 ... 255 spread over the quantum's 0 ... QuantumRange.
    const auto quantum = [](std::uint8_t byte) { return static_cast<Quantum>(byte * (QuantumRange / 255)); };
    draw->fill.blue = quantum(FillBytes[0]);
    draw->fill.green = quantum(FillBytes[1]);
    draw->fill.red = quantum(FillBytes[2]);
    draw->fill.opacity = OpaqueOpacity;
    image->fuzz = scene.Rules.Tolerance * (static_cast<double>(QuantumRange) / 255);
    bool failed = false;
    for (auto _ : state) {
        state.PauseTiming();
        failed = ImportImagePixels(image, 0, 0, width, height, "BGR", CharPixel, scene.Original.ScanLine(0))
            == MagickFalse;
        state.ResumeTiming();
        MagickPixelPacket target;
        GetMagickPixelPacket(image, &target);
        failed = failed || GetOneVirtualMagickPixel(image, scene.SeedX, scene.SeedY, &target, exception) == MagickFalse
            || FloodfillPaintImage(image, DefaultChannels, draw, &target, scene.SeedX, scene.SeedY, MagickFalse)
                == MagickFalse;
        if (failed) {
            state.SkipWithError(image->exception.reason ? image->exception.reason : "FloodfillPaintImage failed");
            break;
        }
    }
    if (!failed) {
        ExportImagePixels(image, 0, 0, width, height, "BGR", CharPixel, scene.Work.ScanLine(0), exception);
        Report(state, scene, CountFilled(scene.Work));
    }
    DestroyDrawInfo(draw);
    DestroyImage(image);
    DestroyExceptionInfo(exception);
}

// Masks of about 24 M pixels in an 8000 x 6000 picture: a 6000 x 4000
// rectangle, the ellipse of as many pixels, a ragged blob (that ellipse's
// rows with their ends moved by up to 96 pixels and holes of 2 to 41 pixels
// every 200 to 1400), and fine stripes (runs of 4 and 5 pixels, as the
// stripes picture's region); and every pixel of the 6000 x 4000 picture the
// whole-picture operations run on, where only the road differs.
enum TShape { sRectangle, sEllipse, sRagged, sFineStripes, sEveryPixel };

constexpr int MaskedWidth = 8000, MaskedHeight = 6000;
constexpr int WholeWidth = 6000, WholeHeight = 4000;

TRegionMask MaskOf(TShape shape)
{
    const TRegionRectangle ellipse { 545, 791, 6910, 4422 };
    switch (shape) {
    case sRectangle:
        return RectangleRegion(MaskedWidth, MaskedHeight, { 1000, 1000, WholeWidth, WholeHeight });
    case sEllipse:
        return EllipseRegion(MaskedWidth, MaskedHeight, ellipse);
    case sRagged: {
        const TRegionMask smooth = EllipseRegion(MaskedWidth, MaskedHeight, ellipse);
        TRegionMask ragged(MaskedWidth, MaskedHeight);
        for (int y = smooth.FirstRow(); y < smooth.EndRow(); ++y)
            smooth.ForEachRun(y, [&](std::size_t first, std::size_t count) {
                const std::uint64_t hash = Hash(4, 0, y);
                const int left = std::max(0, static_cast<int>(first) - static_cast<int>(hash % 97));
                const int right = std::min(
                    MaskedWidth - 1, static_cast<int>(first + count - 1) + static_cast<int>((hash >> 8) % 97));
                int x = left, hole = 0;
                while (x <= right) {
                    const std::uint64_t step = Hash(5, hole++, y);
                    const int end = std::min(right, x + 200 + static_cast<int>(step % 1201));
                    ragged.Add(y, x, end);
                    x = end + 2 + static_cast<int>((step >> 16) % 40);
                }
            });
        return ragged;
    }
    case sFineStripes: {
        const std::size_t wordsPerRow = TRegionMask::WordsFor(MaskedWidth);
        std::vector<std::uint64_t> words(wordsPerRow * MaskedHeight);
        for (int y = 0; y < MaskedHeight; ++y)
            for (int x = 0; x < MaskedWidth; ++x)
                if ((x + y) * 100 % 711 < 424)
                    words[static_cast<std::size_t>(y) * wordsPerRow + static_cast<std::size_t>(x) / 64]
                        |= std::uint64_t { 1 } << (x % 64);
        return TRegionMask::FromWords(MaskedWidth, MaskedHeight, std::move(words));
    }
    case sEveryPixel:
        return TRegionMask::All(WholeWidth, WholeHeight);
    }
    throw std::invalid_argument("no such shape");
}

// A picture of the size given, made once and touched once, so that page
// faults are not timed.
TBitmap& PictureOf(int width, int height)
{
    static std::vector<std::unique_ptr<TBitmap>> pictures;
    for (const auto& picture : pictures)
        if (picture->Width() == width && picture->Height() == height)
            return *picture;
    pictures.push_back(std::make_unique<TBitmap>(width, height, pf24bit));
    std::memset(pictures.back()->ScanLine(0), 0x21, pictures.back()->ByteCount());
    return *pictures.back();
}

// Fill or mix limited to a mask, on `threads` threads (0: all of the pool's).
void BM_Masked(benchmark::State& state, TShape shape, bool mix, int threads)
{
    // Made once each: the benchmark may be started several times while its
    // iterations are worked out.
    static std::array<std::unique_ptr<TRegionMask>, 5> masks;
    std::unique_ptr<TRegionMask>& made = masks[static_cast<std::size_t>(shape)];
    if (!made)
        made = std::make_unique<TRegionMask>(MaskOf(shape));
    const TRegionMask& mask = *made;
    TBitmap& picture = PictureOf(mask.Width(), mask.Height());
    const std::uint64_t pixels = mask.PixelCount();
    std::uint64_t runs = 0;
    for (int y = mask.FirstRow(); y < mask.EndRow(); ++y)
        mask.ForEachRun(y, [&](std::size_t, std::size_t) { ++runs; });
    const TThreadsForced forced(threads);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            mix ? MixBitmapIn(picture, mask, 0x00123456) : FillBitmapIn(picture, mask, 0x00123456));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
    state.counters["pixels"] = static_cast<double>(pixels);
    state.counters["runs"] = static_cast<double>(runs);
}

// The floor of a masked operation in the same picture: memset over the
// bytes of each run of the mask, the rows split into `threads` bands of as
// many rows (0: all of the pool's threads).
void BM_FloorIn(benchmark::State& state, TShape shape)
{
    const TRegionMask mask = MaskOf(shape);
    TBitmap& picture = PictureOf(mask.Width(), mask.Height());
    TWorkerPool& pool = TWorkerPool::Shared();
    const int threads = static_cast<int>(state.range(0));
    const int bands = threads == 0 ? pool.Threads() : threads;
    const int rows = mask.EndRow() - mask.FirstRow();
    const auto band = [&](int number) {
        for (int y = mask.FirstRow() + rows * number / bands; y < mask.FirstRow() + rows * (number + 1) / bands; ++y) {
            std::uint8_t* row = picture.ScanLine(y);
            mask.ForEachRun(
                y, [&](std::size_t first, std::size_t count) { std::memset(row + first * 3, 0x5A, count * 3); });
        }
    };
    for (auto _ : state) {
        pool.Run(bands, band);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mask.PixelCount()));
}

// Undo of a step of 1 % of a 100 MP picture (a disc of 1 M pixels in
// 10000 x 10000 at 24 bits): what the history keeps of it against the
// picture's bytes, and the swap that undoes and redoes it against its floor,
// a memcpy of the disc's bytes out of the picture and one back in.
void BM_UndoOfAPart(benchmark::State& state, bool floor)
{
    TBitmap& picture = PictureOf(10000, 10000);
    const TRegionMask disc = EllipseRegion(10000, 10000, { 4436, 4436, 1128, 1128 });
    TPicturePatch patch(picture, disc);
    std::vector<std::uint8_t> out(patch.Pixels() * 3), in(patch.Pixels() * 3, 0x21);
    for (auto _ : state) {
        if (floor) {
            std::size_t at = 0;
            for (int y = disc.FirstRow(); y < disc.EndRow(); ++y)
                disc.ForEachRun(y, [&](std::size_t first, std::size_t count) {
                    std::memcpy(out.data() + at, picture.ScanLine(y) + first * 3, count * 3);
                    std::memcpy(picture.ScanLine(y) + first * 3, in.data() + at, count * 3);
                    at += count * 3;
                });
        } else {
            patch.SwapWith(picture);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * patch.Pixels()));
    state.counters["pixels"] = static_cast<double>(patch.Pixels());
    state.counters["kept_share_of_picture"] = static_cast<double>(patch.HeldBytes()) / picture.ByteCount();
}

// The whole-picture operations on 6000 x 4000, the masks' number of pixels.
void BM_Whole(benchmark::State& state, bool mix, int threads)
{
    TBitmap& picture = PictureOf(WholeWidth, WholeHeight);
    const TThreadsForced forced(threads);
    for (auto _ : state) {
        benchmark::DoNotOptimize(mix ? MixBitmap(picture, 0x00123456) : FillBitmap(picture, 0x00123456));
        benchmark::ClobberMemory();
    }
    const auto pixels = static_cast<std::uint64_t>(picture.Width()) * static_cast<std::uint64_t>(picture.Height());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pixels));
    state.counters["pixels"] = static_cast<double>(pixels);
}

std::string ThreadsName(int threads)
{
    return threads == 0 ? "/threads:all" : "/threads:" + std::to_string(threads);
}

// Wall-clock time throughout: the work runs on several threads.
benchmark::internal::Benchmark* Register(const std::string& name, std::function<void(benchmark::State&)> run)
{
    return benchmark::RegisterBenchmark(name.c_str(), [run](benchmark::State& state) { run(state); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

void RegisterAll()
{
    for (const TSceneId id : { sDisc, sStripes, sPhoto }) {
        const std::string scene = id == sDisc ? "disc" : id == sStripes ? "stripes" : "photo";
        for (const int threads : { 0, 2 }) {
            Register("BM_OursFind/" + scene + ThreadsName(threads),
                [=](benchmark::State& state) { BM_OursFind(state, id, threads); });
            Register("BM_OursFindFill/" + scene + ThreadsName(threads),
                [=](benchmark::State& state) { BM_OursFindFill(state, id, threads); });
            Register("BM_Floor/" + scene + ThreadsName(threads),
                [=](benchmark::State& state) { BM_Floor(state, id, threads); });
        }
        Register("BM_OpenCvFloodFill/" + scene, [=](benchmark::State& state) { BM_OpenCvFloodFill(state, id); });
        Register("BM_VipsFloodTolerance/" + scene, [=](benchmark::State& state) { BM_VipsFlood(state, id, true); });
        Register("BM_VipsFloodEqual/" + scene, [=](benchmark::State& state) { BM_VipsFlood(state, id, false); });
        Register("BM_MagickFloodfill/" + scene, [=](benchmark::State& state) { BM_MagickFloodfill(state, id); });
    }
    Register("BM_UndoOfAPart/swap", [](benchmark::State& state) { BM_UndoOfAPart(state, false); });
    Register("BM_UndoOfAPart/floor", [](benchmark::State& state) { BM_UndoOfAPart(state, true); });
    for (const bool mix : { false, true }) {
        const std::string operation = mix ? "Mix" : "Fill";
        for (const int threads : { 0, 2 }) {
            for (const TShape shape : { sRectangle, sEllipse, sRagged, sFineStripes, sEveryPixel }) {
                const std::string name = shape == sRectangle ? "rectangle"
                    : shape == sEllipse                      ? "ellipse"
                    : shape == sRagged                       ? "ragged"
                    : shape == sFineStripes                  ? "fine_stripes"
                                                             : "every_pixel_6000x4000";
                Register("BM_" + operation + "In/" + name + ThreadsName(threads),
                    [=](benchmark::State& state) { BM_Masked(state, shape, mix, threads); });
            }
            Register("BM_" + operation + "Whole/6000x4000" + ThreadsName(threads),
                [=](benchmark::State& state) { BM_Whole(state, mix, threads); });
            if (!mix)
                for (const TShape shape : { sRectangle, sEllipse, sRagged })
                    Register(std::string("BM_FloorIn/")
                            + (shape == sRectangle      ? "rectangle"
                                    : shape == sEllipse ? "ellipse"
                                                        : "ragged")
                            + ThreadsName(threads),
                        [=](benchmark::State& state) { BM_FloorIn(state, shape); })
                        ->Arg(threads);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (VIPS_INIT(argv[0]) != 0) {
        std::fprintf(stderr, "region_bench: vips does not start: %s\n", vips_error_buffer());
        return 1;
    }
    // Without the cache, vips would hand the second iteration the test image
    // the first one made, though the picture was brought back in between.
    vips_cache_set_max(0);
    // Debian's policy holds ImageMagick to 256 MiB of pixels and 128 MP, past
    // which the disc would live in a cache on disk; this one gives it memory
    // as the other peers have it. A policy named in the environment wins.
    setenv("MAGICK_CONFIGURE_PATH", FUELLFARBE_MAGICK_POLICY, 0);
    MagickCoreGenesis(argv[0], MagickFalse);

    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    MagickCoreTerminus();
    vips_shutdown();
    return 0;
}
