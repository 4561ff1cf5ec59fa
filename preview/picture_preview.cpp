#include "preview/picture_preview.h"

#include "colouring/pixel_operations.h"
#include "colouring/pixel_rules.h"
#include "platform/vector_road.h"
#include "preview/alpha_means.h"
#include "workers/worker_pool.h"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

TPreviewSize PreviewSize(int width, int height, int areaWidth, int areaHeight)
{
    if (width <= areaWidth && height <= areaHeight)
        return { width, height };
    // Scale by the tighter of the two ratios, computed in integers so that a
    // side that fits exactly stays exact.
    const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
    if (w * areaHeight >= h * areaWidth) // width is the tighter side
        return { areaWidth, static_cast<int>(std::max<std::int64_t>(1, (h * areaWidth + w / 2) / w)) };
    return { static_cast<int>(std::max<std::int64_t>(1, (w * areaHeight + h / 2) / h)), areaHeight };
}

namespace {

int BytesPerPixelOf(TPixelFormat format)
{
    // The formats fill and mix work on, and no other.
    const int bytesPerPixel = AcceptedBytesPerPixel(format);
    if (bytesPerPixel == 0)
        throw std::invalid_argument("a preview is made of 24- and 32-bit bitmaps only");
    return bytesPerPixel;
}

// First source index of block `block` when `sourceCount` items are split
// into `blockCount` blocks.
int BlockStart(int block, int sourceCount, int blockCount)
{
    return static_cast<int>(static_cast<std::int64_t>(block) * sourceCount / blockCount);
}

// 16-bit sums hold this many rows of 255.
constexpr int RowsPerNarrowSum = 256;

// Rows wider than this many columns are summed in strips of as many, so
// that a shrinker's sums (24 bytes a column of 32-bit pixels, 56 in blocks
// taller than 256 rows) stay within 2 MB however wide the picture.
constexpr int StripColumns = 1 << 15;

// Rows prepared at a time in a picture summed in strips: about this many
// bytes of them, that they are still in the cache when they are summed.
constexpr std::size_t PreparedBytes = std::size_t { 1 } << 20;

// Adds Count source rows into 16-bit column sums, or with Start sets the
// sums to them (so that a block's first rows need no cleared sums). Summing
// rows byte by byte is what the compiler turns into vector code; several
// rows a sweep keep the sums' own traffic small next to the rows'.
template <int Count, bool Start>
[[gnu::always_inline]] inline void AddRowsOf(
    std::uint16_t* __restrict sums, const std::uint8_t* const* rows, std::size_t bytes)
{
    const std::uint8_t* __restrict a = rows[0];
    const std::uint8_t* __restrict b = rows[Count > 1 ? 1 : 0];
    const std::uint8_t* __restrict c = rows[Count > 2 ? 2 : 0];
    const std::uint8_t* __restrict d = rows[Count > 3 ? 3 : 0];
    for (std::size_t i = 0; i < bytes; ++i) {
        unsigned sum = (Start ? 0u : sums[i]) + a[i];
        if constexpr (Count > 1)
            sum += b[i];
        if constexpr (Count > 2)
            sum += c[i];
        if constexpr (Count > 3)
            sum += d[i];
        sums[i] = static_cast<std::uint16_t>(sum);
    }
}

// Compiled twice, as the pixel kernels are: a baseline copy and an AVX2 copy.
template <bool Start>
[[gnu::always_inline]] inline void AddRowsBody(
    std::uint16_t* sums, const std::uint8_t* const* rows, int count, std::size_t bytes)
{
    switch (count) {
    case 4:
        return AddRowsOf<4, Start>(sums, rows, bytes);
    case 3:
        return AddRowsOf<3, Start>(sums, rows, bytes);
    case 2:
        return AddRowsOf<2, Start>(sums, rows, bytes);
    default:
        return AddRowsOf<1, Start>(sums, rows, bytes);
    }
}

AVX2_COPY void AddRowsAvx2(
    std::uint16_t* sums, const std::uint8_t* const* rows, int count, std::size_t bytes, bool start)
{
    start ? AddRowsBody<true>(sums, rows, count, bytes) : AddRowsBody<false>(sums, rows, count, bytes);
}

#if defined(__x86_64__)
[[gnu::target("avx2,avx512f,avx512bw,prefer-vector-width=512")]] void AddRowsAvx512(
    std::uint16_t* sums, const std::uint8_t* const* rows, int count, std::size_t bytes, bool start)
{
    start ? AddRowsBody<true>(sums, rows, count, bytes) : AddRowsBody<false>(sums, rows, count, bytes);
}
#endif

void AddRowsBaseline(std::uint16_t* sums, const std::uint8_t* const* rows, int count, std::size_t bytes, bool start)
{
    start ? AddRowsBody<true>(sums, rows, count, bytes) : AddRowsBody<false>(sums, rows, count, bytes);
}

// The column sums of a band, in 16 or 64 bits.
template <typename TSum>
struct TSums {
    const TSum* Sums;
    std::uint64_t operator[](std::size_t at) const { return Sums[at]; }
};

// The rounded mean of `count` bytes from their total, `inverse` 1 / count.
// Dividing by a reciprocal instead of the count saves an integer division
// for every byte of the preview; the quotient's fraction is 0 or at least
// 1 / count, so a nudge far smaller than that keeps the rounding exact for
// every count a picture can have.
[[gnu::always_inline]] inline std::uint8_t RoundedMean(std::uint64_t total, std::uint64_t count, double inverse)
{
    return static_cast<std::uint8_t>(static_cast<double>(total + count / 2) * inverse + 1e-9);
}

// Sums one band's column sums of columns [firstColumn, endColumn) (the
// first of them at sums[0]) across each block of columns, every channel at
// once in the order the columns lie, and hands the totals of each preview
// column x whose block has columns in that range to `take(x, totals)`.
template <int BytesPerPixel, typename TSumsOfBand, typename Take>
[[gnu::always_inline]] inline void ForEachBlockTotal(const TSumsOfBand& sums, const std::vector<int>& columnStarts,
    std::size_t firstColumn, std::size_t endColumn, const Take& take)
{
    constexpr auto step = static_cast<std::size_t>(BytesPerPixel);
    auto x = static_cast<std::size_t>(
        std::upper_bound(columnStarts.begin(), columnStarts.end(), static_cast<int>(firstColumn)) - columnStarts.begin()
        - 1);
    for (; x + 1 < columnStarts.size() && static_cast<std::size_t>(columnStarts[x]) < endColumn; ++x) {
        std::uint64_t totals[step] = {};
        const std::size_t end = std::min(static_cast<std::size_t>(columnStarts[x + 1]), endColumn);
        for (std::size_t column = std::max(static_cast<std::size_t>(columnStarts[x]), firstColumn); column < end;
             ++column)
            for (std::size_t channel = 0; channel < step; ++channel)
                totals[channel] += sums[(column - firstColumn) * step + channel];
        take(x, totals);
    }
}

// The same across every column.
template <int BytesPerPixel, typename TSumsOfBand, typename Take>
[[gnu::always_inline]] inline void ForEachBlockTotal(
    const TSumsOfBand& sums, const std::vector<int>& columnStarts, const Take& take)
{
    ForEachBlockTotal<BytesPerPixel>(sums, columnStarts, 0, static_cast<std::size_t>(columnStarts.back()), take);
}

// Writes a band's rounded means into the preview row.
template <int BytesPerPixel, typename TSumsOfBand>
void ReduceBandOf(
    const TSumsOfBand& sums, std::uint64_t rows, const std::vector<int>& columnStarts, std::uint8_t* target)
{
    ForEachBlockTotal<BytesPerPixel>(sums, columnStarts, [&](std::size_t x, const std::uint64_t* totals) {
        const std::uint64_t count = rows * static_cast<std::uint64_t>(columnStarts[x + 1] - columnStarts[x]);
        const double inverse = 1.0 / static_cast<double>(count);
        for (std::size_t channel = 0; channel < BytesPerPixel; ++channel)
            target[x * BytesPerPixel + channel] = RoundedMean(totals[channel], count, inverse);
    });
}

template <typename TSumsOfBand>
void ReduceBand(const TSumsOfBand& sums, std::uint64_t rows, const std::vector<int>& columnStarts, int bytesPerPixel,
    std::uint8_t* target)
{
    if (bytesPerPixel == 4)
        ReduceBandOf<4>(sums, rows, columnStarts, target);
    else
        ReduceBandOf<3>(sums, rows, columnStarts, target);
}

#if defined(__x86_64__)
// A column's four 16-bit sums from `sums` on, in 32-bit lanes.
AVX2_COPY inline __m128i WidenedColumn(const std::uint16_t* sums)
{
    return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(sums)));
}

