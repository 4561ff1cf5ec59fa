/*
 * Checks region finding, region masks, shapes and the masked fill and mix against slow models that
 * work one pixel at a time. A TModel holds a region as plain flags; the model functions and the
 * tests' own formulas fill it, MaskOf turns it into a real mask, and ExpectSame compares the two
 * before handing the mask to ExpectConsistent for its own bookkeeping. PictureCases and Painted
 * supply pictures for the finder. Some tests force thread counts, finder roads or fill stores;
 * these settings are made outside the call they steer, so each such test sets them back before it
 * compares results.
 */
#include "../colouring/bitmap_fixtures.h"

#include "colouring/pixel_kernels.h"
#include "colouring/pixel_operations.h"
#include "platform/last_error.h"
#include "regions/region_finder.h"
#include "regions/region_mask.h"
#include "regions/region_shapes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Wide enough for the ellipse formula below: sides near 2,000,000,000 make w * h about 4e18 and
// its square about 1.6e37, far past 64 bits but under the 1.7e38 a signed 128-bit integer holds.
// The __extension__ keeps pedantic builds from warning about the type.
__extension__ typedef __int128 TWide;

// The plain model of a region: one flag a pixel, top row first.
struct TModel {
    int Width = 0, Height = 0;
    // Pixel (x, y) is flag y * Width + x, without padding between rows, so a loop over In visits
    // the pixels row by row.
    std::vector<bool> In;

    TModel(int width, int height)
        : Width(width)
        , Height(height)
        , In(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), false)
    {
    }
    // vector<bool> packs its flags into bits and cannot hand out a bool&, so the writable access
    // returns the library's proxy; assigning to it sets the flag in place.
    std::vector<bool>::reference At(int x, int y) { return In[static_cast<std::size_t>(y) * Width + x]; }
    bool At(int x, int y) const { return In[static_cast<std::size_t>(y) * Width + x]; }
};

// Asks the mask through Contains alone, so the result can be held against what the mask reports by
// its runs, words and counts.
TModel ModelOf(const TRegionMask& mask)
{
    TModel model(mask.Width(), mask.Height());
    for (int y = 0; y < mask.Height(); ++y)
        for (int x = 0; x < mask.Width(); ++x)
            model.At(x, y) = mask.Contains(x, y);
    return model;
}

// What the mask says of itself agrees with its pixels: the count, the
// bounding rows, the runs of each row, and no bit past the last column.
void ExpectConsistent(const TRegionMask& mask)
{
    const TModel model = ModelOf(mask);
    std::uint64_t count = 0;
    // Starting values for a search of the lowest and highest used row: first begins past the last
    // row so that min can lower it, and an empty mask leaves it there, which the checks at the end
    // turn into 0.
    int first = mask.Height(), end = 0;
    for (int y = 0; y < mask.Height(); ++y) {
        std::vector<bool> fromRuns(static_cast<std::size_t>(mask.Width()), false);
        mask.ForEachRun(y, [&](std::size_t start, std::size_t length) {
            // A failed ASSERT leaves only this lambda, not the whole check. It has to come before
            // the loop below, which would otherwise write past the end of fromRuns for a run that
            // is too long.
            ASSERT_GT(length, 0u);
            ASSERT_LE(start + length, static_cast<std::size_t>(mask.Width()));
            for (std::size_t x = start; x < start + length; ++x)
                fromRuns[x] = true;
            // Runs are maximal: the pixels just outside are out.
            if (start > 0) {
                // A row with pixels 2 to 6 in must come as one run of 5. Reported as 2-3 and 4-6
                // it fails here, because pixel 3 before the second run is in. The test on start
                // keeps the index from becoming -1.
                EXPECT_FALSE(model.At(static_cast<int>(start) - 1, y));
            }
            if (start + length < static_cast<std::size_t>(mask.Width())) {
                EXPECT_FALSE(model.At(static_cast<int>(start + length), y));
            }
        });
        bool any = false;
        for (int x = 0; x < mask.Width(); ++x) {
            // Compares in both directions: a pixel no run covers and a run over a pixel that is
            // out both fail.
            EXPECT_EQ(fromRuns[static_cast<std::size_t>(x)], model.At(x, y)) << x << ", " << y;
            any = any || model.At(x, y);
            count += model.At(x, y);
        }
        if (any) {
            first = std::min(first, y);
            end = y + 1;
        }
        // The pixel loop stops at the last column and cannot see stray bits behind it. At 130 wide
        // the last word uses its low 130 % 64 = 2 bits, and shifting those away must leave 0. A
        // width divisible by 64 has no spare bits, and a shift by 0 would wrongly demand an empty
        // word.
        if (mask.WordsPerRow() > 0 && mask.Width() % 64 != 0) {
            EXPECT_EQ(mask.Row(y)[mask.WordsPerRow() - 1] >> (mask.Width() % 64), 0u) << "row " << y;
        }
    }
    EXPECT_EQ(mask.PixelCount(), count);
    // FirstRow is the first row with a pixel and EndRow one past the last: pixels in rows 2 to 4
    // give 2 and 5. A mask without pixels gives 0 for both.
    EXPECT_EQ(mask.FirstRow(), count == 0 ? 0 : first);
    EXPECT_EQ(mask.EndRow(), count == 0 ? 0 : end);
}

