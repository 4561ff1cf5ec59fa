#pragma once

// Fill and mix: the two operations that change every pixel of a 24- or
// 32-bit bitmap by one colour. Both report like system calls: true on
// success, false with the thread's last-error code set when they refuse.
//   ERROR_INVALID_DATA       the pixel format is neither pf24bit nor pf32bit
//   ERROR_INVALID_PARAMETER  the colour is clNone or clDefault
// A refused call leaves the bitmap untouched and raises no notification; an
// accepted one marks the bitmap modified once, also when it has no pixels.
// Neither sets the last-error code on success.

#include "colouring/colour.h"
#include "colouring/pixel_rules.h"
#include "platform/bitmap.h"
#include "platform/last_error.h"
#include "regions/region_mask.h"

#include <concepts>
#include <cstddef>
#include <cstdint>

// Anything that can be painted pixel by pixel: a format, a size, rows
// fetched one at a time (a fetch may throw), and a modified flag.
// (Kept out of clang-format, whose version here cannot lay out requirements.)
// clang-format off
template <typename Bitmap>
concept ScanLineBitmap = requires(Bitmap& bitmap, int y, bool modified) {
    { bitmap.PixelFormat() } -> std::convertible_to<TPixelFormat>;
    { bitmap.Width() } -> std::convertible_to<int>;
    { bitmap.Height() } -> std::convertible_to<int>;
    { bitmap.ScanLine(y) } -> std::same_as<std::uint8_t*>;
    bitmap.SetModified(modified);
};
// clang-format on

// The walk for any bitmap: bottom row first, right to left, with the row
// fetched afresh for every pixel. Each pixel has a guard of its own: if the
// fetch or the write throws, that pixel keeps its value and the walk goes on.
template <ScanLineBitmap Bitmap, typename Rule>
bool ApplyToEveryPixel(Bitmap& bitmap, TColor colour, Rule rule)
{
    const std::optional<TPixelJob> job = PreparePixelJob(bitmap.PixelFormat(), colour);
    if (!job)
        return false;
    const int height = bitmap.Height();
    for (int y = height - 1; y >= 0; --y) {
        const int width = bitmap.Width();
        for (int x = width - 1; x >= 0; --x) {
            try {
                std::uint8_t* pixel
                    = bitmap.ScanLine(y) + static_cast<std::size_t>(x) * static_cast<std::size_t>(job->BytesPerPixel);
                rule(pixel, job->Colour);
            } catch (...) {
                // A pixel that cannot be reached is skipped; the rest still counts as done.
            }
        }
    }
    bitmap.SetModified(true);
    return true;
}

// Paints every pixel in the colour; a 32-bit pixel keeps its fourth byte.
template <ScanLineBitmap Bitmap>
bool FillBitmap(Bitmap& bitmap, TColor colour)
{
    return ApplyToEveryPixel(bitmap, colour, FillPixel);
}

// ORs the colour's blue, green and red bytes into every pixel.
template <ScanLineBitmap Bitmap>
bool MixBitmap(Bitmap& bitmap, TColor colour)
{
    return ApplyToEveryPixel(bitmap, colour, MixPixel);
}

// The same operations on our own bitmap, whose rows cannot fail to be
// fetched: they run whole rows through vector kernels and give exactly the
// bytes, result, last-error code and notification of the walk above.
bool FillBitmap(TBitmap& bitmap, TColor colour);
bool MixBitmap(TBitmap& bitmap, TColor colour);

// The same operations out of place, for a caller that keeps the old pixels
// (an undo history): `target` gets exactly the bytes FillBitmap or
// MixBitmap would make of `source`, padding included, and `source` stays as
// it is. The checks, the result and the last-error code are theirs; an
// accepted call marks the target modified, once. A target of another
// format or size, or the source itself, is a programmer's error: it throws
// std::invalid_argument before anything else.
bool FillBitmapInto(const TBitmap& source, TBitmap& target, TColor colour);
bool MixBitmapInto(const TBitmap& source, TBitmap& target, TColor colour);

// The same operations limited to a region: the pixels `region` holds
// change by the rules above, every other byte stays as it is. The checks,
// the result, the last-error code and the notification are FillBitmap's
// and MixBitmap's, an empty region included. Each row goes through its
// mask's words (FillMaskedRow, MixMaskedRow), and the region's rows are
// split over the pool as the picture's are. A region of another size than
// the bitmap is a programmer's error: it throws std::invalid_argument
// before anything else.
bool FillBitmapIn(TBitmap& bitmap, const TRegionMask& region, TColor colour);
bool MixBitmapIn(TBitmap& bitmap, const TRegionMask& region, TColor colour);

// Large pictures are split into bands of rows (of pixels where the rows
// have no padding), one for each thread of the shared worker pool, so that
// every core drives the memory. The checks, the last-error code and the
// notification stay on the calling thread; the workers only run kernels.
// Below ParallelPixelBytes of pixels everything stays on the calling
// thread, where waking the workers costs more than they save: measured on
// two cores, one thread and two take the same time at 4 MiB, and two win
// from 8 MiB on. (Splitting into more bands than threads, so that the caller
// need not wait for a worker that wakes late, measured slower at every size.)
inline constexpr std::size_t ParallelPixelBytes = std::size_t { 6 } << 20;

// The bands an accepted operation on `pixelBytes` bytes of pixels is split
// into: 1 below ParallelPixelBytes, the shared pool's threads from there.
int OperationBands(std::size_t pixelBytes);

// Makes every following operation use exactly `threads` bands, whatever its
// size (0 gives the choice back), so that the benchmark can set one, two
// and all threads side by side and find the threshold.
void ForceOperationThreads(int threads);

// Rows [firstRow, endRow) of what MixBitmapInto makes of `source`, on the
// calling thread, for a caller that splits the work itself and reads each
// band again while it is still in the cache (a preview of the result). It
// makes no checks and raises no notification: `job` is PreparePixelJob's
// for the source's format and the colour, `target` is `source` itself (in
// place) or a bitmap of its format and size, and the rows lie inside both.
void MixRowsInto(const TBitmap& source, TBitmap& target, const TPixelJob& job, int firstRow, int endRow);

// Rows [firstRow, endRow) of what FillBitmap makes of `bitmap`, in place on
// the calling thread, on MixRowsInto's terms: for a caller that fills
// several bitmaps in one split of its own.
void FillRowsInPlace(TBitmap& bitmap, const TPixelJob& job, int firstRow, int endRow);