// ReduceBandOf for 16-bit column sums whose block totals (and half a count
// on top) fit in 31 bits, every channel of a pixel at once in 32-bit lanes:
// one load widens a column's channels (a 24-bit pixel's fourth lane is the
// next column's first, or the sums' one element of padding, and is never
// stored), and the means are taken in doubles exactly as the plain loop
// takes them, so that both give the same bytes.
AVX2_COPY void ReduceNarrowAvx2(const std::uint16_t* sums, std::uint64_t rows, const std::vector<int>& columnStarts,
    int bytesPerPixel, std::uint8_t* target)
{
    const auto step = static_cast<std::size_t>(bytesPerPixel);
    const __m256d nudge = _mm256_set1_pd(1e-9);
    for (std::size_t x = 0; x + 1 < columnStarts.size(); ++x) {
        const auto firstColumn = static_cast<std::size_t>(columnStarts[x]);
        const auto endColumn = static_cast<std::size_t>(columnStarts[x + 1]);
        const std::uint64_t count = rows * (endColumn - firstColumn);
        // Two totals, of every other column, so that each add waits for
        // the one two columns before it, not the one before.
        __m128i totals = _mm_set1_epi32(static_cast<int>(count / 2)), odd = _mm_setzero_si128();
        std::size_t column = firstColumn;
        for (; column + 1 < endColumn; column += 2) {
            totals = _mm_add_epi32(totals, WidenedColumn(sums + column * step));
            odd = _mm_add_epi32(odd, WidenedColumn(sums + (column + 1) * step));
        }
        if (column < endColumn)
            totals = _mm_add_epi32(totals, WidenedColumn(sums + column * step));
        totals = _mm_add_epi32(totals, odd);
        const __m256d means = _mm256_add_pd(
            _mm256_mul_pd(_mm256_cvtepi32_pd(totals), _mm256_set1_pd(1.0 / static_cast<double>(count))), nudge);
        const __m128i whole = _mm256_cvttpd_epi32(means);
        const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(whole, whole), whole);
        const auto bytes = static_cast<std::uint32_t>(_mm_cvtsi128_si32(packed));
        std::memcpy(target + x * step, &bytes, step);
    }
}
#endif