void ExpectSame(const TRegionMask& mask, const TModel& model)
{
    // The sizes must agree before the loop, as it indexes the model by its own size and asks the
    // mask for the same pixels; a failed ASSERT returns at once.
    ASSERT_EQ(mask.Width(), model.Width);
    ASSERT_EQ(mask.Height(), model.Height);
    // Counts all wrong pixels but prints only the first five, since ++wrong runs for each mismatch
    // before the comparison with 5. The message names the mask's state, which on a mismatch is the
    // opposite of the model's.
    int wrong = 0;
    for (int y = 0; y < model.Height; ++y)
        for (int x = 0; x < model.Width; ++x)
            if (mask.Contains(x, y) != model.At(x, y) && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << ", " << y << " is " << (model.At(x, y) ? "out" : "in");
    EXPECT_EQ(wrong, 0);
    ExpectConsistent(mask);
}

// Adds one pixel at a time, as a span whose first and last column are the same, since Add takes
// both ends as included. Neighbouring pixels added apart must still come out as one maximal run,
// which ExpectConsistent checks.
TRegionMask MaskOf(const TModel& model)
{
    TRegionMask mask(model.Width, model.Height);
    for (int y = 0; y < model.Height; ++y)
        for (int x = 0; x < model.Width; ++x)
            if (model.At(x, y))
                mask.Add(y, x, x);
    return mask;
}

TModel RandomModel(int width, int height, unsigned seed, int percent)
{
    TModel model(width, height);
    // The standard fixes the numbers mt19937 yields for a seed, and the plain remainder keeps them
    // the same with every library, which a distribution class would not promise. A percent of 0
    // gives an empty model, 100 a full one.
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < model.In.size(); ++i)
        model.In[i] = static_cast<int>(random() % 100) < percent;
    return model;
}

// The contiguous region by the book: breadth first, one pixel at a time.
TModel FloodModel(const TBitmap& picture, int seedX, int seedY, const TRegionRules& rules)
{
    // Anything but 32-bit is read as three bytes a pixel, so callers must pass pictures of 24 or
    // 32 bits only.
    const int bytes = picture.PixelFormat() == pf32bit ? 4 : 3;
    const auto pixel = [&](int x, int y) { return picture.ScanLine(y) + static_cast<std::size_t>(x) * bytes; };
    const std::uint8_t* seed = pixel(seedX, seedY);
    // Each byte is held against the seed, not against the neighbour the walk came from. With a
    // seed byte of 100 and a tolerance of 16, values 84 to 116 pass and 117 fails. The bytes are
    // promoted to int before the subtraction, so a negative difference does not wrap.
    const auto passes = [&](int x, int y) {
        for (int byte = 0; byte < bytes; ++byte)
            if (std::abs(pixel(x, y)[byte] - seed[byte]) > rules.Tolerance)
                return false;
        return true;
    };
    TModel model(picture.Width(), picture.Height());
    std::deque<std::pair<int, int>> queue { { seedX, seedY } };
    model.At(seedX, seedY) = true;
    while (!queue.empty()) {
        // The pair is copied, not bound by reference, so x and y stay valid after pop_front
        // removes it from the queue.
        const auto [x, y] = queue.front();
        queue.pop_front();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                // Skips the pixel itself and, without the diagonal rule, the four corners, which
                // leaves the four neighbours that share an edge.
                if ((dx == 0 && dy == 0) || (!rules.Diagonal && dx != 0 && dy != 0))
                    continue;
                const int nx = x + dx, ny = y + dy;
                // The bounds come first because the later conditions index the model and read the
                // picture; short-circuiting keeps them from running for a pixel outside.
                if (nx < 0 || ny < 0 || nx >= model.Width || ny >= model.Height || model.At(nx, ny) || !passes(nx, ny))
                    continue;
                // Marked when queued, not when taken out, so a pixel that several neighbours reach
                // enters the queue once.
                model.At(nx, ny) = true;
                queue.emplace_back(nx, ny);
            }
    }
    return model;
}

