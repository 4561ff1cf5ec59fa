#include "picturefiles/BitmapImage.h"

#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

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

namespace {

// RGB32 pixels are blue, green, red and 0xFF in memory; our 24-bit pixels
// are the same without the last byte. Each row moves down to where our
// layout puts it, in place: no pixel is written before it has been read.
void DropFourthBytesInPlace(std::uint8_t* bits, int width, int height, qsizetype sourceStride, std::size_t targetStride)
{
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* source = bits + y * sourceStride;
        std::uint8_t* target = bits + static_cast<std::size_t>(y) * targetStride;
        for (int x = 0; x < width; ++x, source += 4, target += 3) {
            const std::uint8_t blue = source[0], green = source[1], red = source[2];
            target[0] = blue;
            target[1] = green;
            target[2] = red;
        }
    }
}

// The quarter of an RGB32 image's memory that its rows no longer use once
// they are three bytes a pixel, given back to the system: the pages wholly
// within it (and short of the allocation's last bytes, where the memory
// allocator may keep its own) stop being resident, and the picture takes
// its three bytes a pixel. The allocation itself stays the image's.
void ReleaseUnusedTail(std::uint8_t* bits, std::size_t used, std::size_t allocated)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    constexpr std::uintptr_t allocatorMargin = 64;
    if (page == 0 || allocated < used + allocatorMargin)
        return;
    const auto start = reinterpret_cast<std::uintptr_t>(bits);
    const std::uintptr_t from = (start + used + page - 1) / page * page;
    const std::uintptr_t to = (start + allocated - allocatorMargin) / page * page;
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

// The bitmap takes over the image's own pixel memory, which the image
// keeps alive until the bitmap lets it go. A large picture is never copied:
// fresh memory costs a page fault for every page on first touch.
TBitmap AdoptImage(QImage image, TPixelFormat format)
{
    std::uint8_t* bits = image.bits(); // the only owner: no copy is made
    const int width = image.width(), height = image.height();
    const auto heldBytes = static_cast<std::size_t>(image.sizeInBytes()); // rows of RGB32 keep their four bytes
    return TBitmap::Adopt(width, height, format, bits, heldBytes, [image = std::move(image)](std::uint8_t*) mutable {
        image = QImage(); // lets the memory go
    });
}

} // namespace

TBitmap BitmapFromImage(QImage image)
{
    if (image.isNull())
        return TBitmap(0, 0, pf24bit);
    const TPixelFormat format = image.hasAlphaChannel() ? pf32bit : pf24bit;
    // What most decoders give, taken over without an image in between.
    if (image.format() == QImage::Format_RGB32 && format == pf24bit) {
        image.detach();
        const std::size_t stride = (static_cast<std::size_t>(image.width()) * 3 + 3) / 4 * 4;
        DropFourthBytesInPlace(image.bits(), image.width(), image.height(), image.bytesPerLine(), stride);
        ReleaseUnusedTail(image.bits(), stride * static_cast<std::size_t>(image.height()),
            static_cast<std::size_t>(image.sizeInBytes()));
        return AdoptImage(std::move(image), pf24bit);
    }
    if (image.format() != ImageFormatOf(format)) {
        const QSize size = image.size();
        image = image.convertToFormat(ImageFormatOf(format));
        if (image.isNull())
            throw std::length_error("a picture of " + std::to_string(size.width()) + " x "
                + std::to_string(size.height()) + " pixels does not fit in memory");
    }
    image.detach();
    return AdoptImage(std::move(image), format);
}
