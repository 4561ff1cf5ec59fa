#pragma once

#include "platform/bitmap.h"
#include "regions/region_mask.h"

#include <cstddef>
#include <optional>

// How the contiguous region at a pixel is found: a pixel belongs when each
// of its bytes (blue, green, red, and the fourth of a 32-bit pixel) differs
// from the clicked pixel's by at most Tolerance, and it touches the region
// by an edge (or, Diagonal, by a corner too).
struct TRegionRules {
    int Tolerance = 16;
    bool Diagonal = false;
};

inline constexpr int MaxTolerance = 255;

// The pixels connected to (x, y) through pixels that pass the rules'
// test against (x, y) itself, which always belongs. Any region of any
// picture is found, with no recursion: the memory is the mask (one bit a
// pixel), the seeds still to follow and a short list of what was taken
// (let go when it grows, for a second test). Each pixel is tested once, on
// the shared worker pool for large pictures; the region is then followed by
// rows or by spans (TFinderRoad), either way over 64 pixels of the mask at
// a time. Throws std::invalid_argument for a picture of another
// format than pf24bit or pf32bit, a tolerance outside 0 ... MaxTolerance
// and a point outside the picture.
TRegionMask ContiguousRegion(const TBitmap& picture, int x, int y, const TRegionRules& rules);

// The bands of rows the test of every pixel is split into for a picture of
// `pixelBytes` bytes: 1 below a few megabytes, the pool's threads above.
int FinderBands(std::size_t pixelBytes);

// How the region is followed once every pixel is tested: by rows, 64
// pixels to an operation, where the passing pixels lie in short runs; or by
// spans, a run at a time, where they lie in long ones. The finder chooses
// from the runs it counts as it tests.
enum class TFinderRoad { Rows, Spans };

// Makes the finder follow the region by `road` (std::nullopt gives the
// choice back).
void ForceFinderRoad(std::optional<TFinderRoad> road);

// Makes the finder use exactly `threads` bands whatever the size (0 gives
// the choice back), so that the tests run the split on small pictures.
void ForceFinderThreads(int threads);
