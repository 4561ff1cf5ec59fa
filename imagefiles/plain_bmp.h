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

// The picture of a plain BMP (bottom-up or, with a negative height,
// top-down) within `byteLimit` at 4 bytes per pixel, the limit every other
// format has here (Qt's reader refuses any BMP past 16384 x 16384 pixels as
// damaged, which a plain one larger than that is not); nullopt for any
// other BMP or file, for a picture past the limit, and for one whose rows
// the bytes do not all hold, all of which are left to the general decoder
// and the checks. Trusts no number in the file. Throws std::length_error
// where the bitmap does not fit in memory.
std::optional<TBitmap> ReadPlainBmp(TFileBytes bytes, std::uint64_t byteLimit);