// A pixel is in when some model pixel lies at most reach columns and at most reach rows away. It
// reads the old model and writes a new one, as growing in place would let freshly added pixels
// spread again. A reach of 0 gives back the model itself.
TModel GrowModel(const TModel& model, int reach)
{
    TModel grown(model.Width, model.Height);
    for (int y = 0; y < model.Height; ++y)
        for (int x = 0; x < model.Width; ++x)
            for (int dy = -reach; dy <= reach && !grown.At(x, y); ++dy)
                for (int dx = -reach; dx <= reach; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < model.Width && ny < model.Height && model.At(nx, ny)) {
                        grown.At(x, y) = true;
                        // Leaves the dx loop only; the dy loop then ends by its own condition,
                        // which sees the pixel already set.
                        break;
                    }
                }
    return grown;
}

// Pictures to look for regions in. Each paints a pixel from its position;
// the fourth byte of 32-bit pixels gets a pattern of its own, so that a
// finder that ignores it finds too much.
using TPainter = std::function<void(int x, int y, std::uint8_t* pixel)>;

TBitmap Painted(int width, int height, TPixelFormat format, const TPainter& paint)
{
    TBitmap picture = RandomBitmap(width, height, format, 99); // padding stays random
    const int bytes = format == pf32bit ? 4 : 3;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Painters may write four bytes whatever the format, so they get a buffer of their
            // own. Only 3 bytes are copied for 24 bits; painting straight into the row would spill
            // into the next pixel or past the end of the row. For 32 bits the painter has to set
            // all four.
            std::uint8_t pixel[4];
            paint(x, y, pixel);
            std::memcpy(picture.ScanLine(y) + static_cast<std::size_t>(x) * bytes, pixel, bytes);
        }
    return picture;
}

void Grey(std::uint8_t* pixel, int value, int fourth)
{
    // The cast keeps the low eight bits, so value must lie in 0 to 255 to arrive as given.
    pixel[0] = pixel[1] = pixel[2] = static_cast<std::uint8_t>(value);
    pixel[3] = static_cast<std::uint8_t>(fourth); // kept by 32-bit pictures only
}

struct TPictureCase {
    const char* Name;
    int Width, Height;
    TPainter Paint;
};

std::vector<TPictureCase> PictureCases()
{
    std::mt19937 random(7);
    // The painter below captures this vector by value, because it is called long after this
    // function has returned and its locals are gone.
    std::vector<std::uint8_t> noise(4096 * 4);
    for (auto& byte : noise)
        byte = static_cast<std::uint8_t>(random());
    return {
        { "noise", 97, 61,
            [noise](int x, int y, std::uint8_t* p) {
                // The 97 x 61 picture has 5917 pixels but the table only 4096, so the noise
                // repeats: pixel (26, 42) is number 42 * 97 + 26 = 4100, which wraps to entry 4
                // and byte 16.
                const std::size_t at = (static_cast<std::size_t>(y) * 97 + x) % 4096 * 4;
                p[0] = noise[at];
                p[1] = noise[at + 1];
                p[2] = noise[at + 2];
                p[3] = noise[at + 3];
            } },
        { "diagonal stripes", 130, 70, [](int x, int y, std::uint8_t* p) { Grey(p, (x + y) % 6 < 3 ? 20 : 200, 9); } },
        { "checkerboard", 65, 33, [](int x, int y, std::uint8_t* p) { Grey(p, (x + y) % 2 ? 0 : 255, 0); } },
        { "gradient", 300, 5, [](int x, int, std::uint8_t* p) { Grey(p, x * 255 / 299, 0); } },
        { "flat with a fourth-byte wall", 64, 40,
            [](int x, int, std::uint8_t* p) { Grey(p, 128, x == 31 || x == 32 ? 255 : 0); } },
        { "rings with holes", 129, 129,
            [](int x, int y, std::uint8_t* p) {
                // Bands by squared distance from the centre, in steps of 200: (74, 64) gives 100 /
                // 200 = 0 and is 10, (79, 64) gives 225 / 200 = 1 and is 240. The centre and the
                // corners, where the seeds lie, all have the value 10 but are parted by the rings.
                const int dx = x - 64, dy = y - 64;
                Grey(p, (dx * dx + dy * dy) / 200 % 2 ? 240 : 10, 0);
            } },
        { "nested walls", 101, 101,
            [](int x, int y, std::uint8_t* p) {
                // Square walls one pixel wide, each with a door, so that the
                // region winds from ring to ring.
                const int ring = std::min({ x, y, 100 - x, 100 - y });
                // ring is the distance to the nearest edge, so it is 0 along the border and 50 at
                // the centre; pixel (3, 10) has ring 3 and is wall.
                bool wall = ring % 2 == 1;
                if (wall && y == ring && x == ring)
                    wall = false; // the door from each ring to the next
                if (!wall && ring % 2 == 0 && x == ring + 1 && y == ring + 1 && ring > 0)
                    wall = true;
                Grey(p, wall ? 0 : 250, 0);
            } },
        // Walls of one byte each: column 32k + 8b is a wall in byte b
        // alone, so a test that skips a byte finds too much.
        { "walls of one byte each", 150, 20,
            [](int x, int y, std::uint8_t* p) {
                Grey(p, 50, 50);
                // Row 5 stays open in each of these columns. Column 8 changes byte 1 and column 24
                // byte 3; in a 24-bit picture the fourth byte is dropped, so column 24 is no wall
                // there. The step from 50 to 200 is beyond a tolerance of 16 but within 255.
                if (x % 8 == 0 && y % 19 != 5)
                    p[x / 8 % 4] = 200;
            } },
        { "one pixel", 1, 1, [](int, int, std::uint8_t* p) { Grey(p, 77, 3); } },
        { "one row", 200, 1, [](int x, int, std::uint8_t* p) { Grey(p, x % 50 < 40 ? 100 : 0, 0); } },
        { "one column", 1, 200, [](int, int y, std::uint8_t* p) { Grey(p, y % 50 < 40 ? 100 : 0, 0); } },
    };
}

