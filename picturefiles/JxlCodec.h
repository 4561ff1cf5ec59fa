#pragma once

#include "picturefiles/TPictureFile.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

// JPEG XL through libjxl.

// Whether a file's first bytes are a JPEG XL codestream or container.
bool IsJxl(const QByteArray& head);

// Reads the first image of a whole JPEG XL file upright (its orientation
// applied), straight into the bitmap's rows, with its alpha (pf32bit), its
// colour profile and, for an animation, its number of frames. More than 8
// bits a channel are rounded to 8. The header's size decides before pixel
// memory is taken; `control` is asked before and after the decode.
// The picture's size, upright, its header says, without a decode; nullopt
// where it does not (or libjxl is missing).
std::optional<QSize> JxlSize(const QByteArray& bytes);

TLoadedPicture DecodeJxl(const QByteArray& bytes, const QString& fileName, TLoadControl* control);

// The picture as a JPEG XL file with the profile of `metadata`: lossless
// where the source was (or `quality` is 100), else at `quality` (1 to 100,
// else 90) on libjxl's own scale of distances. On failure, empty with
// `problem` set.
QByteArray EncodeJxl(const QImage& image, const TPictureMetadata& metadata, int quality, QString& problem);
