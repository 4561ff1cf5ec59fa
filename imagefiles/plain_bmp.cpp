#include "imagefiles/plain_bmp.h"

#include <cstring>

namespace {

std::uint32_t Little(TFileBytes bytes, std::size_t offset, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | bytes[offset + static_cast<std::size_t>(i)];
    return value;
}

} // namespace

std::optional<TBitmap> ReadPlainBmp(TFileBytes bytes, std::uint64_t byteLimit)
{
    constexpr std::size_t fileHeaderBytes = 14, infoHeaderBytes = 40;
    if (bytes.size() < fileHeaderBytes + infoHeaderBytes || bytes[0] != 'B' || bytes[1] != 'M'
        || Little(bytes, 14, 4) != infoHeaderBytes)
        return std::nullopt;
    const auto width = static_cast<std::int32_t>(Little(bytes, 18, 4));
    const auto height = static_cast<std::int32_t>(Little(bytes, 22, 4));
    const std::uint32_t planes = Little(bytes, 26, 2), bits = Little(bytes, 28, 2);
    const std::uint32_t compression = Little(bytes, 30, 4), pixelOffset = Little(bytes, 10, 4);
    constexpr std::uint32_t uncompressed = 0;
    // INT32_MIN has no positive counterpart: such a header is left to the checks.
    if (planes != 1 || bits != 24 || compression != uncompressed || width <= 0 || height == 0 || height == INT32_MIN
        || pixelOffset < fileHeaderBytes + infoHeaderBytes)
        return std::nullopt;
    const bool topDown = height < 0;
    const int rows = topDown ? -height : height;
    if (!PictureFitsLimit(width, rows, byteLimit))
        return std::nullopt;
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4;
    if (pixelOffset > bytes.size() || (bytes.size() - pixelOffset) / rowBytes < static_cast<std::uint64_t>(rows))
        return std::nullopt;

    TBitmap bitmap(width, rows, pf24bit);
    const std::uint8_t* const pixels = bytes.data() + pixelOffset;
    const std::size_t pixelBytes = static_cast<std::size_t>(width) * 3;
    // The bitmap's padding stays zero, whatever the file's holds.
    for (int y = 0; y < rows; ++y) {
        const int fileRow = topDown ? y : rows - 1 - y;
        std::memcpy(bitmap.ScanLine(y), pixels + static_cast<std::size_t>(fileRow) * rowBytes, pixelBytes);
    }
    return bitmap;
}
