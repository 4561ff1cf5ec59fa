#pragma once

#include "picturefiles/TPictureFile.h"
#include "platform/bitmap.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// Picture files read and written a strip of rows at a time, from the top,
// so that a picture of any size passes through in the memory of a few
// strips. A stream gives exactly the pixels and metadata the whole read of
// the same file gives, and a written stream is byte for byte the file the
// whole save of the same picture writes: both roads share their codecs'
// code, and the whole save is the stream with one strip.
//
// Only the plain cases stream (a PNG the plain road reads, a baseline JPEG
// that needs no turn, ...): for every other file the opener gives nothing,
// and the caller takes the whole road. A reader that fails part way says
// only that it failed; the caller then takes the whole road, whose checks
// and messages say why.

class TStripReader {
public:
    virtual ~TStripReader() = default;

    int Width = 0, Height = 0;
    TPixelFormat PixelFormat = pf24bit;
    QByteArray Format; // the format its content is in ("png")
    TPictureMetadata Metadata; // as the whole read gives it, known before the first row

    // Reads the next `rows` rows (those after the rows read so far) into the
    // first `rows` rows of `strip`, which has the picture's width and pixel
    // format and at least that many rows. False where the file fails.
    virtual bool ReadRows(TBitmap& strip, int rows) = 0;
};

class TStripWriter {
public:
    // A writer that is not finished leaves nothing at its name: its file
    // never had the name, and an existing file there stays as it was.
    virtual ~TStripWriter() = default;

    // Writes the first `rows` rows of `strip` (the picture's width and pixel
    // format) as the next rows of the file. False where it fails: Finish
    // then says why.
    virtual bool WriteRows(const TBitmap& strip, int rows) = 0;

    // Whether any of the file's bytes went out yet.
    virtual bool Started() const = 0;

    // Ends the file once every row is written and gives it its name, with
    // the checks and the replace rule of SavePictureFile; its failure else.
    virtual TFileError Finish() = 0;
};

// A reader for `fileName` where its content streams; nothing where it does
// not (the caller then reads it whole), and for any file that cannot be
// opened or read (the whole read says why).
std::unique_ptr<TStripReader> OpenStripReader(const QString& fileName);

// A writer of `format` for a picture of `width` x `height` in `pixelFormat`
// to `fileName`, keeping what `source` held as SavePictureFile keeps it, at
// `quality` as it takes it. Nothing, with `error` clear, where that format
// or picture does not stream (the caller then saves it whole); nothing with
// `error` set where the file cannot be made.
std::unique_ptr<TStripWriter> CreateStripWriter(const QString& fileName, const QByteArray& format, int width,
    int height, TPixelFormat pixelFormat, const TPictureMetadata& source, int quality, TReplace replace,
    TFileError& error);

// The rows an encoder of strips holds at most, in bytes, and about as many
// of what it encoded of them: no more than that is held on the way out,
// whatever the picture's size and the machine's cores.
constexpr std::uint64_t StripEncoderBytes()
{
    return std::uint64_t { 32 } << 20;
}

// The same writer to an open `descriptor` (standard output), named
// `shownName` in its failures: its bytes go out as they are made, so that
// what went out before a failure is out.
std::unique_ptr<TStripWriter> CreateStripWriterTo(int descriptor, const QString& shownName, const QByteArray& format,
    int width, int height, TPixelFormat pixelFormat, const TPictureMetadata& source, int quality, TFileError& error);

// What a codec's encoder of rows is to a writer: the encoded bytes go to a
// sink in the file's order as the rows come.
using TByteSink = std::function<bool(const QByteArray&)>; // false: the writing failed, and the encoder stops

class TRowEncoder {
public:
    virtual ~TRowEncoder() = default;
    // The next rows of the picture, as many as come; false where the memory
    // or the sink failed. Never throws.
    virtual bool Add(const QImage& rows) = 0;
    // Hands on the rest once every row is added; false where anything failed.
    virtual bool Finish() = 0;
};
