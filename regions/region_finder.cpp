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
// The road forced, as 1 + TFinderRoad, or 0.
std::atomic<int> ForcedRoad { 0 };

std::optional<TFinderRoad> ForcedFinderRoad()
{
    const int forced = ForcedRoad.load(std::memory_order_relaxed);
    return forced == 0 ? std::nullopt : std::optional(static_cast<TFinderRoad>(forced - 1));
}

// The lists of what was taken are let go past this share of the mask's
// bytes (then the region is told by a second test), so that the finder
// holds little more than the mask itself.
constexpr std::size_t NotedShare = 16;

// Sweeps of the walk by rows before the walk by spans takes over.
constexpr int MostSweeps = 12;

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

// The walk by spans: a stretch next to the region yields every run of
// passing pixels it meets, each widened to the whole run of passing pixels
// around it. A run taken is cleared from the words, so that no pixel is
// taken twice, and noted; its neighbours in the row beyond (one more each
// way for corners) are a stretch to look at, and so are those in the row it
// was reached from, but only where the run reaches past the run it was
// reached from: the rest of that row was taken already. True where the
// words are the region when it returns; false where the list was let go and
// the words are the passing pixels the walk did not take.
bool WalkBySpans(std::vector<std::uint64_t>& passing, std::size_t wordsPerRow, int width, int height,
    std::vector<TStretch> stretches, bool noting, bool diagonal)
{
    const auto row = [&](int at) { return passing.data() + static_cast<std::size_t>(at) * wordsPerRow; };
    const int corner = diagonal ? 1 : 0;
    // In blocks, so that a region of millions of runs is never copied as
    // its list grows; let go past a share of the mask's bytes.
    std::deque<TRun> runs;
    const std::size_t mostRuns
        = std::max<std::size_t>(16, passing.size() * sizeof(std::uint64_t) / NotedShare / sizeof(TRun));
    stretches.reserve(std::max<std::size_t>(4096, stretches.size()));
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

    if (!noting)
        return false;
    std::fill(passing.begin(), passing.end(), 0);
    for (const TRun& run : runs)
        MaskBits::SetRange(row(run.Row), static_cast<std::size_t>(run.First), static_cast<std::size_t>(run.Last));
    return true;
}

// The walk by rows: the region grows a row at a time in sweeps down and
// up the picture, 64 pixels to an operation instead of a run at a time,
// which pays where rows hold many short runs (fine stripes, dithering,
// noise). A sweep carries the seeds of each row into the next: in the row
// they reach, the runs of passing pixels that hold a seed are taken whole
// (rightwards from the lowest seed by one addition, which carries through a
// run and stops at its end; leftwards by doubling shifts), and the pixels
// next to what was taken are the next row's seeds. Those in the row behind
// are kept, in the order the sweep met them, for the sweep the other way,
// which meets them in the opposite order: a stack. Sweeps alternate until
// one leaves nothing for the next. The memory beyond the words is the seeds
// kept and the list of what was taken, let go past a share of the words'
// bytes as the walk by spans lets its list go.

// The pixels of `passing` reachable from `seeds` (a subset of it) towards
// bit 0 without leaving a run of set bits: doubling shifts, each allowed
// only through pixels whose whole stretch passes.
inline std::uint64_t FillTowardsBitZero(std::uint64_t seeds, std::uint64_t passing)
{
    seeds |= passing & (seeds >> 1);
    passing &= passing >> 1;
    seeds |= passing & (seeds >> 2);
    passing &= passing >> 2;
    seeds |= passing & (seeds >> 4);
    passing &= passing >> 4;
    seeds |= passing & (seeds >> 8);
    passing &= passing >> 8;
    seeds |= passing & (seeds >> 16);
    passing &= passing >> 16;
    return seeds | (passing & (seeds >> 32));
}

// Words firstWord ... lastWord of a row, with their bits.
struct TRowPiece {
    int Row;
    int FirstWord;
    int LastWord;
    std::size_t Offset; // of the first word's bits in the list's words
};

// A list of row pieces and their bits, taken from its back.
struct TPieceList {
    std::vector<TRowPiece> Pieces;
    std::vector<std::uint64_t> Words;

    std::size_t HeldBytes() const { return Words.size() * sizeof(std::uint64_t) + Pieces.size() * sizeof(TRowPiece); }

    // Adds words first ... last of `bits`, less any zero words at either end.
    // Adds words first ... last of `bits` as pieces without their zero
    // words at either end, split where a few zero words lie between.
    void Add(int row, const std::uint64_t* bits, int first, int last)
    {
        constexpr int Gap = 4;
        while (first <= last) {
            while (first <= last && bits[first] == 0)
                ++first;
            if (first > last)
                return;
            int end = first, zeros = 0; // one past the piece's last word that holds pixels
            for (int word = first; word <= last && zeros < Gap; ++word) {
                if (bits[word] != 0) {
                    end = word + 1;
                    zeros = 0;
                } else {
                    ++zeros;
                }
            }
            Pieces.push_back({ row, first, end - 1, Words.size() });
            Words.insert(Words.end(), bits + first, bits + end);
            first = end;
        }
    }
};

