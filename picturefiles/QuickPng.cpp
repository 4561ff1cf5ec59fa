#include "picturefiles/QuickPng.h"

#include "imagefiles/jpeg_metadata.h"

#include <QColorSpace>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

// Bands chosen by the encoder hold at least this many bytes of rows, and,
// where the picture has more than a band a core of them, at most this many
// (MaximumAutomaticBandBytes).
constexpr qint64 MinimumAutomaticBandBytes = qint64 { 1 } << 20;
constexpr qint64 MaximumAutomaticBandBytes = qint64 { 2 } << 20;

int Cores()
{
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The bands the encoder splits `height` rows of `bytesPerLine` into where
// it chooses: a band a core, but none smaller than MinimumAutomaticBandBytes
// of rows: each band starts its stream afresh, without the rows before it to
// refer back to, which a small picture would pay for in bytes (a drawing of
// 512 x 256 in eight bands took 4x the bytes of one) and a thread's start in
// time. A picture larger than a band of MaximumAutomaticBandBytes a core
// takes a whole number of bands a core, as small as that allows: a picture
// written as it is read holds a core's bands at a time, not the whole.
int AutomaticBands(qint64 bytesPerLine, int height)
{
    const qint64 bytes = bytesPerLine * height;
    const qint64 cores = Cores();
    qint64 bands = std::clamp<qint64>(bytes / MinimumAutomaticBandBytes, 1, cores);
    if (bytes > cores * MaximumAutomaticBandBytes)
        bands = cores * ((bytes + cores * MaximumAutomaticBandBytes - 1) / (cores * MaximumAutomaticBandBytes));
    return static_cast<int>(std::clamp<qint64>(bands, 1, std::max(height, 1)));
}

// The first row of band `i` of `bands` over `height` rows.
int BandStart(int height, int i, int bands)
{
    return static_cast<int>(static_cast<qint64>(height) * i / bands);
}

// The layouts read row by row; any other is converted to one of these first.
bool ReadAsItIs(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return true;
    default:
        return false;
    }
}

// One row's pixels as PNG wants them: R, G, B (and A) bytes.
void UnpackRow(const QImage& image, int y, bool alpha, unsigned char* pixels)
{
    const int width = image.width();
    const unsigned char* in = image.constScanLine(y);
    switch (image.format()) {
    case QImage::Format_RGB888:
        std::memcpy(pixels, in, static_cast<std::size_t>(width) * 3);
        break;
    case QImage::Format_BGR888:
        for (int x = 0; x < width; ++x) {
            pixels[3 * x] = in[3 * x + 2];
            pixels[3 * x + 1] = in[3 * x + 1];
            pixels[3 * x + 2] = in[3 * x];
        }
        break;
    default: { // RGB32 or ARGB32: 0xAARRGGBB words
        const auto* words = reinterpret_cast<const quint32*>(in);
        if (alpha) {
            for (int x = 0; x < width; ++x) {
                const quint32 word = words[x];
                pixels[4 * x] = static_cast<unsigned char>(word >> 16);
                pixels[4 * x + 1] = static_cast<unsigned char>(word >> 8);
                pixels[4 * x + 2] = static_cast<unsigned char>(word);
                pixels[4 * x + 3] = static_cast<unsigned char>(word >> 24);
            }
        } else {
            for (int x = 0; x < width; ++x) {
                const quint32 word = words[x];
                pixels[3 * x] = static_cast<unsigned char>(word >> 16);
                pixels[3 * x + 1] = static_cast<unsigned char>(word >> 8);
                pixels[3 * x + 2] = static_cast<unsigned char>(word);
            }
        }
        break;
    }
    }
}

