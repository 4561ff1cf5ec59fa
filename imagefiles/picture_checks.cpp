#include "imagefiles/picture_checks.h"

#include "platform/system_memory.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <optional>

namespace {

// Reads little- and big-endian numbers at an offset; nullopt past the end.
class TReader {
public:
    explicit TReader(TFileBytes bytes)
        : FBytes(bytes)
    {
    }

    std::uint64_t Size() const { return FBytes.size(); }

    std::optional<std::uint32_t> Little(std::uint64_t offset, int size) const
    {
        if (offset > FBytes.size() || FBytes.size() - offset < static_cast<std::uint64_t>(size))
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = value << 8 | FBytes[offset + static_cast<std::uint64_t>(i)];
        return value;
    }

    std::optional<std::uint32_t> Big(std::uint64_t offset, int size) const
    {
        if (offset > FBytes.size() || FBytes.size() - offset < static_cast<std::uint64_t>(size))
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < size; ++i)
            value = value << 8 | FBytes[offset + static_cast<std::uint64_t>(i)];
        return value;
    }

    std::optional<std::uint8_t> Byte(std::uint64_t offset) const
    {
        if (offset >= FBytes.size())
            return std::nullopt;
        return FBytes[offset];
    }

private:
    TFileBytes FBytes;
};

TWholenessCheck Whole()
{
    return { TWholeness::Whole, 0, {} };
}

TWholenessCheck OtherFormat()
{
    return { TWholeness::OtherFormat, 0, {} };
}

TWholenessCheck CutShort(std::uint64_t needed)
{
    return { TWholeness::CutShort, needed, {} };
}

TWholenessCheck Malformed(std::string problem)
{
    return { TWholeness::Malformed, 0, std::move(problem) };
}

bool StartsWith(TFileBytes bytes, std::initializer_list<std::uint8_t> prefix)
{
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

} // namespace

TWholenessCheck CheckBmpIsWhole(TFileBytes bytes)
{
    const TReader file(bytes);
    if (!StartsWith(bytes, { 'B', 'M' }))
        return OtherFormat();
    constexpr std::uint64_t fileHeaderBytes = 14;
    const std::optional<std::uint32_t> headerSize = file.Little(fileHeaderBytes, 4);
    if (!headerSize)
        return CutShort(fileHeaderBytes + 4);
    constexpr std::array<std::uint32_t, 7> knownHeaders = { 12, 40, 52, 56, 64, 108, 124 };
    if (std::find(knownHeaders.begin(), knownHeaders.end(), *headerSize) == knownHeaders.end())
        return Malformed("its header of " + std::to_string(*headerSize) + " bytes is of no known kind");
    if (file.Size() < fileHeaderBytes + *headerSize)
        return CutShort(fileHeaderBytes + *headerSize);

    // The core header has 16-bit sizes and no compression; the others 32-bit.
    const bool core = *headerSize == 12;
    const std::int64_t width
        = core ? static_cast<std::int16_t>(*file.Little(18, 2)) : static_cast<std::int32_t>(*file.Little(18, 4));
    const std::int64_t height
        = core ? static_cast<std::int16_t>(*file.Little(20, 2)) : static_cast<std::int32_t>(*file.Little(22, 4));
    const std::uint32_t bits = *file.Little(core ? 24 : 28, 2);
    const std::uint32_t compression = core ? 0 : *file.Little(30, 4);
    const std::uint32_t imageBytes = core ? 0 : *file.Little(34, 4);
    const std::uint32_t pixelOffset = *file.Little(10, 4);
    const std::uint32_t fileSize = *file.Little(2, 4);
    if (width <= 0 || height == 0)
        return Malformed("its header gives a size of " + std::to_string(width) + " x " + std::to_string(height));
    if (bits == 0 || bits > 32)
        return Malformed("its header gives " + std::to_string(bits) + " bits per pixel");

    // Some writers leave the file size 0; where it is given it must be there.
    std::uint64_t needed = std::max<std::uint64_t>(fileSize, fileHeaderBytes + *headerSize);
    constexpr std::uint32_t rle8 = 1, rle4 = 2, huffmanOrJpeg = 4, png = 5;
    if (compression == rle8 || compression == rle4 || compression == huffmanOrJpeg || compression == png) {
        // Compressed pixels have no length of their own but the one the header gives.
        needed = std::max<std::uint64_t>(needed, static_cast<std::uint64_t>(pixelOffset) + imageBytes);
    } else {
        // Rows are padded to whole 32-bit words. A crafted header can ask for
        // more than 64 bits hold: that is more than any file has.
        const std::uint64_t rowBytes = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
        const auto rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
        std::uint64_t pixelEnd = 0;
        if (__builtin_mul_overflow(rowBytes, rows, &pixelEnd)
            || __builtin_add_overflow(pixelEnd, pixelOffset, &pixelEnd))
            pixelEnd = UINT64_MAX;
        needed = std::max(needed, pixelEnd);
    }
    return file.Size() < needed ? CutShort(needed) : Whole();
}

