#include "preview/small_blocks.h"

#include "platform/vector_road.h"
#include "preview/alpha_means.h"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>

namespace {

// Products of a shown coordinate and a picture's size can pass 2^63.
__extension__ using TWideUnsigned = unsigned __int128;

// The blocks of at most two by two pixels. A block one pixel wide or tall
// counts that pixel twice, so every shown byte is the rounded quarter of
// four values: (2a + 2 + 2) >> 2 == (a + 1) >> 1 and (4a + 2) >> 2 == a, the
// same rounded mean the preview gives for one, two or four pixels.
//
// First, for each source column a block starts at, the mean of its block
// between the two source rows (the same row twice for a block one row
// tall): the column and the next where `wide` says the block is two columns
// wide (0xFFFF), the column twice where it is one. The bytes of other
// columns are means too, of no use. Written without branches on the pixels,
// so that the compiler makes vector code of it.
[[gnu::always_inline]] inline void BlockMeansBody(const std::uint8_t* __restrict upper,
    const std::uint8_t* __restrict lower, const std::uint16_t* __restrict wide, std::uint8_t* __restrict means,
    int bytes, int bytesPerPixel)
{
    const int paired = bytes - bytesPerPixel;
    for (int i = 0; i < paired; ++i) {
        const auto here = static_cast<std::uint16_t>(upper[i] + lower[i]);
        const auto next = static_cast<std::uint16_t>(upper[i + bytesPerPixel] + lower[i + bytesPerPixel]);
        const auto partner = static_cast<std::uint16_t>((next & wide[i]) | (here & ~wide[i]));
        means[i] = static_cast<std::uint8_t>((here + partner + 2) >> 2);
    }
    // The span's last column ends it: a block starting there is one wide.
    for (int i = std::max(paired, 0); i < bytes; ++i)
        means[i] = static_cast<std::uint8_t>((upper[i] + lower[i] + 1) >> 1);
}

// Then each shown pixel is the mean at its block's first column, packed into
// a viewport pixel: blue, green, red and the fourth byte (0xFF for a 24-bit
// picture). `starts` holds each shown column's first byte in `means`, which
// has at least 4 readable bytes from each.
template <int BytesPerPixel>
[[gnu::always_inline]] inline void PickMeansBody(
    const std::uint8_t* __restrict means, const std::uint32_t* __restrict starts, int count, std::uint32_t* target)
{
    for (int i = 0; i < count; ++i) {
        std::uint32_t pixel;
        std::memcpy(&pixel, means + starts[i], sizeof pixel);
        target[i] = BytesPerPixel == 4 ? pixel : pixel | 0xFF000000u;
    }
}

AVX2_COPY void BlockMeansAvx2(const std::uint8_t* upper, const std::uint8_t* lower, const std::uint16_t* wide,
    std::uint8_t* means, int bytes, int bytesPerPixel)
{
    if (bytesPerPixel == 4)
        BlockMeansBody(upper, lower, wide, means, bytes, 4);
    else
        BlockMeansBody(upper, lower, wide, means, bytes, 3);
}

#if defined(__x86_64__)
// The same in 512-bit vectors, where the processor has AVX-512.
[[gnu::target("avx2,avx512f,avx512bw,prefer-vector-width=512")]] void BlockMeansAvx512(const std::uint8_t* upper,
    const std::uint8_t* lower, const std::uint16_t* wide, std::uint8_t* means, int bytes, int bytesPerPixel)
{
    if (bytesPerPixel == 4)
        BlockMeansBody(upper, lower, wide, means, bytes, 4);
    else
        BlockMeansBody(upper, lower, wide, means, bytes, 3);
}
#endif

void BlockMeansBaseline(const std::uint8_t* upper, const std::uint8_t* lower, const std::uint16_t* wide,
    std::uint8_t* means, int bytes, int bytesPerPixel)
{
    if (bytesPerPixel == 4)
        BlockMeansBody(upper, lower, wide, means, bytes, 4);
    else
        BlockMeansBody(upper, lower, wide, means, bytes, 3);
}

// The AVX2 copy gathers eight pixels at a time: the compiler leaves the
// plain loop scalar.
AVX2_COPY void PickMeansAvx2(
    const std::uint8_t* means, const std::uint32_t* starts, int count, std::uint32_t* target, int bytesPerPixel)
{
    int i = 0;
#if defined(__x86_64__)
    const __m256i fourth = _mm256_set1_epi32(bytesPerPixel == 4 ? 0 : static_cast<int>(0xFF000000u));
    for (; i + 8 <= count; i += 8) {
        const __m256i offsets = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(starts + i));
        const __m256i pixels = _mm256_i32gather_epi32(reinterpret_cast<const int*>(means), offsets, 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + i), _mm256_or_si256(pixels, fourth));
    }