// The filter byte, then the row filtered with Sub (each byte less the one a
// pixel to its left): a subtraction that lets run-length deflate pack flat
// areas to almost nothing and photos well.
void FilterRow(
    const unsigned char* __restrict pixels, std::size_t bytes, std::size_t step, unsigned char* __restrict out)
{
    out[0] = 1; // Sub
    std::memcpy(out + 1, pixels, std::min(step, bytes));
    for (std::size_t i = step; i < bytes; ++i)
        out[1 + i] = static_cast<unsigned char>(pixels[i] - pixels[i - step]);
}

// How far a filtered row is from all zeros, its bytes read as signed: the
// row whose filter leaves the smallest sum packs best, as a rule (libpng's
// own way of choosing).
unsigned long Distance(const unsigned char* row, std::size_t bytes)
{
    unsigned long sum = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        sum += static_cast<unsigned long>(std::abs(static_cast<int>(static_cast<signed char>(row[i]))));
    return sum;
}

// The row filtered three ways (Sub, Up and Paeth, each behind its filter
// byte), and the one of them that packs best: photographs take Sub or
// Paeth, drawings and screenshots Up or Paeth. Branch-free loops the
// compiler runs many bytes at a time.
struct TFilteredRows {
    std::vector<unsigned char> Sub, Up, Paeth;
    explicit TFilteredRows(std::size_t rowBytes)
        : Sub(rowBytes)
        , Up(rowBytes)
        , Paeth(rowBytes)
    {
    }

    const unsigned char* Choose(const unsigned char* __restrict pixels, const unsigned char* __restrict above,
        std::size_t bytes, std::size_t step)
    {
        FilterRow(pixels, bytes, step, Sub.data());
        unsigned char* __restrict up = Up.data() + 1;
        unsigned char* __restrict paeth = Paeth.data() + 1;
        Up[0] = 2;
        Paeth[0] = 4;
        for (std::size_t i = 0; i < bytes; ++i)
            up[i] = static_cast<unsigned char>(pixels[i] - above[i]);
        // The first pixel has nothing to its left: Paeth predicts it from above.
        for (std::size_t i = 0; i < std::min(step, bytes); ++i)
            paeth[i] = static_cast<unsigned char>(pixels[i] - above[i]);
        for (std::size_t i = step; i < bytes; ++i) {
            const int a = pixels[i - step], b = above[i], c = above[i - step];
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            paeth[i] = static_cast<unsigned char>(pixels[i] - predicted);
        }
        const unsigned long bySub = Distance(Sub.data() + 1, bytes);
        const unsigned long byUp = Distance(up, bytes);
        const unsigned long byPaeth = Distance(paeth, bytes);
        if (byPaeth <= bySub && byPaeth <= byUp)
            return Paeth.data();
        return byUp < bySub ? Up.data() : Sub.data();
    }
};

void AppendChunk(QByteArray& png, const char* type, const unsigned char* data, std::size_t size)
{
    unsigned char length[4];
    qToBigEndian(static_cast<quint32>(size), length);
    png.append(reinterpret_cast<const char*>(length), 4);
    png.append(type, 4);
    png.append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    // zlib counts in uInt: a chunk of more than 4 GiB is never made. No
    // data at all would ask zlib for its starting value instead.
    if (size > 0)
        crc = crc32(crc, data, static_cast<uInt>(size));
    unsigned char sum[4];
    qToBigEndian(static_cast<quint32>(crc), sum);
    png.append(reinterpret_cast<const char*>(sum), 4);
}

// A chunk's keyword as PNG allows it: 1 to 79 Latin-1 letters, no spaces at
// its ends or two in a row; empty where the text cannot be one.
QByteArray Keyword(const QString& text)
{
    const QString simplified = text.simplified();
    if (simplified.isEmpty() || simplified.size() > 79)
        return {};
    for (const QChar c : simplified)
        if (c.unicode() < 32 || (c.unicode() > 126 && c.unicode() < 161) || c.unicode() > 255)
            return {};
    return simplified.toLatin1();
}

void AppendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    AppendChunk(
        png, type, reinterpret_cast<const unsigned char*>(data.constData()), static_cast<std::size_t>(data.size()));
}

