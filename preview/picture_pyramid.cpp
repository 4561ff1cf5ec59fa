#include "preview/picture_pyramid.h"

#include "colouring/pixel_operations.h"
#include "colouring/pixel_rules.h"
#include "platform/stream_rows.h"
#include "platform/vector_road.h"
#include "preview/alpha_means.h"
#include "preview/picture_preview.h"
#include "preview/small_blocks.h"
#include "workers/worker_pool.h"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace {

int HalfOf(int size)
{
    return size / 2 + size % 2;
}

// The mean of four bytes from their sum, rounded half up as the preview's.
[[gnu::always_inline]] inline std::uint8_t QuarterOf(unsigned sum)
{
    return static_cast<std::uint8_t>((sum + 2) >> 2);
}

// One target row from two source rows (the same row twice at an odd last
// row). A lone last column counts twice as well, so every target byte is a
// mean of four.
template <int BytesPerPixel>
[[gnu::always_inline]] inline void HalveRowOf(const std::uint8_t* __restrict upper,
    const std::uint8_t* __restrict lower, std::uint8_t* __restrict target, int sourceWidth)
{
    constexpr int step = BytesPerPixel;
    const int pairs = sourceWidth / 2;
    for (int x = 0; x < pairs; ++x)
        for (int channel = 0; channel < step; ++channel) {
            const int left = 2 * x * step + channel, right = left + step;
            target[x * step + channel]
                = QuarterOf(unsigned { upper[left] } + upper[right] + lower[left] + lower[right]);
        }
    if (sourceWidth % 2 != 0)
        for (int channel = 0; channel < step; ++channel) {
            const int last = 2 * pairs * step + channel;
            target[pairs * step + channel] = QuarterOf(2 * (unsigned { upper[last] } + lower[last]));
        }
}

// Puts the alpha-weighted colour means (alpha_means.h) of a 32-bit level's
// row into `target`, which HalveRowOf made of the same rows: each target
// pixel's four pixels, a lone last column counted twice as there.
void WeightHalvedRow(const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* target, int sourceWidth)
{
    for (int x = 0; x < HalfOf(sourceWidth); ++x) {
        const int left = 2 * x * 4, right = 2 * x + 1 < sourceWidth ? left + 4 : left;
        std::uint32_t sums[4], corrections[3] = {};
        for (int channel = 0; channel < 4; ++channel)
            sums[channel] = unsigned { upper[left + channel] } + upper[right + channel] + lower[left + channel]
                + lower[right + channel];
        for (const std::uint8_t* pixel : { upper + left, upper + right, lower + left, lower + right })
            AddCorrectionsOf(pixel, corrections);
        WeightColours(sums, corrections, target + x * 4);
    }
}

[[gnu::always_inline]] inline void HalveRowBody(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* target, int sourceWidth, int bytesPerPixel)
{
    if (bytesPerPixel == 4)
        HalveRowOf<4>(upper, lower, target, sourceWidth);
    else
        HalveRowOf<3>(upper, lower, target, sourceWidth);
}

AVX2_COPY void HalveRowAvx2(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* target, int sourceWidth, int bytesPerPixel)
{
    HalveRowBody(upper, lower, target, sourceWidth, bytesPerPixel);
}

void HalveRowBaseline(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* target, int sourceWidth, int bytesPerPixel)
{
    HalveRowBody(upper, lower, target, sourceWidth, bytesPerPixel);
}

int BytesPerPixelOf(TPixelFormat format)
{
    const int bytesPerPixel = AcceptedBytesPerPixel(format);
    if (bytesPerPixel == 0)
        throw std::invalid_argument("a pyramid is made of 24- and 32-bit bitmaps only");
    return bytesPerPixel;
}

// The sums of a level's rows, per byte of its pixels: in 16 bits up to
// level 4 (4^4 * 255 = 65280), in 32 bits beyond; 4^6 bytes of 255 still fit.
template <int Level>
using TSumOf = std::conditional_t<(Level <= 4), std::uint16_t, std::uint32_t>;

// The levels made from the picture's own sums, in one pass over it; those
// beyond are halved from the last of them.
constexpr int ExactLevels = 6;

// Adds two rows byte by byte (or widens one, `lower` null, at a lone last
// row) into wider sums: the part the compiler turns into vector code.
template <typename TIn, typename TOut>
[[gnu::always_inline]] inline void AddRowPairOf(
    const TIn* __restrict upper, const TIn* __restrict lower, TOut* __restrict sums, int count)
{
    if (lower)
        for (int i = 0; i < count; ++i)
            sums[i] = static_cast<TOut>(TOut { upper[i] } + lower[i]);
    else
        for (int i = 0; i < count; ++i)
            sums[i] = upper[i];
}

#define FUELLFARBE_ROW_PAIR_COPIES(TIn, TOut, Name)                                                                    \
    AVX2_COPY void Name##Avx2(const TIn* upper, const TIn* lower, TOut* sums, int count)                               \
    {                                                                                                                  \
        AddRowPairOf(upper, lower, sums, count);                                                                       \
    }                                                                                                                  \
    void Name##Baseline(const TIn* upper, const TIn* lower, TOut* sums, int count)                                     \
    {                                                                                                                  \
        AddRowPairOf(upper, lower, sums, count);                                                                       \
    }
FUELLFARBE_ROW_PAIR_COPIES(std::uint8_t, std::uint16_t, AddBytePairs)
FUELLFARBE_ROW_PAIR_COPIES(std::uint16_t, std::uint16_t, AddNarrowPairs)
FUELLFARBE_ROW_PAIR_COPIES(std::uint16_t, std::uint32_t, WidenNarrowPairs)
FUELLFARBE_ROW_PAIR_COPIES(std::uint32_t, std::uint32_t, AddWidePairs)
#undef FUELLFARBE_ROW_PAIR_COPIES

void AddRowPair(const std::uint8_t* upper, const std::uint8_t* lower, std::uint16_t* sums, int count)
{
    static const auto add = UseAvx2Copies() ? AddBytePairsAvx2 : AddBytePairsBaseline;
    add(upper, lower, sums, count);
}

void AddRowPair(const std::uint16_t* upper, const std::uint16_t* lower, std::uint16_t* sums, int count)
{
    static const auto add = UseAvx2Copies() ? AddNarrowPairsAvx2 : AddNarrowPairsBaseline;
    add(upper, lower, sums, count);
}

void AddRowPair(const std::uint16_t* upper, const std::uint16_t* lower, std::uint32_t* sums, int count)
{
    static const auto add = UseAvx2Copies() ? WidenNarrowPairsAvx2 : WidenNarrowPairsBaseline;
    add(upper, lower, sums, count);
}