// Checks a preview against its source; gives the source's bytes per pixel.
int CheckedBytesPerPixel(const TBitmap& source, const TBitmap& preview)
{
    const int bytesPerPixel = BytesPerPixelOf(source.PixelFormat());
    if (preview.PixelFormat() != source.PixelFormat())
        throw std::invalid_argument("a preview has the pixel format of its source");
    if (preview.Width() > source.Width() || preview.Height() > source.Height())
        throw std::invalid_argument("a preview is no larger than its source");
    return bytesPerPixel;
}

} // namespace

// Makes preview rows one at a time, with the sums and block boundaries of
// a whole row kept from one to the next. Column sums of one block of source
// rows: vertical sums first, in 16 bits, carried over into 64-bit totals
// should a block be taller than they hold; each block's sums are then
// reduced across once. Rows wider than StripColumns are summed a strip of
// columns at a time instead, each strip's sums reduced across into 64-bit
// totals of the block before the next strip is summed: integers, so the
// means are the same. Only the source columns of preview columns
// [firstColumn, endColumn) are read, so a window of a large preview costs
// what its own blocks cost.
class TShrinker {
public:
    TShrinker(const TBitmap& source, TPreviewSize previewSize, int firstColumn, int endColumn, int bytesPerPixel)
        : FSource(source)
        , FPreviewHeight(previewSize.Height)
        , FBytesPerPixel(bytesPerPixel)
        , FFirstSourceByte(static_cast<std::size_t>(BlockStart(firstColumn, source.Width(), previewSize.Width))
              * static_cast<std::size_t>(bytesPerPixel))
        , FRowBytes(static_cast<std::size_t>(BlockStart(endColumn, source.Width(), previewSize.Width))
                  * static_cast<std::size_t>(bytesPerPixel)
              - FFirstSourceByte)
        , FStripBytes(
              std::min(FRowBytes, static_cast<std::size_t>(StripColumns) * static_cast<std::size_t>(bytesPerPixel)))
        , FNarrow(FStripBytes + 1) // one element of padding, for ReduceNarrowAvx2
        , FColumnStarts(static_cast<std::size_t>(endColumn - firstColumn) + 1)
    {
        const int firstSourceColumn = BlockStart(firstColumn, source.Width(), previewSize.Width);
        for (int x = firstColumn; x <= endColumn; ++x)
            FColumnStarts[static_cast<std::size_t>(x - firstColumn)]
                = BlockStart(x, source.Width(), previewSize.Width) - firstSourceColumn;
        for (std::size_t x = 0; x + 1 < FColumnStarts.size(); ++x)
            FWidestBlock = std::max(FWidestBlock, FColumnStarts[x + 1] - FColumnStarts[x]);
    }

    // The source rows preview row y stands for: [first, end).
    std::pair<int, int> SourceRows(int y) const
    {
        return { BlockStart(y, FSource.Height(), FPreviewHeight), BlockStart(y + 1, FSource.Height(), FPreviewHeight) };
    }

