#pragma once

#include "regions/region_mask.h"

#include <cstdint>

// A rectangle of Width x Height pixels whose top left pixel is (X, Y),
// wherever it lies: columns X ... X + Width - 1, rows Y ... Y + Height - 1.
// The numbers are wide enough for any rectangle a command line names about
// any picture.
struct TRegionRectangle {
    std::int64_t X = 0;
    std::int64_t Y = 0;
    std::int64_t Width = 0;
    std::int64_t Height = 0;
};

// Whether the rectangle holds a pixel of a picture of `width` x `height`.
bool MeetsPicture(const TRegionRectangle& rectangle, int width, int height);

// The pixels of a `width` x `height` picture inside the rectangle. Sizes
// below 1, or beyond 2^31 - 1 and offsets beyond +-2^31, throw
// std::invalid_argument.
TRegionMask RectangleRegion(int width, int height, const TRegionRectangle& rectangle);

// The pixels of a `width` x `height` picture whose centres lie inside or on
// the ellipse inscribed in the rectangle: exactly those with
//   ((2x + 1 - 2X - W) * H)^2 + ((2y + 1 - 2Y - H) * W)^2 <= (W * H)^2,
// worked out in integers wide enough for every rectangle allowed. Refuses
// what RectangleRegion refuses.
TRegionMask EllipseRegion(int width, int height, const TRegionRectangle& rectangle);
