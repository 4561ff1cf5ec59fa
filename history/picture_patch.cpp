/*
 * Copies the pixels of a region out of a picture and later exchanges them with the picture's own.
 * The bytes of all runs lie end to end in one vector, in the order of the runs, so no offsets are
 * stored and both must be walked together. A second swap reverses the first.
 */
#include "history/picture_patch.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

TPicturePatch::TPicturePatch(const TBitmap& bitmap, const TRegionMask& region)
    : FWidth(bitmap.Width())
    , FHeight(bitmap.Height())
    , FFormat(bitmap.PixelFormat())
    , FBytesPerPixel(bitmap.PixelFormat() == pf32bit ? 4 : 3)
{
    // The initializer above assumes 3 bytes for any format but 32-bit; others are turned away
    // before that number is used.
    if (FFormat != pf24bit && FFormat != pf32bit)
        throw std::invalid_argument("a patch is taken of 24- and 32-bit pictures only");
    if (region.Width() != FWidth || region.Height() != FHeight)
        throw std::invalid_argument("a region of " + std::to_string(region.Width()) + " x "
            + std::to_string(region.Height()) + " does not fit a picture of " + std::to_string(FWidth) + " x "
            + std::to_string(FHeight));
    // Counted first, so that each vector is allocated once, at its size.
    std::size_t runs = 0;
    for (int y = region.FirstRow(); y < region.EndRow(); ++y)
        region.ForEachRun(y, [&](std::size_t, std::size_t) { ++runs; });
    FRuns.reserve(runs);
    // PixelCount() must equal the sum of the run lengths, or the copy below would run past the
    // end.
    FBytes.resize(region.PixelCount() * static_cast<std::size_t>(FBytesPerPixel));
    std::uint8_t* to = FBytes.data();
    for (int y = region.FirstRow(); y < region.EndRow(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        region.ForEachRun(y, [&](std::size_t first, std::size_t count) {
            // Rows are added in ascending order; FirstRow() and EndRow() rely on it, reading just
            // the first and last run.
            FRuns.push_back({ y, static_cast<std::int32_t>(first), static_cast<std::int32_t>(count) });
            const std::size_t bytes = count * static_cast<std::size_t>(FBytesPerPixel);
            // In 24 bits, a run of 3 pixels from column 5 copies 9 bytes from offset 15.
            std::memcpy(to, row + first * static_cast<std::size_t>(FBytesPerPixel), bytes);
            to += bytes;
        });
    }
}

void TPicturePatch::CheckFits(const TBitmap& bitmap) const
{
    if (bitmap.Width() != FWidth || bitmap.Height() != FHeight || bitmap.PixelFormat() != FFormat)
        throw std::invalid_argument("a patch of a " + std::to_string(FWidth) + " x " + std::to_string(FHeight)
            + " picture does not fit one of " + std::to_string(bitmap.Width()) + " x "
            + std::to_string(bitmap.Height()));
}

void TPicturePatch::SwapWith(TBitmap& bitmap)
{
    // Checked before any byte moves, so a patch that does not fit leaves both sides unchanged.
    CheckFits(bitmap);
    std::uint8_t* kept = FBytes.data();
    for (const TRun& run : FRuns) {
        const std::size_t bytes = static_cast<std::size_t>(run.Count) * static_cast<std::size_t>(FBytesPerPixel);
        std::uint8_t* at = bitmap.ScanLine(run.Row) + static_cast<std::size_t>(run.First) * FBytesPerPixel;
        // Through a buffer on the stack, a few kilobytes at a time, so that
        // each byte moves by memcpy's wide loads and stores.
        for (std::size_t done = 0; done < bytes;) {
            std::uint8_t buffer[4096];
            // A run of 10000 bytes goes in parts of 4096, 4096 and 1808.
            const std::size_t part = std::min(bytes - done, sizeof buffer);
            std::memcpy(buffer, at + done, part);
            std::memcpy(at + done, kept + done, part);
            std::memcpy(kept + done, buffer, part);
            done += part;
        }
        kept += bytes;
    }
}

std::size_t TPicturePatch::HeldBytes() const
{
    // Capacity, as that is the memory really taken. SwapWith never resizes the vectors, so the
    // history subtracts the same number it once added. One run of 100 pixels in 24 bits takes at
    // least 12 + 300 = 312 bytes.
    return FRuns.capacity() * sizeof(TRun) + FBytes.capacity();
}