void AddRowPair(const std::uint32_t* upper, const std::uint32_t* lower, std::uint32_t* sums, int count)
{
    static const auto add = UseAvx2Copies() ? AddWidePairsAvx2 : AddWidePairsBaseline;
    add(upper, lower, sums, count);
}

// Each byte of a level's row from its sum of 2^shift bytes, rounded half
// up: the part the compiler turns into vector code.
template <typename TSum>
[[gnu::always_inline]] inline void StoreMeansOf(
    const TSum* __restrict sums, std::uint8_t* __restrict out, int count, int shift)
{
    const auto half = static_cast<TSum>(1u << (shift - 1));
    for (int i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>((sums[i] + half) >> shift);
}

AVX2_COPY void WideMeansAvx2(const std::uint32_t* sums, std::uint8_t* out, int count, int shift)
{
    StoreMeansOf(sums, out, count, shift);
}

void WideMeansBaseline(const std::uint32_t* sums, std::uint8_t* out, int count, int shift)
{
    StoreMeansOf(sums, out, count, shift);
}

// 16-bit sums in 16-bit lanes (a sum plus its half still fits): with a shift
// known only at run time the compiler widens them to 32 bits, half as many
// to a vector.
AVX2_COPY void NarrowMeansAvx2(const std::uint16_t* sums, std::uint8_t* out, int count, int shift)
{
    int i = 0;
#if defined(__x86_64__)
    const __m256i half = _mm256_set1_epi16(static_cast<short>(1 << (shift - 1)));
    const __m128i by = _mm_cvtsi32_si128(shift);
    for (; i + 32 <= count; i += 32) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + i + 16));
        const __m256i packed = _mm256_packus_epi16(
            _mm256_srl_epi16(_mm256_add_epi16(low, half), by), _mm256_srl_epi16(_mm256_add_epi16(high, half), by));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
    }
#endif
    StoreMeansOf(sums + i, out + i, count - i, shift);
}

void NarrowMeansBaseline(const std::uint16_t* sums, std::uint8_t* out, int count, int shift)
{
    StoreMeansOf(sums, out, count, shift);
}

void StoreMeans(const std::uint16_t* sums, std::uint8_t* out, int count, int shift)
{
    static const auto store = UseAvx2Copies() ? NarrowMeansAvx2 : NarrowMeansBaseline;
    store(sums, out, count, shift);
}

void StoreMeans(const std::uint32_t* sums, std::uint8_t* out, int count, int shift)
{
    static const auto store = UseAvx2Copies() ? WideMeansAvx2 : WideMeansBaseline;
    store(sums, out, count, shift);
}

// Sums each two neighbouring pixels of a row of 16-bit sums (a lone last
// pixel alone), all channels of a pixel at once as 16-bit lanes of one
// 64-bit word. A 24-bit pixel's fourth lane is the next pixel's first (or
// the row's one element of padding): its sum lands where the next pixel is
// written right after, or in the padding of `sums`.
template <int BytesPerPixel>
void AddNeighboursOf(const std::uint16_t* row, int width, std::uint16_t* sums)
{
    constexpr int step = BytesPerPixel;
    const int pairs = width / 2;
    for (int x = 0; x < pairs; ++x) {
        std::uint64_t left, right;
        std::memcpy(&left, row + 2 * x * step, sizeof left);
        std::memcpy(&right, row + (2 * x + 1) * step, sizeof right);
        const std::uint64_t sum = left + right;
        std::memcpy(sums + x * step, &sum, sizeof sum);
    }
    if (width % 2 != 0)
        for (int channel = 0; channel < step; ++channel)
            sums[pairs * step + channel] = row[2 * pairs * step + channel];
}

// The same for 32-bit sums, channel by channel.
template <int BytesPerPixel>
void AddNeighboursOf(const std::uint32_t* __restrict row, int width, std::uint32_t* __restrict sums)
{
    constexpr int step = BytesPerPixel;
    const int pairs = width / 2;
    for (int x = 0; x < pairs; ++x)
        for (int channel = 0; channel < step; ++channel)
            sums[x * step + channel] = row[2 * x * step + channel] + row[(2 * x + 1) * step + channel];
    if (width % 2 != 0)
        for (int channel = 0; channel < step; ++channel)
            sums[pairs * step + channel] = row[2 * pairs * step + channel];
}

#if defined(__x86_64__)
#define AVX512_PERMUTES [[gnu::target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")]]

// The same for 16-bit sums, five 24-bit or four 32-bit sum pixels at a time,
// of one row or (`lower` not null) of two rows added first: one permute
// puts the left pixel of each pair in the low half of a register and the
// right one in the high half, which are added. Gives how many it made, from
// the first on; the rest is left to the plain loops. Each store writes 16
// sums, the 24-bit one beyond those it makes, which the next store, the
// plain loops or the padding of `sums` takes.
AVX512_PERMUTES int AddNeighboursAvx512(
    const std::uint16_t* row, const std::uint16_t* lower, int width, std::uint16_t* sums, int bytesPerPixel)
{
    const int perStep = 16 / bytesPerPixel; // 5 or 4
    const int lanes = perStep * bytesPerPixel; // 15 or 16
    alignas(64) std::uint16_t indices[32] = {};
    for (int lane = 0; lane < lanes; ++lane) {
        const int left = 2 * (lane / bytesPerPixel) * bytesPerPixel + lane % bytesPerPixel;
        indices[lane] = static_cast<std::uint16_t>(left);
        indices[16 + lane] = static_cast<std::uint16_t>(left + bytesPerPixel);
    }
    const __m512i order = _mm512_load_si512(indices);
    const int pairs = width / 2, rowElements = width * bytesPerPixel;
    int made = 0;
    for (int at = 0; at + 32 <= rowElements && made + perStep <= pairs; at += 2 * lanes, made += perStep) {
        __m512i column = _mm512_loadu_si512(row + at);
        if (lower)
            column = _mm512_add_epi16(column, _mm512_loadu_si512(lower + at));
        const __m512i both = _mm512_maskz_permutexvar_epi16(~__mmask32 { 0 }, order, column);
        const __m512i sum
            = _mm512_add_epi16(both, _mm512_maskz_shuffle_i64x2(0xFF, both, both, _MM_SHUFFLE(1, 0, 3, 2)));
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(sums + made * bytesPerPixel), _mm512_maskz_extracti64x4_epi64(0xFF, sum, 0));
    }
    return made;
}
#endif

