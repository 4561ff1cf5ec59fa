#pragma once

#include "picturefiles/TPictureFile.h"

#include <QByteArray>
#include <QIODevice>
#include <QSize>

// A WebP file's chunks, which Qt's reader and writer of the format leave
// alone: how its first image is coded, its EXIF data and XMP packet.

// Whether a WebP file's first image is coded losslessly (a VP8L chunk)
// rather than lossily (VP8). The chunks are walked by their headers from
// the start of the file, frames of an animation included.
bool WebpIsLossless(QIODevice& device);

// A WebP's chunk of this kind (its first), or nothing; one of more than
// `largest` bytes is left out.
QByteArray WebpChunk(QIODevice& device, const char* kind, quint32 largest);

// A WebP's EXIF chunk, as a JPEG's APP1 holds it ("Exif\0\0" first, which
// some writers put in the chunk and others leave out); empty where it has
// none, or one larger than an APP1 holds.
QByteArray WebpExif(QIODevice& device);

// A WebP file with EXIF data (the TIFF data alone, as libwebp's own tools
// write it) and an XMP packet in chunks of their own: the extended header
// (VP8X) says they are there, made where the file has none, and the chunks
// come last, where the format puts them.
QByteArray WithWebpMetadata(const QByteArray& webp, const QByteArray& exif, const QByteArray& xmp, QSize size);
