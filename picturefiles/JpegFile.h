#pragma once

#include "imagefiles/jpeg_metadata.h"
#include "imagefiles/picture_checks.h"
#include "picturefiles/PictureStreams.h"
#include "picturefiles/TPictureFile.h"

#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QSize>
#include <QString>

// JPEG through libjpeg-turbo: decoded straight into the rows of a 24-bit
// bitmap, encoded straight from them, with no image of four bytes a pixel
// in between. Nothing here opens a file: the caller reads and writes the
// bytes, so that its checks and its road through a temporary file stay one.

struct TJpegDecoded {
    TBitmap Bitmap { 0, 0, pf24bit }; // upright, turned as the orientation asks
    // Damaged (Detail holds libjpeg's words), TooLarge and NoMemory (Size
    // holds the upright size) or Cancelled where no picture came.
    TFileProblem Problem = TFileProblem::None;
    QString Detail;
    QSize Size;
    QColorSpace ColorSpace; // the file's ICC profile; invalid where it has none or one Qt cannot use
    // The luma's sampling factors over the chroma's, across and down, of
    // the upright picture (2 x 2 for 4:2:0, 2 x 1 for 4:2:2, 1 x 1 for
    // 4:4:4); invalid for grey files and for samplings a save would not
    // write back (chroma sampled finer than the luma, say).
    QSize ChromaSampling;
    QSize DotsPerMeter; // the JFIF header's density, in dots per metre; invalid where it gives none
    // CutShort: the file's bytes and the fewest its claimed picture's data
    // takes; TooLarge: the memory the decode would take.
    std::uint64_t Bytes = 0, BytesNeeded = 0;
    // Where the control asks to take what is there: libjpeg's words for
    // the data breaking off, which would otherwise refuse the file as Damaged.
    QString BrokenOff;
    int ScansRead = 0; // the scans libjpeg had begun when the decode ended
};

// Decodes a whole JPEG file held in memory. A header that claims more
// blocks than the file's data can code (CutShort), or a picture whose
// pixels and, for a file of several scans, the coefficients libjpeg keeps whole
// would not fit the limit (TooLarge), is refused before any of that memory
// is taken. Grey pictures come as blue,
// green, red; CMYK and YCCK ones are converted (the inverted CMYK of files
// with an Adobe marker too). `orientation` is the EXIF orientation (1 to 8,
// anything else counts as 1), applied as the rows are placed. The size
// from the header is held against PictureByteLimit() before any pixel
// memory is taken. `control`, where given, is asked every few rows whether
// to stop and told how far the decode has come. Never throws; libjpeg's
// errors come back as Damaged, its warnings on corrupt data are passed
// over as other decoders do. With `eighths` below 8 the picture comes
// scaled by eighths/8 (each side rounded up), as libjpeg scales in its
// inverse transform: at 1/8 each pixel is the mean of the block of 8 x 8
// it stands for, and most of the decode's work is not done.
TJpegDecoded DecodeJpeg(TFileBytes bytes, int orientation, TLoadControl* control, int eighths = 8);

// What a JPEG holds beside its pixels, as every read of it gives it: from
// its segments (`segments`: the quality its tables show, EXIF, XMP, IPTC,
// the comment) and from the decoder's reading of its header (`decoded`:
// the colour profile, chroma sampling and resolution, upright).
TPictureMetadata JpegPictureMetadata(const TJpegMetadata& segments, const TJpegDecoded& decoded);

// The picture's size as a JPEG's header gives it, upright by the EXIF
// `orientation`; invalid where the header cannot be read.
QSize JpegPictureSize(TFileBytes bytes, int orientation);

// What an encoded file holds beside its pixels.
struct TJpegEncoding {
    int Quality = 90; // 1 to 100
    QByteArray Exif; // an APP1 payload, "Exif\0\0" included; left out where empty or longer than a segment holds
    QByteArray IccProfile; // left out where empty
    QByteArray Comment; // the COM segment's bytes, cut to what a segment holds
    QSize ChromaSampling { 2, 2 }; // the luma's factors over the chroma's, each 1 to 4; 4:2:0 where invalid
    QSize DotsPerMeter; // written in dots per inch where valid; no resolution (an aspect of 1:1) where not
    QByteArray Xmp; // an XMP packet, written as its APP1 where it fits one
    QByteArray Iptc; // an APP13 payload, written as it is where it fits a segment
};

// What a JPEG saved from a file that held `metadata` holds beside its
// pixels: the `quality` asked (1 to 100), else the source's, else 90; the
// source's chroma sampling (else 4:2:0, as libjpeg's own cjpeg chooses at
// every quality); its EXIF set upright (the pixels were turned upright when
// read) and without its thumbnail; its colour profile, else
// `pictureColourSpace`; its comment, resolution, XMP and IPTC.
TJpegEncoding JpegEncodingToSave(
    const TPictureMetadata& metadata, int quality, const QColorSpace& pictureColourSpace = {});

// Encodes an image as a baseline JPEG of the chroma sampling asked (4:2:0,
// as libjpeg chooses at every quality, unless told). 24-bit (BGR888)
// and RGB32 rows are taken as they are; pixels with alpha are put over
// white, a row at a time; other formats are converted first. Throws
// std::bad_alloc where memory runs out; any other failure comes back as an
// empty array, with `problem` saying why. It is JpegRowEncoder's encoder
// given every row at once.
QByteArray EncodeJpeg(const QImage& image, const TJpegEncoding& encoding, QString& problem);

// A reader of the JPEG at `fileName` a strip at a time, where it streams:
// a file of one scan (not progressive) that needs no turn, of grey or
// YCbCr (not CMYK or YCCK), found whole by the whole read's check and no
// larger than it reads whole. Its bytes are read a piece at a time as the
// rows are decoded; a file that is cut meanwhile fails the stream. Nothing
// for every other file (its whole read says what it says).
std::unique_ptr<TStripReader> OpenJpegStrips(const QString& fileName);

// An encoder of a JPEG's rows a strip at a time, for a save from a file
// that held `source` at `quality` as SavePictureFile takes them: the very
// bytes the whole save writes (where the picture's image has no colour
// space of its own). Rows of RGB32 and BGR888 are taken as they are, those
// with alpha put over white, others converted; the sink is handed a
// mebibyte at a time. Nothing where such a picture does not stream.
std::unique_ptr<TRowEncoder> JpegRowEncoder(
    int width, int height, QImage::Format format, const TPictureMetadata& source, int quality, TByteSink sink);
