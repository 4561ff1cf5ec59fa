// The contiguous region at a pixel, grown, and the fill and mix of it, on
// random small pictures of few colours (so that regions are large and
// ragged), against a breadth-first walk one pixel at a time and the rules
// applied pixel by pixel. Any difference aborts.
//
//   regions_fuzzer -max_total_time=60 corpus/

#include "colouring/pixel_operations.h"
#include "regions/region_finder.h"
#include "regions/region_mask.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <vector>

namespace {

// Unlike assert, this still ends the run in a build with NDEBUG, and libFuzzer keeps the input
// that led here.
void Check(bool holds)
{
    if (!holds)
        std::abort();
}

// The slow reference for ContiguousRegion. Pixels are compared with the seed, not with the
// neighbour they are reached from: with a tolerance of 10 and a row of 100, 108, 116, a walk from
// 100 takes 108 and leaves 116 out. The seed must lie inside the picture, as it is indexed
// unchecked.
std::vector<bool> Flood(const TBitmap& picture, int seedX, int seedY, const TRegionRules& rules)
{
    const int width = picture.Width(), height = picture.Height();
    // At 32 bits the fourth byte counts like the other three, so pixels that differ only there can
    // part a region.
    const int bytes = picture.PixelFormat() == pf32bit ? 4 : 3;
    const auto pixel = [&](int x, int y) { return picture.ScanLine(y) + static_cast<std::size_t>(x) * bytes; };
    const auto passes = [&](int x, int y) {
        for (int byte = 0; byte < bytes; ++byte)
            if (std::abs(pixel(x, y)[byte] - pixel(seedX, seedY)[byte]) > rules.Tolerance)
                return false;
        return true;
    };
    std::vector<bool> in(static_cast<std::size_t>(width) * height, false);
    std::deque<std::pair<int, int>> queue { { seedX, seedY } };
    // Pixels are marked when queued, not when taken out, so none is queued twice and the walk
    // ends.
    in[static_cast<std::size_t>(seedY) * width + seedX] = true;
    while (!queue.empty()) {
        const auto [x, y] = queue.front();
        queue.pop_front();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                // The bounds come first: the mask lookup and passes would otherwise index outside
                // the picture at its edges.
                if ((dx == 0 && dy == 0) || (!rules.Diagonal && dx != 0 && dy != 0) || nx < 0 || ny < 0 || nx >= width
                    || ny >= height || in[static_cast<std::size_t>(ny) * width + nx] || !passes(nx, ny))
                    continue;
                in[static_cast<std::size_t>(ny) * width + nx] = true;
                queue.emplace_back(nx, ny);
            }
    }
    return in;
}

// Takes in each pixel with a marked one at most reach columns and reach rows away, whatever its
// colour: a lone pixel at reach 2 becomes a 5 x 5 square, cut off at the edges. The result is a
// separate mask, so that growth does not feed on itself.
std::vector<bool> Grown(const std::vector<bool>& in, int width, int height, int reach)
{
    std::vector<bool> grown(in.size(), false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int dy = -reach; dy <= reach; ++dy)
                for (int dx = -reach; dx <= reach; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < width && ny < height
                        && in[static_cast<std::size_t>(ny) * width + nx])
                        grown[static_cast<std::size_t>(y) * width + x] = true;
                }
    return grown;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The order of the draws gives the input its meaning; moving one makes saved corpus files
    // describe other pictures. Once the bytes run out each draw gives the lowest value of its
    // range, so an empty input is a 1 x 1 picture at 24 bits.
    FuzzedDataProvider input(data, size);
    const int width = input.ConsumeIntegralInRange(1, 150);
    const int height = input.ConsumeIntegralInRange(1, 40);
    const TPixelFormat format = input.ConsumeBool() ? pf32bit : pf24bit;
    const TRegionRules rules { input.ConsumeIntegralInRange(0, 255), input.ConsumeBool() };
    const int reach = input.ConsumeIntegralInRange(0, 4);
    const int seedX = input.ConsumeIntegralInRange(0, width - 1), seedY = input.ConsumeIntegralInRange(0, height - 1);
    // Thread counts and road must not change the result, so the expected mask takes no account of
    // them.
    ForceFinderThreads(input.ConsumeIntegralInRange(0, 4));
    ForceOperationThreads(input.ConsumeIntegralInRange(0, 4));
    const int road = input.ConsumeIntegralInRange(0, 2); // chosen, by rows, by spans
    ForceFinderRoad(road == 0 ? std::nullopt : std::optional(road == 1 ? TFinderRoad::Rows : TFinderRoad::Spans));
    // A palette of four colours, each pixel one of them by two bits.
    std::uint8_t palette[4][4];
    // Four bytes are drawn for a colour even at 24 bits, so the format does not shift the draws
    // after it.
    for (auto& colour : palette)
        for (std::uint8_t& byte : colour)
            byte = input.ConsumeIntegral<std::uint8_t>();
    TBitmap picture(width, height, format);
    const int bytes = format == pf32bit ? 4 : 3;
    std::uint8_t choices = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // One byte serves four pixels, counted on across row ends: at width 5, the first pixel
            // of row 1 has index 5 and takes bits 2 and 3 of the byte drawn at index 4.
            if ((y * width + x) % 4 == 0)
                choices = input.ConsumeIntegral<std::uint8_t>();
            const std::uint8_t* colour = palette[(choices >> ((y * width + x) % 4 * 2)) & 3];
            for (int byte = 0; byte < bytes; ++byte)
                picture.ScanLine(y)[x * bytes + byte] = colour[byte];
        }

    TRegionMask region = ContiguousRegion(picture, seedX, seedY, rules);
    region.Grow(reach);
    const std::vector<bool> expected = Grown(Flood(picture, seedX, seedY, rules), width, height, reach);
    std::uint64_t count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Check(region.Contains(x, y) == expected[static_cast<std::size_t>(y) * width + x]);
            count += expected[static_cast<std::size_t>(y) * width + x];
        }
    // Contains alone would not show a pixel counted twice.
    Check(region.PixelCount() == count);

    // Fill or mix of the region: its pixels by the rule, every other byte kept.
    const bool mix = input.ConsumeBool();
    const TColor colour = input.ConsumeIntegral<std::uint32_t>() & 0x00FFFFFF;
    // Copied before the operation below, which changes picture in place.
    TBitmap model = picture.Clone();
    const TPixelColour bytesOf { static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
        static_cast<std::uint8_t>(colour) };
    // Goes by the expected mask, not by region, so the model owes nothing to the finder.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (expected[static_cast<std::size_t>(y) * width + x])
                (mix ? MixPixel : FillPixel)(model.ScanLine(y) + x * bytes, bytesOf);
    Check(mix ? MixBitmapIn(picture, region, colour) : FillBitmapIn(picture, region, colour));
    // Compares whole strides, so a write into the padding after a row's last pixel is caught too.
    for (int y = 0; y < height; ++y)
        for (std::size_t i = 0; i < picture.RowStride(); ++i)
            Check(picture.ScanLine(y)[i] == model.ScanLine(y)[i]);
    // These settings outlast the call, and the next input runs in the same process.
    ForceFinderThreads(0);
    ForceFinderRoad(std::nullopt);
    ForceOperationThreads(0);
    return 0;
}