// What the image holds beside its pixels, as Qt's own PNG writer puts it:
// the colour profile (iCCP, named by its description), the resolution
// (pHYs) and each text (tEXt where it is Latin-1, iTXt in UTF-8 where not).
QByteArray ExtraChunks(const TPngExtras& extras)
{
    QByteArray chunks;
    const QColorSpace& space = extras.ColorSpace;
    if (space.isValid()) {
        const QByteArray profile = space.iccProfile();
        if (!profile.isEmpty()) {
            QByteArray data = Keyword(space.description());
            if (data.isEmpty())
                data = "ICC profile";
            data.append('\0').append('\0'); // its end, then deflate
            uLongf packed = compressBound(static_cast<uLong>(profile.size()));
            const qsizetype start = data.size();
            data.resize(start + static_cast<qsizetype>(packed));
            if (compress2(reinterpret_cast<Bytef*>(data.data() + start), &packed,
                    reinterpret_cast<const Bytef*>(profile.constData()), static_cast<uLong>(profile.size()), 9)
                == Z_OK) {
                data.resize(start + static_cast<qsizetype>(packed));
                AppendChunk(chunks, "iCCP", data);
            }
        }
    }
    if (extras.DotsPerMeterX > 0 && extras.DotsPerMeterY > 0) {
        unsigned char resolution[9];
        qToBigEndian(static_cast<quint32>(extras.DotsPerMeterX), resolution);
        qToBigEndian(static_cast<quint32>(extras.DotsPerMeterY), resolution + 4);
        resolution[8] = 1; // dots per metre
        AppendChunk(chunks, "pHYs", resolution, sizeof resolution);
    }
    if (!extras.Exif.isEmpty())
        AppendChunk(chunks, "eXIf", extras.Exif);
    if (!extras.Xmp.isEmpty()) {
        // Always iTXt, as XMP's own rules ask: keyword, 0, not compressed,
        // no method, no language, no translated keyword, then the packet.
        QByteArray data("XML:com.adobe.xmp");
        data.append('\0').append('\0').append('\0').append('\0').append('\0');
        AppendChunk(chunks, "iTXt", data + extras.Xmp);
    }
    for (const auto& [key, text] : extras.Texts) {
        const QByteArray keyword = Keyword(key);
        if (keyword.isEmpty() || text.isEmpty())
            continue;
        bool latin1 = true;
        for (const QChar c : text)
            latin1 = latin1 && c.unicode() <= 255 && c.unicode() != 0;
        if (latin1) {
            AppendChunk(chunks, "tEXt", keyword + '\0' + text.toLatin1());
        } else {
            // Not compressed, no language: keyword, 0, 0, 0, the empty language, 0, the empty keyword translated, 0.
            QByteArray data = keyword;
            data.append('\0').append('\0').append('\0').append('\0').append('\0');
            AppendChunk(chunks, "iTXt", data + text.toUtf8());
        }
    }
    return chunks;
}

// A band of rows deflated as raw deflate data; every band but the last ends
// on a byte boundary without closing the stream, so that the bands joined
// are one deflate stream. Deflate writes straight into IDAT chunks of 4 MiB
// (their length and type left room for before, their checksum after): the
// PNG is made without a byte of it copied or held twice.
struct TBand {
    int FirstRow = 0, EndRow = 0;
    QByteArrayList Chunks; // IDAT chunks, each whole: length, type, data, checksum
    qsizetype Bytes = 0; // theirs, all told
    uLong Adler = 1;
    uLong RawBytes = 0;
    bool Failed = false;
};

// zlib's stream, ended however the band ends.
struct TDeflater {
    z_stream Stream {};
    bool Started = false;
    ~TDeflater()
    {
        if (Started)
            deflateEnd(&Stream);
    }
};

