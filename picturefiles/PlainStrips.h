#pragma once

#include "picturefiles/PictureStreams.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// The formats whose pixels are stored plainly, row after row: binary PPM
// and PGM, and the plain BMP (24 bits a pixel, uncompressed, the 40-byte
// header). They are read a strip at a time straight from the file, and
// written by encoders of our own that make the very bytes Qt's writers
// make, for the whole save too, so that both roads write the same file.

// A reader of the binary PPM (P6) or PGM (P5) of 8 bits a channel (a
// largest value of 255) at `fileName`, whose rows the file holds in full,
// a strip at a time: its grey into blue, green and red alike, as the whole
// read gives it. Nothing for every other file, and for one whose header
// Qt's reader would refuse (the whole read then says why).
std::unique_ptr<TStripReader> OpenPortableMapStrips(const QString& fileName);

// A reader of the plain BMP at `fileName` whose rows the file holds in
// full, top-down or bottom-up: bottom-up rows are read from their places
// in the file, each strip's at once. Nothing for every other file.
std::unique_ptr<TStripReader> OpenBmpStrips(const QString& fileName);

// Where an encoder whose rows are not stored in the order they come puts
// its bytes: at `offset` from the file's start. False where the writing
// failed, and the encoder stops.
using TPlacedSink = std::function<bool(std::uint64_t offset, const QByteArray& bytes)>;

// A binary PPM (P6) of 8 bits a channel, as Qt's writer makes it: the
// header "P6\n<width> <height>\n255\n", then red, green and blue a pixel,
// the rows top-down. Rows in QImage::Format_BGR888, RGB888, RGB32 or
// ARGB32 (whose alpha it drops, as Qt's writer does).
class TPpmStripEncoder final : public TRowEncoder {
public:
    TPpmStripEncoder(int width, int height, TByteSink sink);
    bool Add(const QImage& rows) override;
    bool Finish() override;

private:
    const int FWidth, FHeight;
    TByteSink FSink;
    int FRowsTaken = 0;
    bool FFailed = false;
};

// A BMP of 24 bits a pixel under the 40-byte header, as Qt's writer makes
// it: the rows bottom-up, each padded to whole 32-bit words with zeros, at
// `dotsPerMeter` (2834, 72 dots an inch, for a side of 0). The rows come
// top-down and each strip of them goes to its place at the file's end,
// so that no more than a strip is held. Takes the same rows as the PPM
// encoder.
class TBmpStripEncoder final : public TRowEncoder {
public:
    TBmpStripEncoder(int width, int height, QSize dotsPerMeter, TPlacedSink sink);
    bool Add(const QImage& rows) override;
    bool Finish() override;

    // Whether Qt's writer writes a BMP of that size: its file sizes are
    // 32-bit signed numbers.
    static bool Holds(int width, int height);
    // The bytes of the file.
    static std::uint64_t FileBytes(int width, int height);

private:
    const int FWidth, FHeight;
    const std::uint64_t FRowBytes;
    QByteArray FHead;
    TPlacedSink FSink;
    int FRowsTaken = 0;
    bool FFailed = false;
};

// The resolution a BMP saved from a file that held `source` gives, as
// the whole save gives it: the source's, else the one every new image has.
QSize BmpDotsPerMeter(const TPictureMetadata& source);

// The file the whole save writes of `image` in `key` ("ppm", "bmp")
// through the encoders above, as one strip; nothing for another format,
// an image in a format those encoders do not take (Qt's writer makes
// those), and a BMP too large for Qt's writer, which then says so.
std::optional<QByteArray> PlainPictureFile(const QImage& image, const QByteArray& key);