// One row's words of seeds or of what was taken, zero outside First ... Last.
struct TRowWords {
    std::vector<std::uint64_t> Bits;
    int First;
    int Last;

    explicit TRowWords(std::size_t words)
        : Bits(words, 0)
        , First(static_cast<int>(words))
        , Last(-1)
    {
    }
    bool Empty() const { return First > Last; }
    void Clear()
    {
        if (!Empty())
            std::fill(Bits.begin() + First, Bits.begin() + Last + 1, 0);
        First = static_cast<int>(Bits.size());
        Last = -1;
    }
    void Cover(int first, int last)
    {
        First = std::min(First, first);
        Last = std::max(Last, last);
    }
};

bool SweepByRows(
    std::vector<std::uint64_t>& passing, std::size_t wordsPerRow, int width, int height, int x, int y, bool diagonal)
{
    const int words = static_cast<int>(wordsPerRow);
    const auto row = [&](int at) { return passing.data() + static_cast<std::size_t>(at) * wordsPerRow; };
    TRowWords seeds(wordsPerRow), next(wordsPerRow), taken(wordsPerRow);
    TPieceList kept, keeping, noted;
    // A share of the mask's bytes, as the walk by spans lets its list go.
    const std::size_t mostNoted = std::max<std::size_t>(128, passing.size() * sizeof(std::uint64_t) / NotedShare);
    bool noting = true;

    // Takes the runs of row `at` that hold one of `seeds` (a subset of the
    // row's passing pixels) into `taken`, clearing them from the row.
    const auto takeRuns = [&](int at) {
        std::uint64_t* pass = row(at);
        // Rightwards from each run's lowest seed: the addition carries
        // through the rest of the run and stops in the pixel after it.
        std::uint64_t carry = 0;
        int word = seeds.First;
        for (; word <= seeds.Last || (carry && word < words); ++word) {
            const std::uint64_t seed = word <= seeds.Last ? seeds.Bits[word] : 0;
            if (seed == 0 && carry == 0)
                continue; // nothing reaches this word from the left
            const std::uint64_t bits = pass[word];
            const std::uint64_t partial = bits + seed;
            const std::uint64_t sum = partial + carry;
            carry = (partial < bits) | (sum < partial);
            taken.Bits[word] = (bits & ~sum) | seed;
        }
        taken.Cover(seeds.First, word - 1);
        // Leftwards from each run's highest seed, a word at a time from the
        // right, carried into the word before while a run goes on there.
        std::uint64_t below = 0;
        for (word = seeds.Last; word >= 0; --word) {
            const std::uint64_t bits = pass[word];
            const std::uint64_t seed = (word >= seeds.First ? seeds.Bits[word] : 0) | (below & bits);
            if (seed == 0) {
                if (word < seeds.First)
                    break;
                below = 0;
                continue;
            }
            const std::uint64_t reached = FillTowardsBitZero(seed, bits);
            taken.Bits[word] |= reached;
            below = (reached & 1) << 63;
        }
        taken.Cover(word + 1, seeds.Last);
        for (word = taken.First; word <= taken.Last; ++word)
            if (taken.Bits[word] != 0)
                pass[word] &= ~taken.Bits[word];
    };
    // The passing pixels of row `at` next to those taken: the same words,
    // and for corners one pixel more each way, into `into`.
    const auto nextTo = [&](int at, TRowWords& into) {
        const std::uint64_t* pass = row(at);
        const int first = std::max(taken.First - (diagonal ? 1 : 0), 0);
        const int last = std::min(taken.Last + (diagonal ? 1 : 0), words - 1);
        for (int word = first; word <= last; ++word) {
            std::uint64_t near = taken.Bits[word];
            if (diagonal) {
                near |= near << 1 | near >> 1;
                if (word > 0)
                    near |= taken.Bits[word - 1] >> 63;
                if (word + 1 < words)
                    near |= taken.Bits[word + 1] << 63;
            }
            if (near != 0)
                into.Bits[word] = near & pass[word]; // the others are clear already
        }
        into.Cover(first, last);
    };
    // Merges the kept seeds of row `at`, where the next kept piece is of it.
    const auto mergeKept = [&](int at) {
        while (!kept.Pieces.empty() && kept.Pieces.back().Row == at) {
            const TRowPiece piece = kept.Pieces.back();
            const std::uint64_t* pass = row(at);
            for (int word = piece.FirstWord; word <= piece.LastWord; ++word)
                seeds.Bits[word] |= kept.Words[piece.Offset + (word - piece.FirstWord)] & pass[word];
            seeds.Cover(piece.FirstWord, piece.LastWord);
            kept.Pieces.pop_back();
            kept.Words.resize(piece.Offset);
        }
    };

    seeds.Bits[static_cast<std::size_t>(x) / 64] = std::uint64_t { 1 } << (x % 64);
    seeds.Cover(x / 64, x / 64);
    int at = y, direction = 1, sweeps = 0;
    for (;;) {
        mergeKept(at);
        if (!seeds.Empty()) {
            takeRuns(at);
            seeds.Clear();
            if (noting) {
                noted.Add(at, taken.Bits.data(), taken.First, taken.Last);
                if (noted.HeldBytes() > mostNoted) {
                    noting = false;
                    TPieceList().Words.swap(noted.Words);
                    noted.Pieces.clear();
                    noted.Pieces.shrink_to_fit();
                }
            }
            if (const int behind = at - direction; behind >= 0 && behind < height) {
                nextTo(behind, next);
                keeping.Add(behind, next.Bits.data(), next.First, next.Last);
                next.Clear();
            }
            if (const int onwards = at + direction; onwards >= 0 && onwards < height)
                nextTo(onwards, seeds);
            taken.Clear();
        }
        // On to the next row with seeds: the one onwards, else the next kept
        // piece; at the sweep's end, back the other way with what it kept.
        bool any = false;
        for (int word = seeds.First; word <= seeds.Last && !any; ++word)
            any = seeds.Bits[word] != 0;
        if (any) {
            at += direction;
            continue;
        }
        seeds.Clear();
        if (kept.Pieces.empty()) {
            if (keeping.Pieces.empty())
                break;
            if (++sweeps == MostSweeps) {
                // A region that winds back and forth across its rows would
                // cost a sweep a turn: the walk by spans goes on from the
                // seeds kept, each run of them a stretch of its own.
                std::vector<TStretch> stretches;
                for (const TRowPiece& piece : keeping.Pieces)
                    for (int word = piece.FirstWord; word <= piece.LastWord; ++word)
                        for (std::uint64_t bits = keeping.Words[piece.Offset + (word - piece.FirstWord)]; bits != 0;) {
                            const int first = __builtin_ctzll(bits);
                            const std::uint64_t from = bits >> first;
                            const int count = ~from == 0 ? 64 - first : __builtin_ctzll(~from);
                            stretches.push_back(
                                { piece.Row, word * 64 + first, word * 64 + first + count - 1, 0, 0, -1 });
                            bits &= count + first >= 64 ? 0 : ~std::uint64_t { 0 } << (first + count);
                        }
                WalkBySpans(passing, wordsPerRow, width, height, std::move(stretches), false, diagonal);
                return false;
            }
            std::swap(kept, keeping);
            direction = -direction;
        }
        at = kept.Pieces.back().Row;
    }

    if (!noting)
        return false;
    std::fill(passing.begin(), passing.end(), 0);
    for (const TRowPiece& piece : noted.Pieces) {
        std::uint64_t* into = row(piece.Row);
        for (int word = piece.FirstWord; word <= piece.LastWord; ++word)
            into[word] |= noted.Words[piece.Offset + (word - piece.FirstWord)];
    }
    return true;
}

} // namespace