    void MakeRow(int y, std::uint8_t* target)
    {
        // A preview is no taller than its source: every block has a row.
        const auto [firstRow, endRow] = SourceRows(y);
        AddRows(firstRow, endRow);
        EndBlock(endRow - firstRow, target);
    }

    // The same, calling prepare(first, end) for each group of source rows
    // just before they are summed.
    template <typename Prepare>
    void MakeRow(int y, std::uint8_t* target, const Prepare& prepare)
    {
        const auto [firstRow, endRow] = SourceRows(y);
        // Each group of rows summed in strips is reduced across once, so
        // groups of those are as large as the cache allows.
        const int group = InStrips() ? static_cast<int>(std::max<std::size_t>(4, PreparedBytes / FRowBytes)) : 4;
        for (int row = firstRow; row < endRow;) {
            const int count = std::min(group, endRow - row);
            prepare(row, row + count);
            AddRows(row, row + count);
            row += count;
        }
        EndBlock(endRow - firstRow, target);
    }

    // Adds source rows [firstRow, endRow) to the sums of the block being
    // made: its rows in order, from its first on, so that a block can be
    // summed as its rows are written, a few at a time. In strips, the rows
    // are summed strip by strip and taken across into the block's totals.
    void AddRows(int firstRow, int endRow)
    {
        if (!InStrips()) {
            AddStripRows(firstRow, endRow, 0);
            return;
        }
        if (!FInTotals) {
            FTotals.assign(TotalsLength(), 0);
            FCorrections.assign(TotalsLength(), 0);
            FInTotals = true;
        }
        for (std::size_t firstByte = 0; firstByte < FRowBytes; firstByte += FStripBytes) {
            AddStripRows(firstRow, endRow, firstByte);
            AddSumsTo(FTotals.data());
            ClearSums();
            if (FCorrected) {
                CarryCorrections();
                FCorrected = false;
            }
        }
    }

    // Adds the sums of the block summed so far, across each preview
    // column's block of columns, to `totals` (a pixel's bytes for each
    // preview column), and starts the next block: the part of a block one
    // thread has summed, for another to add to the rest.
    // With a 32-bit source, the block's corrections (alpha_means.h) are
    // added to `corrections`, alike.
    void TakeTotals(std::uint64_t* totals, std::uint64_t* corrections)
    {
        if (FInTotals) {
            for (std::size_t i = 0; i < FTotals.size(); ++i) {
                totals[i] += FTotals[i];
                corrections[i] += FCorrections[i];
            }
            FInTotals = false;
            return;
        }
        AddSumsTo(totals);
        ClearSums();
        if (FCorrected) {
            CarryCorrections();
            for (std::size_t i = 0; i < FCorrections.size(); ++i)
                corrections[i] += FCorrections[i];
            FCorrected = false;
        }
    }

    // Writes the means of a block of `rows` rows into a preview row from
    // its totals and corrections, as TakeTotals adds them up.
    void EndBlockFromTotals(
        const std::uint64_t* totals, const std::uint64_t* corrections, int rows, std::uint8_t* target) const
    {
        const auto step = static_cast<std::size_t>(FBytesPerPixel);
        for (std::size_t x = 0; x + 1 < FColumnStarts.size(); ++x) {
            const std::uint64_t count = static_cast<std::uint64_t>(rows)
                * static_cast<std::uint64_t>(FColumnStarts[x + 1] - FColumnStarts[x]);
            const double inverse = 1.0 / static_cast<double>(count);
            for (std::size_t channel = 0; channel < step; ++channel)
                target[x * step + channel] = RoundedMean(totals[x * step + channel], count, inverse);
            if (step == 4)
                WeightColours(totals + 4 * x, corrections + 4 * x, target + 4 * x);
        }
    }

    // The length of the totals and corrections TakeTotals adds to.
    std::size_t TotalsLength() const { return (FColumnStarts.size() - 1) * static_cast<std::size_t>(FBytesPerPixel); }