#if defined(__x86_64__)
// The same for 32-bit sums of 32-bit pixels (a translucent picture's
// corrections, levels 5 and 6), four sum pixels from eight at a time, of
// one row or (`lower` not null) of two rows added first: two permutes
// across two registers pick the left and the right pixel of each pair,
// which are added. Gives how many it made, from the first on; the rest is
// left to the plain loops.
[[gnu::target("avx2,avx512f")]] int AddWideNeighboursAvx512(
    const std::uint32_t* row, const std::uint32_t* lower, int width, std::uint32_t* sums)
{
    const __m512i left = _mm512_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19, 24, 25, 26, 27);
    const __m512i right = _mm512_setr_epi32(4, 5, 6, 7, 12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31);
    const int pairs = width / 2;
    int made = 0;
    for (; made + 4 <= pairs; made += 4) {
        __m512i low = _mm512_loadu_si512(row + 8 * made), high = _mm512_loadu_si512(row + 8 * made + 16);
        if (lower) {
            low = _mm512_add_epi32(low, _mm512_loadu_si512(lower + 8 * made));
            high = _mm512_add_epi32(high, _mm512_loadu_si512(lower + 8 * made + 16));
        }
        _mm512_storeu_si512(sums + 4 * made,
            _mm512_add_epi32(_mm512_permutex2var_epi32(low, left, high), _mm512_permutex2var_epi32(low, right, high)));
    }
    return made;
}
#endif

template <typename TSum>
void AddNeighbours(const TSum* row, int width, TSum* sums, int bytesPerPixel)
{
    int made = 0;
#if defined(__x86_64__)
    if constexpr (sizeof(TSum) == 2) {
        if (UseAvx512Permutes())
            made = AddNeighboursAvx512(row, nullptr, width, sums, bytesPerPixel);
    } else {
        if (bytesPerPixel == 4 && UseAvx512Stores())
            made = AddWideNeighboursAvx512(row, nullptr, width, sums);
    }
#endif
    const int skipped = 2 * made * bytesPerPixel;
    if (bytesPerPixel == 4)
        AddNeighboursOf<4>(row + skipped, width - 2 * made, sums + made * bytesPerPixel);
    else
        AddNeighboursOf<3>(row + skipped, width - 2 * made, sums + made * bytesPerPixel);
}

// Level 1's sums of two picture rows straight from their bytes, four level
// pixels (eight picture pixels of each row) at a time, two in each half of
// a 256-bit register: a byte shuffle puts the same channel of two
// neighbouring pixels side by side, a multiply-add by one sums each such
// pair into 16 bits, and the two rows' sums are added. Gives how many level
// pixels it made, from the first on; the rest is left to the plain loops.
// Each half's store writes 8 sums, up to two beyond those it makes, which
// the next store or the padding of `sums` takes.
#if defined(__x86_64__)
// 16 bytes from `bytes` in the low half, 16 from `step` bytes on in the high.
AVX2_COPY inline __m256i TwoHalves(const std::uint8_t* bytes, int step)
{
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + step));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

AVX2_COPY int AddQuadsAvx2(
    const std::uint8_t* upper, const std::uint8_t* lower, int width, std::uint16_t* sums, int bytesPerPixel)
{
    const __m256i shuffle = _mm256_broadcastsi128_si256(bytesPerPixel == 3
            ? _mm_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1)
            : _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15));
    const __m256i ones = _mm256_set1_epi8(1);
    const int sourceStep = 4 * bytesPerPixel; // each half's two level pixels
    const int rowBytes = width * bytesPerPixel;
    int made = 0;
    for (int at = 0; at + sourceStep + 16 <= rowBytes; at += 2 * sourceStep, made += 4) {
        const __m256i sum = _mm256_add_epi16(
            _mm256_maddubs_epi16(_mm256_shuffle_epi8(TwoHalves(upper + at, sourceStep), shuffle), ones),
            _mm256_maddubs_epi16(_mm256_shuffle_epi8(TwoHalves(lower + at, sourceStep), shuffle), ones));
        std::uint16_t* out = sums + made * bytesPerPixel;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(sum));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * bytesPerPixel), _mm256_extracti128_si256(sum, 1));
    }
    return made;
}

// Level 1's sums and its row itself from two picture rows, ten 24-bit or
// eight 32-bit level pixels at a time: one permute of each row's 64 bytes
// puts the same channel of each two neighbouring pixels side by side, a
// multiply-add by one sums each such pair into 16 bits, the two rows' sums
// are added and stored, and their means (rounded half up) stored as the
// level's bytes, with no second pass over the sums. Gives how many level
// pixels it made, from the first on, never the row's last (which may stand
// for one column); the rest is left to the plain loops.
AVX512_PERMUTES int MakeLevelOneAvx512(const std::uint8_t* upper, const std::uint8_t* lower, int width,
    std::uint16_t* sums, std::uint8_t* means, int bytesPerPixel)
{
    const int perStep = 32 / bytesPerPixel; // 10 or 8
    const int lanes = perStep * bytesPerPixel; // 30 or 32
    alignas(64) std::uint8_t indices[64] = {};
    for (int lane = 0; lane < lanes; ++lane) {
        const int left = 2 * (lane / bytesPerPixel) * bytesPerPixel + lane % bytesPerPixel;
        indices[2 * lane] = static_cast<std::uint8_t>(left);
        indices[2 * lane + 1] = static_cast<std::uint8_t>(left + bytesPerPixel);
    }
    const __m512i order = _mm512_load_si512(indices);
    const __m512i ones = _mm512_set1_epi8(1), two = _mm512_set1_epi16(2);
    const int rowBytes = width * bytesPerPixel, levelWidth = width / 2 + width % 2;
    int made = 0;
    for (int at = 0; at + 64 <= rowBytes && made + perStep < levelWidth; at += 2 * lanes, made += perStep) {
        const __m512i up = _mm512_maskz_permutexvar_epi8(~__mmask64 { 0 }, order, _mm512_loadu_si512(upper + at));
        const __m512i down = _mm512_maskz_permutexvar_epi8(~__mmask64 { 0 }, order, _mm512_loadu_si512(lower + at));
        const __m512i sum = _mm512_add_epi16(_mm512_maddubs_epi16(up, ones), _mm512_maddubs_epi16(down, ones));
        _mm512_storeu_si512(sums + made * bytesPerPixel, sum);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(means + made * bytesPerPixel),
            _mm512_maskz_cvtepi16_epi8(~__mmask32 { 0 }, _mm512_srli_epi16(_mm512_add_epi16(sum, two), 2)));
    }
    return made;
}
#endif

