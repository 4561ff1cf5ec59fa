#pragma once

#include <QSize>

#include <optional>

#include "picturefiles/TPictureFile.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// The HEIF family through libheif: HEIC (HEVC inside) and AVIF (AV1
// inside). Which of them this machine reads and writes depends on the
// decoders and encoders its libheif has.

// The format a file's first bytes (at least 12) show: "heic", "heif" or
// "avif"; empty for anything else.
QByteArray HeifFormatOf(const QByteArray& head);

// Whether this machine's libheif decodes (encodes) pictures of `format`.
bool HeifCanRead(const QByteArray& format);
bool HeifCanWrite(const QByteArray& format);

// Reads the primary image of a whole HEIF file upright (its rotation,
// mirroring and crop applied), with its alpha (pf32bit), its ICC profile
// and the number of images the file holds (Metadata.Frames). More than 8
// bits a channel are rounded to 8. The size from the header decides before
// pixel memory is taken; `control` is asked before and after the decode.
// The primary picture's size a whole HEIF file's boxes say, without a
// decode; nullopt where they do not (or libheif is missing).
std::optional<QSize> HeifSize(const QByteArray& bytes);

TLoadedPicture DecodeHeif(const QByteArray& bytes, const QString& fileName, TLoadControl* control);

// The picture as a file of `format` (heic, heif, avif), with the profile of
// `metadata`; lossless where the source was (or `quality` is 100), else at
// `quality` (1 to 100, else 90). On failure, empty with `problem` set.
QByteArray EncodeHeif(
    const QImage& image, const QByteArray& format, const TPictureMetadata& metadata, int quality, QString& problem);
