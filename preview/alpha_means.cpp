#include "preview/alpha_means.h"

#include "platform/vector_road.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <algorithm>
#include <cstring>

namespace {

// The pixels' words and-ed together: their fourth bytes are all 0xFF where
// the result's is. Without an early exit, so that the compiler makes vector
// code of it; the rows it looks at are in the cache already.
[[gnu::always_inline]] inline bool AllOpaqueBody(const std::uint8_t* pixels, std::size_t count)
{
    std::uint32_t all = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t word;
        std::memcpy(&word, pixels + 4 * i, sizeof word);
        all &= word;
    }
    return (all >> 24) == 0xFF;
}

AVX2_COPY bool AllOpaqueAvx2(const std::uint8_t* pixels, std::size_t count)
{
    return AllOpaqueBody(pixels, count);
}

#if defined(__x86_64__)
[[gnu::target("avx2,avx512f,avx512bw,prefer-vector-width=512")]] bool AllOpaqueAvx512(
    const std::uint8_t* pixels, std::size_t count)
{
    return AllOpaqueBody(pixels, count);
}
#endif

bool AllOpaqueBaseline(const std::uint8_t* pixels, std::size_t count)
{
    return AllOpaqueBody(pixels, count);
}

template <bool Add, bool Two>
[[gnu::always_inline]] inline void RowCorrectionsOf(const std::uint8_t* __restrict upper,
    const std::uint8_t* __restrict lower, std::uint32_t* __restrict corrections, std::size_t pixels)
{
    for (std::size_t x = 0; x < pixels; ++x) {
        const std::uint8_t* up = upper + 4 * x;
        const std::uint32_t upClear = 255u - up[3];
        std::uint32_t* out = corrections + 4 * x;
        for (int channel = 0; channel < 3; ++channel) {
            std::uint32_t value = up[channel] * upClear;
            if constexpr (Two)
                value += lower[4 * x + channel] * (255u - lower[4 * x + 3]);
            out[channel] = Add ? out[channel] + value : value;
        }
        out[3] = Add ? out[3] : 0;
    }
}

[[gnu::always_inline]] inline void RowCorrectionsBody(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t* corrections, std::size_t pixels, bool add)
{
    if (add)
        lower ? RowCorrectionsOf<true, true>(upper, lower, corrections, pixels)
              : RowCorrectionsOf<true, false>(upper, lower, corrections, pixels);
    else
        lower ? RowCorrectionsOf<false, true>(upper, lower, corrections, pixels)
              : RowCorrectionsOf<false, false>(upper, lower, corrections, pixels);
}

// In doubles, which hold every sum of a level's block exactly: the
// quotient is taken as a product with the alpha sum's reciprocal, one
// division a pixel instead of three; the quotient's fraction is 0 or at
// least 1 / alpha sum (at least 2^-20), so a nudge far smaller than that and
// far larger than the product's rounding keeps the integer part exact.
template <typename TSum>
[[gnu::always_inline]] inline void WeighRowBody(
    const TSum* __restrict sums, const std::uint32_t* __restrict corrections, std::uint8_t* __restrict out, int pixels)
{
    for (int x = 0; x < pixels; ++x) {
        const std::uint32_t alphaSum = sums[4 * x + 3];
        if (alphaSum == 0)
            continue;
        const double inverse = 1.0 / static_cast<double>(alphaSum);
        for (int channel = 0; channel < 3; ++channel) {
            const double numerator = 255.0 * static_cast<double>(sums[4 * x + channel])
                - static_cast<double>(corrections[4 * x + channel]) + static_cast<double>(alphaSum / 2);
            out[4 * x + channel] = static_cast<std::uint8_t>(numerator * inverse + 1e-9);
        }
    }
}

#if defined(__x86_64__)
// The masked forms of AVX-512 intrinsics are used below: their unused lanes
// are zero, not left undefined.
#define AVX512_ALPHA [[gnu::target("avx2,avx512f,avx512bw")]]

