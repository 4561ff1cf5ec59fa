#include "colouring/pixel_operations.h"

#include "colouring/pixel_kernels.h"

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

} // namespace

bool FillBitmap(TBitmap& bitmap, TColor colour)
{
    return ApplyToEveryRow(bitmap, colour, FillRun24, FillRun32);
}

bool MixBitmap(TBitmap& bitmap, TColor colour)
{
    return ApplyToEveryRow(bitmap, colour, MixRun24, MixRun32);
}