#endif
    if (bytesPerPixel == 4)
        PickMeansBody<4>(means, starts + i, count - i, target + i);
    else
        PickMeansBody<3>(means, starts + i, count - i, target + i);
}

#if defined(__x86_64__)
// The same sixteen pixels at a time: a byte permute across two registers
// of `means` picks each pixel's four bytes, where the AVX2 copy's gathers
// fetch each pixel on its own. Blocks are at most two columns wide, so the
// sixteen starts lie within 15 * 8 bytes of the first and every byte picked
// within 128 of it; `means` has 128 readable bytes from each start.
[[gnu::target("avx2,avx512f,avx512bw,avx512vbmi")]] void PickMeansAvx512(
    const std::uint8_t* means, const std::uint32_t* starts, int count, std::uint32_t* target, int bytesPerPixel)
{
    int i = 0;
    const __m512i fourth = _mm512_set1_epi32(bytesPerPixel == 4 ? 0 : static_cast<int>(0xFF000000u));
    const __m512i spread = _mm512_set1_epi32(0x01010101), within = _mm512_set1_epi32(0x03020100);
    for (; i + 16 <= count; i += 16) {
        const std::uint32_t first = starts[i];
        const __m512i offsets
            = _mm512_sub_epi32(_mm512_loadu_si512(starts + i), _mm512_set1_epi32(static_cast<int>(first)));
        // Each pixel's four byte indices, offset + 0 .. offset + 3.
        const __m512i indices = _mm512_add_epi32(_mm512_mullo_epi32(offsets, spread), within);
        const __m512i pixels = _mm512_permutex2var_epi8(
            _mm512_loadu_si512(means + first), indices, _mm512_loadu_si512(means + first + 64));
        _mm512_storeu_si512(target + i, _mm512_or_si512(pixels, fourth));
    }
    PickMeansAvx2(means, starts + i, count - i, target + i, bytesPerPixel);
}
#endif

#if defined(__x86_64__)
// (a + b + c + d + 2) >> 2 of 32 bytes each, in 16 bits.
[[gnu::target("avx2,avx512f,avx512bw")]] inline __m256i QuarterOfSums(
    __m256i a, __m256i b, __m256i c, __m256i d, __m512i two)
{
    const __m512i sum = _mm512_add_epi16(_mm512_add_epi16(_mm512_cvtepu8_epi16(a), _mm512_cvtepu8_epi16(b)),
        _mm512_add_epi16(_mm512_add_epi16(_mm512_cvtepu8_epi16(c), _mm512_cvtepu8_epi16(d)), two));
    return _mm512_maskz_cvtepi16_epi8(~__mmask32 { 0 }, _mm512_srli_epi16(sum, 2));
}

// Sixteen shown pixels at a time straight from the two source rows, where
// the processor has AVX-512 VBMI: a byte permute across two registers of
// each row picks every pixel's four bytes and its partner's (the next
// pixel's in a block two wide, its own in a block one wide), which are
// added in 16 bits and rounded as BlockMeansBody rounds them. `bases` holds
// each group's first byte in the rows, which have 128 readable bytes from
// it; `indices` each group's 64 bytes of pixel indices, then 64 of partner
// indices, below 128.
[[gnu::target("avx2,avx512f,avx512bw,avx512vbmi")]] void PickBlocksAvx512(const std::uint8_t* upper,
    const std::uint8_t* lower, const std::uint32_t* bases, const std::uint8_t* indices, int groups,
    std::uint32_t* target, int bytesPerPixel)
{
    const __m256i fourth = _mm256_set1_epi32(bytesPerPixel == 4 ? 0 : static_cast<int>(0xFF000000u));
    const __m512i two = _mm512_set1_epi16(2);
    for (int group = 0; group < groups; ++group) {
        const std::uint8_t* up = upper + bases[group];
        const std::uint8_t* down = lower + bases[group];
        const __m512i pixel = _mm512_loadu_si512(indices + 128 * group);
        const __m512i partner = _mm512_loadu_si512(indices + 128 * group + 64);
        const __m512i upLow = _mm512_loadu_si512(up), upHigh = _mm512_loadu_si512(up + 64);
        const __m512i downLow = _mm512_loadu_si512(down), downHigh = _mm512_loadu_si512(down + 64);
        const __m512i a = _mm512_permutex2var_epi8(upLow, pixel, upHigh);
        const __m512i b = _mm512_permutex2var_epi8(upLow, partner, upHigh);
        const __m512i c = _mm512_permutex2var_epi8(downLow, pixel, downHigh);
        const __m512i d = _mm512_permutex2var_epi8(downLow, partner, downHigh);
        // The masked forms, whose unused lanes are zero, not left undefined.
        const __m256i low
            = QuarterOfSums(_mm512_maskz_extracti64x4_epi64(0xFF, a, 0), _mm512_maskz_extracti64x4_epi64(0xFF, b, 0),
                _mm512_maskz_extracti64x4_epi64(0xFF, c, 0), _mm512_maskz_extracti64x4_epi64(0xFF, d, 0), two);
        const __m256i high
            = QuarterOfSums(_mm512_maskz_extracti64x4_epi64(0xFF, a, 1), _mm512_maskz_extracti64x4_epi64(0xFF, b, 1),
                _mm512_maskz_extracti64x4_epi64(0xFF, c, 1), _mm512_maskz_extracti64x4_epi64(0xFF, d, 1), two);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + 16 * group), _mm256_or_si256(low, fourth));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(target + 16 * group + 8), _mm256_or_si256(high, fourth));
    }
}
#endif

