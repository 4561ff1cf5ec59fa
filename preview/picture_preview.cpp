#include "preview/picture_preview.h"

#include <algorithm>
#include <cstdint>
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

constexpr int MaxRowsPerSum = static_cast<int>(UINT32_MAX / 255);

// First source index of block `block` when `sourceCount` items are split
// into `blockCount` blocks.
int BlockStart(int block, int sourceCount, int blockCount)
{
    return static_cast<int>(static_cast<std::int64_t>(block) * sourceCount / blockCount);
}

} // namespace

void ShrinkInto(const TBitmap& source, TBitmap& preview)
{
    const int bytesPerPixel = BytesPerPixelOf(source.PixelFormat());
    if (preview.PixelFormat() != source.PixelFormat())
        throw std::invalid_argument("a preview has the pixel format of its source");
    if (preview.Width() > source.Width() || preview.Height() > source.Height())
        throw std::invalid_argument("a preview is no larger than its source");
    if (preview.Width() == 0 || preview.Height() == 0)
        return;

    const auto rowBytes = static_cast<std::size_t>(source.Width()) * static_cast<std::size_t>(bytesPerPixel);
    // Column sums of one band of source rows. Vertical sums first: the inner
    // loop adds whole rows byte by byte, which the compiler turns into
    // vector code, and each band's sums are then reduced across once.
    std::vector<std::uint32_t> sums(rowBytes);
    std::vector<std::uint64_t> wideSums; // only for bands taller than MaxRowsPerSum
    std::vector<int> columnStarts(static_cast<std::size_t>(preview.Width()) + 1);
    for (int x = 0; x <= preview.Width(); ++x)
        columnStarts[static_cast<std::size_t>(x)] = BlockStart(x, source.Width(), preview.Width());

    for (int y = 0; y < preview.Height(); ++y) {
        const int firstRow = BlockStart(y, source.Height(), preview.Height());
        const int endRow = BlockStart(y + 1, source.Height(), preview.Height());
        wideSums.clear();
        std::fill(sums.begin(), sums.end(), 0u);
        for (int row = firstRow; row < endRow; ++row) {
            const std::uint8_t* bytes = source.ScanLine(row);
            std::uint32_t* sum = sums.data();
            for (std::size_t i = 0; i < rowBytes; ++i)
                sum[i] += bytes[i];
            // 32-bit sums hold this many rows of 255; a taller band (a picture
            // millions of rows high) carries them over into 64-bit totals.
            if ((row - firstRow) % MaxRowsPerSum == MaxRowsPerSum - 1) {
                wideSums.resize(rowBytes);
                for (std::size_t i = 0; i < rowBytes; ++i)
                    wideSums[i] += std::exchange(sum[i], 0u);
            }
        }
        if (!wideSums.empty())
            for (std::size_t i = 0; i < rowBytes; ++i)
                wideSums[i] += sums[i];
        std::uint8_t* target = preview.ScanLine(y);
        const auto rows = static_cast<std::uint64_t>(endRow - firstRow);
        for (int x = 0; x < preview.Width(); ++x) {
            const int firstColumn = columnStarts[static_cast<std::size_t>(x)];
            const int endColumn = columnStarts[static_cast<std::size_t>(x) + 1];
            const std::uint64_t count = rows * static_cast<std::uint64_t>(endColumn - firstColumn);
            for (int channel = 0; channel < bytesPerPixel; ++channel) {
                std::uint64_t total = 0;
                for (int column = firstColumn; column < endColumn; ++column) {
                    const std::size_t at = static_cast<std::size_t>(column) * static_cast<std::size_t>(bytesPerPixel)
                        + static_cast<std::size_t>(channel);
                    total += wideSums.empty() ? sums[at] : wideSums[at];
                }
                target[x * bytesPerPixel + channel] = static_cast<std::uint8_t>((total + count / 2) / count);
            }
        }
    }
}