// Makes the shown level (a level shown at a size where each block is at
// most two by two of its pixels) from the level's rows as the bands of the
// level maker write them: a shown row is made by the band that wrote both
// its rows, right after the second, from the band's own copies of them in
// the cache; the few that stand for rows of two bands are made by Finish,
// once all are written.
class TShownFollower {
public:
    // `shown` takes the 32-bit pixels of `size`, its memory kept where it
    // has that size already.
    TShownFollower(const TBitmap& level, TBitmap& shown, TPreviewSize size, int bytesPerPixel)
        : FLevel(level)
        , FShown(Sized(shown, size))
        , FBlocks(level.Width(), size.Width, 0, size.Width, bytesPerPixel)
        , FMade(static_cast<std::size_t>(size.Height), 0)
    {
    }

    class TBand {
    public:
        explicit TBand(TShownFollower& follower)
            : FFollower(follower)
            , FScratch(follower.FBlocks.ScratchBytes())
            , FRow(static_cast<std::size_t>(follower.FShown.Width()))
        {
        }

        // Level row y has just been written, as `row`; it follows the rows
        // given before to this band without a gap, the last as `previous`.
        void Written(int y, const std::uint8_t* row, const std::uint8_t* previous)
        {
            const int height = FFollower.FShown.Height(), levelHeight = FFollower.FLevel.Height();
            if (FNext < 0) {
                // The first shown row whose rows all lie in this band.
                FFirst = y;
                FNext = static_cast<int>(std::int64_t { y } * height / levelHeight);
                while (FNext < height && TSmallBlocks::SourceRows(FNext, levelHeight, height).first < y)
                    ++FNext;
            }
            for (; FNext < height; ++FNext) {
                const auto rows = TSmallBlocks::SourceRows(FNext, levelHeight, height);
                if (rows.second > y)
                    break;
                if (rows.first >= FFirst)
                    FFollower.MakeRow(FNext, rows.first == y ? row : previous, row, FScratch.data(), FRow.data());
            }
        }

    private:
        TShownFollower& FFollower;
        std::vector<std::uint8_t> FScratch;
        std::vector<std::uint32_t> FRow; // the shown row, streamed to its place
        int FFirst = 0, FNext = -1;
    };

    // Makes the rows no band made; called once every band has ended.
    void Finish()
    {
        std::vector<std::uint8_t> scratch(FBlocks.ScratchBytes());
        for (int y = 0; y < FShown.Height(); ++y)
            if (!FMade[static_cast<std::size_t>(y)])
                MakeRow(y, scratch.data());
    }

    // Makes every row from the level as it is, in bands on the pool.
    void MakeAll()
    {
        const int height = FShown.Height();
        const int bands = std::min(OperationBands(FLevel.ByteCount()), height);
        const auto band = [&](int index) {
            std::vector<std::uint8_t> scratch(FBlocks.ScratchBytes());
            for (int y = height * index / bands; y < height * (index + 1) / bands; ++y)
                MakeRow(y, scratch.data());
        };
        if (bands <= 1)
            band(0);
        else
            TWorkerPool::Shared().Run(bands, band);
    }

private:
    static TBitmap& Sized(TBitmap& shown, TPreviewSize size)
    {
        if (shown.Width() != size.Width || shown.Height() != size.Height)
            shown = TBitmap(size.Width, size.Height, pf32bit);
        return shown;
    }

    void MakeRow(int y, const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* scratch, std::uint32_t* row)
    {
        FBlocks.MakeRow(upper, lower, scratch, row);
        StreamRow(reinterpret_cast<const std::uint8_t*>(row), FShown.ScanLine(y),
            static_cast<std::size_t>(FShown.Width()) * 4);
        FMade[static_cast<std::size_t>(y)] = 1;
    }

    void MakeRow(int y, std::uint8_t* scratch)
    {
        const auto [upper, lower] = TSmallBlocks::SourceRows(y, FLevel.Height(), FShown.Height());
        FBlocks.MakeRow(FLevel.ScanLine(upper), FLevel.ScanLine(lower), scratch,
            reinterpret_cast<std::uint32_t*>(FShown.ScanLine(y)));
        FMade[static_cast<std::size_t>(y)] = 1;
    }

    const TBitmap& FLevel;
    TBitmap& FShown;
    const TSmallBlocks FBlocks;
    std::vector<std::uint8_t> FMade; // by shown row; each written by one band only
};

// Makes levels 1..levelCount of a band of the picture's rows in one pass:
// the column sums of each two picture rows, then of each two neighbouring
// columns, are a row of level 1's sums; two rows of level k's sums make one
// of level k+1's so. Each sum row is written as its level's row, each pixel
// the mean of exactly the picture pixels it stands for (fewer at the last
// column and row), rounded half up; a 32-bit picture's rows that have a
// pixel not opaque add rows of corrections, which go up the levels beside
// the sums and weigh those rows' colours by their alpha (alpha_means.h). Each row is made in a row of the
// maker's own and streamed to its level past the cache (which the picture's
// rows need). `prepare(first, end)` runs on picture rows just before they
// are read, so that a mix can write them while they go into the cache.
class TLevelMaker {
public:
    // A maker for strips of at most `columns` picture columns (the whole
    // width for a picture no wider), its sums and rows that wide.
    TLevelMaker(const TBitmap& picture, std::vector<TBitmap>& levels, int levelCount, int bytesPerPixel, int columns)
        : FPicture(picture)
        , FLevels(levels)
        , FLevelCount(levelCount)
        , FBytesPerPixel(bytesPerPixel)
    {
        // Padding after every row of sums, for the 24-bit lanes that run one
        // past a pixel and the stores of AddQuadsAvx2.
        const auto elements = [&](int width) { return static_cast<std::size_t>(width) * bytesPerPixel + RowPadding; };
        columns = std::min(columns, picture.Width());
        FColumnSums.Narrow.resize(elements(columns));
        int width = columns;
        FLargestWidth[0] = columns;
        for (int level = 1; level <= levelCount; ++level) {
            width = HalfOf(width);
            FLargestWidth[level] = width;
            TRows& rows = FRows[level];
            if (level <= 4) {
                rows.Sums.Narrow.resize(elements(width));
                rows.Upper.Narrow.resize(elements(width));
            } else {
                rows.Sums.Wide.resize(elements(width));
                rows.Upper.Wide.resize(elements(width));
            }
            if (level <= 3)
                rows.ColumnSums.Narrow.resize(elements(width));
            else
                rows.ColumnSums.Wide.resize(elements(width));
            for (std::vector<std::uint8_t>& row : FLevelRows[level])
                row.resize(static_cast<std::size_t>(width) * bytesPerPixel);
        }
        SetColumns(0, columns);
    }

    // The picture columns [firstColumn, endColumn) the next rows are made
    // of: no more than the maker was made for, from a column where a block of
    // every level starts (a multiple of 2^levelCount), and to one (or the
    // picture's last), so that the strip's levels are exactly those columns
    // of the whole levels. Set only between blocks of 2^levelCount rows,
    // where no sums are pending.
    void SetColumns(int firstColumn, int endColumn)
    {
        FFirstColumn = firstColumn;
        FWidth = endColumn - firstColumn;
        int width = FWidth;
        for (int level = 1; level <= FLevelCount; ++level) {
            width = HalfOf(width);
            FLevelWidth[level] = width;
        }
    }

