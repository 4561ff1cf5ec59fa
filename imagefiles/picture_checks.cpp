#include "imagefiles/picture_checks.h"

#include "imagefiles/file_reader.h"
#include "platform/system_memory.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace {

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

// What a sequential Huffman-coded JPEG's last scan needs to be walked: the
// frame's components, the Huffman tables and the restart interval in force,
// and the scan's own components.
struct TJpegScanContext {
    struct THuffmanTable {
        bool Defined = false;
        std::array<std::uint16_t, 17> Counts {}; // codes of each length 1..16
        std::vector<std::uint8_t> Symbols;
    };
    struct TComponent {
        int Id = 0, Horizontal = 1, Vertical = 1;
    };
    struct TScanComponent {
        std::size_t Component = 0; // index into Components
        int DcTable = 0, AcTable = 0;
    };
    bool Sequential = false; // a baseline or extended sequential Huffman frame, and only such frames
    bool FrameSeen = false;
    int Width = 0, Height = 0;
    std::vector<TComponent> Components;
    std::array<THuffmanTable, 4> DcTables, AcTables;
    std::uint32_t RestartInterval = 0;
    std::vector<TScanComponent> Scan;
};

void ReadFrame(TFileBytes payload, std::uint8_t marker, TJpegScanContext& context)
{
    // A second frame, or any other kind than sequential Huffman coding,
    // cannot be walked.
    const bool sequential = marker == 0xC0 || marker == 0xC1;
    context.Sequential = sequential && !context.FrameSeen && payload.size() >= 6;
    context.FrameSeen = true;
    if (!context.Sequential)
        return;
    context.Height = payload[1] << 8 | payload[2];
    context.Width = payload[3] << 8 | payload[4];
    const std::size_t count = payload[5];
    if (payload.size() < 6 + 3 * count || count == 0) {
        context.Sequential = false;
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t sampling = payload[6 + 3 * i + 1];
        const int horizontal = sampling >> 4, vertical = sampling & 0x0F;
        if (horizontal < 1 || horizontal > 4 || vertical < 1 || vertical > 4)
            context.Sequential = false;
        context.Components.push_back({ payload[6 + 3 * i], horizontal, vertical });
    }
}

void ReadHuffmanTables(TFileBytes payload, TJpegScanContext& context)
{
    std::size_t at = 0;
    while (payload.size() - at >= 17) {
        const int kind = payload[at] >> 4, number = payload[at] & 0x0F;
        if (kind > 1 || number > 3)
            return;
        TJpegScanContext::THuffmanTable table;
        std::size_t symbols = 0;
        for (std::size_t length = 1; length <= 16; ++length) {
            table.Counts[length] = payload[at + length];
            symbols += table.Counts[length];
        }
        at += 17;
        if (payload.size() - at < symbols)
            return;
        table.Symbols.assign(payload.begin() + static_cast<std::ptrdiff_t>(at),
            payload.begin() + static_cast<std::ptrdiff_t>(at + symbols));
        table.Defined = true;
        at += symbols;
        (kind == 0 ? context.DcTables : context.AcTables)[static_cast<std::size_t>(number)] = std::move(table);
    }
}

bool ReadScanHeader(TFileBytes payload, TJpegScanContext& context)
{
    context.Scan.clear();
    if (payload.empty() || payload.size() < 1 + 2 * std::size_t { payload[0] } + 3 || payload[0] == 0)
        return false;
    for (std::size_t i = 0; i < payload[0]; ++i) {
        const std::uint8_t id = payload[1 + 2 * i], tables = payload[2 + 2 * i];
        const auto component = std::find_if(context.Components.begin(), context.Components.end(),
            [&](const TJpegScanContext::TComponent& c) { return c.Id == id; });
        if (component == context.Components.end() || (tables >> 4) > 3 || (tables & 0x0F) > 3)
            return false;
        context.Scan.push_back(
            { static_cast<std::size_t>(component - context.Components.begin()), tables >> 4, tables & 0x0F });
    }
    return true;
}

// The bits of entropy-coded data, with stuffed zero bytes taken out; a
// marker or the end of the bytes ends them.
class TScanBits {
public:
    explicit TScanBits(TFileBytes bytes)
        : FBytes(bytes)
    {
    }

    std::optional<int> Bit()
    {
        if (FCount == 0 && !Fill())
            return std::nullopt;
        --FCount;
        return (FByte >> FCount) & 1;
    }

