#include "preview/small_blocks.h"

#include "platform/vector_road.h"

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
    blockMeansOf(upper + firstByte, lower + firstByte, FWideBlocks.data(), scratch, FSpanColumns * FBytesPerPixel,
        FBytesPerPixel);
    pickMeans(scratch, FBlockStarts.data(), static_cast<int>(FBlockStarts.size()), target, FBytesPerPixel);
}