    // Writes the means of the block summed so far, `rows` rows, into a
    // preview row, and starts the next block.
    void EndBlock(int rows, std::uint8_t* target)
    {
        if (FInTotals) {
            EndBlockFromTotals(FTotals.data(), FCorrections.data(), rows, target);
            FInTotals = false;
            return;
        }
        if (FCorrected) {
            // The plain means, then the weighted ones over their colours.
            FTotals.assign(TotalsLength(), 0);
            AddSumsTo(FTotals.data());
            CarryCorrections();
            EndBlockFromTotals(FTotals.data(), FCorrections.data(), rows, target);
            ClearSums();
            FCorrected = false;
            return;
        }
        const auto count = static_cast<std::uint64_t>(rows);
        if (FWide.empty()) {
#if defined(__x86_64__)
            // 255 * count * columns, and half of count * columns, in 31 bits.
            if (UseAvx2Copies() && count * static_cast<std::uint64_t>(FWidestBlock) < (std::uint64_t { 1 } << 23)) {
                ReduceNarrowAvx2(FNarrow.data(), count, FColumnStarts, FBytesPerPixel, target);
                FInNarrow = 0;
                return;
            }
#endif
            ReduceBand(TSums<std::uint16_t> { FNarrow.data() }, count, FColumnStarts, FBytesPerPixel, target);
        } else {
            CarryNarrow();
            ReduceBand(TSums<std::uint64_t> { FWide.data() }, count, FColumnStarts, FBytesPerPixel, target);
            FWide.clear();
        }
        FInNarrow = 0;
    }

private:
    bool InStrips() const
    {
        return FStripBytes < FRowBytes;
    }

    // Starts the column sums of the next block, or strip.
    void ClearSums()
    {
        FWide.clear();
        FInNarrow = 0;
    }

    // Adds source rows [firstRow, endRow) of the strip of columns whose
    // bytes start `firstByte` bytes into the shrinker's to its sums.
    void AddStripRows(int firstRow, int endRow, std::size_t firstByte)
    {
        FSummedFirst = firstByte;
        FSummedBytes = std::min(FStripBytes, FRowBytes - firstByte);
        for (int row = firstRow; row < endRow;) {
            if (FInNarrow == RowsPerNarrowSum) {
                CarryNarrow();
                FInNarrow = 0;
            }
            const int count = std::min({ 4, endRow - row, RowsPerNarrowSum - FInNarrow });
            const std::uint8_t* rows[4] = {};
            for (int i = 0; i < count; ++i)
                rows[i] = FSource.ScanLine(row + i) + FFirstSourceByte + firstByte;
            // The block's first rows set the sums.
            FAddRows(FNarrow.data(), rows, count, FSummedBytes, FInNarrow == 0);
            if (FBytesPerPixel == 4)
                for (int i = 0; i < count; ++i)
                    AddCorrections(rows[i]);
            row += count;
            FInNarrow += count;
        }
    }

    // Adds the sums of the block so far across each preview column's block
    // of columns to `totals`, leaving them as they are.
    void AddSumsTo(std::uint64_t* totals) const
    {
        if (!FWide.empty())
            AddBlockTotals(TSums<std::uint64_t> { FWide.data() }, totals);
        if (FInNarrow > 0)
            AddBlockTotals(TSums<std::uint16_t> { FNarrow.data() }, totals);
    }

    // Adds a 32-bit source row's corrections (alpha_means.h) to the
    // block's, where it has a pixel that is not opaque: column by column in
    // 32 bits, carried across each preview column's block of columns into
    // 64-bit totals before they could overflow; the block's first such row
    // starts them.
    void AddCorrections(const std::uint8_t* row)
    {
        const std::size_t pixels = FSummedBytes / 4;
        if (AllOpaque(row, pixels))
            return;
        if (!FCorrected) {
            if (!InStrips()) // else they hold the block's strips before
                FCorrections.assign(TotalsLength(), 0);
            FCorrectionSums.resize(FStripBytes);
            FCorrected = true;
        }
        RowCorrections(row, nullptr, FCorrectionSums.data(), pixels, FCorrectionRows > 0);
        if (++FCorrectionRows == RowsPerCorrectionSum)
            CarryCorrections();
    }

    // Adds the 32-bit corrections into the 64-bit ones.
    void CarryCorrections()
    {
        if (FCorrectionRows == 0)
            return;
        ForEachBlockTotal<4>(TSums<std::uint32_t> { FCorrectionSums.data() }, FColumnStarts, FSummedFirst / 4,
            (FSummedFirst + FSummedBytes) / 4, [&](std::size_t x, const std::uint64_t* block) {
                for (std::size_t channel = 0; channel < 3; ++channel)
                    FCorrections[4 * x + channel] += block[channel];
            });
        FCorrectionRows = 0;
    }

    // Adds the 16-bit sums into the 64-bit totals, which start at 0.
    void CarryNarrow()
    {
        FWide.resize(FSummedBytes);
        for (std::size_t i = 0; i < FSummedBytes; ++i)
            FWide[i] += FNarrow[i];
    }