    bool Skip(int bits)
    {
        for (int i = 0; i < bits; ++i)
            if (!Bit())
                return false;
        return true;
    }

    // A restart marker after the bits of the current byte.
    bool Restart()
    {
        FCount = 0;
        if (FBytes.size() - FAt < 2 || FBytes[FAt] != 0xFF || FBytes[FAt + 1] < 0xD0 || FBytes[FAt + 1] > 0xD7)
            return false;
        FAt += 2;
        return true;
    }

private:
    bool Fill()
    {
        if (FAt >= FBytes.size())
            return false;
        FByte = FBytes[FAt++];
        if (FByte == 0xFF) {
            // A stuffed zero after a 0xFF of data; anything else is a marker.
            if (FAt >= FBytes.size() || FBytes[FAt] != 0x00)
                return false;
            ++FAt;
        }
        FCount = 8;
        return true;
    }

    TFileBytes FBytes;
    std::size_t FAt = 0;
    std::uint8_t FByte = 0;
    int FCount = 0;
};

std::optional<std::uint8_t> Decode(TScanBits& bits, const TJpegScanContext::THuffmanTable& table)
{
    int code = 0, first = 0;
    std::size_t index = 0;
    for (std::size_t length = 1; length <= 16; ++length) {
        const std::optional<int> bit = bits.Bit();
        if (!bit)
            return std::nullopt;
        code = code << 1 | *bit;
        const int count = table.Counts[length];
        if (code - first < count)
            return table.Symbols[index + static_cast<std::size_t>(code - first)];
        index += static_cast<std::size_t>(count);
        first = (first + count) << 1;
    }
    return std::nullopt; // no such code: the data is broken
}

// Decodes the codes of one 8 x 8 block, without computing its values.
bool SkipBlock(TScanBits& bits, const TJpegScanContext::THuffmanTable& dc, const TJpegScanContext::THuffmanTable& ac)
{
    const std::optional<std::uint8_t> dcBits = Decode(bits, dc);
    if (!dcBits || *dcBits > 16 || !bits.Skip(*dcBits))
        return false;
    for (int k = 1; k < 64;) {
        const std::optional<std::uint8_t> runSize = Decode(bits, ac);
        if (!runSize)
            return false;
        const int run = *runSize >> 4, size = *runSize & 0x0F;
        if (size == 0) {
            if (run != 15)
                return true; // end of block
            k += 16;
            continue;
        }
        if (!bits.Skip(size))
            return false;
        k += run + 1;
    }
    return true;
}

int CeilDivide(int value, int by)
{
    return (value + by - 1) / by;
}

// Whether the coded data of a sequential scan holds every block of every
// MCU the frame asks for.
bool ScanIsComplete(TFileBytes data, const TJpegScanContext& context)
{
    if (!context.Sequential || context.Scan.empty() || context.Width == 0 || context.Height == 0)
        return false;
    for (const TJpegScanContext::TScanComponent& c : context.Scan)
        if (!context.DcTables[static_cast<std::size_t>(c.DcTable)].Defined
            || !context.AcTables[static_cast<std::size_t>(c.AcTable)].Defined)
            return false;
    int maxHorizontal = 1, maxVertical = 1;
    for (const TJpegScanContext::TComponent& c : context.Components) {
        maxHorizontal = std::max(maxHorizontal, c.Horizontal);
        maxVertical = std::max(maxVertical, c.Vertical);
    }
    // One component alone is coded block by block over its own size;
    // several are interleaved in MCUs of the largest sampling.
    std::uint64_t units = 0;
    if (context.Scan.size() == 1) {
        const TJpegScanContext::TComponent& c = context.Components[context.Scan[0].Component];
        units = static_cast<std::uint64_t>(CeilDivide(CeilDivide(context.Width * c.Horizontal, maxHorizontal), 8))
            * static_cast<std::uint64_t>(CeilDivide(CeilDivide(context.Height * c.Vertical, maxVertical), 8));
    } else {
        units = static_cast<std::uint64_t>(CeilDivide(context.Width, 8 * maxHorizontal))
            * static_cast<std::uint64_t>(CeilDivide(context.Height, 8 * maxVertical));
    }
    TScanBits bits(data);
    for (std::uint64_t unit = 0; unit < units; ++unit) {
        if (unit != 0 && context.RestartInterval != 0 && unit % context.RestartInterval == 0 && !bits.Restart())
            return false;
        for (const TJpegScanContext::TScanComponent& c : context.Scan) {
            const TJpegScanContext::TComponent& component = context.Components[c.Component];
            const int blocks = context.Scan.size() == 1 ? 1 : component.Horizontal * component.Vertical;
            for (int block = 0; block < blocks; ++block)
                if (!SkipBlock(bits, context.DcTables[static_cast<std::size_t>(c.DcTable)],
                        context.AcTables[static_cast<std::size_t>(c.AcTable)]))
                    return false;
        }
    }
    return true;
}

} // namespace

