#include "regions/region_finder.h"

#include "regions/mask_bits.h"
#include "workers/worker_pool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::atomic<int> ForcedThreads { 0 };

// Below this many bytes of pixels the test stays on the calling thread,
// where waking the workers would cost more than it saves.
constexpr std::size_t ParallelFinderBytes = std::size_t { 4 } << 20;

// For each byte position of a pixel, which values pass the test: one
// table load a byte instead of a subtraction, an absolute value and a
// comparison.
struct TPassTable {
    std::array<std::array<std::uint8_t, 256>, 4> Passes {};

    TPassTable(const std::uint8_t* seed, int bytesPerPixel, int tolerance)
    {
        for (int byte = 0; byte < 4; ++byte)
            for (int value = 0; value < 256; ++value)
                Passes[byte][value] = byte >= bytesPerPixel || std::abs(value - seed[byte]) <= tolerance;
    }
};

// Bits of the pixels of one row that pass the test.
template <int BytesPerPixel>
void TestRow(const std::uint8_t* pixels, int width, const TPassTable& table, std::uint64_t* words)
{
    const auto& passes = table.Passes;
    int x = 0;
    for (std::size_t word = 0; x < width; ++word) {
        const int end = std::min(width, x + 64);
        std::uint64_t bits = 0;
        for (int bit = 0; x < end; ++x, ++bit, pixels += BytesPerPixel) {
            std::uint64_t pass = passes[0][pixels[0]] & passes[1][pixels[1]] & passes[2][pixels[2]];
            if constexpr (BytesPerPixel == 4)
                pass &= passes[3][pixels[3]];
            bits |= pass << bit;
        }
        words[word] = bits;
    }
}

// One stretch of a row still to be looked at: pixels first ... last of row
// `row` that touch the region found so far.
struct TStretch {
    int Row;
    int First;
    int Last;
};

struct TRun {
    int Row;
    int First;
    int Last;
};

} // namespace

int FinderBands(std::size_t pixelBytes)
{
    if (const int forced = ForcedThreads.load(std::memory_order_relaxed); forced > 0)
        return forced;
    return pixelBytes < ParallelFinderBytes ? 1 : TWorkerPool::Shared().Threads();
}

void ForceFinderThreads(int threads)
{
    ForcedThreads.store(std::max(threads, 0), std::memory_order_relaxed);
}

TRegionMask ContiguousRegion(const TBitmap& picture, int x, int y, const TRegionRules& rules)
{
    const int bytesPerPixel = picture.PixelFormat() == pf24bit ? 3 : picture.PixelFormat() == pf32bit ? 4 : 0;
    if (bytesPerPixel == 0)
        throw std::invalid_argument("the region at a pixel is found in 24- and 32-bit pictures only");
    if (rules.Tolerance < 0 || rules.Tolerance > MaxTolerance)
        throw std::invalid_argument("a tolerance of " + std::to_string(rules.Tolerance) + " lies outside 0 ... 255");
    const int width = picture.Width(), height = picture.Height();
    if (x < 0 || y < 0 || x >= width || y >= height)
        throw std::invalid_argument("pixel " + std::to_string(x) + ", " + std::to_string(y)
            + " lies outside the picture of " + std::to_string(width) + " x " + std::to_string(height));

    // Every pixel tested once: the mask's words then hold the pixels that pass.
    const std::size_t wordsPerRow = TRegionMask::WordsFor(width);
    std::vector<std::uint64_t> passing(wordsPerRow * static_cast<std::size_t>(height));
    const TPassTable table(
        picture.ScanLine(y) + static_cast<std::size_t>(x) * bytesPerPixel, bytesPerPixel, rules.Tolerance);
    const auto testRows = [&](int first, int end) {
        for (int row = first; row < end; ++row) {
            std::uint64_t* words = passing.data() + static_cast<std::size_t>(row) * wordsPerRow;
            if (bytesPerPixel == 4)
                TestRow<4>(picture.ScanLine(row), width, table, words);
            else
                TestRow<3>(picture.ScanLine(row), width, table, words);
        }
    };
    const int bands = std::min(FinderBands(picture.ByteCount()), height);
    if (bands <= 1)
        testRows(0, height);
    else
        TWorkerPool::Shared().Run(bands, [&](int band) {
            testRows(static_cast<int>(static_cast<std::int64_t>(height) * band / bands),
                static_cast<int>(static_cast<std::int64_t>(height) * (band + 1) / bands));
        });

    // The walk: a stretch next to the region yields every run of passing
    // pixels it meets, each widened to the whole run of passing pixels
    // around it. A run taken is cleared from the words, so that no pixel is
    // taken twice, and noted; its neighbours in the rows above and below
    // (one more each way for corners) are stretches to look at.
    const auto row = [&](int at) { return passing.data() + static_cast<std::size_t>(at) * wordsPerRow; };
    const int corner = rules.Diagonal ? 1 : 0;
    std::vector<TRun> runs;
    std::vector<TStretch> stretches { { y, x, x } };
    while (!stretches.empty()) {
        const TStretch stretch = stretches.back();
        stretches.pop_back();
        std::uint64_t* words = row(stretch.Row);
        auto at = static_cast<std::size_t>(stretch.First);
        const auto last = static_cast<std::size_t>(stretch.Last);
        while ((at = MaskBits::NextSet(words, at, last)) <= last) {
            const std::size_t first = MaskBits::RunStart(words, at);
            const std::size_t stop = MaskBits::NextClear(words, at, wordsPerRow); // one past the run
            MaskBits::ClearRange(words, first, stop - 1);
            const TRun run { stretch.Row, static_cast<int>(first), static_cast<int>(stop - 1) };
            runs.push_back(run);
            const int from = std::max(run.First - corner, 0), to = std::min(run.Last + corner, width - 1);
            if (run.Row > 0)
                stretches.push_back({ run.Row - 1, from, to });
            if (run.Row + 1 < height)
                stretches.push_back({ run.Row + 1, from, to });
            at = stop;
            if (at > last)
                break;
        }
    }

    // The words become the region: cleared, then its runs set.
    std::fill(passing.begin(), passing.end(), 0);
    for (const TRun& run : runs)
        MaskBits::SetRange(row(run.Row), static_cast<std::size_t>(run.First), static_cast<std::size_t>(run.Last));
    return TRegionMask::FromWords(width, height, std::move(passing));
}