TEST(ContiguousRegion, IsThePixelsABreadthFirstWalkFinds)
{
    struct TSeed {
        int X, Y;
    };
    for (const TPictureCase& picture : PictureCases())
        for (const TPixelFormat format : { pf24bit, pf32bit }) {
            const TBitmap bitmap = Painted(picture.Width, picture.Height, format, picture.Paint);
            // Both far corners and the middle, so that the finder has to spread up as well as
            // down; in the one-pixel picture all three are the same pixel.
            const TSeed seeds[]
                = { { 0, 0 }, { picture.Width / 2, picture.Height / 2 }, { picture.Width - 1, picture.Height - 1 } };
            for (const TSeed seed : seeds)
                for (const int tolerance : { 0, 16, 255 })
                    for (const bool diagonal : { false, true })
                        for (const int threads : { 1, 3 })
                            for (const TFinderRoad road : { TFinderRoad::Rows, TFinderRoad::Spans }) {
                                SCOPED_TRACE(std::string(picture.Name) + ", " + std::to_string(BitsPerPixel(format))
                                    + " bits, at " + std::to_string(seed.X) + ", " + std::to_string(seed.Y)
                                    + ", tolerance " + std::to_string(tolerance) + (diagonal ? ", diagonal" : "") + ", "
                                    + std::to_string(threads) + " threads, by "
                                    + (road == TFinderRoad::Rows ? "rows" : "spans"));
                                // Tolerance 0 takes equal pixels only, 255 lets every pixel pass,
                                // and 16 lies between.
                                const TRegionRules rules { tolerance, diagonal };
                                ForceFinderThreads(threads);
                                ForceFinderRoad(road);
                                const TRegionMask found = ContiguousRegion(bitmap, seed.X, seed.Y, rules);
                                ForceFinderThreads(0);
                                ForceFinderRoad(std::nullopt);
                                // The model knows nothing of threads or roads, so all four
                                // combinations of them must give this one region.
                                ExpectSame(found, FloodModel(bitmap, seed.X, seed.Y, rules));
                            }
        }
}

// The regions that tell the rules apart, as counts of pixels.
TEST(ContiguousRegion, FollowsTheRulesWhereTheyDiffer)
{
    const auto count = [](const TBitmap& picture, int x, int y, TRegionRules rules) {
        return ContiguousRegion(picture, x, y, rules).PixelCount();
    };
    // A checkerboard: alone by the edges, half the board by the corners.
    const TBitmap board = Painted(8, 8, pf24bit, [](int x, int y, std::uint8_t* p) { Grey(p, (x + y) % 2 * 255, 0); });
    // The edge neighbours of a square differ by 255 and fail at 16, which leaves the seed alone.
    // Corner steps reach the 32 squares of its colour, and a tolerance of 255 takes in all 64.
    EXPECT_EQ(count(board, 0, 0, { 16, false }), 1u);
    EXPECT_EQ(count(board, 0, 0, { 16, true }), 32u);
    EXPECT_EQ(count(board, 0, 0, { 255, false }), 64u);
    // A gradient of one step a pixel: the test is against the clicked
    // pixel, so the region ends 16 steps away instead of creeping on.
    const TBitmap ramp = Painted(256, 2, pf24bit, [](int x, int, std::uint8_t* p) { Grey(p, x, 0); });
    // Columns 84 to 116 are within 16 of column 100: 33 columns in each of 2 rows, 66 pixels. With
    // tolerance 0 only column 0 is left, 2 pixels.
    EXPECT_EQ(count(ramp, 100, 0, { 16, false }), 2u * 33);
    EXPECT_EQ(count(ramp, 0, 0, { 0, false }), 2u);
    // The fourth byte counts in 32-bit pictures only.
    const auto wall = [](int x, int, std::uint8_t* p) { Grey(p, 50, x == 4 ? 200 : 0); };
    // The wall in column 4 exists in the fourth byte alone. With it the region is columns 0 to 3
    // in 3 rows, 12 pixels; without it all 9 * 3 = 27.
    EXPECT_EQ(count(Painted(9, 3, pf32bit, wall), 0, 0, { 16, false }), 12u);
    EXPECT_EQ(count(Painted(9, 3, pf24bit, wall), 0, 0, { 16, false }), 27u);
}