// A BMP's run-length coded pixels (RLE8 or RLE4) from `at`: whole when
// they reach their end of bitmap, or code every row; decoders fill rows the
// codes stop short of with the first colour.
TWholenessCheck CheckRunLengthRows(const TReader& file, std::uint64_t at, std::uint64_t rows, bool eightBits)
{
    std::uint64_t row = 0;
    while (row < rows) {
        const std::optional<std::uint8_t> count = file.Byte(at), code = file.Byte(at + 1);
        if (!count || !code)
            return Malformed("its run-length coded pixels end at row " + std::to_string(row + 1) + " of its "
                + std::to_string(rows));
        at += 2;
        if (*count > 0)
            continue; // a run of one colour
        switch (*code) {
        case 0: // end of a row
            ++row;
            break;
        case 1: // end of the bitmap
            return Whole();
        case 2: { // a move across and down
            const std::optional<std::uint8_t> down = file.Byte(at + 1);
            if (!down)
                return Malformed("its run-length coded pixels end at row " + std::to_string(row + 1) + " of its "
                    + std::to_string(rows));
            row += *down;
            at += 2;
            break;
        }
        default: { // that many pixels as they are, padded to an even count of bytes
            const std::uint64_t stored = eightBits ? *code : (*code + 1u) / 2;
            at += stored + (stored & 1);
            break;
        }
        }
    }
    return Whole();
}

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

    // The file size in the header is not what counts: writers get it wrong
    // (too large, or 0), and other viewers open such files. The pixels are.
    std::uint64_t needed = fileHeaderBytes + *headerSize;
    constexpr std::uint32_t rle8 = 1, rle4 = 2, huffmanOrJpeg = 4, png = 5;
    if (compression == rle8 || compression == rle4 || compression == huffmanOrJpeg || compression == png) {
        // Compressed pixels have no length of their own but the one the
        // header gives; where it gives none, the file size must do.
        const std::uint64_t pixelEnd
            = imageBytes != 0 ? static_cast<std::uint64_t>(pixelOffset) + imageBytes : fileSize;
        needed = std::max(needed, pixelEnd);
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
    if (file.Size() < needed)
        return CutShort(needed);
    if (compression == rle8 || compression == rle4)
        return CheckRunLengthRows(file, pixelOffset, static_cast<std::uint64_t>(height < 0 ? -height : height),
            compression == rle8);
    return Whole();
}

namespace {

// A JPEG's bytes as the walk below reads them: all of them in memory.
class TBytesInMemory {
public:
    explicit TBytesInMemory(TFileBytes bytes)
        : FBytes(bytes)
    {
    }
    std::uint64_t Size() const { return FBytes.size(); }
    std::optional<std::uint8_t> Byte(std::uint64_t at)
    {
        return at < FBytes.size() ? std::optional(FBytes[at]) : std::nullopt;
    }
    std::optional<TFileBytes> Span(std::uint64_t at, std::uint64_t count)
    {
        if (at > FBytes.size() || FBytes.size() - at < count)
            return std::nullopt;
        return FBytes.subspan(at, count);
    }
    bool Failed() const { return false; }

private:
    TFileBytes FBytes;
};

// The same read through a window of a few MiB that moves forward with the
// walk, so that a file of any size is looked at in that memory.
class TBytesThroughAWindow {
public:
    TBytesThroughAWindow(std::uint64_t size, const TFileReadAt& read)
        : FSize(size)
        , FRead(read)
    {
    }
    std::uint64_t Size() const { return FSize; }
    std::optional<std::uint8_t> Byte(std::uint64_t at)
    {
        if (at >= FSize || !Hold(at, 1))
            return std::nullopt;
        return FWindow[at - FStart];
    }
    std::optional<TFileBytes> Span(std::uint64_t at, std::uint64_t count)
    {
        if (at > FSize || FSize - at < count || !Hold(at, count))
            return std::nullopt;
        return TFileBytes(FWindow.data() + (at - FStart), count);
    }
    bool Failed() const { return FFailed; }

private:
    // The window holds [at, at + count), moved there where it does not.
    bool Hold(std::uint64_t at, std::uint64_t count)
    {
        if (at >= FStart && at - FStart + count <= FWindow.size())
            return true;
        constexpr std::uint64_t WindowBytes = std::uint64_t { 1 } << 20;
        const std::uint64_t bytes = std::min(FSize - at, std::max(count, WindowBytes));
        FWindow.resize(bytes);
        FStart = at;
        if (!FRead(at, FWindow.data(), bytes)) {
            FFailed = true;
            FWindow.clear();
            return false;
        }
        return true;
    }

