/*
 * Turns a rectangle, or the ellipse inscribed in it, into a mask by adding at most one span of
 * columns to each row. Both builders check the rectangle before they allocate the mask, then clip
 * its rows to the picture. The ellipse is worked out in integers, with coordinates doubled so that
 * pixel centres fall on whole numbers.
 */
#include "regions/region_shapes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

// Wide enough for the square of the product of two sizes below 2^31.
__extension__ typedef __int128 TWide;

// Sizes must stay below this, while offsets may reach it in either direction.
constexpr std::int64_t Limit = std::int64_t { 1 } << 31;

void CheckRectangle(const TRegionRectangle& rectangle)
{
    if (rectangle.Width < 1 || rectangle.Height < 1 || rectangle.Width >= Limit || rectangle.Height >= Limit
        || rectangle.X < -Limit || rectangle.X > Limit || rectangle.Y < -Limit || rectangle.Y > Limit)
        throw std::invalid_argument("a rectangle of " + std::to_string(rectangle.Width) + " x "
            + std::to_string(rectangle.Height) + " at " + std::to_string(rectangle.X) + ", "
            + std::to_string(rectangle.Y) + " is no region");
}

// The rectangle's rows or columns [first, end) inside [0, size).
std::pair<std::int64_t, std::int64_t> Clip(std::int64_t start, std::int64_t length, int size)
{
    // A range wholly outside collapses to two equal ends. Start -3 and length 5 in size 10 give
    // [0, 2).
    return { std::clamp<std::int64_t>(start, 0, size), std::clamp<std::int64_t>(start + length, 0, size) };
}

// The largest r with r * r <= value, for value >= 0.
TWide SquareRootBelow(TWide value)
{
    // The floating-point root may be rounded, so it is only a first guess that the two loops
    // correct to the exact integer.
    auto root = static_cast<TWide>(std::sqrt(static_cast<long double>(value)));
    while (root > 0 && root * root > value)
        --root;
    while ((root + 1) * (root + 1) <= value)
        ++root;
    return root;
}

// Floor and ceiling of a / 2 for any sign.
std::int64_t HalfDown(TWide a)
{
    // Integer division rounds towards zero, so negative values are handled apart: -3 gives -2 here
    // and -1 in HalfUp.
    return static_cast<std::int64_t>(a >= 0 ? a / 2 : -((-a + 1) / 2));
}

std::int64_t HalfUp(TWide a)
{
    return static_cast<std::int64_t>(a >= 0 ? (a + 1) / 2 : -((-a) / 2));
}

} // namespace

bool MeetsPicture(const TRegionRectangle& rectangle, int width, int height)
{
    const auto [left, right] = Clip(rectangle.X, rectangle.Width, width);
    const auto [top, bottom] = Clip(rectangle.Y, rectangle.Height, height);
    return left < right && top < bottom;
}

TRegionMask RectangleRegion(int width, int height, const TRegionRectangle& rectangle)
{
    CheckRectangle(rectangle);
    TRegionMask mask(width, height);
    const auto [left, right] = Clip(rectangle.X, rectangle.Width, width);
    const auto [top, bottom] = Clip(rectangle.Y, rectangle.Height, height);
    // Without this test an empty span would reach Add with its last column before its first, and
    // Add would throw.
    if (left < right)
        for (std::int64_t y = top; y < bottom; ++y)
            mask.Add(static_cast<int>(y), static_cast<int>(left), static_cast<int>(right - 1));
    return mask;
}

TRegionMask EllipseRegion(int width, int height, const TRegionRectangle& rectangle)
{
    CheckRectangle(rectangle);
    TRegionMask mask(width, height);
    const TWide w = rectangle.Width, h = rectangle.Height;
    const TWide whole = (w * h) * (w * h);
    const auto [top, bottom] = Clip(rectangle.Y, rectangle.Height, height);
    for (std::int64_t y = top; y < bottom; ++y) {
        const TWide down = (2 * static_cast<TWide>(y) + 1 - 2 * static_cast<TWide>(rectangle.Y) - h) * w;
        // What the vertical term leaves for the horizontal one. For a 4 x 4 rectangle at 0, 0,
        // whole is 256; in row 0 down is -12 and room 112, so reach is 2 and columns 1 to 2 are
        // added.
        const TWide room = whole - down * down;
        if (room < 0)
            continue;
        // Columns with ((2x + 1 - 2X - W) * H)^2 <= room: |u| <= reach for
        // u = 2x + 1 - 2X - W, where reach is the largest |u| that passes.
        TWide reach = SquareRootBelow(room) / h;
        while ((reach + 1) * h * (reach + 1) * h <= room)
            ++reach;
        while (reach >= 0 && reach * h * reach * h > room)
            --reach;
        if (reach < 0)
            continue;
        const TWide centre = 2 * static_cast<TWide>(rectangle.X) + w - 1; // 2x = centre + u
        // 2x is even, but centre - reach may be odd, so both ends round inwards, to columns that
        // still pass.
        const std::int64_t first = std::max<std::int64_t>(HalfUp(centre - reach), 0);
        const std::int64_t last = std::min<std::int64_t>(HalfDown(centre + reach), std::int64_t { width } - 1);
        if (first <= last)
            mask.Add(static_cast<int>(y), static_cast<int>(first), static_cast<int>(last));
    }
    return mask;
}
