#include "picturefiles/PlainStrips.h"

#include "imagefiles/plain_bmp.h"
#include "picturefiles/FileNames.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include <unistd.h>

namespace {

// Reads `size` bytes at `offset` of an open file; false where it fails or
// ends first.
bool ReadAt(int handle, std::uint64_t offset, std::uint8_t* into, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t got = ::pread(handle, into + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The header of a binary portable map as Qt's reader reads it, byte for
// byte, so that a stream starts its rows where that reader starts them and
// refuses what it refuses: "P", the type, one white-space character, then
// the width, height and largest value, each number ended by the character
// after it; a "#" ends a number too and starts a comment to the line's end.
class TPortableMapHeader {
public:
    explicit TPortableMapHeader(const QByteArray& head)
        : FHead(head)
    {
    }

    // False where the header is not one the stream takes (or the bytes
    // looked at end within it).
    bool Read()
    {
        if (FHead.size() < 3 || FHead[0] != 'P' || (FHead[1] != '5' && FHead[1] != '6') || !IsSpace(FHead[2]))
            return false;
        Type = FHead[1];
        FAt = 3;
        bool ok = true;
        Width = Number(ok);
        Height = Number(ok);
        const int largest = Number(ok);
        // Qt's reader refuses a side past 32767; the largest value of 255
        // alone has a byte a channel that is the pixel's own.
        return ok && !FRanOut && Width > 0 && Width <= 32767 && Height > 0 && Height <= 32767 && largest == 255;
    }

    char Type = 0;
    int Width = 0, Height = 0;
    // Where the rows start.
    std::uint64_t PixelOffset() const { return static_cast<std::uint64_t>(FAt); }

private:
    static bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

    bool Next(char& c)
    {
        if (FAt >= FHead.size()) {
            FRanOut = true;
            return false;
        }
        c = FHead[FAt++];
        return true;
    }

    void SkipLine()
    {
        char c = 0;
        while (Next(c) && c != '\n') { }
    }

    int Number(bool& ok)
    {
        int value = -1;
        bool overflow = false;
        char c = 0;
        while (Next(c)) {
            const bool digit = IsDigit(c);
            if (value != -1) {
                if (!digit) {
                    if (c == '#')
                        SkipLine();
                    break;
                }
                const int more = c - '0';
                if (value <= (INT_MAX - more) / 10)
                    value = value * 10 + more;
                else
                    overflow = true;
                continue;
            }
            if (digit)
                value = c - '0';
            else if (c == '#')
                SkipLine();
            else if (!IsSpace(c))
                break;
        }
        if (value < 0)
            ok = false;
        return overflow ? -1 : value;
    }

    const QByteArray FHead;
    qsizetype FAt = 0;
    bool FRanOut = false;
};

// A file opened for reading by its descriptor, a strip at a time.
class TPlainStripReader : public TStripReader {
protected:
    bool Open(const QString& fileName) { return !OpenRegularFile(fileName, FFile) && FFile.handle() >= 0; }

    QFile FFile;
    int FRowsRead = 0;
};

class TPortableMapStripReader final : public TPlainStripReader {
public:
    bool Open(const QString& fileName)
    {
        if (!TPlainStripReader::Open(fileName))
            return false;
        // Comments make a header of any length; one of 4 KiB is long.
        TPortableMapHeader header(FFile.peek(4096));
        if (!header.Read())
            return false;
        FGrey = header.Type == '5';
        FFileRowBytes = static_cast<std::uint64_t>(header.Width) * (FGrey ? 1 : 3);
        FPixelOffset = header.PixelOffset();
        // A file that ends before its rows do is the whole read's to refuse.
        const auto size = static_cast<std::uint64_t>(FFile.size());
        if (size < FPixelOffset || (size - FPixelOffset) / FFileRowBytes < static_cast<std::uint64_t>(header.Height))
            return false;
        Width = header.Width;
        Height = header.Height;
        PixelFormat = pf24bit;
        Format = FGrey ? "pgm" : "ppm";
        return true;
    }

    bool ReadRows(TBitmap& strip, int rows) override
    {
        // Read a mebibyte of rows at a time, at least one.
        const int each = static_cast<int>(std::max<std::uint64_t>(1, (std::uint64_t { 1 } << 20) / FFileRowBytes));
        for (int done = 0; done < rows;) {
            const int count = std::min(each, rows - done);
            FBuffer.resize(static_cast<std::size_t>(count) * FFileRowBytes);
            if (!ReadAt(FFile.handle(), FPixelOffset + static_cast<std::uint64_t>(FRowsRead + done) * FFileRowBytes,
                    FBuffer.data(), FBuffer.size()))
                return false;
            for (int y = 0; y < count; ++y) {
                const std::uint8_t* from = FBuffer.data() + static_cast<std::size_t>(y) * FFileRowBytes;
                std::uint8_t* to = strip.ScanLine(done + y);
                if (FGrey)
                    for (int x = 0; x < Width; ++x, ++from, to += 3)
                        to[0] = to[1] = to[2] = *from;
                else
                    for (int x = 0; x < Width; ++x, from += 3, to += 3) {
                        to[0] = from[2];
                        to[1] = from[1];
                        to[2] = from[0];
                    }
            }
            done += count;
        }
        FRowsRead += rows;
        return true;
    }

private:
    bool FGrey = false;
    std::uint64_t FFileRowBytes = 0, FPixelOffset = 0;
    std::vector<std::uint8_t> FBuffer;
};

class TBmpStripReader final : public TPlainStripReader {
public:
    bool Open(const QString& fileName)
    {
        if (!TPlainStripReader::Open(fileName))
            return false;
        const QByteArray head = FFile.peek(PlainBmpHeaderBytes);
        const std::optional<TPlainBmpLayout> layout = PlainBmpLayout(
            TFileBytes(reinterpret_cast<const std::uint8_t*>(head.constData()), static_cast<std::size_t>(head.size())),
            static_cast<std::uint64_t>(FFile.size()));
        if (!layout)
            return false;
        FLayout = *layout;
        Width = layout->Width;
        Height = layout->Height;
        PixelFormat = pf24bit;
        Format = "bmp";
        return true;
    }

    bool ReadRows(TBitmap& strip, int rows) override
    {
        // A stored row is a 24-bit bitmap's row, padding and all: the
        // strip's rows are read in place, those stored bottom-up turned
        // over after.
        if (strip.RowStride() != FLayout.RowBytes)
            return false;
        const std::uint64_t first = FLayout.TopDown ? static_cast<std::uint64_t>(FRowsRead)
                                                    : static_cast<std::uint64_t>(Height - FRowsRead - rows);
        if (!ReadAt(FFile.handle(), FLayout.PixelOffset + first * FLayout.RowBytes, strip.ScanLine(0),
                static_cast<std::size_t>(rows) * FLayout.RowBytes))
            return false;
        if (!FLayout.TopDown)
            for (int top = 0, bottom = rows - 1; top < bottom; ++top, --bottom)
                std::swap_ranges(strip.ScanLine(top), strip.ScanLine(top) + FLayout.RowBytes, strip.ScanLine(bottom));
        // The bitmap's padding stays zero, whatever the file's holds.
        const std::size_t pixelBytes = static_cast<std::size_t>(Width) * 3;
        if (pixelBytes != FLayout.RowBytes)
            for (int y = 0; y < rows; ++y)
                std::memset(strip.ScanLine(y) + pixelBytes, 0, FLayout.RowBytes - pixelBytes);
        FRowsRead += rows;
        return true;
    }

private:
    TPlainBmpLayout FLayout;
};

// A row's pixels as the file stores them: red, green, blue (PPM) or blue,
// green, red (BMP), from rows of one of the formats the encoders take.
using TRowPacker = void (*)(const std::uint8_t* from, std::uint8_t* to, int width);

template <bool RedFirst>
void PackThreeBytes(const std::uint8_t* from, std::uint8_t* to, int width, bool fromRedFirst)
{
    if (RedFirst == fromRedFirst) {
        std::memcpy(to, from, static_cast<std::size_t>(width) * 3);
        return;
    }
    for (int x = 0; x < width; ++x, from += 3, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
    }
}

// 32-bit pixels are blue, green, red and alpha (or 0xFF) in memory.
template <bool RedFirst>
void PackFourBytes(const std::uint8_t* from, std::uint8_t* to, int width)
{
    for (int x = 0; x < width; ++x, from += 4, to += 3) {
        to[0] = from[RedFirst ? 2 : 0];
        to[1] = from[1];
        to[2] = from[RedFirst ? 0 : 2];
    }
}

template <bool RedFirst>
TRowPacker PackerFor(QImage::Format format)
{
    if (format == QImage::Format_BGR888)
        return [](const std::uint8_t* from, std::uint8_t* to, int width) {
            PackThreeBytes<RedFirst>(from, to, width, false);
        };
    if (format == QImage::Format_RGB888)
        return [](const std::uint8_t* from, std::uint8_t* to, int width) {
            PackThreeBytes<RedFirst>(from, to, width, true);
        };
    if (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32)
        return PackFourBytes<RedFirst>;
    return nullptr; // Qt's writers convert every other format first
}

bool Packs(QImage::Format format)
{
    return PackerFor<true>(format) != nullptr;
}

} // namespace

std::unique_ptr<TStripReader> OpenPortableMapStrips(const QString& fileName)
{
    auto reader = std::make_unique<TPortableMapStripReader>();
    return reader->Open(fileName) ? std::move(reader) : nullptr;
}

std::unique_ptr<TStripReader> OpenBmpStrips(const QString& fileName)
{
    auto reader = std::make_unique<TBmpStripReader>();
    return reader->Open(fileName) ? std::move(reader) : nullptr;
}

TPpmStripEncoder::TPpmStripEncoder(int width, int height, TByteSink sink)
    : FWidth(width)
    , FHeight(height)
    , FSink(std::move(sink))
{
}

bool TPpmStripEncoder::Add(const QImage& rows)
{
    const TRowPacker pack = PackerFor<true>(rows.format());
    if (FFailed || !pack || rows.width() != FWidth || rows.height() > FHeight - FRowsTaken)
        return !(FFailed = true);
    try {
        QByteArray bytes;
        if (FRowsTaken == 0)
            bytes = "P6\n" + QByteArray::number(FWidth) + ' ' + QByteArray::number(FHeight) + "\n255\n";
        const qsizetype head = bytes.size(), rowBytes = qsizetype { FWidth } * 3;
        bytes.resize(head + rowBytes * rows.height());
        for (int y = 0; y < rows.height(); ++y)
            pack(rows.constScanLine(y), reinterpret_cast<std::uint8_t*>(bytes.data() + head + rowBytes * y), FWidth);
        FRowsTaken += rows.height();
        return (FFailed = !FSink(bytes)) == false;
    } catch (const std::exception&) {
        return !(FFailed = true);
    }
}

bool TPpmStripEncoder::Finish()
{
    return !FFailed && FRowsTaken == FHeight;
}

namespace {

constexpr std::uint64_t BmpHeaderBytes = PlainBmpHeaderBytes;

std::uint64_t BmpRowBytes(int width)
{
    return (static_cast<std::uint64_t>(width) * 3 + 3) / 4 * 4;
}

} // namespace

bool TBmpStripEncoder::Holds(int width, int height)
{
    // Qt's writer counts a row's bits in an int.
    return width > 0 && height > 0 && static_cast<std::uint64_t>(width) * 24 + 31 <= INT_MAX
        && FileBytes(width, height) <= static_cast<std::uint64_t>(INT32_MAX);
}

std::uint64_t TBmpStripEncoder::FileBytes(int width, int height)
{
    return BmpHeaderBytes + BmpRowBytes(width) * static_cast<std::uint64_t>(height);
}

TBmpStripEncoder::TBmpStripEncoder(int width, int height, QSize dotsPerMeter, TPlacedSink sink)
    : FWidth(width)
    , FHeight(height)
    , FRowBytes(BmpRowBytes(width))
    , FHead(static_cast<qsizetype>(BmpHeaderBytes), '\0')
    , FSink(std::move(sink))
{
    FFailed = !Holds(width, height);
    auto* const head = reinterpret_cast<uchar*>(FHead.data());
    const auto number = [&](int at, std::uint32_t value) { qToLittleEndian(value, head + at); };
    const auto half = [&](int at, std::uint16_t value) { qToLittleEndian(value, head + at); };
    head[0] = 'B';
    head[1] = 'M';
    number(2, static_cast<std::uint32_t>(FileBytes(width, height)));
    number(10, BmpHeaderBytes);
    number(14, 40); // the Windows header
    number(18, static_cast<std::uint32_t>(width));
    number(22, static_cast<std::uint32_t>(height)); // positive: the rows stored bottom-up
    half(26, 1); // one plane
    half(28, 24); // bits a pixel
    number(30, 0); // uncompressed
    number(34, static_cast<std::uint32_t>(FRowBytes * static_cast<std::uint64_t>(height)));
    number(38, static_cast<std::uint32_t>(dotsPerMeter.width() != 0 ? dotsPerMeter.width() : 2834));
    number(42, static_cast<std::uint32_t>(dotsPerMeter.height() != 0 ? dotsPerMeter.height() : 2834));
    // No colour table: none used, none important (bytes 46 to 53 stay 0).
}

bool TBmpStripEncoder::Add(const QImage& rows)
{
    const TRowPacker pack = PackerFor<false>(rows.format());
    if (FFailed || !pack || rows.width() != FWidth || rows.height() > FHeight - FRowsTaken)
        return !(FFailed = true);
    try {
        if (FRowsTaken == 0 && !FSink(0, FHead))
            return !(FFailed = true);
        // The strip's rows lie together in the file, the last one first,
        // with the rows above them after them.
        const int count = rows.height();
        QByteArray bytes(static_cast<qsizetype>(FRowBytes) * count, '\0');
        for (int y = 0; y < count; ++y)
            pack(rows.constScanLine(y),
                reinterpret_cast<std::uint8_t*>(bytes.data() + static_cast<qsizetype>(FRowBytes) * (count - 1 - y)),
                FWidth);
        const std::uint64_t below = static_cast<std::uint64_t>(FHeight - FRowsTaken - count);
        FRowsTaken += count;
        return (FFailed = !FSink(BmpHeaderBytes + below * FRowBytes, bytes)) == false;
    } catch (const std::exception&) {
        return !(FFailed = true);
    }
}

bool TBmpStripEncoder::Finish()
{
    return !FFailed && FRowsTaken == FHeight;
}

QSize BmpDotsPerMeter(const TPictureMetadata& source)
{
    // As the whole save sets them on the image it writes, which keeps its
    // own where a side is 0.
    QImage written(1, 1, QImage::Format_RGB32);
    if (source.DotsPerMeter.isValid()) {
        written.setDotsPerMeterX(source.DotsPerMeter.width());
        written.setDotsPerMeterY(source.DotsPerMeter.height());
    }
    return QSize(written.dotsPerMeterX(), written.dotsPerMeterY());
}

std::optional<QByteArray> PlainPictureFile(const QImage& image, const QByteArray& key)
{
    const int width = image.width(), height = image.height();
    if (image.isNull() || !Packs(image.format()))
        return std::nullopt;
    QByteArray file;
    std::unique_ptr<TRowEncoder> encoder;
    if (key == "ppm") {
        file.reserve(qsizetype { width } * 3 * height + 32);
        encoder = std::make_unique<TPpmStripEncoder>(width, height, [&](const QByteArray& bytes) {
            file.append(bytes);
            return true;
        });
    } else if (key == "bmp" && TBmpStripEncoder::Holds(width, height)) {
        file = QByteArray(static_cast<qsizetype>(TBmpStripEncoder::FileBytes(width, height)), Qt::Uninitialized);
        encoder = std::make_unique<TBmpStripEncoder>(width, height, QSize(image.dotsPerMeterX(), image.dotsPerMeterY()),
            [&](std::uint64_t offset, const QByteArray& bytes) {
                std::memcpy(file.data() + offset, bytes.constData(), static_cast<std::size_t>(bytes.size()));
                return true;
            });
    } else {
        return std::nullopt;
    }
    // In strips of about a mebibyte, each a view of the image's rows: the
    // file is all that is made beside the image.
    const int stripRows
        = static_cast<int>(std::clamp<qsizetype>((qsizetype { 1 } << 20) / image.bytesPerLine(), 1, height));
    for (int first = 0; first < height; first += stripRows) {
        const int rows = std::min(stripRows, height - first);
        if (!encoder->Add(QImage(image.constScanLine(first), width, rows, image.bytesPerLine(), image.format())))
            throw std::bad_alloc(); // the encoders fail here only where their memory does
    }
    if (!encoder->Finish())
        throw std::bad_alloc();
    return file;
}