// The band's rows are those of `image`, whose first row is the picture's
// row `imageFirst`: the whole picture, or a band's rows alone with the row
// above them.
void DeflateBand(const QImage& image, int imageFirst, bool alpha, bool choose, bool last, TBand& band)
{
    try {
        const std::size_t step = alpha ? 4 : 3;
        const std::size_t rowBytes = 1 + static_cast<std::size_t>(image.width()) * step;
        std::vector<unsigned char> pixels(rowBytes - 1);
        // Up and Paeth read the row above, unfiltered: the band's first row
        // has the last of the band before it above it, the picture's first
        // a row of zeros.
        std::vector<unsigned char> above;
        std::unique_ptr<TFilteredRows> filtered;
        if (choose) {
            above.assign(rowBytes - 1, 0);
            if (band.FirstRow > 0)
                UnpackRow(image, band.FirstRow - 1 - imageFirst, alpha, above.data());
            filtered = std::make_unique<TFilteredRows>(rowBytes);
        }
        TDeflater deflater;
        z_stream& stream = deflater.Stream;
        int strategy = Z_RLE;
        deflater.Started = deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, strategy) == Z_OK;
        if (!deflater.Started) {
            band.Failed = true;
            return;
        }
        constexpr qsizetype chunkData = qsizetype(4) << 20;
        QByteArray chunk;
        // The chunk being written is closed: framed, and its room beyond
        // what it holds given back where it is less than half full (the
        // band's last, or one closed early for a change of packing).
        const auto closeChunk = [&] {
            if (chunk.isEmpty())
                return;
            const qsizetype used = chunkData - static_cast<qsizetype>(stream.avail_out);
            if (used == 0) {
                chunk = QByteArray();
                return;
            }
            auto* bytes = reinterpret_cast<unsigned char*>(chunk.data());
            qToBigEndian(static_cast<quint32>(used), bytes);
            std::memcpy(bytes + 4, "IDAT", 4);
            qToBigEndian(static_cast<quint32>(crc32(0, bytes + 4, static_cast<uInt>(4 + used))), bytes + 8 + used);
            chunk.resize(8 + used + 4);
            if (used < chunkData / 2)
                chunk.squeeze();
            band.Bytes += chunk.size();
            band.Chunks.append(std::move(chunk));
            chunk = QByteArray();
            stream.avail_out = 0;
        };
        const auto nextChunk = [&] {
            closeChunk();
            chunk = QByteArray(8 + chunkData + 4, Qt::Uninitialized);
            stream.next_out = reinterpret_cast<Bytef*>(chunk.data() + 8);
            stream.avail_out = static_cast<uInt>(chunkData);
        };
        const auto growMore = nextChunk;
        band.RawBytes = static_cast<uLong>(band.EndRow - band.FirstRow) * rowBytes;
        nextChunk();
        const auto put = [&](const unsigned char* data, std::size_t size, int flush) {
            stream.next_in = const_cast<unsigned char*>(data);
            stream.avail_in = static_cast<uInt>(size);
            for (;;) {
                if (stream.avail_out == 0)
                    growMore();
                const int result = deflate(&stream, flush);
                if (result == Z_STREAM_ERROR)
                    return false;
                if (flush == Z_FINISH ? result == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out != 0)
                    return true;
                // Otherwise the output is full (Z_OK or Z_BUF_ERROR): it grows, and deflate goes on.
            }
        };

        // Rows go in blocks. For a file, the first rows of each block (16
        // KiB at least) are packed both ways on the side, and the block
        // takes the way that packed them smaller: run-length matches where
        // the rows are grainy like a photograph's (several times faster
        // than zlib's string matching there, and as small), zlib's fastest
        // string matching where patterns repeat, as in drawings,
        // screenshots and synthetic pictures (up to half the bytes).
        // 64 rows, or fewer where they would take more than 64 MiB: zlib
        // counts a block's bytes and checksums them in 32 bits.
        const int blockRows = static_cast<int>(std::clamp<std::size_t>((std::size_t(64) << 20) / rowBytes, 1, 64));
        std::vector<unsigned char> block(
            rowBytes * static_cast<std::size_t>(std::min(blockRows, band.EndRow - band.FirstRow)));
        TDeflater byRuns, byMatches;
        std::vector<unsigned char> probed;
        const std::size_t probeBytes = std::min(block.size(), (16384 / rowBytes + 1) * rowBytes);
        if (choose) {
            byRuns.Started = deflateInit2(&byRuns.Stream, 1, Z_DEFLATED, -15, 8, Z_RLE) == Z_OK;
            byMatches.Started = deflateInit2(&byMatches.Stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
            if (!byRuns.Started || !byMatches.Started) {
                band.Failed = true;
                return;
            }
            probed.resize(deflateBound(&byMatches.Stream, static_cast<uLong>(probeBytes)) + 64);
        }
        const auto probe = [&](TDeflater& way, std::size_t bytes) {
            z_stream& side = way.Stream;
            deflateReset(&side);
            side.next_in = block.data();
            side.avail_in = static_cast<uInt>(bytes);
            side.next_out = probed.data();
            side.avail_out = static_cast<uInt>(probed.size());
            deflate(&side, Z_FINISH);
            return side.total_out;
        };

        bool done = true;
        for (int first = band.FirstRow; first < band.EndRow && done; first += blockRows) {
            const int rows = std::min(blockRows, band.EndRow - first);
            for (int r = 0; r < rows; ++r) {
                UnpackRow(image, first + r - imageFirst, alpha, pixels.data());
                unsigned char* into = block.data() + static_cast<std::size_t>(r) * rowBytes;
                if (filtered) {
                    std::memcpy(into, filtered->Choose(pixels.data(), above.data(), pixels.size(), step), rowBytes);
                    pixels.swap(above);
                } else {
                    FilterRow(pixels.data(), pixels.size(), step, into);
                }
            }
            const std::size_t bytes = static_cast<std::size_t>(rows) * rowBytes;
            band.Adler = adler32(band.Adler, block.data(), static_cast<uInt>(bytes));
            if (choose) {
                const std::size_t sample = std::min(bytes, probeBytes);
                const int wanted = probe(byMatches, sample) < probe(byRuns, sample) ? Z_DEFAULT_STRATEGY : Z_RLE;
                if (wanted != strategy) {
                    // The rows so far are packed the old way first; that wants
                    // room, which a fresh chunk always has.
                    stream.avail_in = 0;
                    int result;
                    for (int attempt = 0; (result = deflateParams(&stream, 1, wanted)) == Z_BUF_ERROR && attempt < 4;
                         ++attempt)
                        growMore();
                    if (result != Z_OK) {
                        done = false;
                        break;
                    }
                    strategy = wanted;
                }
            }
            const bool lastBlock = first + rows == band.EndRow;
            done = put(block.data(), bytes, lastBlock ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH);
        }
        if (band.EndRow == band.FirstRow)
            done = put(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH);
        closeChunk();
        band.Failed = !done;
    } catch (const std::exception&) {
        band.Failed = true;
    }
}