    // Adds column sums across each preview column's block of columns to
    // `totals`, a pixel's bytes for each preview column.
    template <typename TSumsOfBand>
    void AddBlockTotals(const TSumsOfBand& sums, std::uint64_t* totals) const
    {
        const auto add = [&](std::size_t x, const std::uint64_t* block) {
            for (int channel = 0; channel < FBytesPerPixel; ++channel)
                totals[x * static_cast<std::size_t>(FBytesPerPixel) + static_cast<std::size_t>(channel)]
                    += block[channel];
        };
        const auto bytesPerPixel = static_cast<std::size_t>(FBytesPerPixel);
        const std::size_t first = FSummedFirst / bytesPerPixel, end = (FSummedFirst + FSummedBytes) / bytesPerPixel;
        if (FBytesPerPixel == 4)
            ForEachBlockTotal<4>(sums, FColumnStarts, first, end, add);
        else
            ForEachBlockTotal<3>(sums, FColumnStarts, first, end, add);
    }

    const TBitmap& FSource;
    const int FPreviewHeight;
    const int FBytesPerPixel;
    const std::size_t FFirstSourceByte;
    const std::size_t FRowBytes;
    const std::size_t FStripBytes; // FRowBytes, or those of StripColumns
    // The bytes of the strip summed, from FSummedFirst of the row's on.
    std::size_t FSummedFirst = 0, FSummedBytes = 0;
    void (*const FAddRows)(std::uint16_t*, const std::uint8_t* const*, int, std::size_t, bool) = UseAvx512Stores()
        ? AddRowsAvx512
        : UseAvx2Copies() ? AddRowsAvx2
                          : AddRowsBaseline;
    std::vector<std::uint16_t> FNarrow;
    std::vector<std::uint64_t> FWide; // empty while a block's sums fit in FNarrow
    int FInNarrow = 0; // rows of the block in FNarrow
    std::vector<int> FColumnStarts;
    int FWidestBlock = 0; // columns
    // A 32-bit source's corrections for each preview column, where a row of
    // the block has a pixel that is not opaque (FCorrected); the block's
    // totals, for the weighted means. Summed in strips, both hold the
    // block's strips summed so far (FInTotals).
    std::vector<std::uint64_t> FCorrections, FTotals;
    bool FCorrected = false, FInTotals = false;
    // Column by column, FCorrectionRows rows of them: 32 bits hold this many
    // rows of 255 * 255.
    static constexpr int RowsPerCorrectionSum = 65536;
    std::vector<std::uint32_t> FCorrectionSums;
    int FCorrectionRows = 0;
};

TPreviewWindow::TPreviewWindow(const TBitmap& source, TPreviewSize previewSize, int firstColumn, int endColumn)
{
    const int bytesPerPixel = BytesPerPixelOf(source.PixelFormat());
    if (previewSize.Width < 1 || previewSize.Height < 1 || previewSize.Width > source.Width()
        || previewSize.Height > source.Height())
        throw std::invalid_argument("a preview has at least one pixel and is no larger than its source");
    if (firstColumn < 0 || endColumn > previewSize.Width || firstColumn >= endColumn)
        throw std::invalid_argument("the preview columns to make lie outside the preview");
    FShrinker = std::make_unique<TShrinker>(source, previewSize, firstColumn, endColumn, bytesPerPixel);
    FPreviewHeight = previewSize.Height;
}

TPreviewWindow::~TPreviewWindow() = default;

void TPreviewWindow::MakeRow(int y, std::uint8_t* target)
{
    if (y < 0 || y >= FPreviewHeight)
        throw std::out_of_range("the preview row to make lies outside the preview");
    FShrinker->MakeRow(y, target);
}

TPreviewFollower::TPreviewFollower(const TBitmap& source, TBitmap& preview)
    : FSource(source)
    , FPreview(preview)
    , FBytesPerPixel(CheckedBytesPerPixel(source, preview))
{
    if (preview.Width() < 1 || preview.Height() < 1)
        throw std::invalid_argument("a preview followed as it is written has at least one pixel");
    FMade.assign(static_cast<std::size_t>(preview.Height()), 0);
}

TPreviewFollower::~TPreviewFollower() = default;

void TPreviewFollower::Finish()
{
    // About one row at each border between two bands is left. Its bands'
    // parts add up to the block's sums, integers in any order, so the row is
    // what one band summing the whole block would make.
    const auto bytes = static_cast<std::size_t>(FPreview.Width()) * static_cast<std::size_t>(FBytesPerPixel);
    const TPreviewSize size { FPreview.Width(), FPreview.Height() };
    TShrinker shrinker(FSource, size, 0, size.Width, FBytesPerPixel);
    std::vector<std::uint64_t> totals, corrections;
    for (int y = 0; y < FPreview.Height(); ++y) {
        if (FMade[static_cast<std::size_t>(y)])
            continue;
        totals.assign(bytes, 0);
        corrections.assign(bytes, 0);
        int rows = 0;
        for (const TPart& part : FParts)
            if (part.PreviewRow == y) {
                rows += part.Rows;
                for (std::size_t i = 0; i < bytes; ++i) {
                    totals[i] += part.Totals[i];
                    corrections[i] += part.Corrections[i];
                }
            }
        // Bands that cover every source row, as the pyramid's do, leave
        // parts of every block they leave; reading the rows again is for
        // any other caller.
        const auto [blockFirst, blockEnd] = shrinker.SourceRows(y);
        if (rows == blockEnd - blockFirst)
            shrinker.EndBlockFromTotals(totals.data(), corrections.data(), rows, FPreview.ScanLine(y));
        else
            shrinker.MakeRow(y, FPreview.ScanLine(y));
    }
}