void PickMeansBaseline(
    const std::uint8_t* means, const std::uint32_t* starts, int count, std::uint32_t* target, int bytesPerPixel)
{
    if (bytesPerPixel == 4)
        PickMeansBody<4>(means, starts, count, target);
    else
        PickMeansBody<3>(means, starts, count, target);
}

} // namespace

std::int64_t BlockStartOf(std::int64_t block, std::int64_t sourceCount, std::int64_t blockCount)
{
    return static_cast<std::int64_t>(static_cast<TWideUnsigned>(block) * static_cast<TWideUnsigned>(sourceCount)
        / static_cast<TWideUnsigned>(blockCount));
}

TSmallBlocks::TSmallBlocks(std::int64_t sourceWidth, std::int64_t shownWidth, std::int64_t firstColumn,
    std::int64_t endColumn, int bytesPerPixel)
    : FBytesPerPixel(bytesPerPixel)
{
    if (endColumn <= firstColumn)
        return;
    FSpanFirstColumn = static_cast<int>(BlockStartOf(firstColumn, sourceWidth, shownWidth));
    FSpanColumns = static_cast<int>(BlockStartOf(endColumn, sourceWidth, shownWidth) - FSpanFirstColumn);
    FBlockStarts.resize(static_cast<std::size_t>(endColumn - firstColumn));
    FWideBlocks.assign(static_cast<std::size_t>(FSpanColumns) * bytesPerPixel, 0);
    for (std::int64_t column = firstColumn; column < endColumn; ++column) {
        const std::int64_t first = BlockStartOf(column, sourceWidth, shownWidth) - FSpanFirstColumn;
        const std::int64_t end = BlockStartOf(column + 1, sourceWidth, shownWidth) - FSpanFirstColumn;
        FBlockStarts[static_cast<std::size_t>(column - firstColumn)]
            = static_cast<std::uint32_t>(first * bytesPerPixel);
        if (end - first == 2)
            std::fill_n(FWideBlocks.begin() + first * bytesPerPixel, bytesPerPixel, 0xFFFF);
    }
#if defined(__x86_64__)
    // PickBlocksAvx512's groups of sixteen columns, as long as 128 bytes of
    // the source row from a group's first byte lie within the row.
    if (!UseAvx512Permutes())
        return;
    const auto readable = static_cast<std::uint64_t>(sourceWidth - FSpanFirstColumn) * bytesPerPixel;
    for (std::size_t first = 0; first + 16 <= FBlockStarts.size(); first += 16) {
        const std::uint32_t base = FBlockStarts[first];
        if (base + std::uint64_t { 128 } > readable)
            break;
        FGroupBases.push_back(base);
        const std::size_t at = FGroupIndices.size();
        FGroupIndices.resize(at + 128);
        for (std::size_t i = 0; i < 16; ++i) {
            const std::uint32_t start = FBlockStarts[first + i];
            const std::uint32_t partner = PartnerOf(start);
            for (std::uint32_t byte = 0; byte < 4; ++byte) {
                FGroupIndices[at + 4 * i + byte] = static_cast<std::uint8_t>(start - base + byte);
                FGroupIndices[at + 64 + 4 * i + byte] = static_cast<std::uint8_t>(partner - base + byte);
            }
        }
    }
#endif
}

std::uint32_t TSmallBlocks::PartnerOf(std::uint32_t start) const
{
    return start + (FWideBlocks[start] != 0 ? static_cast<std::uint32_t>(FBytesPerPixel) : 0);
}