// The file's start: signature, header, what it holds beside the pixels,
// and the zlib stream's header in an IDAT of its own.
QByteArray PngHead(int width, int height, bool alpha, const TPngExtras* extras)
{
    QByteArray head("\x89PNG\r\n\x1a\n", 8);
    unsigned char header[13];
    qToBigEndian(static_cast<quint32>(width), header);
    qToBigEndian(static_cast<quint32>(height), header + 4);
    header[8] = 8; // bits a channel
    header[9] = alpha ? 6 : 2; // RGBA or RGB
    header[10] = header[11] = header[12] = 0; // deflate, adaptive filters, no interlace
    AppendChunk(head, "IHDR", header, sizeof header);
    if (extras)
        head.append(ExtraChunks(*extras));
    // zlib's header: deflate, a 32 KiB window, the fastest kind of compression.
    const unsigned char zlibHeader[2] = { 0x78, 0x01 };
    AppendChunk(head, "IDAT", zlibHeader, 2);
    return head;
}

// The file's end: the zlib stream's checksum of every band's rows, and IEND.
QByteArray PngTail(uLong adler)
{
    QByteArray end;
    unsigned char check[4];
    qToBigEndian(static_cast<quint32>(adler), check);
    AppendChunk(end, "IDAT", check, 4);
    AppendChunk(end, "IEND", nullptr, 0);
    return end;
}

