#pragma once

#include "picturefiles/TPictureFile.h"

#include <QImage>

#include <cstdint>
#include <vector>

// What the codecs of libraries (libheif, libjxl) share: their refusals as
// data, and the conversion between the rows those libraries speak (red,
// green, blue and maybe alpha, 8 or 16 bits a channel) and our bitmap's.

// A load that gave no picture, for the reason and with the decoder's words.
TLoadedPicture CodecRefusal(TFileProblem problem, const QString& fileName, const QString& detail = {});

// A load refused for the header's picture size, before its pixels are had.
TLoadedPicture CodecTooLarge(const QString& fileName, int width, int height);

// Stores `width` pixels of red, green, blue (and alpha where the bitmap is
// pf32bit and `hasAlpha`) into a bitmap row as blue, green, red (and alpha).
// Samples of more than 8 bits come as 16-bit words in the machine's order
// with `maximum` as their largest value (1023 for 10 bits, 65535 for a
// library's 16-bit scale) and are brought to 8 bits by rounding to the
// nearest step, without dither: a smooth 10-bit sky may show bands, but
// every pixel is the nearest 8-bit colour to what the file holds.
// `premultiplied` samples are divided by their alpha first.
void StoreRgbRow(const std::uint8_t* from, int width, bool hasAlpha, int maximum, bool premultiplied, std::uint8_t* to,
    TPixelFormat format);

// One 16-bit (or 8-bit, `maximum` 255) sample brought to 8 bits by rounding.
inline std::uint8_t RoundedTo8Bits(unsigned sample, unsigned maximum)
{
    return static_cast<std::uint8_t>((sample * 255u + maximum / 2) / maximum);
}

// The picture's pixels as tightly packed rows of red, green, blue (and
// alpha, not premultiplied, where the image has an alpha channel), as
// encoders take them. Throws std::bad_alloc where the memory is not there.
std::vector<std::uint8_t> PackedRgbRows(const QImage& image, bool withAlpha);

// The ICC profile to write for a picture's colour space: empty where it has
// none, or where it is plain sRGB, which the formats take as their default.
QByteArray ProfileToWrite(const QColorSpace& colorSpace);
