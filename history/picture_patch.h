#pragma once

#include "platform/bitmap.h"
#include "regions/region_mask.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The pixels of a part of a picture, kept for undo: the runs of a region
// and their bytes, so that a step that changed a small part of a large
// picture keeps only that part. Swapping the patch with the picture it was
// taken of puts the kept pixels back and keeps the ones they replace, so
// the same patch serves undo and then redo.
class TPicturePatch {
public:
    // The pixels `region` holds in `bitmap`, a 24- or 32-bit picture of the
    // region's size (another format or size throws std::invalid_argument).
    // Throws std::bad_alloc where their bytes cannot be had.
    TPicturePatch(const TBitmap& bitmap, const TRegionMask& region);

    // Exchanges the kept pixels with those at the same places in `bitmap`,
    // which must have the format and size the patch was taken of (another
    // throws std::invalid_argument before anything changes).
    void SwapWith(TBitmap& bitmap);

    // The rows its pixels lie in: [FirstRow(), EndRow()), both 0 for none.
    int FirstRow() const { return FRuns.empty() ? 0 : FRuns.front().Row; }
    int EndRow() const { return FRuns.empty() ? 0 : FRuns.back().Row + 1; }

    // The bytes the patch holds: its runs and their pixels.
    std::size_t HeldBytes() const;
    // Pixels kept.
    std::size_t Pixels() const { return FBytes.size() / static_cast<std::size_t>(FBytesPerPixel); }

private:
    struct TRun {
        std::int32_t Row;
        std::int32_t First;
        std::int32_t Count;
    };
    void CheckFits(const TBitmap& bitmap) const;

    int FWidth;
    int FHeight;
    TPixelFormat FFormat;
    int FBytesPerPixel;
    std::vector<TRun> FRuns;
    std::vector<std::uint8_t> FBytes;
};
