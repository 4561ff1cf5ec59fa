#pragma once

#include "imagefiles/tiff_tags.h"
#include "picturefiles/PictureStreams.h"
#include "picturefiles/TPictureFile.h"

#include <QColorSpace>
#include <QIODevice>
#include <QImage>

#include <QFile>

#include <memory>
#include <optional>

// TIFFs whose alpha is unassociated (colours that stand apart from their
// coverage, as editors and ImageMagick write them), 8 bits a channel, RGB
// or grey with one alpha, read by libtiff straight into a 32-bit bitmap.
// Qt's reader multiplies such colours by their alpha on the way in, which
// changes every pixel that is not opaque (a red of 200 at an alpha of 6
// comes back as 212) and loses it for good at the next save. Qt's reader
// stays for every other TIFF.

struct TTiffDecoded {
    TBitmap Bitmap { 0, 0, pf32bit };
    bool Cancelled = false; // no picture: the control asked to stop
    // The colour space from the ICC profile (invalid where it has none Qt
    // can use); the pages (directories) in the file as Frames, the first read.
    TPictureMetadata Metadata;
};

// Decodes the first page of the TIFF `file` holds (a file opened for
// reading; its position is left anywhere). Nothing for a file this road
// leaves to Qt's reader: another layout, depth or kind of alpha, another
// orientation than top-left; and for any file libtiff finds fault with,
// whose library cannot be opened or whose pixels do not fit in memory, so
// that Qt's reader says what it says of such files. `control`, where
// given, is asked every few rows whether to stop and told how far the
// decode has come (-1 again where the file is handed on). Never throws.
std::optional<TTiffDecoded> DecodeUnassociatedTiff(QFile& file, TLoadControl* control);

// Keeps libtiff's warnings, which Qt's TIFF reader leaves to the library's
// default handler, off the terminal; the library is opened where it is not
// yet. Safe to call on any thread, any number of times.
void QuietTiffWarnings();

// A TIFF's EXIF data, XMP packet and IPTC block (as a JPEG's APP13 holds
// it), from its first directory, which Qt's reader does not give: the file
// mapped where it can be, else read.
void ReadTiffBlobs(QIODevice& file, TPictureMetadata& metadata);

// A reader of the TIFF at `fileName` a strip at a time, where its first
// page is one of the plain cases: 8 bits a sample in one plane, RGB or RGB
// and an alpha that says whether it is associated, upright (top-left),
// compressed in any way libtiff decodes, in strips, or in tiles where its
// alpha is unassociated (Qt's reader fails on many others in tiles). Its pixels and
// metadata are those of the whole read, whichever road that takes (Qt's
// reader, or DecodeUnassociatedTiff). Nothing for every other file (its
// whole read says what it says).
std::unique_ptr<TStripReader> OpenTiffStrips(const QString& fileName);
// What a TIFF written holds beside its pixels: the colour profile and the
// resolution (the source's, else the image's own), and the source's EXIF
// data (upright, as the pixels are, and without its thumbnail), XMP packet
// and IPTC records.
struct TTiffExtras {
    QColorSpace ColorSpace;
    QSize DotsPerMeter;
    TTiffTagBlobs Blobs;
};
TTiffExtras TiffExtrasToSave(const QImage& image, const TPictureMetadata& metadata);

// An encoder of the rows of a TIFF of `width` x `height` pixels in
// `format` (QImage::Format_BGR888 or Format_ARGB32, as our bitmaps' rows
// are; rows of RGB32 or RGB888 are taken too): 8 bits a sample, RGB, or RGB
// and an unassociated alpha, uncompressed, in strips of about 4 MiB. Its
// directory, with the extras, comes first and the pixels after, so that it
// is written from the start to the end without a step back (standard
// output too). Nothing for another format, a file past 4 GiB (what classic
// TIFF addresses) and extras the directory cannot hold.
std::unique_ptr<TRowEncoder> TiffRowEncoder(
    int width, int height, QImage::Format format, const TTiffExtras& extras, TByteSink sink);

// The whole picture through TiffRowEncoder, in one strip of rows: the file
// the whole save writes; nothing where that encoder does not take it (the
// whole save then goes through Qt's writer). Throws std::bad_alloc.
std::optional<QByteArray> EncodeTiff(const QImage& image, const TPictureMetadata& metadata);
