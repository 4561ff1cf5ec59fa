/*
 * Marks a region's border in a frame by testing shown pixels, not by tracing a contour. Each frame
 * column and row is first mapped to a picture column and row; the pixel loop then looks up a pixel
 * and its four neighbours in the region's bit rows through these tables. Pixels that aren't on the
 * edge are never written, so the frame must already hold the picture.
 */
#include "preview/region_outline.h"

#include <stdexcept>
#include <vector>

void DrawRegionOutline(const TRegionMask& region, const TOutlinePlace& place, const TFrameRows& target, int phase)
{
    const int width = region.Width(), height = region.Height();
    if (width == 0 || height == 0 || region.Empty() || target.Width <= 0 || target.Height <= 0)
        return;
    if (place.Zoomed.Width <= 0 || place.Zoomed.Height <= 0)
        throw std::invalid_argument("a region's outline needs the size it is shown at");
    // The picture column and row each frame pixel shows, -1 beyond the
    // picture, with one more on each side for the neighbours.
    const auto sources = [](int count, std::int64_t offset, int size, std::int64_t zoomed) {
        // Entry i + 1 belongs to frame pixel i. The extra entries keep a region that runs on past
        // the frame from getting an edge along the frame's border.
        std::vector<int> picked(static_cast<std::size_t>(count) + 2);
        for (int i = -1; i <= count; ++i) {
            const std::int64_t shown = offset + i;
            picked[static_cast<std::size_t>(i + 1)]
                = shown >= 0 && shown < zoomed ? NearestSourcePixel(shown, size, zoomed) : -1;
        }
        return picked;
    };
    const std::vector<int> columns = sources(target.Width, place.Left, width, place.Zoomed.Width);
    const std::vector<int> rows = sources(target.Height, place.Top, height, place.Zoomed.Height);
    // The sign test must come first, as -1 would index before the row. Column 70 is bit 6 of word
    // 1.
    const auto in = [&](int x, const std::uint64_t* words) { return x >= 0 && ((words[x >> 6] >> (x & 63)) & 1) != 0; };
    for (int v = 0; v < target.Height; ++v) {
        const int y = rows[static_cast<std::size_t>(v + 1)];
        if (y < region.FirstRow() || y >= region.EndRow())
            continue;
        const int above = rows[static_cast<std::size_t>(v)], below = rows[static_cast<std::size_t>(v + 2)];
        const std::uint64_t* here = region.Row(y);
        // May be a row just outside FirstRow() .. EndRow(), so Row must be readable there too.
        const std::uint64_t* over = above >= 0 ? region.Row(above) : nullptr;
        const std::uint64_t* under = below >= 0 ? region.Row(below) : nullptr;
        std::uint32_t* out = target.Row(v);
        for (int u = 0; u < target.Width; ++u) {
            const int x = columns[static_cast<std::size_t>(u + 1)];
            if (!in(x, here))
                continue;
            const bool edge = !in(columns[static_cast<std::size_t>(u)], here)
                || !in(columns[static_cast<std::size_t>(u + 2)], here) || !over || !in(x, over) || !under
                || !in(x, under);
            if (edge) {
                // The second remainder keeps negative sums in 0 .. 7: -3 gives 5, a light pixel.
                const int along = ((u + v + phase) % (2 * OutlineDash) + 2 * OutlineDash) % (2 * OutlineDash);
                out[u] = along < OutlineDash ? OutlineDark : OutlineLight;
            }
        }
    }
}