// WeighRowBody for the 16-bit sums of levels 1 to 4, four pixels at a
// time: 255 * sum - correction + alpha sum / 2 stays below 2^24 (blocks of
// at most 256 pixels), which floats hold exactly, and a float division
// gives the correctly rounded quotient, whose integer part is the integer
// division's (the fraction is 0 or at least 1 / 65280, more than half a
// float's step below 256). Lanes of alpha bytes, and of pixels whose alpha
// sums to 0, keep what `out` holds.
AVX512_ALPHA void WeighNarrowRowAvx512(
    const std::uint16_t* sums, const std::uint32_t* corrections, std::uint8_t* out, int pixels)
{
    const __m512i alphaLanes = _mm512_setr_epi32(3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11, 15, 15, 15, 15);
    const __mmask16 colours = 0x7777, all = 0xFFFF;
    const __m512i colourScale = _mm512_set1_epi32(255), one = _mm512_set1_epi32(1);
    int x = 0;
    for (; x + 4 <= pixels; x += 4) {
        const __m512i sum
            = _mm512_maskz_cvtepu16_epi32(all, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums + 4 * x)));
        const __m512i alphaSum = _mm512_maskz_permutexvar_epi32(all, alphaLanes, sum);
        const __m512i numerator = _mm512_add_epi32(
            _mm512_sub_epi32(_mm512_mullo_epi32(sum, colourScale), _mm512_loadu_si512(corrections + 4 * x)),
            _mm512_maskz_srli_epi32(all, alphaSum, 1));
        const __m512 quotient = _mm512_div_ps(_mm512_maskz_cvtepi32_ps(all, numerator),
            _mm512_maskz_cvtepi32_ps(all, _mm512_maskz_max_epi32(all, alphaSum, one)));
        const __mmask16 weigh = colours & _mm512_cmpneq_epi32_mask(alphaSum, _mm512_setzero_si512());
        const __m128i plain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + 4 * x));
        const __m512i bytes = _mm512_mask_blend_epi32(
            weigh, _mm512_maskz_cvtepu8_epi32(all, plain), _mm512_maskz_cvttps_epi32(all, quotient));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm512_maskz_cvtepi32_epi8(all, bytes));
    }
    WeighRowBody(sums + 4 * x, corrections + 4 * x, out + 4 * x, pixels - x);
}
#endif

void WeighWideRowBaseline(const std::uint32_t* sums, const std::uint32_t* corrections, std::uint8_t* out, int pixels)
{
    WeighRowBody(sums, corrections, out, pixels);
}

void WeighNarrowRowBaseline(const std::uint16_t* sums, const std::uint32_t* corrections, std::uint8_t* out, int pixels)
{
    WeighRowBody(sums, corrections, out, pixels);
}

void RowCorrectionsBaseline(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t* corrections, std::size_t pixels, bool add)
{
    RowCorrectionsBody(upper, lower, corrections, pixels, add);
}

#if defined(__x86_64__)
// RowCorrectionsOf with a row's pixels widened to 32-bit lanes, each lane
// multiplied by 255 less its pixel's alpha (put in every lane of the pixel
// by a permute) and the alpha's own lane cleared: two or four pixels a
// step; the plain loop takes the rest.
AVX2_COPY inline __m256i CorrectionsOfTwo(const std::uint8_t* pixels)
{
    const __m256i bytes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels)));
    const __m256i alpha = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(3, 3, 3, 3, 7, 7, 7, 7));
    const __m256i product = _mm256_mullo_epi32(bytes, _mm256_sub_epi32(_mm256_set1_epi32(255), alpha));
    return _mm256_blend_epi32(product, _mm256_setzero_si256(), 0x88);
}

AVX2_COPY void RowCorrectionsAvx2(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t* corrections, std::size_t pixels, bool add)
{
    std::size_t x = 0;
    for (; x + 2 <= pixels; x += 2) {
        __m256i value = CorrectionsOfTwo(upper + 4 * x);
        if (lower)
            value = _mm256_add_epi32(value, CorrectionsOfTwo(lower + 4 * x));
        auto* out = reinterpret_cast<__m256i*>(corrections + 4 * x);
        _mm256_storeu_si256(out, add ? _mm256_add_epi32(_mm256_loadu_si256(out), value) : value);
    }
    RowCorrectionsBody(upper + 4 * x, lower ? lower + 4 * x : nullptr, corrections + 4 * x, pixels - x, add);
}

// Eight pixels a step, in 16-bit lanes, which hold each c * (255 - a):
// a byte shuffle within each 128-bit lane puts a pixel's alpha in all four
// of its lanes; the products are widened to 32 bits to be added.
AVX512_ALPHA inline __m512i CorrectionsOfEight(const std::uint8_t* pixels)
{
    constexpr __mmask32 all = 0xFFFFFFFF, colours = 0x77777777;
    const __m512i bytes = _mm512_maskz_cvtepu8_epi16(all, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels)));
    const __m512i alphaOrder
        = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15));
    const __m512i clear = _mm512_maskz_sub_epi16(
        all, _mm512_set1_epi16(255), _mm512_maskz_shuffle_epi8(~__mmask64 { 0 }, bytes, alphaOrder));
    return _mm512_maskz_mullo_epi16(colours, bytes, clear);
}

