#include "preview/picture_preview.h"

#include "platform/vector_road.h"

#include <algorithm>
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
    switch (format) {
    case pf24bit:
        return 3;
    case pf32bit:
        return 4;
    case pfDevice:
    case pf1bit:
    case pf4bit:
    case pf8bit:
    case pf15bit:
    case pf16bit:
    case pfCustom:
        break;
    }
    throw std::invalid_argument("a preview is made of 24- and 32-bit bitmaps only");
}

// First source index of block `block` when `sourceCount` items are split
// into `blockCount` blocks.
int BlockStart(int block, int sourceCount, int blockCount)
{
    return static_cast<int>(static_cast<std::int64_t>(block) * sourceCount / blockCount);
}

} // namespace

namespace {

// 16-bit sums hold this many rows of 255.
constexpr int RowsPerNarrowSum = 256;

// 16 words of 16 bits: 32 bytes of a row, read as words.
using TWords = std::uint16_t __attribute__((vector_size(32)));

// Adds Count source rows into 16-bit column sums, kept as two arrays: the
// sums of the even bytes of a row and of its odd bytes. Reading 32 bytes as
// 16 words, a mask gives the even bytes and a shift the odd ones, so the
// sums grow without any shuffle of bytes (the slow part of widening them).
template <int Count>
[[gnu::always_inline]] inline void AddRowsOf(
    std::uint16_t* even, std::uint16_t* odd, const std::uint8_t* const* rows, std::size_t bytes)
{
    std::size_t i = 0;
    for (; i + sizeof(TWords) <= bytes; i += sizeof(TWords)) {
        TWords evenSums, oddSums;
        std::memcpy(&evenSums, even + i / 2, sizeof evenSums);
        std::memcpy(&oddSums, odd + i / 2, sizeof oddSums);
        for (int row = 0; row < Count; ++row) {
            TWords words;
            std::memcpy(&words, rows[row] + i, sizeof words);
            evenSums += words & 0xFF;
            oddSums += words >> 8;
        }
        std::memcpy(even + i / 2, &evenSums, sizeof evenSums);
        std::memcpy(odd + i / 2, &oddSums, sizeof oddSums);
    }
    for (; i < bytes; ++i) {
        std::uint16_t& sum = (i % 2 ? odd : even)[i / 2];
        for (int row = 0; row < Count; ++row)
            sum = static_cast<std::uint16_t>(sum + rows[row][i]);
    }
}

// One to four rows a sweep keep the sums' own traffic small next to the
// rows'. Compiled twice, as the pixel kernels are: a baseline copy and an
// AVX2 copy.
[[gnu::always_inline]] inline void AddRowsBody(
    std::uint16_t* even, std::uint16_t* odd, const std::uint8_t* const* rows, int count, std::size_t bytes)
{
    switch (count) {
    case 4:
        return AddRowsOf<4>(even, odd, rows, bytes);
    case 3:
        return AddRowsOf<3>(even, odd, rows, bytes);
    case 2:
        return AddRowsOf<2>(even, odd, rows, bytes);
    default:
        return AddRowsOf<1>(even, odd, rows, bytes);
    }
}

AVX2_COPY void AddRowsAvx2(
    std::uint16_t* even, std::uint16_t* odd, const std::uint8_t* const* rows, int count, std::size_t bytes)
{
    AddRowsBody(even, odd, rows, count, bytes);
}

void AddRowsBaseline(
    std::uint16_t* even, std::uint16_t* odd, const std::uint8_t* const* rows, int count, std::size_t bytes)
{
    AddRowsBody(even, odd, rows, count, bytes);
}

// The column sum of byte `at` of a row.
struct TNarrowSums {
    const std::uint16_t* Even;
    const std::uint16_t* Odd;
    std::uint64_t operator[](std::size_t at) const { return (at % 2 ? Odd : Even)[at / 2]; }
};

struct TWideSums {
    const std::uint64_t* Sums;
    std::uint64_t operator[](std::size_t at) const { return Sums[at]; }
};

// Sums one band's column sums across each block of columns and writes the
// rounded means into the preview row. Dividing by a reciprocal instead of
// the count saves an integer division for every byte of the preview; the
// quotient's fraction is 0 or at least 1 / count, so a nudge far smaller
// than that keeps the rounding exact for every count a picture can have.
template <typename TSums>
void ReduceBand(const TSums& sums, std::uint64_t rows, const std::vector<int>& columnStarts, int bytesPerPixel,
    std::uint8_t* target)
{
    const auto step = static_cast<std::size_t>(bytesPerPixel);
    for (std::size_t x = 0; x + 1 < columnStarts.size(); ++x) {
        const auto firstColumn = static_cast<std::size_t>(columnStarts[x]);
        const auto endColumn = static_cast<std::size_t>(columnStarts[x + 1]);
        const std::uint64_t count = rows * (endColumn - firstColumn);
        const double inverse = 1.0 / static_cast<double>(count);
        for (std::size_t channel = 0; channel < step; ++channel) {
            std::uint64_t total = 0;
            for (std::size_t at = firstColumn * step + channel; at < endColumn * step; at += step)
                total += sums[at];
            const double mean = static_cast<double>(total + count / 2) * inverse + 1e-9;
            target[x * step + channel] = static_cast<std::uint8_t>(mean);
        }
    }
}

} // namespace