    std::uint64_t FSize;
    const TFileReadAt& FRead;
    std::vector<std::uint8_t> FWindow;
    std::uint64_t FStart = 0;
    bool FFailed = false;
};

// The walk over a JPEG's segments and scans. `firstScan`, where given, gets
// where the first scan's marker stands (the file's size where none).
template <typename TBytes>
TWholenessCheck WalkJpeg(TBytes& bytes, std::uint64_t* firstScan)
{
    if (firstScan)
        *firstScan = bytes.Size();
    if (bytes.Byte(0) != std::optional<std::uint8_t>(0xFF) || bytes.Byte(1) != std::optional<std::uint8_t>(0xD8))
        return OtherFormat();
    const std::uint64_t size = bytes.Size();
    std::uint64_t at = 2;
    bool inScan = false;
    TJpegScanContext context;
    while (true) {
        if (inScan) {
            // Entropy-coded data: a 0xFF is a marker unless a zero byte
            // (stuffing) or a restart number follows it.
            const std::uint64_t scanStart = at;
            while (at < size) {
                if (*bytes.Byte(at) == 0xFF && at + 1 < size) {
                    const std::uint8_t next = *bytes.Byte(at + 1);
                    if (next != 0x00 && (next < 0xD0 || next > 0xD7))
                        break;
                }
                ++at;
            }
            inScan = false;
            // A file that ends in a scan without its end-of-image marker is
            // whole if that scan holds all its blocks: only the marker is
            // missing, and decoders make up no pixel for it.
            if (at == size) {
                const std::optional<TFileBytes> scan = bytes.Span(scanStart, size - scanStart);
                return scan && ScanIsComplete(*scan, context) ? Whole() : CutShort(0);
            }
        }
        // Stray bytes between segments are skipped, as decoders do.
        while (bytes.Byte(at) && *bytes.Byte(at) != 0xFF)
            ++at;
        if (!bytes.Byte(at))
            return CutShort(0);
        // Any number of 0xFF bytes may stand before a marker's code.
        while (bytes.Byte(at) == std::optional<std::uint8_t>(0xFF))
            ++at;
        const std::optional<std::uint8_t> marker = bytes.Byte(at);
        if (!marker)
            return CutShort(0);
        ++at;
        if (*marker == 0xD9)
            return Whole(); // end of image
        if (*marker == 0x01 || *marker == 0xD8 || (*marker >= 0xD0 && *marker <= 0xD7))
            continue; // markers without a length
        const std::optional<TFileBytes> lengthBytes = bytes.Span(at, 2);
        if (!lengthBytes)
            return CutShort(at + 2);
        const std::uint32_t length = static_cast<std::uint32_t>((*lengthBytes)[0] << 8 | (*lengthBytes)[1]);
        if (length < 2)
            return Malformed("a segment at byte " + std::to_string(at) + " is shorter than its own length");
        if (size - at < length)
            return CutShort(at + length);
        const std::optional<TFileBytes> payload = bytes.Span(at + 2, length - 2);
        if (!payload)
            return CutShort(0);
        if ((*marker >= 0xC0 && *marker <= 0xCF) && *marker != 0xC4 && *marker != 0xC8 && *marker != 0xCC)
            ReadFrame(*payload, *marker, context);
        else if (*marker == 0xC4)
            ReadHuffmanTables(*payload, context);
        else if (*marker == 0xDD && payload->size() >= 2)
            context.RestartInterval = static_cast<std::uint32_t>((*payload)[0] << 8 | (*payload)[1]);
        else if (*marker == 0xDA && !ReadScanHeader(*payload, context))
            context.Sequential = false;
        if (*marker == 0xDA && firstScan && *firstScan == size)
            *firstScan = at - 2;
        at += length;
        inScan = *marker == 0xDA; // start of scan: coded data follows the header
    }
}

} // namespace

TWholenessCheck CheckJpegIsWhole(TFileBytes bytes)
{
    TBytesInMemory inMemory(bytes);
    return WalkJpeg(inMemory, nullptr);
}