TPreviewFollower::TBand::TBand(TPreviewFollower& follower, int firstRow, int endRow)
    : FFollower(&follower)
    , FShrinker(std::make_unique<TShrinker>(follower.FSource,
          TPreviewSize { follower.FPreview.Width(), follower.FPreview.Height() }, 0, follower.FPreview.Width(),
          follower.FBytesPerPixel))
    , FFirstRow(firstRow)
    , FEndRow(endRow)
{
}

TPreviewFollower::TBand::TBand(TBand&&) noexcept = default;
TPreviewFollower::TBand::~TBand() = default;

void TPreviewFollower::TBand::HandOn(int rows)
{
    const std::size_t length = FShrinker->TotalsLength();
    TPart part { FNextRow, rows, std::vector<std::uint64_t>(length), std::vector<std::uint64_t>(length) };
    FShrinker->TakeTotals(part.Totals.data(), part.Corrections.data());
    const std::lock_guard lock(FFollower->FPartsLock);
    FFollower->FParts.push_back(std::move(part));
}

void TPreviewFollower::TBand::Written(int firstRow, int endRow)
{
    const int height = FFollower->FPreview.Height();
    if (FNextRow < 0) {
        // The preview row whose block holds the band's first row.
        FNextRow = BlockStart(firstRow, height, FFollower->FSource.Height());
        while (FNextRow + 1 < height && FShrinker->SourceRows(FNextRow + 1).first <= firstRow)
            ++FNextRow;
    }
    // Each row is summed right after it is written, while it is in the
    // cache. A block begun before this band, or that this band leaves
    // unfinished, is only part summed here: that part is handed on.
    for (int row = firstRow; row < endRow && FNextRow < height;) {
        const auto [blockFirst, blockEnd] = FShrinker->SourceRows(FNextRow);
        const int upTo = std::min(blockEnd, endRow);
        if (row >= upTo)
            break;
        FShrinker->AddRows(row, upTo);
        row = upTo;
        const int first = std::max(blockFirst, FFirstRow);
        if (upTo == blockEnd && first == blockFirst) {
            FShrinker->EndBlock(blockEnd - blockFirst, FFollower->FPreview.ScanLine(FNextRow));
            FFollower->FMade[static_cast<std::size_t>(FNextRow)] = 1;
            ++FNextRow;
        } else if (upTo == blockEnd) {
            HandOn(blockEnd - first);
            ++FNextRow;
        } else if (upTo == FEndRow) {
            HandOn(FEndRow - first);
        }
    }
}

void ShrinkInto(const TBitmap& source, TBitmap& preview)
{
    ShrinkRowsInto(source, preview, 0, preview.Height());
}

void ShrinkRowsInto(const TBitmap& source, TBitmap& preview, int firstPreviewRow, int endPreviewRow)
{
    const int bytesPerPixel = CheckedBytesPerPixel(source, preview);
    if (firstPreviewRow < 0 || endPreviewRow > preview.Height() || firstPreviewRow > endPreviewRow)
        throw std::invalid_argument("the preview rows to make lie outside the preview");
    if (preview.Width() == 0)
        return;
    TShrinker shrinker(source, { preview.Width(), preview.Height() }, 0, preview.Width(), bytesPerPixel);
    for (int y = firstPreviewRow; y < endPreviewRow; ++y)
        shrinker.MakeRow(y, preview.ScanLine(y));
}

namespace {

// The look's pixels a box of the whole's pixels [from, to) overlaps, each
// with the length of whole pixels it has in the box: look pixel i stands
// for [i * 8 / eighths, (i + 1) * 8 / eighths); lengths are counted in
// 1/eighths of a whole pixel, so that every one is a whole number.
std::vector<std::pair<int, std::int64_t>> LookCover(std::int64_t from, std::int64_t to, int eighths, int lookSize)
{
    std::vector<std::pair<int, std::int64_t>> cover;
    const std::int64_t start = from * eighths, end = to * eighths;
    for (int i = static_cast<int>(start / 8); i < lookSize && std::int64_t { i } * 8 < end; ++i) {
        const std::int64_t overlap = std::min<std::int64_t>(end, (i + 1) * 8) - std::max<std::int64_t>(start, i * 8);
        if (overlap > 0)
            cover.emplace_back(i, overlap);
    }
    return cover;
}

} // namespace