    // Hands each row of level `level` to `band` once it is written, so
    // that the level's preview is made from the cache.
    void FollowLevel(int level, TShownFollower::TBand& band)
    {
        FFollowedLevel = level;
        FFollower = &band;
    }

    template <typename Prepare>
    void MakeRows(int firstRow, int endRow, Prepare& prepare)
    {
        const int rowBytes = FWidth * FBytesPerPixel;
        const std::size_t firstByte = static_cast<std::size_t>(FFirstColumn) * FBytesPerPixel;
        for (int row = firstRow; row < endRow; row += 2) {
            const int pairEnd = std::min(row + 2, FPicture.Height());
            // Two pairs of rows are prepared at once, so that whatever
            // follows the rows (a preview's column sums) sweeps its own
            // data once for four rows.
            if ((row - firstRow) % 4 == 0)
                prepare(row, std::min(row + 4, endRow));
            const std::uint8_t* upper = FPicture.ScanLine(row) + firstByte;
            const std::uint8_t* lower = pairEnd - row == 2 ? FPicture.ScanLine(row + 1) + firstByte : nullptr;
            std::uint16_t* sums = FRows[1].Sums.Narrow.data();
            int made = 0, stored = 0;
#if defined(__x86_64__)
            if (lower && UseAvx512Permutes()) {
                made = MakeLevelOneAvx512(upper, lower, FWidth, sums, LevelRow(1, row / 2), FBytesPerPixel);
                stored = made * FBytesPerPixel;
            } else if (lower && UseAvx2Copies()) {
                made = AddQuadsAvx2(upper, lower, FWidth, sums, FBytesPerPixel);
            }
#endif
            const int skipped = 2 * made * FBytesPerPixel;
            AddRowPair(
                upper + skipped, lower ? lower + skipped : nullptr, FColumnSums.Narrow.data(), rowBytes - skipped);
            AddNeighbours(FColumnSums.Narrow.data(), FWidth - 2 * made, sums + made * FBytesPerPixel, FBytesPerPixel);
            if (FBytesPerPixel == 4)
                CorrectLevelOne(upper, lower);
            Complete<1>(row / 2, sums, stored);
        }
        StreamFence();
    }

private:
    // The corrections of level 1's row from two rows of a 32-bit picture
    // (`lower` null at a lone last row), where either has a pixel that is
    // not opaque: each level pixel's blue, green and red c * (255 - a) of
    // the picture pixels it stands for (alpha_means.h).
    void CorrectLevelOne(const std::uint8_t* upper, const std::uint8_t* lower)
    {
        TCorrections& level = FCorrections[1];
        const auto width = static_cast<std::size_t>(FWidth);
        level.RowTranslucent = !(AllOpaque(upper, width) && (!lower || AllOpaque(lower, width)));
        if (!level.RowTranslucent)
            return;
        if (level.Row.empty()) {
            for (int index = 1; index <= FLevelCount; ++index) {
                const auto elements = static_cast<std::size_t>(FLargestWidth[index]) * 4 + RowPadding;
                FCorrections[index].Row.resize(elements);
                FCorrections[index].Upper.resize(elements);
                FCorrections[index].ColumnSums.resize(elements);
            }
        }
        BlockCorrections(upper, lower, level.Row.data(), width);
    }

    // A row of sums in 16 or 32 bits, whichever its level takes.
    struct TSumRow {
        std::vector<std::uint16_t> Narrow;
        std::vector<std::uint32_t> Wide;
        template <typename TSum>
        TSum* Data()
        {
            if constexpr (sizeof(TSum) == 2)
                return Narrow.data();
            else
                return Wide.data();
        }
    };
    struct TRows {
        TSumRow Sums; // the level's row being completed
        TSumRow Upper; // its even row, kept until the odd one below it is complete
        TSumRow ColumnSums; // the two summed, in the next level's width of sum
    };
    // The same rows of corrections (four to a pixel, the fourth unused), for
    // the rows of a 32-bit picture that have a pixel not opaque: those
    // without have none (all would be 0), and their means are the plain ones.
    struct TCorrections {
        std::vector<std::uint32_t> Row, Upper, ColumnSums;
        bool RowTranslucent = false, UpperTranslucent = false;
    };

    // Writes row y of the level from its sums, all but its first `stored`
    // bytes (written already, of a whole block of rows), and goes on to the
    // next level.
    template <int Level>
    void Complete(int y, const TSumOf<Level>* sums, int stored = 0)
    {
        TBitmap& target = FLevels[static_cast<std::size_t>(Level - 1)];
        constexpr int block = 1 << Level;
        const int width = FLevelWidth[Level];
        const int rows = std::min(block, FPicture.Height() - y * block);
        const int lastColumns = FWidth - (width - 1) * block;
        const int bytes = width * FBytesPerPixel;
        const int lastStart = (width - 1) * FBytesPerPixel;
        std::uint8_t* out = LevelRow(Level, y);
        if (rows == block) {
            StoreMeans(sums + stored, out + stored, lastStart - stored, 2 * Level);
        } else {
            const auto count = static_cast<std::uint32_t>(block * rows);
            for (int i = 0; i < lastStart; ++i)
                out[i] = static_cast<std::uint8_t>((sums[i] + count / 2) / count);
        }
        const auto lastCount = static_cast<std::uint32_t>(lastColumns * rows);
        for (int i = lastStart; i < bytes; ++i)
            out[i] = static_cast<std::uint8_t>((sums[i] + lastCount / 2) / lastCount);
        TCorrections& corrections = FCorrections[Level];
        if (FBytesPerPixel == 4 && corrections.RowTranslucent)
            WeighRow(sums, corrections.Row.data(), out, width);
        StreamRow(out, target.ScanLine(y) + static_cast<std::size_t>(FFirstColumn >> Level) * FBytesPerPixel,
            static_cast<std::size_t>(bytes));
        if (Level == FFollowedLevel)
            FFollower->Written(y, out, LevelRow(Level, y + 1));
        if constexpr (Level < ExactLevels) {
            if (Level >= FLevelCount)
                return;
            TRows& level = FRows[Level];
            using TSum = TSumOf<Level>;
            using TNext = TSumOf<Level + 1>;
            const bool lone = y == target.Height() - 1 && y % 2 == 0;
            if (y % 2 == 0 && !lone) {
                // `sums` is this level's row buffer: it becomes the kept
                // even row, and the next row is summed into the other one.
                std::swap(level.Sums, level.Upper);
                std::swap(corrections.Row, corrections.Upper);
                std::swap(corrections.RowTranslucent, corrections.UpperTranslucent);
                return;
            }
            TNext* columnSums = level.ColumnSums.template Data<TNext>();
            const TSum* upper = lone ? sums : level.Upper.template Data<TSum>();
            const TSum* lower = lone ? nullptr : sums;
            TNext* next = FRows[Level + 1].Sums.template Data<TNext>();
            // The two rows and their neighbours in one sweep where the sums
            // stay 16 bits wide; the plain loops take the rest.
            int made = 0;
#if defined(__x86_64__)
            if constexpr (sizeof(TSum) == 2 && sizeof(TNext) == 2)
                if (UseAvx512Permutes())
                    made = AddNeighboursAvx512(upper, lower, width, next, FBytesPerPixel);
#endif
            const int skipped = 2 * made * FBytesPerPixel;
            AddRowPair(upper + skipped, lower ? lower + skipped : nullptr, columnSums, bytes - skipped);
            AddNeighbours(columnSums, width - 2 * made, next + made * FBytesPerPixel, FBytesPerPixel);
            if (FBytesPerPixel == 4)
                CorrectNext(corrections, FCorrections[Level + 1], width, lone);
            Complete<Level + 1>(y / 2, next);
        }
    }