std::pair<int, int> TSmallBlocks::SourceRows(std::int64_t row, std::int64_t sourceHeight, std::int64_t shownHeight)
{
    return { static_cast<int>(BlockStartOf(row, sourceHeight, shownHeight)),
        static_cast<int>(BlockStartOf(row + 1, sourceHeight, shownHeight)) - 1 };
}

std::size_t TSmallBlocks::ScratchBytes() const
{
    // 128 bytes more than the span: the last 24-bit pixel reads four,
    // PickMeansAvx512 up to 128 from each pixel it picks.
    return static_cast<std::size_t>(FSpanColumns) * FBytesPerPixel + 128;
}

void TSmallBlocks::MakeRow(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* scratch, std::uint32_t* target) const
{
    if (FBlockStarts.empty())
        return;
#if defined(__x86_64__)
    static const auto blockMeansOf = UseAvx512Stores() ? BlockMeansAvx512
        : UseAvx2Copies()                              ? BlockMeansAvx2
                                                       : BlockMeansBaseline;
    static const auto pickMeans = UseAvx512Permutes() ? PickMeansAvx512
        : UseAvx2Copies()                             ? PickMeansAvx2
                                                      : PickMeansBaseline;
#else
    static const auto blockMeansOf = BlockMeansBaseline;
    static const auto pickMeans = PickMeansBaseline;
#endif
    const std::size_t firstByte = static_cast<std::size_t>(FSpanFirstColumn) * FBytesPerPixel;
#if defined(__x86_64__)
    if (!FGroupBases.empty()) {
        const auto groups = static_cast<int>(FGroupBases.size());
        PickBlocksAvx512(upper + firstByte, lower + firstByte, FGroupBases.data(), FGroupIndices.data(), groups, target,
            FBytesPerPixel);
        // The few columns after the groups, one by one.
        const std::uint8_t* up = upper + firstByte;
        const std::uint8_t* down = lower + firstByte;
        for (std::size_t column = 16 * FGroupBases.size(); column < FBlockStarts.size(); ++column) {
            const std::uint32_t start = FBlockStarts[column];
            const std::uint32_t partner = PartnerOf(start);
            std::uint8_t pixel[4] = { 0, 0, 0, 0xFF };
            for (int byte = 0; byte < FBytesPerPixel; ++byte)
                pixel[byte] = static_cast<std::uint8_t>(
                    (up[start + byte] + up[partner + byte] + down[start + byte] + down[partner + byte] + 2) >> 2);
            std::memcpy(target + column, pixel, sizeof pixel);
        }
        WeighColours(up, down, target);
        return;
    }
#endif
    blockMeansOf(upper + firstByte, lower + firstByte, FWideBlocks.data(), scratch, FSpanColumns * FBytesPerPixel,
        FBytesPerPixel);
    pickMeans(scratch, FBlockStarts.data(), static_cast<int>(FBlockStarts.size()), target, FBytesPerPixel);
    WeighColours(upper + firstByte, lower + firstByte, target);
}

void TSmallBlocks::WeighColours(const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t* target) const
{
    // The plain means are the weighted ones where every pixel is opaque.
    const auto span = static_cast<std::size_t>(FSpanColumns);
    if (FBytesPerPixel != 4 || (AllOpaque(upper, span) && AllOpaque(lower, span)))
        return;
    for (std::size_t column = 0; column < FBlockStarts.size(); ++column) {
        const std::uint32_t start = FBlockStarts[column], partner = PartnerOf(start);
        const std::uint8_t* pixels[4] = { upper + start, upper + partner, lower + start, lower + partner };
        // Where the four alphas are the same (opaque, transparent, or any
        // one alpha) the weighted mean is the plain one.
        const std::uint8_t alpha = pixels[0][3];
        if (pixels[1][3] == alpha && pixels[2][3] == alpha && pixels[3][3] == alpha)
            continue;
        // Sums below 2^24, which floats hold exactly and divide to the
        // correctly rounded quotient: its integer part is the integer
        // division's, as the quotient's fraction is 0 or at least 1 / 1020.
        const unsigned alphaSum = unsigned { pixels[0][3] } + pixels[1][3] + pixels[2][3] + pixels[3][3];
        auto* shown = reinterpret_cast<std::uint8_t*>(target + column);
        for (int channel = 0; channel < 3; ++channel) {
            unsigned weighted = alphaSum / 2;
            for (const std::uint8_t* pixel : pixels)
                weighted += unsigned { pixel[channel] } * pixel[3];
            shown[channel] = static_cast<std::uint8_t>(static_cast<float>(weighted) / static_cast<float>(alphaSum));
        }
    }
}