void ShrinkLookInto(const TBitmap& look, int eighths, int wholeWidth, int wholeHeight, TBitmap& preview)
{
    if (eighths < 1 || eighths > 8 || look.Width() != (std::int64_t { wholeWidth } * eighths + 7) / 8
        || look.Height() != (std::int64_t { wholeHeight } * eighths + 7) / 8)
        throw std::invalid_argument("the look is not the whole picture at that scale");
    if (preview.Width() > wholeWidth || preview.Height() > wholeHeight || preview.PixelFormat() != look.PixelFormat())
        throw std::invalid_argument("the preview is larger than the whole picture, or of another format");
    const int bytesPerPixel = look.PixelFormat() == pf32bit ? 4 : look.PixelFormat() == pf24bit ? 3 : 0;
    if (bytesPerPixel == 0)
        throw std::invalid_argument("only 24- and 32-bit pictures are previewed");
    if (preview.Width() == 0 || preview.Height() == 0)
        return;
    const int width = preview.Width(), height = preview.Height();
    std::vector<std::vector<std::pair<int, std::int64_t>>> columns(static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x)
        columns[static_cast<std::size_t>(x)] = LookCover(std::int64_t { x } * wholeWidth / width,
            std::int64_t { x + 1 } * wholeWidth / width, eighths, look.Width());
    for (int y = 0; y < height; ++y) {
        const auto rows = LookCover(std::int64_t { y } * wholeHeight / height,
            std::int64_t { y + 1 } * wholeHeight / height, eighths, look.Height());
        std::uint8_t* out = preview.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const auto& across = columns[static_cast<std::size_t>(x)];
            // A 32-bit look's colours are weighted by their alpha too, as
            // ShrinkInto weighs them (alpha_means.h).
            std::int64_t sums[4] = {}, weighted[3] = {}, weight = 0, alphaWeight = 0;
            for (const auto& [row, down] : rows) {
                const std::uint8_t* line = look.ScanLine(row);
                for (const auto& [column, wide] : across) {
                    const std::uint8_t* pixel = line + column * bytesPerPixel;
                    const std::int64_t share = down * wide;
                    for (int channel = 0; channel < bytesPerPixel; ++channel)
                        sums[channel] += pixel[channel] * share;
                    if (bytesPerPixel == 4) {
                        for (int channel = 0; channel < 3; ++channel)
                            weighted[channel] += pixel[channel] * pixel[3] * share;
                        alphaWeight += pixel[3] * share;
                    }
                    weight += share;
                }
            }
            for (int channel = 0; channel < bytesPerPixel; ++channel)
                out[x * bytesPerPixel + channel] = static_cast<std::uint8_t>(channel < 3 && alphaWeight > 0
                        ? (weighted[channel] + alphaWeight / 2) / alphaWeight
                        : (sums[channel] + weight / 2) / weight);
        }
    }
}

bool MixBitmapIntoWithPreview(const TBitmap& source, TBitmap& target, TColor colour, TBitmap& preview)
{
    if (target.PixelFormat() != source.PixelFormat() || target.Width() != source.Width()
        || target.Height() != source.Height())
        throw std::invalid_argument("the target of a mix has its source's format and size");
    const int bytesPerPixel = CheckedBytesPerPixel(source, preview);
    const std::optional<TPixelJob> job = PreparePixelJob(source.PixelFormat(), colour);
    if (!job)
        return false;
    if (preview.Width() > 0 && preview.Height() > 0) {
        // Each thread takes a band of preview rows; for each row it mixes the
        // block of source rows that row stands for and shrinks the block
        // right after, from the cache. Every source row belongs to exactly one
        // block, so the whole picture is mixed once.
        const int bands = std::min(OperationBands(source.ByteCount()), preview.Height());
        const auto band = [&](int index) {
            TShrinker shrinker(target, { preview.Width(), preview.Height() }, 0, preview.Width(), bytesPerPixel);
            const int first = preview.Height() * index / bands, end = preview.Height() * (index + 1) / bands;
            for (int y = first; y < end; ++y)
                shrinker.MakeRow(y, preview.ScanLine(y),
                    [&](int firstRow, int endRow) { MixRowsInto(source, target, *job, firstRow, endRow); });
        };
        if (bands <= 1)
            band(0);
        else
            TWorkerPool::Shared().Run(bands, band);
    } else {
        MixRowsInto(source, target, *job, 0, source.Height());
    }
    target.SetModified(true);
    return true;
}
