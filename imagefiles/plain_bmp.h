#pragma once

// The one kind of BMP whose pixels are already a bitmap's rows: 24 bits a
// pixel (blue, green, red), uncompressed, rows padded to whole 32-bit words,
// under the 40-byte Windows header, which has no colour profile. Such a file
// is copied row for row into a pf24bit bitmap; a general decoder would make
// 4-byte pixels first and a second pass drop the fourth bytes again.

#include "imagefiles/picture_checks.h"
#include "platform/bitmap.h"

#include <cstdint>
#include <optional>

// Where a plain BMP's rows lie in its file.
struct TPlainBmpLayout {
    int Width = 0, Height = 0;
    bool TopDown = false; // a negative height in the header: the first row stored is the top one
    std::uint64_t PixelOffset = 0; // where the first row stored starts
    std::uint64_t RowBytes = 0; // a stored row, padded to whole 32-bit words: a pf24bit bitmap's RowStride()
};

// The bytes of the two headers a plain BMP starts with.
constexpr std::size_t PlainBmpHeaderBytes = 14 + 40;

// The layout of a plain BMP (bottom-up or, with a negative height,
// top-down) of `fileSize` bytes whose first bytes are `head` (at least
// PlainBmpHeaderBytes of them); nullopt for any other BMP or file, and for
// one too short to hold every row, whose header the checks on the whole
// file find fault with. Trusts no number in the file.
std::optional<TPlainBmpLayout> PlainBmpLayout(TFileBytes head, std::uint64_t fileSize);

// The picture of a plain BMP within `byteLimit` at 4 bytes per pixel, the
// limit every other format has here (Qt's reader refuses any BMP past 16384
// x 16384 pixels as damaged, which a plain one larger than that is not);
// nullopt for any other BMP or file, for a picture past the limit, and for
// one whose rows the bytes do not all hold, all of which are left to the
// general decoder and the checks. Throws std::length_error where the
// bitmap does not fit in memory.
std::optional<TBitmap> ReadPlainBmp(TFileBytes bytes, std::uint64_t byteLimit);
