#include "preview/picture_preview.h"

#include "colouring/pixel_rules.h"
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

} // namespace

namespace {

// 16-bit sums hold this many rows of 255.
constexpr int RowsPerNarrowSum = 256;

// Adds Count source rows into 16-bit column sums. Summing rows byte by
// byte is what the compiler turns into vector code; several rows a sweep
// keep the sums' own traffic small next to the rows'.
template <int Count>
[[gnu::always_inline]] inline void AddRowsOf(
    std::uint16_t* __restrict sums, const std::uint8_t* const* rows, std::size_t bytes)
{
    const std::uint8_t* __restrict a = rows[0];
    const std::uint8_t* __restrict b = rows[Count > 1 ? 1 : 0];
    const std::uint8_t* __restrict c = rows[Count > 2 ? 2 : 0];
    const std::uint8_t* __restrict d = rows[Count > 3 ? 3 : 0];
    for (std::size_t i = 0; i < bytes; ++i) {
        unsigned sum = sums[i] + a[i];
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
[[gnu::always_inline]] inline void AddRowsBody(
    std::uint16_t* sums, const std::uint8_t* const* rows, int count, std::size_t bytes)
{
    switch (count) {
    case 4:
        return AddRowsOf<4>(sums, rows, bytes);
    case 3:
        return AddRowsOf<3>(sums, rows, bytes);
    case 2:
        return AddRowsOf<2>(sums, rows, bytes);
    default:
        return AddRowsOf<1>(sums, rows, bytes);
    }
}

AVX2_COPY void AddRowsAvx2(std::uint16_t* sums, const std::uint8_t* const* rows, int count, std::size_t bytes)
{
    AddRowsBody(sums, rows, count, bytes);
}

void AddRowsBaseline(std::uint16_t* sums, const std::uint8_t* const* rows, int count, std::size_t bytes)
{
    AddRowsBody(sums, rows, count, bytes);
}

// The column sums of a band, in 16 or 64 bits.
template <typename TSum>
struct TSums {
    const TSum* Sums;
    std::uint64_t operator[](std::size_t at) const { return Sums[at]; }
};

// Sums one band's column sums across each block of columns and writes the
// rounded means into the preview row. Dividing by a reciprocal instead of
// the count saves an integer division for every byte of the preview; the
// quotient's fraction is 0 or at least 1 / count, so a nudge far smaller
// than that keeps the rounding exact for every count a picture can have.
template <typename TSumsOfBand>
void ReduceBand(const TSumsOfBand& sums, std::uint64_t rows, const std::vector<int>& columnStarts, int bytesPerPixel,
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
    std::vector<std::uint16_t> narrow(rowBytes);
    std::vector<std::uint64_t> wide;
    std::vector<int> columnStarts(static_cast<std::size_t>(preview.Width()) + 1);
    for (int x = 0; x <= preview.Width(); ++x)
        columnStarts[static_cast<std::size_t>(x)] = BlockStart(x, source.Width(), preview.Width());

    for (int y = firstPreviewRow; y < endPreviewRow; ++y) {
        const int firstRow = BlockStart(y, source.Height(), preview.Height());
        const int endRow = BlockStart(y + 1, source.Height(), preview.Height());
        std::fill(narrow.begin(), narrow.end(), std::uint16_t { 0 });
        wide.clear();
        int inNarrow = 0;
        for (int row = firstRow; row < endRow;) {
            const int count = std::min({ 4, endRow - row, RowsPerNarrowSum - inNarrow });
            const std::uint8_t* rows[4] = {};
            for (int i = 0; i < count; ++i)
                rows[i] = source.ScanLine(row + i);
            addRows(narrow.data(), rows, count, rowBytes);
            row += count;
            inNarrow += count;
            if (inNarrow == RowsPerNarrowSum && row < endRow) {
                wide.resize(rowBytes);
                for (std::size_t i = 0; i < rowBytes; ++i)
                    wide[i] += std::exchange(narrow[i], std::uint16_t { 0 });
                inNarrow = 0;
            }
        }
        const auto rows = static_cast<std::uint64_t>(endRow - firstRow);
        if (wide.empty()) {
            ReduceBand(TSums<std::uint16_t> { narrow.data() }, rows, columnStarts, bytesPerPixel, preview.ScanLine(y));
        } else {
            for (std::size_t i = 0; i < rowBytes; ++i)
                wide[i] += narrow[i];
            ReduceBand(TSums<std::uint64_t> { wide.data() }, rows, columnStarts, bytesPerPixel, preview.ScanLine(y));
        }
    }
}