    // The next level's row of corrections from the two rows of `level` (or
    // its lone last row), `width` pixels; none where both have none.
    static void CorrectNext(TCorrections& level, TCorrections& next, int width, bool lone)
    {
        const bool upper = lone ? level.RowTranslucent : level.UpperTranslucent;
        const bool lower = !lone && level.RowTranslucent;
        next.RowTranslucent = upper || lower;
        if (!next.RowTranslucent)
            return;
        const int elements = 4 * width;
        // Both rows and their neighbours in one sweep where they can; the
        // plain loops take the rest.
        int made = 0;
#if defined(__x86_64__)
        if (upper && lower && UseAvx512Stores())
            made = AddWideNeighboursAvx512(level.Upper.data(), level.Row.data(), width, next.Row.data());
#endif
        const int skipped = 8 * made;
        if (upper && lower)
            AddRowPair(
                level.Upper.data() + skipped, level.Row.data() + skipped, level.ColumnSums.data(), elements - skipped);
        else
            AddRowPair(upper && !lone ? level.Upper.data() : level.Row.data(),
                static_cast<const std::uint32_t*>(nullptr), level.ColumnSums.data(), elements);
        AddNeighbours(level.ColumnSums.data(), width - 2 * made, next.Row.data() + 4 * made, 4);
    }

    const TBitmap& FPicture;
    std::vector<TBitmap>& FLevels;
    const int FLevelCount;
    static constexpr std::size_t RowPadding = 8;
    const int FBytesPerPixel;
    // Row y of level `level` as it is made, before it is streamed to the
    // level: the last two of each level are kept, for the shown level.
    std::uint8_t* LevelRow(int level, int y)
    {
        return FLevelRows[level][y % 2].data();
    }

    int FFirstColumn = 0, FWidth = 0; // the strip's picture columns
    int FLevelWidth[ExactLevels + 1] = {}; // the strip's columns in each level
    int FLargestWidth[ExactLevels + 1] = {}; // those of the widest strip, from the picture's
    TCorrections FCorrections[ExactLevels + 1]; // by level, from 1; 32-bit pictures only

    TSumRow FColumnSums; // of two picture rows
    TRows FRows[ExactLevels + 1]; // by level, from 1
    std::vector<std::uint8_t> FLevelRows[ExactLevels + 1][2];
    int FFollowedLevel = 0; // none
    TShownFollower::TBand* FFollower = nullptr;
};

// Picture columns a level maker takes at once. A wider picture is made in
// strips of this many columns, so that a band's sums and rows (about 40
// bytes a column, 75 with the corrections of a translucent 32-bit picture)
// stay within 3 MB however wide the picture; a narrower one in one strip of
// its whole rows.
constexpr int StripColumns = 1 << 15;

// Makes the levels of picture rows [firstRow, endRow), from a multiple of
// 2^levelCount, with `maker`: in one strip where the picture is no wider
// than StripColumns, else each block of 2^levelCount rows strip by strip
// (no sums are pending between blocks), `prepare` given the block's rows in
// its first strip alone, since it prepares whole rows.
// Of picture columns [firstColumn, endColumn) alone where given (from and
// to where a block of every level starts, or the picture's last column).
template <typename Prepare>
void MakeInStrips(TLevelMaker& maker, const TBitmap& picture, int levelCount, int firstRow, int endRow,
    Prepare& prepare, int firstColumn = 0, int endColumn = -1)
{
    if (endColumn < 0)
        endColumn = picture.Width();
    if (endColumn - firstColumn <= StripColumns) {
        maker.SetColumns(firstColumn, endColumn);
        maker.MakeRows(firstRow, endRow, prepare);
        return;
    }
    const int blockRows = 1 << levelCount;
    auto prepared = [](int, int) {};
    for (int row = firstRow; row < endRow; row += blockRows) {
        const int end = std::min(row + blockRows, endRow);
        for (int column = firstColumn; column < endColumn; column += StripColumns) {
            maker.SetColumns(column, std::min(column + StripColumns, endColumn));
            if (column == firstColumn)
                maker.MakeRows(row, end, prepare);
            else
                maker.MakeRows(row, end, prepared);
        }
    }
}

} // namespace

void HalveRowsInto(const TBitmap& source, TBitmap& target, int firstRow, int endRow)
{
    const int bytesPerPixel = BytesPerPixelOf(source.PixelFormat());
    if (target.PixelFormat() != source.PixelFormat() || target.Width() != HalfOf(source.Width())
        || target.Height() != HalfOf(source.Height()))
        throw std::invalid_argument("a halved level is half its source's size, rounded up, in its format");
    if (firstRow < 0 || endRow > target.Height() || firstRow > endRow)
        throw std::invalid_argument("the level rows to make lie outside the level");
    const auto halve = UseAvx2Copies() ? HalveRowAvx2 : HalveRowBaseline;
    for (int y = firstRow; y < endRow; ++y) {
        const std::uint8_t* upper = source.ScanLine(2 * y);
        const std::uint8_t* lower = 2 * y + 1 < source.Height() ? source.ScanLine(2 * y + 1) : upper;
        halve(upper, lower, target.ScanLine(y), source.Width(), bytesPerPixel);
        if (bytesPerPixel == 4
            && !(AllOpaque(upper, static_cast<std::size_t>(source.Width()))
                && AllOpaque(lower, static_cast<std::size_t>(source.Width()))))
            WeightHalvedRow(upper, lower, target.ScanLine(y), source.Width());
    }
}

