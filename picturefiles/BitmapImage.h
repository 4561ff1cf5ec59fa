#pragma once

#include "platform/bitmap.h"

#include <QImage>

// The one mapping between our bitmaps and Qt's images. A 24-bit bitmap is
// QImage::Format_BGR888 (blue, green, red); a 32-bit one is
// QImage::Format_ARGB32, whose bytes on a little-endian machine are blue,
// green, red and alpha: the fourth byte is the alpha. Rows are padded to
// whole 32-bit words on both sides, so a view needs no copy.

// The image format of a bitmap format; QImage::Format_Invalid where Qt has
// no layout for it.
QImage::Format ImageFormatOf(TPixelFormat format);

// An image over the bitmap's own rows, without a copy; a null image for a
// format Qt has no layout for or an empty bitmap. It is valid while the
// bitmap lives and changes with it, so it must not leave the program.
QImage ImageView(const TBitmap& bitmap);

// A copy with rows of its own, for whatever outlives the bitmap's state (the
// clipboard, a drag).
QImage ImageCopy(const TBitmap& bitmap);

// The bitmap for a picture: 32-bit with the alpha as fourth byte where the
// picture has an alpha channel, 24-bit otherwise; any image format Qt
// converts (grey, palette, 16 bits per channel, CMYK) is converted. The
// bitmap takes the image's own memory where it can (an image of its own,
// not shared, in RGB32 or ARGB32), else a converted copy. Throws
// std::length_error where the bitmap does not fit in memory.
TBitmap BitmapFromImage(QImage image);
