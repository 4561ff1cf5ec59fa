#include "preview/region_outline.h"
#include "regions/region_shapes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t Untouched = 0x12345678;

// A frame of untouched pixels, of its own rows.
struct TFrame {
    int Width, Height;
    std::vector<std::uint32_t> Pixels;

    TFrame(int width, int height)
        : Width(width)
        , Height(height)
        , Pixels(static_cast<std::size_t>(width) * height, Untouched)
    {
    }
    TFrameRows Rows()
    {
        return { reinterpret_cast<std::uint8_t*>(Pixels.data()), static_cast<std::size_t>(Width) * 4, Width, Height };
    }
    std::uint32_t At(int u, int v) const { return Pixels[static_cast<std::size_t>(v) * Width + u]; }
};

// At a whole zoom k, frame pixel (u, v) shows picture pixel ((left + u) / k,
// (top + v) / k): the outline is every shown region pixel next to one that
// shows no region pixel, the picture's edge included.
TEST(RegionOutline, RunsAlongTheInnerEdgeOfTheRegionAtWholeZooms)
{
    TRegionMask region = RectangleRegion(30, 20, { 4, 3, 9, 6 });
    region.Unite(EllipseRegion(30, 20, { 15, 5, 15, 15 })); // clipped by the picture's edges
    region.Unite(RectangleRegion(30, 20, { 0, 0, 1, 1 })); // a pixel in the corner
    for (const int zoom : { 1, 2, 3 })
        for (const std::int64_t left : { 0, 5 }) {
            SCOPED_TRACE("zoom " + std::to_string(zoom) + ", left " + std::to_string(left));
            TFrame frame(30 * zoom - static_cast<int>(left), 20 * zoom);
            DrawRegionOutline(region, { { 30 * zoom, 20 * zoom }, left, 0 }, frame.Rows(), 0);
            const auto shows = [&](int u, int v) {
                const std::int64_t x = (left + u) / zoom, y = v / zoom;
                return u >= -left && v >= 0 && x < 30 && y < 20 && left + u >= 0
                    && region.Contains(static_cast<int>(x), static_cast<int>(y));
            };
            int outline = 0, dark = 0;
            for (int v = 0; v < frame.Height; ++v)
                for (int u = 0; u < frame.Width; ++u) {
                    const bool edge = shows(u, v)
                        && (!shows(u - 1, v) || !shows(u + 1, v) || !shows(u, v - 1) || !shows(u, v + 1)
                            || u + 1 == frame.Width || v + 1 == frame.Height || (u == 0 && left == 0));
                    const std::uint32_t pixel = frame.At(u, v);
                    if (edge) {
                        ASSERT_TRUE(pixel == OutlineDark || pixel == OutlineLight) << u << ", " << v;
                        ++outline;
                        dark += pixel == OutlineDark;
                    } else {
                        ASSERT_EQ(pixel, Untouched) << u << ", " << v;
                    }
                }
            EXPECT_GT(outline, 0);
            // Both colours take their turns along the line.
            EXPECT_GT(dark, outline / 4);
            EXPECT_LT(dark, outline * 3 / 4);
        }
}

// A step of the phase moves the dashes: the pixels of the line change
// colour, the line itself stays.
TEST(RegionOutline, ThePhaseMovesTheDashes)
{
    const TRegionMask region = RectangleRegion(40, 40, { 5, 5, 30, 30 });
    TFrame first(40, 40), second(40, 40);
    DrawRegionOutline(region, { { 40, 40 }, 0, 0 }, first.Rows(), 0);
    DrawRegionOutline(region, { { 40, 40 }, 0, 0 }, second.Rows(), 1);
    int changed = 0;
    for (std::size_t i = 0; i < first.Pixels.size(); ++i) {
        EXPECT_EQ(first.Pixels[i] == Untouched, second.Pixels[i] == Untouched);
        changed += first.Pixels[i] != second.Pixels[i];
    }
    EXPECT_GT(changed, 0);
}

// Shrunk, the outline is drawn where the region shows: a rectangle of a
// large picture seen at a tenth is outlined at a tenth of its place.
TEST(RegionOutline, FollowsTheRegionWhenShrunk)
{
    const TRegionMask region = RectangleRegion(1000, 800, { 200, 100, 300, 400 });
    TFrame frame(100, 80);
    DrawRegionOutline(region, { { 100, 80 }, 0, 0 }, frame.Rows(), 0);
    EXPECT_NE(frame.At(20, 30), Untouched); // the left edge
    EXPECT_NE(frame.At(49, 30), Untouched); // the right edge
    EXPECT_NE(frame.At(30, 10), Untouched); // the top
    EXPECT_EQ(frame.At(30, 30), Untouched); // inside
    EXPECT_EQ(frame.At(10, 30), Untouched); // outside
    EXPECT_EQ(frame.At(60, 60), Untouched);
}

} // namespace