// Converted to a layout read as it is, where it is not one.
QImage Readable(QImage image)
{
    if (!image.isNull() && !ReadAsItIs(image.format()))
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB888);
    return image;
}

QByteArrayList Encode(QImage image, int bands, const TPngExtras* extras, bool forFile)
{
    const bool alpha = image.hasAlphaChannel();
    image = Readable(std::move(image));
    if (image.isNull())
        return {};
    if (bands <= 0)
        bands = AutomaticBands(image.bytesPerLine(), image.height());
    bands = std::max(1, std::min(bands, image.height()));

    std::vector<TBand> parts(static_cast<std::size_t>(bands));
    for (int i = 0; i < bands; ++i) {
        parts[i].FirstRow = BandStart(image.height(), i, bands);
        parts[i].EndRow = BandStart(image.height(), i + 1, bands);
    }
    // A thread a core at most, each taking the next band left.
    std::atomic<int> next { 0 };
    const auto deflateBands = [&] {
        for (int i = next++; i < bands; i = next++)
            DeflateBand(image, 0, alpha, forFile, i + 1 == bands, parts[static_cast<std::size_t>(i)]);
    };
    std::vector<std::thread> helpers;
    for (int i = 1; i < std::min(bands, Cores()); ++i) {
        try {
            helpers.emplace_back(deflateBands);
        } catch (const std::exception&) {
            break; // no thread to be had: the bands are done by those there are
        }
    }
    deflateBands();
    for (std::thread& helper : helpers)
        helper.join();

    for (const TBand& band : parts)
        if (band.Failed)
            return {};
    QByteArrayList png { PngHead(image.width(), image.height(), alpha, extras) };
    uLong adler = 1;
    for (TBand& band : parts) {
        png.append(std::move(band.Chunks));
        adler = adler32_combine(adler, band.Adler, static_cast<z_off_t>(band.RawBytes));
    }
    png.append(PngTail(adler));
    return png;
}

// The pieces as one array, each given back as soon as it is copied.
QByteArray Joined(QByteArrayList pieces)
{
    qsizetype total = 0;
    for (const QByteArray& piece : pieces)
        total += piece.size();
    QByteArray joined;
    joined.reserve(total);
    for (QByteArray& piece : pieces) {
        joined.append(piece);
        piece = QByteArray();
    }
    return joined;
}

} // namespace

TPngExtras PngExtrasOf(const QImage& image)
{
    TPngExtras extras;
    extras.ColorSpace = image.colorSpace();
    extras.DotsPerMeterX = image.dotsPerMeterX();
    extras.DotsPerMeterY = image.dotsPerMeterY();
    for (const QString& key : image.textKeys())
        extras.Texts.append({ key, image.text(key) });
    return extras;
}