std::optional<TWholenessCheck> CheckJpegFile(std::uint64_t size, const TFileReadAt& read, std::uint64_t& firstScan)
{
    TBytesThroughAWindow window(size, read);
    const TWholenessCheck whole = WalkJpeg(window, &firstScan);
    if (window.Failed())
        return std::nullopt;
    return whole;
}

// How many pixels a GIF image's LZW-coded data gives, counted up to
// `wanted` (decoders fill those it does not give with the background): the
// codes are followed through their table, which keeps each code's length
// alone. `at` is the code size byte, followed by the data sub-blocks. A code
// no table holds ends the count, as it ends decoders.
std::uint64_t GifPixelsCoded(const TReader& file, std::uint64_t at, std::uint64_t wanted)
{
    const std::optional<std::uint8_t> minimum = file.Byte(at);
    if (!minimum || *minimum < 1 || *minimum > 11)
        return 0;
    ++at;
    const unsigned clear = 1u << *minimum, end = clear + 1;
    std::array<std::uint16_t, 4096> lengths {};
    for (unsigned code = 0; code < clear; ++code)
        lengths[code] = 1;
    unsigned next = end + 1, codeSize = *minimum + 1u;
    std::optional<unsigned> previous;
    std::uint64_t pixels = 0;
    // The bits of the sub-blocks, least significant first.
    std::uint32_t bits = 0;
    unsigned bitCount = 0;
    std::uint64_t blockLeft = 0;
    while (pixels < wanted) {
        while (bitCount < codeSize) {
            if (blockLeft == 0) {
                const std::optional<std::uint8_t> length = file.Byte(at++);
                if (!length || *length == 0)
                    return pixels; // the data ended
                blockLeft = *length;
            }
            const std::optional<std::uint8_t> byte = file.Byte(at++);
            if (!byte)
                return pixels;
            --blockLeft;
            bits |= std::uint32_t { *byte } << bitCount;
            bitCount += 8;
        }
        const unsigned code = bits & ((1u << codeSize) - 1);
        bits >>= codeSize;
        bitCount -= codeSize;
        if (code == clear) {
            next = end + 1;
            codeSize = *minimum + 1u;
            previous.reset();
            continue;
        }
        if (code == end)
            return pixels;
        std::uint16_t length = 0;
        if (code < next && lengths[code] != 0)
            length = lengths[code];
        else if (code == next && previous)
            length = static_cast<std::uint16_t>(lengths[*previous] + 1);
        else
            return pixels;
        if (previous && next < 4096) {
            lengths[next] = static_cast<std::uint16_t>(lengths[*previous] + 1);
            ++next;
            if (next == (1u << codeSize) && codeSize < 12)
                ++codeSize;
        }
        previous = code;
        pixels += length;
    }
    return pixels;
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
    // A file that ends after a whole image, without its trailer or with
    // bytes of no block after it, loses no pixel: decoders stop there.
    bool imageSeen = false;
    int images = 0;
    while (true) {
        const std::optional<std::uint8_t> introducer = file.Byte(at);
        if (!introducer)
            return imageSeen ? Whole() : CutShort(at + 1);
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
            const std::uint64_t width = *file.Little(at + 4, 2), height = *file.Little(at + 6, 2);
            const std::uint64_t codeSize = at + 9 + colourTableBytes(*flags);
            at = codeSize + 1;
            if (!skipSubBlocks())
                return CutShort(at + 1);
            // Whole blocks may still code fewer pixels than the image has.
            if (const std::uint64_t coded = GifPixelsCoded(file, codeSize, width * height); coded < width * height)
                return Malformed("its image " + std::to_string(images + 1) + " codes " + std::to_string(coded)
                    + " of its " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
            ++images;
            imageSeen = true;
            break;
        }
        default:
            if (imageSeen)
                return Whole();
            return Malformed("an unknown block starts at byte " + std::to_string(at - 1));
        }
    }
}