void ShrinkInto(const TBitmap& source, TBitmap& preview)
{
    ShrinkRowsInto(source, preview, 0, preview.Height());
}

void ShrinkRowsInto(const TBitmap& source, TBitmap& preview, int firstPreviewRow, int endPreviewRow)
{
    const int bytesPerPixel = BytesPerPixelOf(source.PixelFormat());
    if (preview.PixelFormat() != source.PixelFormat())
        throw std::invalid_argument("a preview has the pixel format of its source");
    if (preview.Width() > source.Width() || preview.Height() > source.Height())
        throw std::invalid_argument("a preview is no larger than its source");
    if (firstPreviewRow < 0 || endPreviewRow > preview.Height() || firstPreviewRow > endPreviewRow)
        throw std::invalid_argument("the preview rows to make lie outside the preview");
    if (preview.Width() == 0)
        return;

    const auto addRows = UseAvx2Copies() ? AddRowsAvx2 : AddRowsBaseline;
    const auto rowBytes = static_cast<std::size_t>(source.Width()) * static_cast<std::size_t>(bytesPerPixel);
    // Column sums of one band of source rows: vertical sums first, in 16
    // bits, carried over into 64-bit totals should a band be taller than
    // they hold; each band's sums are then reduced across once.
    std::vector<std::uint16_t> even(rowBytes / 2 + 1), odd(rowBytes / 2 + 1);
    std::vector<std::uint64_t> wide;
    std::vector<int> columnStarts(static_cast<std::size_t>(preview.Width()) + 1);
    for (int x = 0; x <= preview.Width(); ++x)
        columnStarts[static_cast<std::size_t>(x)] = BlockStart(x, source.Width(), preview.Width());

    for (int y = firstPreviewRow; y < endPreviewRow; ++y) {
        const int firstRow = BlockStart(y, source.Height(), preview.Height());
        const int endRow = BlockStart(y + 1, source.Height(), preview.Height());
        std::fill(even.begin(), even.end(), std::uint16_t { 0 });
        std::fill(odd.begin(), odd.end(), std::uint16_t { 0 });
        wide.clear();
        int inNarrow = 0;
        for (int row = firstRow; row < endRow;) {
            const int count = std::min({ 4, endRow - row, RowsPerNarrowSum - inNarrow });
            const std::uint8_t* rows[4] = {};
            for (int i = 0; i < count; ++i)
                rows[i] = source.ScanLine(row + i);
            addRows(even.data(), odd.data(), rows, count, rowBytes);
            row += count;
            inNarrow += count;
            if (inNarrow == RowsPerNarrowSum && row < endRow) {
                wide.resize(rowBytes);
                for (std::size_t i = 0; i < rowBytes; ++i)
                    wide[i] += TNarrowSums { even.data(), odd.data() }[i];
                std::fill(even.begin(), even.end(), std::uint16_t { 0 });
                std::fill(odd.begin(), odd.end(), std::uint16_t { 0 });
                inNarrow = 0;
            }
        }
        const auto rows = static_cast<std::uint64_t>(endRow - firstRow);
        const TNarrowSums narrowSums { even.data(), odd.data() };
        if (wide.empty()) {
            ReduceBand(narrowSums, rows, columnStarts, bytesPerPixel, preview.ScanLine(y));
        } else {
            for (std::size_t i = 0; i < rowBytes; ++i)
                wide[i] += narrowSums[i];
            ReduceBand(TWideSums { wide.data() }, rows, columnStarts, bytesPerPixel, preview.ScanLine(y));
        }
    }
}