AVX512_ALPHA void RowCorrectionsAvx512(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t* corrections, std::size_t pixels, bool add)
{
    constexpr __mmask16 all = 0xFFFF;
    std::size_t x = 0;
    for (; x + 8 <= pixels; x += 8) {
        const __m512i up = CorrectionsOfEight(upper + 4 * x);
        __m512i low = _mm512_maskz_cvtepu16_epi32(all, _mm512_maskz_extracti64x4_epi64(0xFF, up, 0));
        __m512i high = _mm512_maskz_cvtepu16_epi32(all, _mm512_maskz_extracti64x4_epi64(0xFF, up, 1));
        if (lower) {
            const __m512i down = CorrectionsOfEight(lower + 4 * x);
            low = _mm512_maskz_add_epi32(
                all, low, _mm512_maskz_cvtepu16_epi32(all, _mm512_maskz_extracti64x4_epi64(0xFF, down, 0)));
            high = _mm512_maskz_add_epi32(
                all, high, _mm512_maskz_cvtepu16_epi32(all, _mm512_maskz_extracti64x4_epi64(0xFF, down, 1)));
        }
        std::uint32_t* out = corrections + 4 * x;
        if (add) {
            low = _mm512_maskz_add_epi32(all, _mm512_loadu_si512(out), low);
            high = _mm512_maskz_add_epi32(all, _mm512_loadu_si512(out + 16), high);
        }
        _mm512_storeu_si512(out, low);
        _mm512_storeu_si512(out + 16, high);
    }
    RowCorrectionsBody(upper + 4 * x, lower ? lower + 4 * x : nullptr, corrections + 4 * x, pixels - x, add);
}
#endif

// BlockCorrectionsPlain's loop, from block `first` on.
[[gnu::always_inline]] inline void BlockCorrectionsBody(const std::uint8_t* __restrict upper,
    const std::uint8_t* __restrict lower, std::uint32_t* __restrict corrections, std::size_t pixels, std::size_t first)
{
    for (std::size_t block = first; 2 * block < pixels; ++block) {
        std::uint32_t* out = corrections + 4 * block;
        out[0] = out[1] = out[2] = out[3] = 0;
        const std::size_t end = std::min(2 * block + 2, pixels);
        for (std::size_t x = 2 * block; x < end; ++x) {
            AddCorrectionsOf(upper + 4 * x, out);
            if (lower)
                AddCorrectionsOf(lower + 4 * x, out);
        }
    }
}

#if defined(__x86_64__)
// A block's c * (255 - a) of its two pixels in a row as one multiply-add of
// 16-bit lanes: the two pixels' colour bytes side by side against their
// 255 - a, the alpha's lanes 0, so that each 32-bit lane is a block's
// correction of one colour. Four pixels a row a step (two blocks, one in
// each 128-bit half), their bytes widened to 16 bits; the plain loop takes
// the last pixels.
// Within each 128-bit part of the widened words (a block's two pixels):
// the colour words side by side, and the 255 - a words against them.
alignas(16) constexpr std::int8_t BlockColourOrderBytes[16]
    = { 0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, -1, -1, -1, -1 };
alignas(16) constexpr std::int8_t BlockClearOrderBytes[16]
    = { 6, 7, 14, 15, 6, 7, 14, 15, 6, 7, 14, 15, -1, -1, -1, -1 };
const auto* const BlockColourOrder = reinterpret_cast<const __m128i*>(BlockColourOrderBytes);
const auto* const BlockClearOrder = reinterpret_cast<const __m128i*>(BlockClearOrderBytes);

AVX2_COPY inline __m256i BlockCorrectionsOfFour(const std::uint8_t* pixels)
{
    const __m256i words = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)));
    const __m256i clear = _mm256_sub_epi16(_mm256_set1_epi16(255), words);
    const __m256i colourOrder = _mm256_broadcastsi128_si256(_mm_load_si128(BlockColourOrder));
    const __m256i clearOrder = _mm256_broadcastsi128_si256(_mm_load_si128(BlockClearOrder));
    return _mm256_madd_epi16(_mm256_shuffle_epi8(words, colourOrder), _mm256_shuffle_epi8(clear, clearOrder));
}