TEST(ContiguousRegion, RefusesWhatItCannotLookIn)
{
    const TBitmap picture(10, 5, pf24bit);
    // Columns run from 0 to 9, so 10 is the first one outside.
    EXPECT_THROW(ContiguousRegion(picture, 10, 0, {}), std::invalid_argument);
    EXPECT_THROW(ContiguousRegion(picture, 0, -1, {}), std::invalid_argument);
    // The tolerances just outside the range: 255 and 0 are used by the tests above, 256 and -1 are
    // refused.
    EXPECT_THROW(ContiguousRegion(picture, 0, 0, { 256, false }), std::invalid_argument);
    EXPECT_THROW(ContiguousRegion(picture, 0, 0, { -1, false }), std::invalid_argument);
    EXPECT_THROW(ContiguousRegion(TBitmap(10, 5, pf8bit), 0, 0, {}), std::invalid_argument);
}

// Small winding regions in a large picture: their list of what was taken
// stays short beside the mask, so the finder sets the region from it
// instead of testing every pixel again (the table's pictures are too small
// for that); their rows are met in more than one sweep.
TEST(ContiguousRegion, FindsASmallRegionOfALargePictureFromItsList)
{
    const TBitmap picture = Painted(4000, 2000, pf24bit, [](int x, int y, std::uint8_t* p) {
        // A 21 x 21 board. Its seed at the centre has the value 0 and reaches, by corners, the
        // (441 + 1) / 2 = 221 squares of that value; the 128 around the board stops it at
        // tolerance 16.
        const bool board = std::abs(x - 1000) <= 10 && std::abs(y - 1000) <= 10;
        const int mx = x - 3000, my = y - 980; // walls one pixel wide with doors, 41 x 41
        const int ring = std::min({ mx, my, 40 - mx, 40 - my });
        bool wall = ring < 0 || ring % 2 == 1;
        if (ring >= 0 && wall && my == ring && mx == ring)
            wall = false;
        if (ring > 0 && !wall && ring % 2 == 0 && mx == ring + 1 && my == ring + 1)
            wall = true;
        Grey(p, board ? (x + y) % 2 * 255 : wall ? 128 : 250, 0);
    });
    struct TSeed {
        int X, Y;
        bool Diagonal;
    };
    for (const TSeed seed : { TSeed { 1000, 1000, true }, TSeed { 3020, 1000, false } })
        for (const TFinderRoad road : { TFinderRoad::Rows, TFinderRoad::Spans }) {
            SCOPED_TRACE(std::to_string(seed.X) + (road == TFinderRoad::Rows ? ", by rows" : ", by spans"));
            ForceFinderRoad(road);
            const TRegionMask found = ContiguousRegion(picture, seed.X, seed.Y, { 16, seed.Diagonal });
            ForceFinderRoad(std::nullopt);
            ExpectSame(found, FloodModel(picture, seed.X, seed.Y, { 16, seed.Diagonal }));
        }
}

// A region of millions of runs, each a row or less, is found without a
// limit and without recursion: one-pixel stripes that zigzag through the
// picture make one region of every second column.
TEST(ContiguousRegion, FindsARegionOfMillionsOfRuns)
{
    const int width = 2001, height = 3000;
    const TBitmap picture = Painted(width, height, pf24bit, [](int x, int y, std::uint8_t* p) {
        // Columns of even x are the region; odd columns are walls with a
        // door at the top or the bottom, in turn.
        const bool door = x % 4 == 1 ? y == 0 : y == 2999;
        // Even columns are open whatever door says for them. The 2999 in door is the last row,
        // height - 1, and has to change along with height, or the bottom doors no longer join the
        // columns.
        Grey(p, x % 2 == 0 || door ? 10 : 200, 0);
    });
    for (const TFinderRoad road : { TFinderRoad::Rows, TFinderRoad::Spans }) {
        ForceFinderRoad(road);
        const TRegionMask found = ContiguousRegion(picture, 0, height - 1, { 16, false });
        ForceFinderRoad(std::nullopt);
        // The 1001 even columns of 0 to 2000 are open over the full height, and each of the 1000
        // odd columns adds its one door: 3,003,000 + 1000 = 3,004,000.
        EXPECT_EQ(found.PixelCount(), std::uint64_t { 1001 } * height + 1000);
        // The walk starts at the bottom of column 0 and enters column 2000 at the bottom too,
        // through the door of column 1999, so this pixel is the far end of the whole path. Pixel
        // (1, 1) is wall right under a door.
        EXPECT_TRUE(found.Contains(width - 1, 0));
        EXPECT_FALSE(found.Contains(1, 1));
    }
}

