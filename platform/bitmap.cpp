/*
 * Settles a bitmap's layout, obtains its pixel memory and guards access to its rows. The public
 * constructor and Adopt both go through the private constructor first, which works out the stride
 * and refuses impossible sizes before memory is allocated or taken over. After that the size,
 * stride, held bytes and pixel pointer describe one block, so a move carries them across together
 * in TakeFrom. Both ScanLine overloads rely on RowOffset for their bounds check.
 */
#include "platform/bitmap.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

int BitsPerPixel(TPixelFormat format)
{
    switch (format) {
    case pf1bit:
        return 1;
    case pf4bit:
        return 4;
    case pf8bit:
        return 8;
    case pf15bit:
    case pf16bit:
        return 16;
    case pf24bit:
        return 24;
    case pfDevice:
    case pf32bit:
    case pfCustom:
        return 32;
    }
    // Reached only by a value outside the enumeration, as each enumerator returns above.
    throw std::invalid_argument("pixel format " + std::to_string(static_cast<int>(format)) + " is unknown");
}

namespace {

std::string Describe(int width, int height, int bits)
{
    return "bitmap " + std::to_string(width) + " x " + std::to_string(height) + " x " + std::to_string(bits) + " bits";
}

} // namespace

TBitmap::TBitmap(int width, int height, TPixelFormat format, TNoPixels)
    : FPixelFormat(format)
    , FWidth(width)
    , FHeight(height)
    , FRowStride(0)
{
    const int bits = BitsPerPixel(format);
    if (width < 0 || height < 0)
        throw std::invalid_argument(Describe(width, height, bits) + " has a negative size");

    // Each row is padded to a whole number of 32-bit words.
    std::size_t rowBits = 0;
    std::size_t byteCount = 0;
    // Negative sizes must be gone by now, since the casts would turn them into huge values. Adding
    // 31 before dividing rounds up to whole words: 5 pixels of 24 bits are 120 bits, 151 with the
    // 31 added, so 4 words or 16 bytes a row.
    if (__builtin_mul_overflow(static_cast<std::size_t>(width), static_cast<std::size_t>(bits), &rowBits)
        || __builtin_add_overflow(rowBits, std::size_t { 31 }, &rowBits)
        || __builtin_mul_overflow(rowBits / 32 * 4, static_cast<std::size_t>(height), &byteCount))
        throw std::length_error(Describe(width, height, bits) + " overflows the computation of its byte count");
    FRowStride = rowBits / 32 * 4;

    // Row offsets are computed as signed pointer differences too.
    if (byteCount > static_cast<std::size_t>(PTRDIFF_MAX))
        throw std::length_error(
            Describe(width, height, bits) + " (" + std::to_string(byteCount) + " bytes) does not fit in memory");
}

TBitmap::TBitmap(int width, int height, TPixelFormat format)
    : TBitmap(width, height, format, TNoPixels {})
{
    // calloc hands out zeroed pages lazily, so a large bitmap costs nothing
    // until its rows are touched. An empty bitmap still gets a byte, so that
    // its rows are real addresses rather than null.
    FBits.reset(static_cast<std::uint8_t*>(std::calloc(std::max<std::size_t>(ByteCount(), 1), 1)));
    if (!FBits)
        throw std::length_error(Describe(width, height, BitsPerPixel(format)) + " (" + std::to_string(ByteCount())
            + " bytes) does not fit in memory");
    FHeldBytes = ByteCount();
}

TBitmap TBitmap::Adopt(int width, int height, TPixelFormat format, std::uint8_t* rows, std::size_t heldBytes,
    std::function<void(std::uint8_t*)> release)
{
    if (!rows)
        throw std::invalid_argument("a bitmap cannot adopt null rows");
    TBitmap bitmap(width, height, format, TNoPixels {});
    if (heldBytes < bitmap.ByteCount())
        throw std::invalid_argument(Describe(width, height, BitsPerPixel(format)) + " needs "
            + std::to_string(bitmap.ByteCount()) + " bytes, not the " + std::to_string(heldBytes) + " it is handed");
    bitmap.FHeldBytes = heldBytes;
    // Ownership passes only here, after the checks: if one of them throws, the rows still belong
    // to the caller and `release` is not called. An empty `release` makes TRelease fall back to
    // free().
    bitmap.FBits = std::unique_ptr<std::uint8_t[], TRelease>(rows, TRelease { std::move(release) });
    return bitmap;
}

TBitmap::TBitmap(TBitmap&& other) noexcept
    : FPixelFormat(other.FPixelFormat)
    , FWidth(0)
    , FHeight(0)
    , FRowStride(0)
{
    TakeFrom(other);
}

TBitmap& TBitmap::operator=(TBitmap&& other) noexcept
{
    if (this != &other) {
        FPixelFormat = other.FPixelFormat;
        TakeFrom(other);
    }
    return *this;
}

void TBitmap::TakeFrom(TBitmap& other) noexcept
{
    FWidth = std::exchange(other.FWidth, 0);
    FHeight = std::exchange(other.FHeight, 0);
    FRowStride = std::exchange(other.FRowStride, 0);
    FHeldBytes = std::exchange(other.FHeldBytes, 0);
    // Frees the rows this bitmap held before with their own release function, then takes over the
    // other's pointer and release function together.
    FBits = std::move(other.FBits);
    FModified = std::exchange(other.FModified, false);
}

TBitmap TBitmap::Clone() const
{
    TBitmap copy(FWidth, FHeight, FPixelFormat);
    // A moved-from bitmap has null rows and a byte count of 0, so it must not reach memcpy. The
    // copy holds only ByteCount() bytes, even where this bitmap keeps a larger adopted block.
    if (ByteCount() > 0)
        std::memcpy(copy.FBits.get(), FBits.get(), ByteCount());
    return copy;
}

std::size_t TBitmap::RowOffset(int y) const
{
    if (y < 0 || y >= FHeight)
        throw std::out_of_range(
            "row " + std::to_string(y) + " is outside the bitmap's rows 0.." + std::to_string(FHeight - 1));
    // Multiplied as size_t, where the constructor has shown that stride times height fits; an int
    // product could overflow on a large picture.
    return static_cast<std::size_t>(y) * FRowStride;
}

std::uint8_t* TBitmap::ScanLine(int y)
{
    // The row is checked before the pointer is touched, so an empty bitmap throws here.
    const std::size_t offset = RowOffset(y);
    return FBits.get() + offset;
}

const std::uint8_t* TBitmap::ScanLine(int y) const
{
    const std::size_t offset = RowOffset(y);
    return FBits.get() + offset;
}

void TBitmap::SetModified(bool modified)
{
    // Set before the callback, so that a handler asking Modified() sees the new state.
    FModified = modified;
    if (modified && OnChange)
        OnChange();
}
