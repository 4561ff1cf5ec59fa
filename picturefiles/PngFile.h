#pragma once

#include "picturefiles/PictureStreams.h"
#include "picturefiles/TPictureFile.h"

#include <QIODevice>
#include <QImage>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>

// The PNGs most files are, read by libpng straight into the bitmap's rows:
// 8 bits a channel, RGB into a 24-bit bitmap and RGBA into a 32-bit one,
// with no image of four bytes a pixel and no conversion pass in between.
// Qt's reader stays for every other PNG.

struct TPngDecoded {
    TBitmap Bitmap { 0, 0, pf24bit };
    bool Cancelled = false; // no picture: the control asked to stop
    // The colour space from the ICC profile or the sRGB chunk (invalid
    // where it has neither); every text, and the comment, else the
    // description (PngText); the resolution.
    TPictureMetadata Metadata;
};

// Decodes the PNG `file` holds from its start, as Qt's reader would give
// it: the same pixels, colour space and texts. Nothing (with the file's
// position anywhere) for a file this road leaves to Qt's reader: another
// colour type or depth, interlaced, a transparent colour (tRNS), EXIF, a
// gamma or chromaticities (gAMA, cHRM) without an ICC profile or sRGB chunk
// (Qt makes a colour space of them), both of those, a profile Qt cannot
// use; and for any file libpng finds fault with or whose pixels do not fit
// in memory, so that Qt's reader says what it says of such files.
// `control`, where given, is asked every few rows whether to stop and told
// how far the decode has come (-1 again where the file is handed on).
// Never throws.
std::optional<TPngDecoded> DecodePlainPng(QIODevice& file, TLoadControl* control);

// A reader of the PNG at `fileName` a strip at a time, where the plain road
// above reads it and its chunks are all there, with no text after its
// pixels; nothing for every other file (its whole read says what it says).
std::unique_ptr<TStripReader> OpenPngStrips(const QString& fileName);

// A PNG's resolution from its pHYs chunk, in dots per metre; invalid where
// it has none or gives only an aspect. The file's position is left
// anywhere.
QSize PngResolution(QIODevice& file);

// A PNG's EXIF data from its eXIf chunk before the pixels, as a JPEG's APP1
// holds it ("Exif\0\0" first); empty where it has none, or one larger than
// an APP1 holds. The file's position is left anywhere.
QByteArray PngExif(QIODevice& file);

// The text a keyword stands for among a PNG's texts (by keyword, as Qt's
// reader keeps them: the last of each spelling): the keyword's own spelling
// where it has a text, else the first other spelling in the map's order
// ("COMMENT" before "comment") that has one, as ImageMagick writes
// "comment". Both roads choose a picture's comment through it.
QString PngText(const QMap<QString, QString>& texts, QLatin1String keyword);

// A small PNG of any colour type, depth and interlacing (the window's
// icon), read by libpng from the file's start into 4-byte pixels with
// straight alpha (QImage::Format_ARGB32): Qt's reader, whose first use in
// a run reads the metadata of every image plugin installed (about a
// millisecond of the start), is not asked. The pixels are the file's own,
// as Qt's reader gives them: no gamma is applied and no colour space set.
// A null image, with the file's position anywhere, for a picture more than
// `maximumSide` pixels a side and for any file libpng finds fault with.
// Never throws.
QImage DecodePngPixels(QIODevice& file, int maximumSide);