int FinderBands(std::size_t pixelBytes)
{
    if (const int forced = ForcedThreads.load(std::memory_order_relaxed); forced > 0)
        return forced;
    return pixelBytes < ParallelFinderBytes ? 1 : TWorkerPool::Shared().Threads();
}

void ForceFinderRoad(std::optional<TFinderRoad> road)
{
    ForcedRoad.store(road ? 1 + static_cast<int>(*road) : 0, std::memory_order_relaxed);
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
    // Counted on the way: the runs of passing pixels and the words they
    // lie in, which tell the roads apart. A run at a time is quicker where
    // runs are long (a few to a row), a word at a time where they are short.
    std::atomic<std::uint64_t> passingRuns { 0 }, passingWords { 0 };
    inBands([&](int first, int end) {
        std::uint64_t runs = 0, busyWords = 0;
        for (int row = first; row < end; ++row) {
            const std::uint64_t* words = passing.data() + static_cast<std::size_t>(row) * wordsPerRow;
            testRow(row, passing.data() + static_cast<std::size_t>(row) * wordsPerRow);
            std::uint64_t before = 0;
            for (std::size_t word = 0; word < wordsPerRow; ++word) {
                runs += static_cast<std::uint64_t>(
                    __builtin_popcountll(words[word] & ~(words[word] << 1 | before >> 63)));
                busyWords += words[word] != 0;
                before = words[word];
            }
        }
        passingRuns += runs;
        passingWords += busyWords;
    });
    const TFinderRoad road
        = ForcedFinderRoad().value_or(passingRuns * 2 > passingWords ? TFinderRoad::Rows : TFinderRoad::Spans);

    const bool noted = road == TFinderRoad::Spans
        ? WalkBySpans(passing, wordsPerRow, width, height, { { y, x, x, 0, 0, -1 } }, true, rules.Diagonal)
        : SweepByRows(passing, wordsPerRow, width, height, x, y, rules.Diagonal);

    // Without a list of what was taken, the region is what passes and was
    // taken: the test once more, on all cores.
    if (!noted)
        inBands([&](int first, int end) {
            std::vector<std::uint64_t> passes(wordsPerRow);
            for (int at = first; at < end; ++at) {
                testRow(at, passes.data());
                std::uint64_t* words = passing.data() + static_cast<std::size_t>(at) * wordsPerRow;
                for (std::size_t word = 0; word < wordsPerRow; ++word)
                    words[word] = passes[word] & ~words[word];
            }
        });
    return TRegionMask::FromWords(width, height, std::move(passing));
}
