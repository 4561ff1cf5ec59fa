/*
 * Headers are parsed and bounds-checked first, and pixels are copied only afterwards.
 * PlainBmpLayout needs just the leading bytes and the file's size; ReadPlainBmp passes it the
 * whole file and copies rows by the layout it returns, with no further bounds checks. Each refusal
 * comes before the bitmap is allocated.
 */
#include "imagefiles/plain_bmp.h"

#include "imagefiles/file_reader.h"

#include <cstring>

std::optional<TPlainBmpLayout> PlainBmpLayout(TFileBytes head, std::uint64_t fileSize)
{
    constexpr std::size_t fileHeaderBytes = 14, infoHeaderBytes = 40;
    const TReader file(head);
    // Past this check every number of the two headers is there to read.
    if (file.Size() < PlainBmpHeaderBytes || head[0] != 'B' || head[1] != 'M' || *file.Little(14, 4) != infoHeaderBytes)
        return std::nullopt;
    // The cast brings back the sign: a stored height of 0xFFFFFFFE becomes -2, two rows with the
    // top one first.
    const auto width = static_cast<std::int32_t>(*file.Little(18, 4));
    const auto height = static_cast<std::int32_t>(*file.Little(22, 4));
    const std::uint32_t planes = *file.Little(26, 2), bits = *file.Little(28, 2);
    const std::uint32_t compression = *file.Little(30, 4), pixelOffset = *file.Little(10, 4);
    constexpr std::uint32_t uncompressed = 0;
    // INT32_MIN has no positive counterpart: such a header is left to the checks.
    if (planes != 1 || bits != 24 || compression != uncompressed || width <= 0 || height == 0 || height == INT32_MIN
        || pixelOffset < fileHeaderBytes + infoHeaderBytes)
        return std::nullopt;
    TPlainBmpLayout layout;
    layout.Width = width;
    layout.TopDown = height < 0;
    layout.Height = layout.TopDown ? -height : height;
    layout.PixelOffset = pixelOffset;
    // Widened before multiplying, so a large width cannot overflow. Width 5: 15 bytes, (15 + 3) /
    // 4 * 4 = 16.
    layout.RowBytes = (static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4;
    // The first test keeps the subtraction from wrapping; the division counts whole rows, so a
    // last row without its padding is refused.
    if (pixelOffset > fileSize
        || (fileSize - pixelOffset) / layout.RowBytes < static_cast<std::uint64_t>(layout.Height))
        return std::nullopt;
    return layout;
}

std::optional<TBitmap> ReadPlainBmp(TFileBytes bytes, std::uint64_t byteLimit)
{
    const std::optional<TPlainBmpLayout> layout = PlainBmpLayout(bytes, bytes.size());
    if (!layout || !PictureFitsLimit(layout->Width, layout->Height, byteLimit))
        return std::nullopt;
    TBitmap bitmap(layout->Width, layout->Height, pf24bit);
    const std::uint8_t* const pixels = bytes.data() + layout->PixelOffset;
    const std::size_t pixelBytes = static_cast<std::size_t>(layout->Width) * 3;
    // The bitmap's padding stays zero, whatever the file's holds.
    for (int y = 0; y < layout->Height; ++y) {
        // Bottom-up with height 3: y = 0 takes stored row 2.
        const int fileRow = layout->TopDown ? y : layout->Height - 1 - y;
        std::memcpy(bitmap.ScanLine(y), pixels + static_cast<std::size_t>(fileRow) * layout->RowBytes, pixelBytes);
    }
    return bitmap;
}
