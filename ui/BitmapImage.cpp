/*
 * Carries pictures between TBitmap and QImage in the two layouts both sides share, 24 and 32 bits
 * per pixel. ImageView lays an image over the bitmap's own rows, ImageCopy detaches such a view,
 * and BitmapFromImage converts and then copies row by row.
 */
#include "ui/BitmapImage.h"

#include <QtEndian>

#include <cstring>
#include <stdexcept>
#include <string>

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "32-bit pixels are blue, green, red, alpha in memory");

QImage::Format ImageFormatOf(TPixelFormat format)
{
    switch (format) {
    case pf24bit:
        return QImage::Format_BGR888;
    case pf32bit:
        return QImage::Format_ARGB32;
    case pfDevice:
    case pf1bit:
    case pf4bit:
    case pf8bit:
    case pf15bit:
    case pf16bit:
    case pfCustom:
        break;
    }
    return QImage::Format_Invalid;
}

// The result borrows the bitmap's memory, so the bitmap must outlive it. An empty bitmap or
// another pixel format gives a null image.
QImage ImageView(const TBitmap& bitmap)
{
    const QImage::Format format = ImageFormatOf(bitmap.PixelFormat());
    if (format == QImage::Format_Invalid || bitmap.Width() == 0 || bitmap.Height() == 0)
        return {};
    return QImage(
        bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), static_cast<qsizetype>(bitmap.RowStride()), format);
}

QImage ImageCopy(const TBitmap& bitmap)
{
    return ImageView(bitmap).copy();
}

TBitmap BitmapFromImage(const QImage& image)
{
    const TPixelFormat format = image.hasAlphaChannel() ? pf32bit : pf24bit;
    const QImage converted = image.convertToFormat(ImageFormatOf(format));
    if (converted.isNull() && !image.isNull())
        throw std::length_error("a picture of " + std::to_string(image.width()) + " x " + std::to_string(image.height())
            + " pixels does not fit in memory");
    TBitmap bitmap(converted.width(), converted.height(), format);
    // Pixel bytes only: QImage pads rows to 4 bytes, so 5 pixels of 24 bits copy 15 bytes of a
    // 16-byte row.
    const auto rowBytes = static_cast<std::size_t>(converted.width()) * (format == pf32bit ? 4 : 3);
    for (int y = 0; y < converted.height(); ++y)
        std::memcpy(bitmap.ScanLine(y), converted.constScanLine(y), rowBytes);
    return bitmap;
}
