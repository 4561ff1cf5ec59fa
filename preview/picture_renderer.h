#pragma once

// What a view of a picture shows: a pure function of the picture, the zoom,
// the offset and the viewport's size to the viewport's pixels, all in device
// pixels. Below 100 % each shown pixel is the box mean of the picture pixels
// it stands for (a 32-bit picture's colours weighted by their alpha, so that
// transparent pixels do not darken the colours that show), the preview's mean of the smallest level of the picture's
// pyramid that still has at least the shown resolution (blocks of one or two
// level pixels on each axis take a kernel of their own, byte for byte what
// the preview's averaging gives, TSmallBlocks; where the pyramid keeps the
// level shown at the shown size, TPicturePyramid::KeepShown, that copy is
// read instead of the level); at
// 100 % the picture's own pixels; above it each picture pixel a sharp square
// (nearest neighbour). Transparent parts show over a checkerboard, the
// viewport beyond the picture in a background colour. Only the pixels of the
// viewport are computed, a large viewport in bands on the worker pool.

#include "colouring/colour.h"
#include "platform/bitmap.h"
#include "preview/picture_pyramid.h"

#include <cstddef>
#include <cstdint>

// The zoomed picture's size in device pixels: the picture's size times the
// zoom, rounded, never below 1 x 1 for a picture with pixels.
struct TZoomedSize {
    std::int64_t Width;
    std::int64_t Height;

    bool operator==(const TZoomedSize&) const = default;
};

// The zooms a renderer accepts.
inline constexpr double SmallestRenderZoom = 1.0 / 65536;
inline constexpr double LargestRenderZoom = 1024;

// Throws std::invalid_argument for a zoom outside [SmallestRenderZoom,
// LargestRenderZoom] or a negative size.
TZoomedSize ZoomedSize(int width, int height, double zoom);

struct TRenderView {
    // Shown pixels per picture pixel, on each axis.
    double Zoom = 1;
    // Where the viewport's top-left pixel lies in the zoomed picture: 0, 0
    // puts the picture's top-left corner there, negative values or values
    // past the zoomed size leave background showing.
    std::int64_t Left = 0;
    std::int64_t Top = 0;
    // A plain colour code (0x00BBGGRR) for the viewport beyond the picture.
    TColor Background = clBlack;
};

// The checkerboard under transparent pixels: squares of this many device
// pixels, counted from the zoomed picture's top-left corner, the one there
// light, each colour grey with these channel bytes.
inline constexpr int CheckerSquare = 8;
inline constexpr std::uint8_t CheckerLight = 0xFF;
inline constexpr std::uint8_t CheckerDark = 0xCC;

// Where shown pixel `shown` (0 .. zoomedSize-1) lies in a picture of `size`
// pixels at 100 % and above: the picture pixel under its centre.
int NearestSourcePixel(std::int64_t shown, int size, std::int64_t zoomedSize);

// The pyramid level a zoom below 100 % reads: the smallest that still has at
// least the shown size on both axes (0, the picture, without a fitting
// pyramid).
int RenderLevel(const TBitmap& picture, const TPicturePyramid* pyramid, TZoomedSize shown);

// Renders `view` of `picture` (pf24bit or pf32bit) into every pixel of
// `target` (pf32bit, the viewport: blue, green, red, and 0xFF as the fourth
// byte). `pyramid` may be null, or made of another picture, or stale in size:
// then zooms below 100 % read the picture itself, which is slower and gives
// the same mean as a fitting pyramid within rounding. A pyramid that fits in
// size but is stale in its pixels shows stale pixels below 100 %, and at
// every zoom where it knows the picture to be of one colour (Uniform, after
// a fill), which is then shown without reading the picture: the caller
// brings it up to date after every change, or passes none. Throws std::invalid_argument for
// another format of either bitmap or a zoom ZoomedSize refuses, and
// std::invalid_argument for a background that is no plain colour.
void RenderPicture(const TBitmap& picture, const TPicturePyramid* pyramid, const TRenderView& view, TBitmap& target);

// Rows of 32-bit pixels the caller owns (a window's own buffer, say) that
// a view is rendered into as into a pf32bit bitmap of that size: row y
// starts at First + y * Stride, which holds Width pixels of 4 bytes. First
// and Stride are multiples of 4 (pixels are stored as 32-bit words), and
// First is not null where there are pixels.
struct TFrameRows {
    std::uint8_t* First = nullptr;
    std::size_t Stride = 0;
    int Width = 0;
    int Height = 0;

    std::uint32_t* Row(int y) const
    {
        return reinterpret_cast<std::uint32_t*>(First + Stride * static_cast<std::size_t>(y));
    }
};

// As above, into `target`. Throws std::invalid_argument as above, and for
// rows shorter than their pixels, misaligned or null rows, or a negative size.
void RenderPicture(
    const TBitmap& picture, const TPicturePyramid* pyramid, const TRenderView& view, const TFrameRows& target);
