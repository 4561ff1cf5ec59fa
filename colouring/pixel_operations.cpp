#include "colouring/pixel_operations.h"

#include "colouring/pixel_kernels.h"

#include <cstring>
#include <stdexcept>

std::optional<TPixelJob> PreparePixelJob(TPixelFormat format, TColor colour)
{
    const int bytesPerPixel = AcceptedBytesPerPixel(format);
    if (bytesPerPixel == 0) {
        SetLastError(ERROR_INVALID_DATA);
        return std::nullopt;
    }
    const std::optional<TColor> resolved = ResolveColor(colour);
    if (!resolved) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    return TPixelJob { bytesPerPixel, { BlueOf(*resolved), GreenOf(*resolved), RedOf(*resolved) } };
}

namespace {

using TRunKernel = void (*)(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour);

bool ApplyToEveryRow(TBitmap& bitmap, TColor colour, TRunKernel kernel24, TRunKernel kernel32)
{
    const std::optional<TPixelJob> job = PreparePixelJob(bitmap.PixelFormat(), colour);
    if (!job)
        return false;
    const TRunKernel kernel = job->BytesPerPixel == 3 ? kernel24 : kernel32;
    const auto width = static_cast<std::size_t>(bitmap.Width());
    const int height = bitmap.Height();
    if (width > 0 && height > 0) {
        // Unpadded rows follow each other without a gap: one run covers them all.
        if (bitmap.RowStride() == width * static_cast<std::size_t>(job->BytesPerPixel))
            kernel(bitmap.ScanLine(0), width * static_cast<std::size_t>(height), job->Colour);
        else
            for (int y = height - 1; y >= 0; --y)
                kernel(bitmap.ScanLine(y), width, job->Colour);
    }
    bitmap.SetModified(true);
    return true;
}

using TFromKernel = void (*)(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour);

// A 24-bit fill needs nothing of the old pixels.
void FillRun24From(const std::uint8_t*, std::uint8_t* target, std::size_t pixels, TPixelColour colour)
{
    FillRun24(target, pixels, colour);
}

bool ApplyToEveryRowInto(
    const TBitmap& source, TBitmap& target, TColor colour, TFromKernel kernel24, TFromKernel kernel32)
{
    if (target.PixelFormat() != source.PixelFormat() || target.Width() != source.Width()
        || target.Height() != source.Height())
        throw std::invalid_argument("the target of an operation out of place has its source's format and size");
    if (&target == &source)
        throw std::invalid_argument("an operation out of place needs a target of its own");
    const std::optional<TPixelJob> job = PreparePixelJob(source.PixelFormat(), colour);
    if (!job)
        return false;
    const TFromKernel kernel = job->BytesPerPixel == 3 ? kernel24 : kernel32;
    const auto width = static_cast<std::size_t>(source.Width());
    const int height = source.Height();
    if (width > 0 && height > 0) {
        // Padding bytes go along, so that the target is the source's very copy but for the rule.
        if (source.RowStride() == width * static_cast<std::size_t>(job->BytesPerPixel))
            kernel(source.ScanLine(0), target.ScanLine(0), width * static_cast<std::size_t>(height), job->Colour);
        else
            for (int y = height - 1; y >= 0; --y) {
                const std::size_t pixelBytes = width * static_cast<std::size_t>(job->BytesPerPixel);
                kernel(source.ScanLine(y), target.ScanLine(y), width, job->Colour);
                std::memcpy(
                    target.ScanLine(y) + pixelBytes, source.ScanLine(y) + pixelBytes, source.RowStride() - pixelBytes);
            }
    }
    target.SetModified(true);
    return true;
}

} // namespace

bool FillBitmapInto(const TBitmap& source, TBitmap& target, TColor colour)
{
    return ApplyToEveryRowInto(source, target, colour, FillRun24From, FillRun32From);
}

bool MixBitmapInto(const TBitmap& source, TBitmap& target, TColor colour)
{
    return ApplyToEveryRowInto(source, target, colour, MixRun24From, MixRun32From);
}

bool FillBitmap(TBitmap& bitmap, TColor colour)
{
    return ApplyToEveryRow(bitmap, colour, FillRun24, FillRun32);
}

bool MixBitmap(TBitmap& bitmap, TColor colour)
{
    return ApplyToEveryRow(bitmap, colour, MixRun24, MixRun32);
}