TEST(RegionMask, CombinesAsSetsDo)
{
    // Widths on both sides of a 64-bit word's end, where a partly used last word matters most:
    // Invert, for one, must not leave bits set past the last column.
    for (const int width : { 1, 63, 64, 65, 130 }) {
        SCOPED_TRACE(std::to_string(width) + " wide");
        const TModel a = RandomModel(width, 9, 1, 30), b = RandomModel(width, 9, 2, 50);
        TModel united = a, subtracted = a, inverted = a;
        for (std::size_t i = 0; i < a.In.size(); ++i) {
            united.In[i] = a.In[i] || b.In[i];
            subtracted.In[i] = a.In[i] && !b.In[i];
            inverted.In[i] = !a.In[i];
        }
        TRegionMask mask = MaskOf(a);
        ExpectSame(mask, a);
        mask.Unite(MaskOf(b));
        ExpectSame(mask, united);
        // The operations change the mask in place, so each one starts from a fresh copy of a.
        mask = MaskOf(a);
        mask.Subtract(MaskOf(b));
        ExpectSame(mask, subtracted);
        mask = MaskOf(a);
        mask.Invert();
        ExpectSame(mask, inverted);
        mask.Clear();
        ExpectSame(mask, TModel(width, 9));
        EXPECT_EQ(TRegionMask::All(width, 9).PixelCount(), static_cast<std::uint64_t>(width) * 9);
        EXPECT_THROW(mask.Unite(TRegionMask(width + 1, 9)), std::invalid_argument);
    }
    TRegionMask empty(3, 3);
    // Columns and rows run from 0 to 2 here: the first call ends past the last column, the second
    // names a row too many, the third ends before it starts.
    EXPECT_THROW(empty.Add(0, 2, 3), std::out_of_range);
    EXPECT_THROW(empty.Add(3, 0, 0), std::out_of_range);
    EXPECT_THROW(empty.Add(0, 2, 1), std::out_of_range);
    EXPECT_THROW(TRegionMask(-1, 2), std::invalid_argument);
}

TEST(RegionMask, GrowsByTheSquareAboutEachPixel)
{
    struct TCase {
        const char* Name;
        TModel Model;
    };
    // Grown dots in the corners must be cut off at the picture's edges. With a reach of 7 the dot
    // at column 69 spreads to columns 62 to 69, across the word boundary at 64.
    TModel dot(70, 40);
    dot.At(0, 0) = true;
    dot.At(69, 39) = true;
    dot.At(35, 20) = true;
    const TCase cases[] = { { "scattered", RandomModel(130, 50, 3, 2) }, { "dots at corners", dot },
        { "dense", RandomModel(64, 20, 4, 60) }, { "one column", RandomModel(1, 30, 5, 10) } };
    for (const TCase& c : cases)
        for (const int reach : { 0, 1, 3, 7, 100 }) {
            SCOPED_TRACE(std::string(c.Name) + ", grown by " + std::to_string(reach));
            TRegionMask mask = MaskOf(c.Model);
            mask.Grow(reach);
            ExpectSame(mask, GrowModel(c.Model, reach));
        }
    TRegionMask mask(4, 4);
    EXPECT_THROW(mask.Grow(-2), std::invalid_argument);
}