TPngExtras PngExtrasToSave(const QImage& image, const TPictureMetadata& metadata)
{
    TPngExtras extras = PngExtrasOf(image);
    if (metadata.ColorSpace.isValid())
        extras.ColorSpace = metadata.ColorSpace;
    // The source's resolution, or none: not the one every image is made with.
    extras.DotsPerMeterX = metadata.DotsPerMeter.isValid() ? metadata.DotsPerMeter.width() : 0;
    extras.DotsPerMeterY = metadata.DotsPerMeter.isValid() ? metadata.DotsPerMeter.height() : 0;
    extras.Xmp = metadata.Xmp;
    if (!metadata.Exif.isEmpty()) {
        // eXIf holds the TIFF data alone, without the "Exif\0\0" of APP1.
        const std::vector<std::uint8_t> exif
            = ExifForNewPixels(std::vector<std::uint8_t>(metadata.Exif.begin(), metadata.Exif.end()));
        if (exif.size() > 6)
            extras.Exif
                = QByteArray(reinterpret_cast<const char*>(exif.data()) + 6, static_cast<qsizetype>(exif.size() - 6));
    }
    // A PNG's own texts go back under their keywords; another format's
    // comment becomes the text "Comment".
    if (!metadata.Texts.isEmpty()) {
        extras.Texts = metadata.Texts;
    } else if (!metadata.Comment.isEmpty()) {
        extras.Texts.removeIf([](const QPair<QString, QString>& text) { return text.first == u"Comment"; });
        extras.Texts.append({ QStringLiteral("Comment"), metadata.Comment });
    }
    return extras;
}

QByteArray QuickPng(const QImage& image, int bands)
{
    try {
        // The colour profile, so that the program pasting it shows the
        // colours the values stand for.
        TPngExtras extras;
        extras.ColorSpace = image.colorSpace();
        return Joined(Encode(image, bands, &extras, false));
    } catch (const std::exception&) {
        return {};
    }
}

QByteArrayList FilePngPieces(const QImage& image, const TPngExtras& extras, int bands)
{
    try {
        return Encode(image, bands, &extras, true);
    } catch (const std::exception&) {
        return {};
    }
}

QByteArray FilePng(const QImage& image, int bands)
{
    try {
        return Joined(FilePngPieces(image, PngExtrasOf(image), bands));
    } catch (const std::exception&) {
        return {};
    }
}

struct TPngStripEncoder::TPending {
    QImage Rows; // the band's rows, and the row above them where it has one
    int RowsFirst = 0; // the picture's row that is Rows' first
    TBand Band;
    bool Done = false;
};

TPngStripEncoder::TPngStripEncoder(
    int width, int height, QImage::Format format, qsizetype bytesPerLine, const TPngExtras& extras, TSink sink)
    : FWidth(width)
    , FHeight(height)
    , FFormat(format)
    , FAlpha(QImage(1, 1, format).hasAlphaChannel())
    , FBands(AutomaticBands(bytesPerLine, height))
    , FSink(std::move(sink))
{
    FHead = PngHead(width, height, FAlpha, &extras);
    // As many threads as there are cores, but no more bands held than
    // StripEncoderBytes of rows, whatever the machine.
    const qint64 bandBytes = bytesPerLine * std::max(1, height / FBands + 1);
    FHelpers = static_cast<int>(std::clamp<qint64>(StripEncoderBytes() / bandBytes - 2, 1, std::min(FBands, Cores())));
}

TPngStripEncoder::~TPngStripEncoder()
{
    {
        const std::lock_guard<std::mutex> guard(FLock);
        FStopping = true;
    }
    FChanged.notify_all();
    for (std::thread& helper : FThreads)
        helper.join();
}

void TPngStripEncoder::Deflate()
{
    std::unique_lock<std::mutex> guard(FLock);
    for (;;) {
        FChanged.wait(guard, [&] { return FStopping || FQueued < FPending.size(); });
        if (FQueued >= FPending.size())
            return;
        TPending& pending = *FPending[FQueued++];
        guard.unlock();
        DeflateBand(pending.Rows, pending.RowsFirst, FAlpha, true, pending.Band.EndRow == FHeight, pending.Band);
        pending.Rows = QImage(); // given back once deflated
        guard.lock();
        pending.Done = true;
        FChanged.notify_all();
    }
}

