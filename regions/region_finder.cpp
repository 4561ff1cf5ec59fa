#include "regions/region_finder.h"

#include "platform/vector_road.h"
#include "regions/mask_bits.h"
#include "workers/worker_pool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// The test of 64 pixels at a time in 32-byte vectors: each byte's distance
// from the seed's by two saturating subtractions, compared with the
// tolerance, and the bytes' answers folded into one bit a pixel (for 24-bit
// pixels the three bits of each pixel, every third taken by BMI2's
// extract). The last pixels of a row, fewer than 64, take the table.
// 0xFF for each of 32 bytes within `limit` of the seed's, 0 for the others.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i PassingBytes(
    const std::uint8_t* at, const __m256i& seedBytes, const __m256i& limit)
{
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i distance = _mm256_or_si256(_mm256_subs_epu8(bytes, seedBytes), _mm256_subs_epu8(seedBytes, bytes));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(distance, limit), distance);
}

[[gnu::target("avx2,bmi2")]] void TestRowVectors(const std::uint8_t* pixels, int width, int bytesPerPixel,
    const std::uint8_t* seed, int tolerance, const TPassTable& table, std::uint64_t* words)
{
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(tolerance));
    int x = 0;
    std::size_t word = 0;
    if (bytesPerPixel == 3) {
        // Three vectors of the seed repeated: a 32-byte piece starts at
        // byte 0, 2 or 1 of a pixel in turn.
        alignas(32) std::uint8_t pattern[96];
        for (std::size_t i = 0; i < sizeof pattern; ++i)
            pattern[i] = seed[i % 3];
        const __m256i seeds[3] = { _mm256_load_si256(reinterpret_cast<const __m256i*>(pattern)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(pattern + 32)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(pattern + 64)) };
        // The first bit of each pixel in the three words of 192 byte bits.
        constexpr std::uint64_t firsts[3] = { 0x9249249249249249, 0x4924924924924924, 0x2492492492492492 };
        for (; x + 64 <= width; x += 64, ++word, pixels += 192) {
            std::uint64_t bits[3];
            for (int piece = 0; piece < 6; piece += 2) {
                const auto low = static_cast<std::uint32_t>(
                    _mm256_movemask_epi8(PassingBytes(pixels + 32 * piece, seeds[piece % 3], limit)));
                const auto high = static_cast<std::uint32_t>(
                    _mm256_movemask_epi8(PassingBytes(pixels + 32 * (piece + 1), seeds[(piece + 1) % 3], limit)));
                bits[piece / 2] = low | static_cast<std::uint64_t>(high) << 32;
            }
            // A pixel passes where its three bytes do: bit b and the two after it.
            std::uint64_t all[3];
            for (int i = 0; i < 3; ++i) {
                const std::uint64_t next = i < 2 ? bits[i + 1] : 0;
                all[i] = bits[i] & (bits[i] >> 1 | next << 63) & (bits[i] >> 2 | next << 62);
            }
            words[word] = _pext_u64(all[0], firsts[0]) | _pext_u64(all[1], firsts[1]) << 22
                | _pext_u64(all[2], firsts[2]) << 43;
        }
        if (x < width)
            TestRow<3>(pixels, width - x, table, words + word);
        return;
    }
    std::uint32_t seedPixel;
    std::memcpy(&seedPixel, seed, 4);
    const __m256i seedBytes = _mm256_set1_epi32(static_cast<int>(seedPixel));
    const __m256i allBytes = _mm256_set1_epi32(-1);
    for (; x + 64 <= width; x += 64, ++word, pixels += 256) {
        std::uint64_t bits = 0;
        for (int piece = 0; piece < 8; ++piece) {
            const __m256i whole = _mm256_cmpeq_epi32(PassingBytes(pixels + 32 * piece, seedBytes, limit), allBytes);
            bits |= static_cast<std::uint64_t>(
                        static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(whole))))
                << (8 * piece);
        }
        words[word] = bits;
    }
    if (x < width)
        TestRow<4>(pixels, width - x, table, words + word);
}
#endif

// Whether the vector test runs: on the AVX2 copy (FUELLFARBE_KERNELS can
// ask for the baseline's table instead) where the processor has BMI2.
bool TestsWithVectors()
{
#if defined(__x86_64__)
    static const bool vectors = UseAvx2Copies() && __builtin_cpu_supports("bmi2");
    return vectors;
#else
    return false;
#endif
}

