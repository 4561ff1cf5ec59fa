#pragma once

#include "preview/picture_renderer.h"
#include "regions/region_mask.h"

#include <cstdint>

// Where a region's picture is shown: its size zoomed, in device pixels,
// and where the frame's top-left pixel lies in it (as TRenderView's Left
// and Top).
struct TOutlinePlace {
    TZoomedSize Zoomed;
    std::int64_t Left = 0;
    std::int64_t Top = 0;
};

// The two colours of the dashes, as frame pixels (0xAARRGGBB).
inline constexpr std::uint32_t OutlineDark = 0xFF000000;
inline constexpr std::uint32_t OutlineLight = 0xFFFFFFFF;
// Device pixels a dash runs before the other colour takes over.
inline constexpr int OutlineDash = 4;

// Draws the outline of `region` into `target` as a dashed line of the two
// colours: every shown pixel whose picture pixel (the one under its centre,
// as the renderer picks it at 100 % and above) is in the region and one of
// whose four neighbours shows a pixel outside it, or lies beyond the
// picture, is set; every other frame pixel stays as it is. The dashes run
// diagonally and move with `phase`, so that stepping it makes them march.
// Only the frame's pixels are looked at, a few bit tests each. Throws
// std::invalid_argument for a zoomed size of 0 on one axis only or a
// region of no picture (0 x 0 draws nothing).
void DrawRegionOutline(const TRegionMask& region, const TOutlinePlace& place, const TFrameRows& target, int phase);