void TPicturePyramid::Rebuild(const TBitmap& picture)
{
    BytesPerPixelOf(picture.PixelFormat());
    Build(picture, [](int, int) { return [](int, int) {}; });
}

void TPicturePyramid::RebuildRows(const TBitmap& picture, int firstRow, int endRow, int firstColumn, int endColumn)
{
    const int bytesPerPixel = BytesPerPixelOf(picture.PixelFormat());
    if (!Fits(picture) || FLevels.empty()) {
        Rebuild(picture);
        return;
    }
    firstRow = std::clamp(firstRow, 0, picture.Height());
    endRow = std::clamp(endRow, firstRow, picture.Height());
    if (firstRow == endRow)
        return;
    ApplyPendingFill();
    FUniform.reset();
    // The exact levels over the blocks of picture rows the change falls in,
    // in bands of those blocks as Build makes them.
    const int exact = std::min(ExactLevels, LevelCount());
    const int blockRows = 1 << exact, exactRows = FLevels[static_cast<std::size_t>(exact - 1)].Height();
    const int firstBlock = firstRow / blockRows;
    const int endBlock = std::min((endRow + blockRows - 1) / blockRows, exactRows);
    const int blocks = endBlock - firstBlock;
    // The columns of the blocks the change falls in, as wide as the rows'.
    firstColumn = std::clamp(firstColumn, 0, picture.Width()) / blockRows * blockRows;
    endColumn = static_cast<int>(std::min<std::int64_t>(
        (static_cast<std::int64_t>(std::clamp(endColumn, firstColumn, picture.Width())) + blockRows - 1) / blockRows
            * blockRows,
        picture.Width()));
    if (firstColumn >= endColumn)
        return;
    const std::size_t changedBytes = static_cast<std::size_t>(endColumn - firstColumn) * bytesPerPixel
        * static_cast<std::size_t>(endRow - firstRow);
    const int bands = std::max(1, std::min(OperationBands(changedBytes), blocks));
    const auto band = [&](int index) {
        TLevelMaker maker(picture, FLevels, exact, bytesPerPixel, std::min(StripColumns, endColumn - firstColumn));
        const int first = firstBlock + blocks * index / bands, end = firstBlock + blocks * (index + 1) / bands;
        auto prepare = [](int, int) {};
        MakeInStrips(maker, picture, exact, first * blockRows, std::min(end * blockRows, picture.Height()), prepare,
            firstColumn, endColumn);
    };
    if (bands <= 1)
        band(0);
    else
        TWorkerPool::Shared().Run(bands, band);
    // The levels beyond, each over the rows below it that changed.
    int first = firstBlock, end = endBlock;
    for (std::size_t index = static_cast<std::size_t>(exact); index < FLevels.size(); ++index) {
        TBitmap& level = FLevels[index];
        first /= 2;
        end = std::min((end + 1) / 2, level.Height());
        HalveRowsInto(FLevels[index - 1], level, first, end);
    }
    // The kept shown level is made again of its level.
    if (FShownLevel > 0) {
        FShownLevel = 0;
        MakeShown();
    }
}

template <typename MakePrepare>
void TPicturePyramid::Build(const TBitmap& picture, const MakePrepare& makePrepare)
{
    FUniform.reset();
    FPendingFill.reset();
    FShownLevel = 0;
    if (!Fits(picture)) {
        FLevels.clear();
        int width = picture.Width(), height = picture.Height();
        while (width > 1 || height > 1) {
            width = HalfOf(width);
            height = HalfOf(height);
            FLevels.emplace_back(width, height, picture.PixelFormat());
        }
        FPictureWidth = picture.Width();
        FPictureHeight = picture.Height();
        FPixelFormat = picture.PixelFormat();
    }
    if (FLevels.empty()) {
        auto prepare = makePrepare(0, picture.Height());
        prepare(0, picture.Height());
        return;
    }
    // Bands of whole rows of the last exact level, each reading only its own
    // picture rows; a small picture stays on the calling thread, where waking
    // the workers would cost more than it saves.
    const int exact = std::min(ExactLevels, LevelCount());
    const int blockRows = 1 << exact, exactRows = FLevels[static_cast<std::size_t>(exact - 1)].Height();
    const int bytesPerPixel = AcceptedBytesPerPixel(picture.PixelFormat());
    TWorkerPool& pool = TWorkerPool::Shared();
    const int exactBands = std::min(OperationBands(picture.ByteCount()), exactRows);
    // The shown level's preview follows its level's rows as the bands write
    // them; Finish makes the few rows at the bands' borders.
    const int shownLevel = ShownLevelWanted();
    std::optional<TShownFollower> shownFollower;
    if (shownLevel > 0)
        shownFollower.emplace(FLevels[static_cast<std::size_t>(shownLevel - 1)], FShown, FShownSize, bytesPerPixel);
    else
        FShown = TBitmap(0, 0, pf24bit);
    // A picture made in strips has no whole level rows to follow: its shown
    // level is made of its level once that is made.
    const bool inStrips = picture.Width() > StripColumns;
    const auto exactBand = [&](int band) {
        TLevelMaker maker(picture, FLevels, exact, bytesPerPixel, StripColumns);
        std::optional<TShownFollower::TBand> shownBand;
        if (shownFollower && !inStrips) {
            shownBand.emplace(*shownFollower);
            maker.FollowLevel(shownLevel, *shownBand);
        }
        const int first = exactRows * band / exactBands, end = exactRows * (band + 1) / exactBands;
        const int firstRow = first * blockRows, endRow = std::min(end * blockRows, picture.Height());
        auto prepare = makePrepare(firstRow, endRow);
        MakeInStrips(maker, picture, exact, firstRow, endRow, prepare);
    };
    if (exactBands <= 1)
        exactBand(0);
    else
        pool.Run(exactBands, exactBand);
    if (shownFollower) {
        if (inStrips)
            shownFollower->MakeAll();
        else
            shownFollower->Finish();
        FShownLevel = shownLevel;
    }
    const TBitmap* below = &FLevels[static_cast<std::size_t>(exact - 1)];
    for (std::size_t index = static_cast<std::size_t>(exact); index < FLevels.size(); ++index) {
        TBitmap& level = FLevels[index];
        // Bands of the level's rows, each reading only its own rows below;
        // small levels stay on the calling thread, where waking the workers
        // would cost more than it saves.
        const int bands = std::min(OperationBands(below->ByteCount()), level.Height());
        if (bands <= 1) {
            HalveRowsInto(*below, level, 0, level.Height());
        } else {
            pool.Run(bands, [&](int band) {
                HalveRowsInto(*below, level, level.Height() * band / bands, level.Height() * (band + 1) / bands);
            });
        }
        below = &level;
    }
}