// The shapes against their definitions evaluated pixel by pixel, for
// rectangles inside, across every edge and outside the picture.
TEST(RegionShapes, HoldThePixelsTheirDefinitionsName)
{
    const int width = 40, height = 30;
    // The last rectangle begins far outside, yet ends at column 20 and row 15, so 20 x 15 of its
    // pixels show. It makes formulas on coordinates and products meet values near their limits.
    const TRegionRectangle rectangles[] = { { 5, 6, 10, 7 }, { 0, 0, 40, 30 }, { -3, -4, 10, 9 }, { 35, 25, 10, 10 },
        { -10, 10, 60, 3 }, { 10, -20, 3, 70 }, { 7, 7, 1, 1 }, { 3, 3, 2, 5 }, { 50, 0, 4, 4 }, { -9, -9, 4, 4 },
        { -2000000000, -2000000000, 2000000020, 2000000015 } };
    for (const TRegionRectangle& r : rectangles) {
        SCOPED_TRACE(std::to_string(r.Width) + "x" + std::to_string(r.Height) + "+" + std::to_string(r.X) + "+"
            + std::to_string(r.Y));
        TModel box(width, height), ellipse(width, height);
        const TWide w = r.Width, h = r.Height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                box.At(x, y) = x >= r.X && x < r.X + r.Width && y >= r.Y && y < r.Y + r.Height;
                // Twice the distance from the pixel's centre to the rectangle's centre, which
                // keeps halves out of the integers. The ellipse equation is multiplied through by
                // w * w * h * h, so nothing is divided or rounded. In a 7 x 1 ellipse at the
                // origin pixel 0 gives (1 - 7) * 1 = -6 across and 0 down, and 36 <= 49 puts it
                // in.
                const TWide across = (2 * static_cast<TWide>(x) + 1 - 2 * r.X - w) * h;
                const TWide down = (2 * static_cast<TWide>(y) + 1 - 2 * r.Y - h) * w;
                ellipse.At(x, y) = across * across + down * down <= w * h * w * h;
            }
        ExpectSame(RectangleRegion(width, height, r), box);
        ExpectSame(EllipseRegion(width, height, r), ellipse);
        bool any = false;
        for (const bool in : box.In)
            any = any || in;
        // Held against the rectangle, not the ellipse: the last rectangle meets the picture
        // although its ellipse, rounded off at that corner, has no pixel there.
        EXPECT_EQ(MeetsPicture(r, width, height), any);
    }
    // An ellipse of one row is the whole row; one of 2 x 2 all four pixels.
    EXPECT_EQ(EllipseRegion(10, 10, { 0, 0, 7, 1 }).PixelCount(), 7u);
    // Each centre lies 1 from the middle in doubled units: (-2) squared twice is 8, within 2 * 2 *
    // 2 * 2 = 16.
    EXPECT_EQ(EllipseRegion(10, 10, { 0, 0, 2, 2 }).PixelCount(), 4u);
    EXPECT_THROW(RectangleRegion(10, 10, { 0, 0, 0, 10 }), std::invalid_argument);
    // The shift is done in 64 bits because 1 << 31 does not fit an int. A side of 2147483648 is
    // refused, while the 2000000020 above is still accepted.
    EXPECT_THROW(EllipseRegion(10, 10, { 0, 0, 5, std::int64_t { 1 } << 31 }), std::invalid_argument);
}

// What fill or mix in `region` makes of `picture`, a pixel at a time.
TBitmap RuledInRegion(const TBitmap& picture, const TRegionMask& region, bool mix, TPixelColour colour)
{
    // Starts from a copy, so bytes outside the region keep the values the operation must leave
    // alone, and the caller's picture is not changed.
    TBitmap ruled = picture.Clone();
    const std::size_t bytes = picture.PixelFormat() == pf32bit ? 4 : 3;
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width(); ++x)
            if (region.Contains(x, y)) {
                std::uint8_t* pixel = ruled.ScanLine(y) + static_cast<std::size_t>(x) * bytes;
                mix ? MixPixel(pixel, colour) : FillPixel(pixel, colour);
            }
    return ruled;
}

// Fill and mix in a region against the rules applied pixel by pixel where
// the model says, on one thread and split into bands, with padded rows and
// the fourth byte: no byte outside the region moves.
TEST(MaskedOperations, ChangeTheRegionsPixelsAndNothingElse)
{
    struct TShape {
        const char* Name;
        std::function<TRegionMask(int, int)> Make;
    };
    const TShape shapes[] = {
        { "ragged", [](int w, int h) { return MaskOf(RandomModel(w, h, 11, 40)); } },
        { "ellipse",
            [](int w, int h) {
                // The width w - 5 is 2 for the narrowest picture of 7, so the shape keeps a
                // positive size; it starts above the top edge and is clipped there.
                return EllipseRegion(w, h, { 3, -2, w - 5, h });
            } },
        { "everything", [](int w, int h) { return TRegionMask::All(w, h); } },
        { "nothing", [](int w, int h) { return TRegionMask(w, h); } },
        { "one row",
            [](int w, int h) {
                return RectangleRegion(w, h, { 0, h / 2, w, 1 });
            } },
    };
    // Must stay the same colour as the 0x00A1B2C3 handed to the operations below, since the
    // expected picture is made from this one.
    const TPixelColour colour { 0xA1, 0xB2, 0xC3 }; // 0x00A1B2C3 is red C3, green B2, blue A1
    for (const TPixelFormat format : { pf24bit, pf32bit })
        for (const int width : { 7, 64, 131 })
            for (const TShape& shape : shapes)
                for (const bool mix : { false, true })
                    for (const int threads : { 1, 3, 40 }) {
                        SCOPED_TRACE(std::string(shape.Name) + ", " + std::to_string(width) + " wide, "
                            + std::to_string(BitsPerPixel(format)) + " bits, " + (mix ? "mix" : "fill") + ", "
                            + std::to_string(threads) + " threads");
                        // Fewer rows than the 40 threads asked for, so the split into bands also
                        // meets more threads than rows.
                        const int height = 23;
                        const TRegionMask region = shape.Make(width, height);
                        TBitmap picture = RandomBitmap(width, height, format, 17);
                        const TBitmap expected = RuledInRegion(picture, region, mix, colour);
                        int notifications = 0;
                        picture.OnChange = [&] { ++notifications; };
                        // A marker value: a call that succeeds has to leave the last error as it
                        // found it.
                        SetLastError(0xC0FFEE);
                        ForceOperationThreads(threads);
                        const bool done = mix ? MixBitmapIn(picture, region, 0x00A1B2C3)
                                              : FillBitmapIn(picture, region, 0x00A1B2C3);
                        ForceOperationThreads(0);
                        EXPECT_TRUE(done);
                        EXPECT_EQ(GetLastError(), 0xC0FFEEu);
                        // One notification for the whole operation, not one a band or row, and
                        // also one for the region without pixels.
                        EXPECT_EQ(notifications, 1);
                        ASSERT_EQ(AllBytes(picture), AllBytes(expected));
                    }
}