TWholenessCheck CheckJpegIsWhole(TFileBytes bytes)
{
    const TReader file(bytes);
    if (!StartsWith(bytes, { 0xFF, 0xD8 }))
        return OtherFormat();
    std::uint64_t at = 2;
    bool inScan = false;
    while (true) {
        if (inScan) {
            // Entropy-coded data: a 0xFF is a marker unless a zero byte
            // (stuffing) or a restart number follows it.
            while (at < file.Size()) {
                if (bytes[at] == 0xFF && at + 1 < file.Size() && bytes[at + 1] != 0x00
                    && (bytes[at + 1] < 0xD0 || bytes[at + 1] > 0xD7))
                    break;
                ++at;
            }
            inScan = false;
        }
        // Stray bytes between segments are skipped, as decoders do.
        while (file.Byte(at) && *file.Byte(at) != 0xFF)
            ++at;
        if (!file.Byte(at))
            return CutShort(0);
        // Any number of 0xFF bytes may stand before a marker's code.
        while (file.Byte(at) == std::optional<std::uint8_t>(0xFF))
            ++at;
        const std::optional<std::uint8_t> marker = file.Byte(at);
        if (!marker)
            return CutShort(0);
        ++at;
        if (*marker == 0xD9)
            return Whole(); // end of image
        if (*marker == 0x01 || *marker == 0xD8 || (*marker >= 0xD0 && *marker <= 0xD7))
            continue; // markers without a length
        const std::optional<std::uint32_t> length = file.Big(at, 2);
        if (!length)
            return CutShort(at + 2);
        if (*length < 2)
            return Malformed("a segment at byte " + std::to_string(at) + " is shorter than its own length");
        at += *length;
        if (at > file.Size())
            return CutShort(at);
        inScan = *marker == 0xDA; // start of scan: coded data follows the header
    }
}

TWholenessCheck CheckGifIsWhole(TFileBytes bytes)
{
    const TReader file(bytes);
    if (!StartsWith(bytes, { 'G', 'I', 'F', '8' }))
        return OtherFormat();
    constexpr std::uint64_t screenEnd = 13;
    const std::optional<std::uint8_t> screenFlags = file.Byte(10);
    if (!screenFlags || file.Size() < screenEnd)
        return CutShort(screenEnd);
    auto colourTableBytes
        = [](std::uint8_t flags) -> std::uint64_t { return (flags & 0x80) ? 3ull << ((flags & 0x07) + 1) : 0; };
    std::uint64_t at = screenEnd + colourTableBytes(*screenFlags);
    // Data sub-blocks: a length byte, that many bytes, until a length of 0.
    auto skipSubBlocks = [&]() -> bool {
        while (true) {
            const std::optional<std::uint8_t> length = file.Byte(at);
            if (!length)
                return false;
            at += 1 + *length;
            if (*length == 0)
                return true;
        }
    };
    while (true) {
        const std::optional<std::uint8_t> introducer = file.Byte(at);
        if (!introducer)
            return CutShort(at + 1);
        ++at;
        switch (*introducer) {
        case 0x3B: // trailer
            return Whole();
        case 0x21: // extension: a label, then sub-blocks
            ++at;
            if (!skipSubBlocks())
                return CutShort(at + 1);
            break;
        case 0x2C: { // image: descriptor, local colour table, code size, sub-blocks
            const std::optional<std::uint8_t> flags = file.Byte(at + 8);
            if (!flags)
                return CutShort(at + 9);
            at += 9 + colourTableBytes(*flags) + 1;
            if (!skipSubBlocks())
                return CutShort(at + 1);
            break;
        }
        default:
            return Malformed("an unknown block starts at byte " + std::to_string(at - 1));
        }
    }
}

TWholenessCheck CheckPictureIsWhole(TFileBytes bytes)
{
    for (auto check : { CheckBmpIsWhole, CheckJpegIsWhole, CheckGifIsWhole }) {
        TWholenessCheck result = check(bytes);
        if (result.Verdict != TWholeness::OtherFormat)
            return result;
    }
    return Whole();
}

std::uint64_t PictureByteLimit()
{
    return QuarterOfMemory();
}

bool PictureFitsLimit(int width, int height, std::uint64_t limit)
{
    if (width < 0 || height < 0)
        return false;
    // Two numbers below 2^31 multiply to below 2^62, and times 4 below 2^64.
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 <= limit;
}