// One stretch of a row still to be looked at: pixels first ... last of row
// `row` that touch the region found so far, next to the run of pixels
// first ... last of the row `direction` before it (none for the clicked
// pixel's own stretch, direction 0), which was taken already.
struct TStretch {
    int Row;
    int First;
    int Last;
    int Direction;
    int ParentFirst;
    int ParentLast;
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
    const std::uint8_t* const seed = picture.ScanLine(y) + static_cast<std::size_t>(x) * bytesPerPixel;
    const bool vectors = TestsWithVectors();
    const auto testRow = [&](int row, std::uint64_t* words) {
#if defined(__x86_64__)
        if (vectors) {
            TestRowVectors(picture.ScanLine(row), width, bytesPerPixel, seed, rules.Tolerance, table, words);
            return;
        }
#endif
        if (bytesPerPixel == 4)
            TestRow<4>(picture.ScanLine(row), width, table, words);
        else
            TestRow<3>(picture.ScanLine(row), width, table, words);
    };
    // Calls rows(first, end) on bands of the picture's rows, on the pool
    // where the picture is large.
    const int bands = std::min(FinderBands(picture.ByteCount()), height);
    const auto inBands = [&](const auto& rows) {
        if (bands <= 1)
            rows(0, height);
        else
            TWorkerPool::Shared().Run(bands, [&](int band) {
                rows(static_cast<int>(static_cast<std::int64_t>(height) * band / bands),
                    static_cast<int>(static_cast<std::int64_t>(height) * (band + 1) / bands));
            });
    };
    inBands([&](int first, int end) {
        for (int row = first; row < end; ++row)
            testRow(row, passing.data() + static_cast<std::size_t>(row) * wordsPerRow);
    });

    // The walk: a stretch next to the region yields every run of passing
    // pixels it meets, each widened to the whole run of passing pixels
    // around it. A run taken is cleared from the words, so that no pixel is
    // taken twice, and noted; its neighbours in the row beyond (one more
    // each way for corners) are a stretch to look at, and so are those in
    // the row it was reached from, but only where the run reaches past the
    // run it was reached from: the rest of that row was taken already.
    const auto row = [&](int at) { return passing.data() + static_cast<std::size_t>(at) * wordsPerRow; };
    const int corner = rules.Diagonal ? 1 : 0;
    // In blocks, so that a region of millions of runs is never copied as
    // its list grows. Past a share of the mask's own size the list is let
    // go: the region is then told at the end by testing every pixel again
    // (those that pass and were not left are the region), which costs a
    // pass over the picture on all cores instead of a run's note and its
    // setting again for each of millions of short runs.
    std::deque<TRun> runs;
    const std::size_t mostRuns = std::max<std::size_t>(16, passing.size() / 4);
    bool noting = true;
    std::vector<TStretch> stretches;
    stretches.reserve(4096);
    stretches.push_back({ y, x, x, 0, 0, -1 });
    // A stretch with no passing pixel left is not kept: the rows next to a
    // run are in the cache now, and would not be when it came up.
    const auto look = [&](int at, int from, int to, int direction, const TRun& run) {
        if (at >= 0 && at < height && from <= to
            && MaskBits::NextSet(row(at), static_cast<std::size_t>(from), static_cast<std::size_t>(to))
                <= static_cast<std::size_t>(to))
            stretches.push_back({ at, from, to, direction, run.First, run.Last });
    };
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
            if (noting) {
                runs.push_back(run);
                if (runs.size() > mostRuns) {
                    noting = false;
                    std::deque<TRun>().swap(runs);
                }
            }
            const int from = std::max(run.First - corner, 0), to = std::min(run.Last + corner, width - 1);
            if (stretch.Direction == 0) {
                look(run.Row - 1, from, to, -1, run);
                look(run.Row + 1, from, to, +1, run);
            } else {
                // Onwards last, so that it is looked at next: the walk goes on
                // through the rows in the order they lie in memory.
                const int back = run.Row - stretch.Direction;
                look(back, from, std::min(to, stretch.ParentFirst - 1), -stretch.Direction, run);
                look(back, std::max(from, stretch.ParentLast + 1), to, -stretch.Direction, run);
                look(run.Row + stretch.Direction, from, to, stretch.Direction, run);
            }
            at = stop;
            if (at > last)
                break;
        }
    }

    // The words become the region: cleared, then its runs set; or, with
    // no list, what passes and was taken.
    if (noting) {
        std::fill(passing.begin(), passing.end(), 0);
        for (const TRun& run : runs)
            MaskBits::SetRange(row(run.Row), static_cast<std::size_t>(run.First), static_cast<std::size_t>(run.Last));
    } else {
        inBands([&](int first, int end) {
            std::vector<std::uint64_t> passes(wordsPerRow);
            for (int at = first; at < end; ++at) {
                testRow(at, passes.data());
                std::uint64_t* words = row(at);
                for (std::size_t word = 0; word < wordsPerRow; ++word)
                    words[word] = passes[word] & ~words[word];
            }
        });
    }
    return TRegionMask::FromWords(width, height, std::move(passing));
}
