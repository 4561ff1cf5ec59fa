#include "picturefiles/QuickPng.h"

#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <thread>
#include <vector>

namespace {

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

// A band of rows deflated as raw deflate data; every band but the last ends
// on a byte boundary without closing the stream, so that the bands joined
// are one deflate stream.
struct TBand {
    int FirstRow = 0, EndRow = 0;
    std::vector<unsigned char> Deflated;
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

void DeflateBand(const QImage& image, bool alpha, bool last, TBand& band)
{
    try {
        const std::size_t step = alpha ? 4 : 3;
        const std::size_t rowBytes = 1 + static_cast<std::size_t>(image.width()) * step;
        std::vector<unsigned char> pixels(rowBytes - 1);
        std::vector<unsigned char> row(rowBytes);
        TDeflater deflater;
        z_stream& stream = deflater.Stream;
        deflater.Started = deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_RLE) == Z_OK;
        if (!deflater.Started) {
            band.Failed = true;
            return;
        }
        // The output grows as it fills, from a third of the raw bytes: a
        // huge picture does not hold its size twice over while it packs.
        const auto grow = [&](std::size_t bytes) {
            const std::size_t used = band.Deflated.size() - stream.avail_out;
            band.Deflated.resize(used + bytes);
            stream.next_out = band.Deflated.data() + used;
            stream.avail_out = static_cast<uInt>(bytes);
        };
        band.RawBytes = static_cast<uLong>(band.EndRow - band.FirstRow) * rowBytes;
        grow(band.RawBytes / 3 + 65536);
        const auto put = [&](const unsigned char* data, std::size_t size, int flush) {
            stream.next_in = const_cast<unsigned char*>(data);
            stream.avail_in = static_cast<uInt>(size);
            for (;;) {
                if (stream.avail_out == 0)
                    grow(std::min<std::size_t>(band.Deflated.size() / 2 + 65536, std::size_t(1) << 30));
                const int result = deflate(&stream, flush);
                if (result == Z_STREAM_ERROR)
                    return false;
                if (flush == Z_FINISH ? result == Z_STREAM_END : stream.avail_in == 0 && stream.avail_out != 0)
                    return true;
                // Otherwise the output is full (Z_OK or Z_BUF_ERROR): it grows, and deflate goes on.
            }
        };
        bool done = true;
        for (int y = band.FirstRow; y < band.EndRow && done; ++y) {
            UnpackRow(image, y, alpha, pixels.data());
            FilterRow(pixels.data(), pixels.size(), step, row.data());
            band.Adler = adler32(band.Adler, row.data(), static_cast<uInt>(rowBytes));
            const bool lastRow = y + 1 == band.EndRow;
            done = put(row.data(), rowBytes, lastRow ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH);
        }
        if (band.EndRow == band.FirstRow)
            done = put(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH);
        band.Deflated.resize(band.Deflated.size() - stream.avail_out);
        band.Failed = !done;
    } catch (const std::exception&) {
        band.Failed = true;
    }
}

QByteArray Encode(QImage image, int bands)
{
    if (image.isNull())
        return {};
    const bool alpha = image.hasAlphaChannel();
    if (!ReadAsItIs(image.format()))
        image = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888);
    if (image.isNull())
        return {};
    if (bands <= 0)
        bands = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bands = std::max(1, std::min(bands, image.height()));

    std::vector<TBand> parts(static_cast<std::size_t>(bands));
    for (int i = 0; i < bands; ++i) {
        parts[i].FirstRow = static_cast<int>(static_cast<qint64>(image.height()) * i / bands);
        parts[i].EndRow = static_cast<int>(static_cast<qint64>(image.height()) * (i + 1) / bands);
    }
    std::vector<std::thread> helpers;
    for (int i = 1; i < bands; ++i) {
        try {
            helpers.emplace_back(DeflateBand, std::cref(image), alpha, i + 1 == bands, std::ref(parts[i]));
        } catch (const std::exception&) {
            // No thread to be had: the band is done here instead.
            DeflateBand(image, alpha, i + 1 == bands, parts[i]);
        }
    }
    DeflateBand(image, alpha, bands == 1, parts[0]);
    for (std::thread& helper : helpers)
        helper.join();

    try {
        QByteArray png;
        std::size_t total = 64;
        for (const TBand& band : parts) {
            if (band.Failed)
                return {};
            total += band.Deflated.size() + 12;
        }
        png.reserve(static_cast<qsizetype>(total));
        png.append("\x89PNG\r\n\x1a\n", 8);
        unsigned char header[13];
        qToBigEndian(static_cast<quint32>(image.width()), header);
        qToBigEndian(static_cast<quint32>(image.height()), header + 4);
        header[8] = 8; // bits a channel
        header[9] = alpha ? 6 : 2; // RGBA or RGB
        header[10] = header[11] = header[12] = 0; // deflate, adaptive filters, no interlace
        AppendChunk(png, "IHDR", header, sizeof header);
        // zlib's header: deflate, a 32 KiB window, the fastest kind of compression.
        const unsigned char zlibHeader[2] = { 0x78, 0x01 };
        AppendChunk(png, "IDAT", zlibHeader, 2);
        uLong adler = 1;
        for (TBand& band : parts) {
            // A chunk holds less than 2 GiB; a band's bytes are split where larger.
            constexpr std::size_t chunkLimit = std::size_t(1) << 30;
            for (std::size_t at = 0; at < band.Deflated.size(); at += chunkLimit)
                AppendChunk(png, "IDAT", band.Deflated.data() + at, std::min(chunkLimit, band.Deflated.size() - at));
            adler = adler32_combine(adler, band.Adler, static_cast<z_off_t>(band.RawBytes));
            band.Deflated = {}; // given back at once: the PNG holds it now
        }
        unsigned char check[4];
        qToBigEndian(static_cast<quint32>(adler), check);
        AppendChunk(png, "IDAT", check, 4);
        AppendChunk(png, "IEND", nullptr, 0);
        return png;
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

QByteArray QuickPng(const QImage& image, int bands)
{
    try {
        return Encode(image, bands);
    } catch (const std::exception&) {
        return {};
    }
}