TWholenessCheck CheckXpmIsWhole(TFileBytes bytes)
{
    constexpr std::string_view signature = "/* XPM */";
    if (bytes.size() < signature.size()
        || std::string_view(reinterpret_cast<const char*>(bytes.data()), signature.size()) != signature)
        return OtherFormat();
    // The file's strings, in order, comments passed over: the values, the
    // colours, then the rows.
    std::vector<std::string_view> strings;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (std::size_t at = signature.size(); at < text.size();) {
        if (text.compare(at, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", at + 2);
            if (end == std::string_view::npos)
                break;
            at = end + 2;
        } else if (text[at] == '"') {
            const std::size_t end = text.find('"', at + 1);
            if (end == std::string_view::npos)
                return Malformed("a string of it has no end");
            strings.push_back(text.substr(at + 1, end - at - 1));
            at = end + 1;
        } else {
            ++at;
        }
    }
    if (strings.empty())
        return Malformed("it gives no size");
    unsigned long width = 0, height = 0, colours = 0, perPixel = 0;
    {
        const std::string values(strings[0]);
        if (std::sscanf(values.c_str(), "%lu %lu %lu %lu", &width, &height, &colours, &perPixel) != 4 || perPixel == 0
            || perPixel > 7)
            return Malformed("its values \"" + values.substr(0, 40) + "\" are no size, colour count and characters a pixel");
    }
    if (strings.size() < 1 + colours)
        return CutShort(0);
    std::vector<std::string_view> keys;
    keys.reserve(colours);
    for (unsigned long i = 0; i < colours; ++i) {
        if (strings[1 + i].size() < perPixel)
            return Malformed("its colour " + std::to_string(i + 1) + " is too short");
        keys.push_back(strings[1 + i].substr(0, perPixel));
    }
    std::sort(keys.begin(), keys.end());
    const std::size_t firstRow = 1 + colours;
    for (unsigned long row = 0; row < height; ++row) {
        if (firstRow + row >= strings.size())
            return Malformed("its rows end at " + std::to_string(row) + " of its " + std::to_string(height));
        const std::string_view pixels = strings[firstRow + row];
        if (pixels.size() < width * perPixel)
            return Malformed("its row " + std::to_string(row + 1) + " holds " + std::to_string(pixels.size() / perPixel)
                + " of its " + std::to_string(width) + " pixels");
        for (unsigned long x = 0; x < width; ++x)
            if (!std::binary_search(keys.begin(), keys.end(), pixels.substr(x * perPixel, perPixel)))
                return Malformed("its row " + std::to_string(row + 1) + " has a pixel of a colour it does not define");
    }
    return Whole();
}

TWholenessCheck CheckPngChunks(
    std::uint64_t size, const std::function<bool(std::uint64_t at, std::uint8_t* eight)>& read)
{
    for (std::uint64_t at = 8;;) {
        std::uint8_t header[8];
        if (size < 8 || at > size - 8 || !read(at, header))
            return CutShort(at + 12);
        const TReader fields(TFileBytes(header, 8));
        const std::uint32_t length = *fields.Big(0, 4), type = *fields.Big(4, 4);
        if (length > 0x7FFFFFFFu)
            return Malformed("a chunk claims " + std::to_string(length) + " bytes, more than PNG allows");
        // The end chunk's checksum is not needed (some writers leave it out).
        const bool last = type == 0x49454E44u; // IEND
        const std::uint64_t end = at + (last ? 8 : 12) + length;
        if (end > size)
            return CutShort(end);
        if (last)
            return Whole();
        at = end;
    }
}

TWholenessCheck CheckPngIsWhole(TFileBytes bytes)
{
    if (!StartsWith(bytes, { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' }))
        return OtherFormat();
    return CheckPngChunks(bytes.size(), [&](std::uint64_t at, std::uint8_t* eight) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 8, eight);
        return true;
    });
}

TWholenessCheck CheckPictureIsWhole(TFileBytes bytes)
{
    for (auto check : { CheckBmpIsWhole, CheckJpegIsWhole, CheckGifIsWhole, CheckXpmIsWhole, CheckPngIsWhole }) {
        TWholenessCheck result = check(bytes);
        if (result.Verdict != TWholeness::OtherFormat)
            return result;
    }
    return Whole();
}

namespace {

std::atomic<std::uint64_t> GivenPictureByteLimit { 0 };

} // namespace

std::uint64_t PictureByteLimit()
{
    const std::uint64_t given = GivenPictureByteLimit.load(std::memory_order_relaxed);
    return given != 0 ? given : QuarterOfMemory();
}

void SetPictureByteLimit(std::uint64_t bytes)
{
    GivenPictureByteLimit.store(bytes, std::memory_order_relaxed);
}

bool PictureFitsLimit(int width, int height, std::uint64_t limit)
{
    if (width < 0 || height < 0)
        return false;
    // Two numbers below 2^31 multiply to below 2^62, and times 4 below 2^64.
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 <= limit;
}