bool TPngStripEncoder::Hand(bool all)
{
    // The bands done, in the file's order, go to the sink; with `all`, or
    // while more bands wait than there are threads for them, it waits.
    for (;;) {
        std::unique_ptr<TPending> front;
        {
            std::unique_lock<std::mutex> guard(FLock);
            if (FPending.empty())
                return !FFailed;
            const bool wait = all || FPending.size() > static_cast<std::size_t>(FHelpers) + 1;
            if (!FPending.front()->Done && !wait)
                return !FFailed;
            FChanged.wait(guard, [&] { return FPending.front()->Done; });
            front = std::move(FPending.front());
            FPending.pop_front();
            --FQueued;
        }
        if (front->Band.Failed)
            FFailed = true;
        for (QByteArray& chunk : front->Band.Chunks) {
            if (!FFailed && !FSink(chunk))
                FFailed = true;
            chunk = QByteArray();
        }
        FAdler = adler32_combine(FAdler, front->Band.Adler, static_cast<z_off_t>(front->Band.RawBytes));
        if (FFailed)
            return false;
    }
}

bool TPngStripEncoder::Add(const QImage& given)
{
    if (FFailed)
        return false;
    try {
        if (!FHeadWritten) {
            FHeadWritten = true;
            if (!FSink(FHead)) {
                FFailed = true;
                return false;
            }
            FHead = QByteArray();
            for (int i = 0; i < FHelpers; ++i)
                FThreads.emplace_back([this] { Deflate(); });
        }
        const QImage rows = given.format() == FFormat ? given : given.convertToFormat(FFormat);
        if (rows.isNull() || rows.width() != FWidth || FRowsTaken + rows.height() > FHeight)
            throw std::invalid_argument("rows that are not the picture's next");
        const std::size_t rowBytes = static_cast<std::size_t>(rows.bytesPerLine());
        for (int y = 0; y < rows.height(); ++y) {
            if (!FFilling) {
                // The next band: its rows, with the last of the band before
                // above them, which its first row's filter reads.
                const int first = BandStart(FHeight, FBandsMade, FBands);
                const int end = BandStart(FHeight, FBandsMade + 1, FBands);
                FFilling = std::make_unique<TPending>();
                FFilling->Band.FirstRow = first;
                FFilling->Band.EndRow = end;
                FFilling->RowsFirst = first > 0 ? first - 1 : 0;
                FFilling->Rows = QImage(FWidth, end - FFilling->RowsFirst, FFormat);
                if (FFilling->Rows.isNull())
                    throw std::bad_alloc();
                if (first > 0)
                    std::memcpy(FFilling->Rows.scanLine(0), FLastRow.constData(), FLastRow.size());
                ++FBandsMade;
            }
            const int at = FRowsTaken - FFilling->RowsFirst;
            std::memcpy(FFilling->Rows.scanLine(at), rows.constScanLine(y),
                std::min(rowBytes, static_cast<std::size_t>(FFilling->Rows.bytesPerLine())));
            ++FRowsTaken;
            if (FRowsTaken == FFilling->Band.EndRow) {
                const QImage& band = FFilling->Rows;
                FLastRow = QByteArray(
                    reinterpret_cast<const char*>(band.constScanLine(band.height() - 1)), band.bytesPerLine());
                {
                    const std::lock_guard<std::mutex> guard(FLock);
                    FPending.push_back(std::move(FFilling));
                }
                FChanged.notify_all();
                if (!Hand(false))
                    return false;
            }
        }
        return true;
    } catch (const std::exception&) {
        FFailed = true;
        return false;
    }
}

bool TPngStripEncoder::Finish()
{
    if (FFailed || FRowsTaken != FHeight)
        return false;
    if (!FHeadWritten && FHeight == 0)
        return false;
    if (!Hand(true))
        return false;
    try {
        if (!FSink(PngTail(FAdler)))
            FFailed = true;
    } catch (const std::exception&) {
        FFailed = true;
    }
    return !FFailed;
}
