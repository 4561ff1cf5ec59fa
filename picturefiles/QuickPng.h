#pragma once

#include "picturefiles/PictureStreams.h"
#include "picturefiles/TPictureFile.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QColorSpace>
#include <QImage>
#include <QList>
#include <QPair>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// PNGs written for speed, with zlib's own deflate: the rows are split into
// bands that are deflated side by side, with run-length matches (zlib's
// Z_RLE: several times faster than its default matching, and on filtered
// rows it packs photographs as small, flat areas to almost nothing) or,
// for a file where it packs smaller, zlib's fastest string matching; each
// band a stream of its own within the one zlib stream PNG holds (a band
// never refers back into the one before), in IDAT chunks of its own. RGB where the image has no alpha channel, RGBA (not
// premultiplied) where it has; 8 bits a channel. `bands` 0 takes one band
// for each of the machine's cores, none smaller than a mebibyte of rows. An empty array where the image is null
// or the memory could not be had; never throws. Safe to call on any thread.

// For the clipboard, where another program asks for the picture and waits
// while it is made: every row filtered with Sub, nothing beside the pixels
// but the image's colour profile (iCCP) where it has one.
QByteArray QuickPng(const QImage& image, int bands = 0);

// What a file's PNG holds beside the pixels, as Qt's writer puts it: the
// colour profile (iCCP), the resolution (pHYs, where both are set) and
// texts (tEXt in Latin-1, else iTXt); and an XMP packet and EXIF data.
struct TPngExtras {
    QColorSpace ColorSpace;
    int DotsPerMeterX = 0, DotsPerMeterY = 0;
    QList<QPair<QString, QString>> Texts; // keyword, text
    QByteArray Xmp; // an XMP packet, written as the iTXt of the keyword "XML:com.adobe.xmp"; none where empty
    QByteArray Exif; // the TIFF data of an EXIF block (after "Exif\0\0"), written as eXIf; none where empty
};

// Those of an image: its colour space, resolution and texts.
TPngExtras PngExtrasOf(const QImage& image);

// What a file's PNG of `image` holds where it is saved from a file that
// held `metadata`: the source's colour profile, resolution (or none: not
// the one every image is made with), XMP packet, EXIF data (upright, as the
// pixels are) and texts under their keywords, another format's comment as
// the text "Comment".
TPngExtras PngExtrasToSave(const QImage& image, const TPictureMetadata& metadata);

// For a file: each row's filter chosen from Sub, Up and Paeth (the one
// whose bytes are nearest zero, as libpng chooses), which keeps drawings
// and screenshots small too, and each block of rows packed by run-length
// or zlib's fastest string matching, whichever packs its first rows
// smaller. In pieces that, written one after the other, are the file: it
// is never held twice over. Empty where it could not be made.
QByteArrayList FilePngPieces(const QImage& image, const TPngExtras& extras, int bands = 0);

// The same with the image's own extras, in one array.
QByteArray FilePng(const QImage& image, int bands = 0);

// A file's PNG made a strip of rows at a time: the very bytes FilePngPieces
// makes of the whole picture with the same extras and automatic bands, each
// piece handed to the sink in the file's order as soon as the bands before
// it are deflated. The bands are deflated side by side on a thread a core
// while the rows after them come; no more than a band for each thread, and
// one filling, are held.
class TPngStripEncoder final : public TRowEncoder {
public:
    using TSink = TByteSink;

    // For rows of `format` (RGB888, BGR888, RGB32, ARGB32) and
    // `bytesPerLine`, as the whole picture's image would have them.
    TPngStripEncoder(
        int width, int height, QImage::Format format, qsizetype bytesPerLine, const TPngExtras& extras, TSink sink);
    ~TPngStripEncoder();
    TPngStripEncoder(const TPngStripEncoder&) = delete;
    TPngStripEncoder& operator=(const TPngStripEncoder&) = delete;

    bool Add(const QImage& rows) override;

    bool Finish() override;

private:
    struct TPending;
    void Deflate();
    bool Hand(bool all);

    const int FWidth, FHeight;
    const QImage::Format FFormat;
    const bool FAlpha;
    const int FBands;
    TSink FSink;
    QByteArray FHead;
    bool FHeadWritten = false;
    bool FFailed = false;
    int FHelpers = 1;
    int FBandsMade = 0;
    int FRowsTaken = 0;
    unsigned long FAdler = 1;
    QByteArray FLastRow; // the last row of the band before, unfiltered
    std::unique_ptr<TPending> FFilling;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::unique_ptr<TPending>> FPending; // in the file's order; the first FQueued taken by a thread
    std::size_t FQueued = 0;
    bool FStopping = false;
    std::vector<std::thread> FThreads;
};