bool MixBitmapIntoWithPyramid(
    const TBitmap& source, TBitmap& target, TColor colour, TPicturePyramid& pyramid, TBitmap* preview)
{
    if (target.PixelFormat() != source.PixelFormat() || target.Width() != source.Width()
        || target.Height() != source.Height())
        throw std::invalid_argument("the target of a mix has its source's format and size");
    BytesPerPixelOf(source.PixelFormat());
    std::optional<TPreviewFollower> follower;
    if (preview && preview->Width() > 0 && preview->Height() > 0)
        follower.emplace(target, *preview);
    else if (preview)
        ShrinkRowsInto(target, *preview, 0, 0); // its checks alone
    const std::optional<TPixelJob> job = PreparePixelJob(source.PixelFormat(), colour);
    if (!job)
        return false;
    // Every picture row is read by exactly one band of the level maker, just
    // after it is mixed, so the whole picture is mixed once; the preview
    // takes the same rows in the same band.
    pyramid.Build(target, [&](int bandFirst, int bandEnd) {
        std::optional<TPreviewFollower::TBand> band;
        if (follower)
            band.emplace(follower->Band(bandFirst, bandEnd));
        return [&, band = std::move(band)](int firstRow, int endRow) mutable {
            MixRowsInto(source, target, *job, firstRow, endRow);
            if (band)
                band->Written(firstRow, endRow);
        };
    });
    if (follower)
        follower->Finish();
    target.SetModified(true);
    return true;
}

namespace {

// Fills `bitmaps` with `job` in one split over the pool, where each alone
// would wake the workers once more (or, below the threshold, stay on one
// thread).
void FillAll(const std::vector<TBitmap*>& bitmaps, const TPixelJob& job)
{
    std::size_t bytes = 0;
    for (const TBitmap* bitmap : bitmaps)
        bytes += bitmap->ByteCount();
    const int bands = OperationBands(bytes);
    const auto fillBand = [&](int band) {
        for (TBitmap* bitmap : bitmaps) {
            const int height = bitmap->Height();
            FillRowsInPlace(*bitmap, job, static_cast<int>(std::int64_t { height } * band / bands),
                static_cast<int>(std::int64_t { height } * (band + 1) / bands));
        }
    };
    if (bands <= 1)
        fillBand(0);
    else
        TWorkerPool::Shared().Run(bands, fillBand);
}

} // namespace

bool TPicturePyramid::Filled(TColor colour)
{
    const std::optional<TPixelJob> job = PreparePixelJob(FPixelFormat, colour);
    if (!job)
        return false;
    // The levels take the fill when one is next read: a view that shows the
    // kept level, or the one colour of a 24-bit fill, reads none, and a
    // third of the picture's bytes is not written for it. The colour is
    // kept as the fill resolved it (a system colour as it was then); a
    // later fill's is all that shows of both.
    FPendingFill = job;
    // The shown level takes it now, in its own 32-bit pixels: the mean of
    // pixels that all have the fill's colour is that colour, and the fourth
    // bytes' means (or 0xFF) stay.
    if (FShownLevel > 0)
        FillAll({ &FShown }, TPixelJob { 4, job->Colour });
    if (FPixelFormat == pf24bit)
        FUniform = job->Colour;
    else
        FUniform.reset();
    return true;
}

void TPicturePyramid::ApplyPendingFill() const
{
    if (!FPendingFill)
        return;
    std::vector<TBitmap*> levels;
    for (TBitmap& level : FLevels)
        levels.push_back(&level);
    FillAll(levels, *FPendingFill);
    FPendingFill.reset();
}

void TPicturePyramid::Clear()
{
    std::vector<TBitmap>().swap(FLevels);
    FShown = TBitmap(0, 0, pf24bit);
    FShownLevel = 0;
    FPictureWidth = FPictureHeight = 0;
    FUniform.reset();
    FPendingFill.reset();
}

void TPicturePyramid::KeepShown(TPreviewSize shown)
{
    if (shown == FShownSize)
        return;
    FShownSize = shown;
    FShownLevel = 0;
    FShown = TBitmap(0, 0, pf24bit);
}

void TPicturePyramid::MakeShown()
{
    const int level = ShownLevelWanted();
    if (level == 0 || level == FShownLevel)
        return;
    ApplyPendingFill();
    TShownFollower(
        FLevels[static_cast<std::size_t>(level - 1)], FShown, FShownSize, AcceptedBytesPerPixel(FPixelFormat))
        .MakeAll();
    FShownLevel = level;
}

const TBitmap* TPicturePyramid::Shown(int level, TPreviewSize shown) const
{
    return FShownLevel > 0 && level == FShownLevel && shown == FShownSize ? &FShown : nullptr;
}

int TPicturePyramid::LevelFor(std::int64_t width, std::int64_t height) const
{
    int level = 0;
    while (level < LevelCount() && FLevels[static_cast<std::size_t>(level)].Width() >= width
        && FLevels[static_cast<std::size_t>(level)].Height() >= height)
        ++level;
    return level;
}

int TPicturePyramid::ShownLevelWanted() const
{
    if (FShownSize.Width < 1 || FShownSize.Height < 1)
        return 0;
    const int level = LevelFor(FShownSize.Width, FShownSize.Height);
    if (level == 0 || level > ExactLevels)
        return 0;
    // A level of the shown size is shown pixel for pixel already; one more
    // than twice the shown size is averaged in larger blocks, which are not
    // kept.
    const TBitmap& read = FLevels[static_cast<std::size_t>(level - 1)];
    if (read.Width() == FShownSize.Width && read.Height() == FShownSize.Height)
        return 0;
    return TSmallBlocks::Fit(read.Width(), read.Height(), FShownSize.Width, FShownSize.Height) ? level : 0;
}

bool TPicturePyramid::Fits(const TBitmap& picture) const
{
    return picture.Width() == FPictureWidth && picture.Height() == FPictureHeight
        && picture.PixelFormat() == FPixelFormat && (!FLevels.empty() || (FPictureWidth <= 1 && FPictureHeight <= 1));
}

const TBitmap& TPicturePyramid::Level(int level) const
{
    if (level < 1 || level > LevelCount())
        throw std::out_of_range("no such level in the pyramid");
    ApplyPendingFill();
    return FLevels[static_cast<std::size_t>(level - 1)];
}

std::size_t TPicturePyramid::ByteCount() const
{
    std::size_t bytes = FShown.ByteCount();
    for (const TBitmap& level : FLevels)
        bytes += level.ByteCount();
    return bytes;
}
