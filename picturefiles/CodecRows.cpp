/*
 * Carries rows between a codec's channel order and the bitmap's, and builds the results for
 * refused loads. When decoding, StoreRgbRow is called once per row and picks one of three paths by
 * sample size and premultiplication; when encoding, PackedRgbRows and ProfileToWrite supply the
 * pixels and the colour profile. No state is kept between calls, so rows can be stored in any
 * order.
 */
#include "picturefiles/CodecRows.h"

#include "imagefiles/picture_checks.h"

#include <algorithm>
#include <cstring>
#include <new>

TLoadedPicture CodecRefusal(TFileProblem problem, const QString& fileName, const QString& detail)
{
    TLoadedPicture picture;
    picture.Error.Problem = problem;
    picture.Error.FileName = fileName;
    picture.Error.Detail = detail;
    return picture;
}

TLoadedPicture CodecTooLarge(const QString& fileName, int width, int height)
{
    TLoadedPicture picture = CodecRefusal(TFileProblem::TooLarge, fileName);
    picture.Error.Size = QSize(width, height);
    picture.Error.Limit = PictureByteLimit();
    return picture;
}

namespace {

template <typename TSample>
void StoreRow(
    const TSample* from, int width, bool hasAlpha, unsigned maximum, bool premultiplied, std::uint8_t* to, bool toAlpha)
{
    const int channels = hasAlpha ? 4 : 3;
    const int stored = toAlpha ? 4 : 3;
    for (int x = 0; x < width; ++x, from += channels, to += stored) {
        // Without an alpha channel the pixel counts as opaque, which skips the division below and
        // stores 255 where the target has a fourth byte.
        const unsigned alpha = hasAlpha ? from[3] : maximum;
        unsigned red = from[0], green = from[1], blue = from[2];
        if (premultiplied && alpha != maximum) {
            // At maximum 255, a sample of 64 under alpha 128 becomes (64 * 255 + 64) / 128 = 128.
            // Alpha 0 would divide by zero and gives 0 instead, and a sample above its alpha is
            // capped at the maximum. With 16-bit samples the sum still fits 32 bits: 65535 * 65535
            // + 32767 is below 2^32.
            auto divided = [&](unsigned sample) {
                return alpha == 0 ? 0u : std::min(maximum, (sample * maximum + alpha / 2) / alpha);
            };
            red = divided(red);
            green = divided(green);
            blue = divided(blue);
        }
        to[0] = RoundedTo8Bits(blue, maximum);
        to[1] = RoundedTo8Bits(green, maximum);
        to[2] = RoundedTo8Bits(red, maximum);
        if (toAlpha)
            to[3] = RoundedTo8Bits(alpha, maximum);
    }
}

// 8-bit samples, not premultiplied: the bytes only change places. One loop
// for each pair of layouts, so that the compiler moves many pixels a step.
void StorePlainRow(
    const std::uint8_t* __restrict from, int width, bool hasAlpha, std::uint8_t* __restrict to, bool toAlpha)
{
    if (hasAlpha && toAlpha) {
        for (int x = 0; x < width; ++x) {
            to[4 * x] = from[4 * x + 2];
            to[4 * x + 1] = from[4 * x + 1];
            to[4 * x + 2] = from[4 * x];
            to[4 * x + 3] = from[4 * x + 3];
        }
    } else if (toAlpha) {
        for (int x = 0; x < width; ++x) {
            to[4 * x] = from[3 * x + 2];
            to[4 * x + 1] = from[3 * x + 1];
            to[4 * x + 2] = from[3 * x];
            to[4 * x + 3] = 255;
        }
    } else if (hasAlpha) {
        for (int x = 0; x < width; ++x) {
            to[3 * x] = from[4 * x + 2];
            to[3 * x + 1] = from[4 * x + 1];
            to[3 * x + 2] = from[4 * x];
        }
    } else {
        for (int x = 0; x < width; ++x) {
            to[3 * x] = from[3 * x + 2];
            to[3 * x + 1] = from[3 * x + 1];
            to[3 * x + 2] = from[3 * x];
        }
    }
}

} // namespace

void StoreRgbRow(const std::uint8_t* from, int width, bool hasAlpha, int maximum, bool premultiplied, std::uint8_t* to,
    TPixelFormat format)
{
    const bool toAlpha = format == pf32bit; // the codecs make pf24bit or pf32bit bitmaps only
    if (maximum == 255 && !premultiplied) {
        StorePlainRow(from, width, hasAlpha, to, toAlpha);
    } else if (maximum <= 255) {
        StoreRow(from, width, hasAlpha, static_cast<unsigned>(maximum), premultiplied, to, toAlpha);
    } else {
        // The source row must hold two bytes for each sample, so 100 pixels with alpha are read as
        // 800 bytes.
        std::vector<std::uint16_t> samples(static_cast<std::size_t>(width) * (hasAlpha ? 4 : 3));
        std::memcpy(samples.data(), from, samples.size() * sizeof(std::uint16_t)); // unaligned rows are allowed
        StoreRow(samples.data(), width, hasAlpha, static_cast<unsigned>(maximum), premultiplied, to, toAlpha);
    }
}

std::vector<std::uint8_t> PackedRgbRows(const QImage& image, bool withAlpha)
{
    const QImage rgb = image.convertToFormat(withAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // A null result from an image that was not null means the conversion found no memory; a null
    // input passes through and gives an empty vector.
    if (rgb.isNull() && !image.isNull())
        throw std::bad_alloc();
    const std::size_t rowBytes = static_cast<std::size_t>(rgb.width()) * (withAlpha ? 4 : 3);
    std::vector<std::uint8_t> rows(rowBytes * static_cast<std::size_t>(rgb.height()));
    // QImage pads its rows to four bytes, so they are copied one by one: at width 5 without alpha,
    // 15 of 16 bytes are kept.
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(rows.data() + rowBytes * static_cast<std::size_t>(y), rgb.constScanLine(y), rowBytes);
    return rows;
}

QByteArray ProfileToWrite(const QColorSpace& colorSpace)
{
    if (!colorSpace.isValid() || colorSpace == QColorSpace(QColorSpace::SRgb))
        return {};
    return colorSpace.iccProfile();
}