AVX2_COPY void BlockCorrectionsAvx2(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t* corrections, std::size_t pixels)
{
    std::size_t x = 0;
    for (; x + 4 <= pixels; x += 4) {
        __m256i value = BlockCorrectionsOfFour(upper + 4 * x);
        if (lower)
            value = _mm256_add_epi32(value, BlockCorrectionsOfFour(lower + 4 * x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(corrections + 2 * x), value);
    }
    BlockCorrectionsBody(upper, lower, corrections, pixels, x / 2);
}

// The same eight pixels a row a step, four blocks, one in each 128-bit
// quarter of the register.
AVX512_ALPHA inline __m512i BlockCorrectionsOfEight(const std::uint8_t* pixels)
{
    constexpr __mmask32 all = 0xFFFFFFFF;
    const __m512i words = _mm512_maskz_cvtepu8_epi16(all, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels)));
    const __m512i clear = _mm512_maskz_sub_epi16(all, _mm512_set1_epi16(255), words);
    const __m512i colourOrder = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_load_si128(BlockColourOrder));
    const __m512i clearOrder = _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_load_si128(BlockClearOrder));
    return _mm512_maskz_madd_epi16(0xFFFF, _mm512_maskz_shuffle_epi8(~__mmask64 { 0 }, words, colourOrder),
        _mm512_maskz_shuffle_epi8(~__mmask64 { 0 }, clear, clearOrder));
}

AVX512_ALPHA void BlockCorrectionsAvx512(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t* corrections, std::size_t pixels)
{
    std::size_t x = 0;
    for (; x + 8 <= pixels; x += 8) {
        __m512i value = BlockCorrectionsOfEight(upper + 4 * x);
        if (lower)
            value = _mm512_maskz_add_epi32(0xFFFF, value, BlockCorrectionsOfEight(lower + 4 * x));
        _mm512_storeu_si512(corrections + 2 * x, value);
    }
    BlockCorrectionsBody(upper, lower, corrections, pixels, x / 2);
}
#endif

} // namespace

void BlockCorrectionsPlain(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t* corrections, std::size_t pixels)
{
    BlockCorrectionsBody(upper, lower, corrections, pixels, 0);
}

void BlockCorrections(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t* corrections, std::size_t pixels)
{
#if defined(__x86_64__)
    static const auto blockCorrections = UseAvx512Stores() ? BlockCorrectionsAvx512
        : UseAvx2Copies()                                  ? BlockCorrectionsAvx2
                                                           : BlockCorrectionsPlain;
#else
    static const auto blockCorrections = BlockCorrectionsPlain;
#endif
    blockCorrections(upper, lower, corrections, pixels);
}

void RowCorrections(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t* corrections, std::size_t pixels, bool add)
{
#if defined(__x86_64__)
    static const auto rowCorrections = UseAvx512Stores() ? RowCorrectionsAvx512
        : UseAvx2Copies()                                ? RowCorrectionsAvx2
                                                         : RowCorrectionsBaseline;
#else
    static const auto rowCorrections = RowCorrectionsBaseline;
#endif
    rowCorrections(upper, lower, corrections, pixels, add);
}

void WeighRow(const std::uint16_t* sums, const std::uint32_t* corrections, std::uint8_t* out, int pixels)
{
#if defined(__x86_64__)
    static const auto weigh = UseAvx512Stores() ? WeighNarrowRowAvx512 : WeighNarrowRowBaseline;
#else
    static const auto weigh = WeighNarrowRowBaseline;
#endif
    weigh(sums, corrections, out, pixels);
}

void WeighRow(const std::uint32_t* sums, const std::uint32_t* corrections, std::uint8_t* out, int pixels)
{
    // The levels' 32-bit sums are those of levels 5 and 6, a 1024th of
    // the picture's pixels or fewer: the plain loop.
    static const auto weigh = WeighWideRowBaseline;
    weigh(sums, corrections, out, pixels);
}

bool AllOpaque(const std::uint8_t* pixels, std::size_t count)
{
#if defined(__x86_64__)
    static const auto allOpaque = UseAvx512Stores() ? AllOpaqueAvx512
        : UseAvx2Copies()                           ? AllOpaqueAvx2
                                                    : AllOpaqueBaseline;
#else
    static const auto allOpaque = AllOpaqueBaseline;
#endif
    return allOpaque(pixels, count);
}