// Rows wide enough for the long runs of whole words that a large fill
// streams: every road of the stores, split or not, gives the rules' bytes.
TEST(MaskedOperations, WideRowsGiveTheRulesBytesOnEveryRoad)
{
    const int width = 4500, height = 9;
    // Columns 7 to 4486 of rows 1 to 7, then cut at columns 2100 and 2101, so each of these rows
    // has two long runs, of 2093 and 2385 pixels, with uneven starts.
    TRegionMask holes = RectangleRegion(width, height, { 7, 1, width - 20, height - 2 });
    holes.Subtract(RectangleRegion(width, height, { 2100, 0, 2, height }));
    // Wider than the picture by 50 on either side, so that its middle row runs from edge to edge
    // while the rows above and below get shorter.
    const TRegionMask regions[] = { EllipseRegion(width, height, { -50, 0, width + 100, height }), holes };
    const TPixelColour colour { 0x5D, 0x3A, 0x91 }; // 0x005D3A91 is red 91, green 3A, blue 5D
    for (const TPixelFormat format : { pf24bit, pf32bit })
        for (const TRegionMask& region : regions)
            for (const bool mix : { false, true }) {
                const TBitmap original = RandomBitmap(width, height, format, 23);
                // Worked out once for all stores and thread counts; the operation writes into its
                // picture, so each run below takes a fresh clone of original.
                const TBitmap expected = RuledInRegion(original, region, mix, colour);
                for (const TFillStores stores : { TFillStores::Chosen, TFillStores::Cached, TFillStores::Streamed })
                    for (const int threads : { 1, 3 }) {
                        SCOPED_TRACE(std::to_string(BitsPerPixel(format)) + " bits, " + (mix ? "mix" : "fill")
                            + ", stores " + std::to_string(static_cast<int>(stores)) + ", " + std::to_string(threads)
                            + " threads, " + std::to_string(region.PixelCount()) + " pixels");
                        TBitmap picture = original.Clone();
                        ForceFillStores(stores);
                        ForceOperationThreads(threads);
                        const bool done = mix ? MixBitmapIn(picture, region, 0x005D3A91)
                                              : FillBitmapIn(picture, region, 0x005D3A91);
                        ForceOperationThreads(0);
                        ForceFillStores(TFillStores::Chosen);
                        EXPECT_TRUE(done);
                        ASSERT_EQ(AllBytes(picture), AllBytes(expected));
                    }
            }
}

TEST(MaskedOperations, RefuseAsTheWholePictureOperationsDo)
{
    const TRegionMask region = TRegionMask::All(5, 4);
    for (const bool mix : { false, true }) {
        TBitmap wrongFormat = RandomBitmap(5, 4, pf16bit, 3);
        TBitmap picture = RandomBitmap(5, 4, pf24bit, 4);
        const auto before = AllBytes(picture), wrongBefore = AllBytes(wrongFormat);
        int notifications = 0;
        // Both pictures share the counter, so a notification from either refused call would show
        // at the end.
        picture.OnChange = wrongFormat.OnChange = [&] { ++notifications; };
        EXPECT_FALSE(mix ? MixBitmapIn(wrongFormat, region, clRed) : FillBitmapIn(wrongFormat, region, clRed));
        // Read right after the refused call, before another one can replace it. An unsupported
        // format and a colour of clNone are told apart by their error codes.
        EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
        EXPECT_FALSE(mix ? MixBitmapIn(picture, region, clNone) : FillBitmapIn(picture, region, clNone));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(AllBytes(picture), before);
        EXPECT_EQ(AllBytes(wrongFormat), wrongBefore);
        EXPECT_EQ(notifications, 0);
        // A mask of another size throws instead of returning false: 5 x 5 does not fit the 5 x 4
        // picture.
        EXPECT_THROW(FillBitmapIn(picture, TRegionMask(5, 5), clRed), std::invalid_argument);
    }
}

} // namespace
