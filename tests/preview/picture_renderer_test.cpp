#include "preview/picture_renderer.h"

#include "colouring/pixel_operations.h"
#include "preview/picture_preview.h"
#include "preview/picture_pyramid.h"

#include "../colouring/bitmap_fixtures.h"
#include "block_mean_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A level of the plain model, in doubles, with no rounding anywhere.
struct TModelLevel {
    int Width, Height, BytesPerPixel;
    std::vector<double> Values;
    double At(int x, int y, int channel) const
    {
        return Values[(static_cast<std::size_t>(y) * Width + x) * BytesPerPixel + channel];
    }
};

TModelLevel ModelOf(const TBitmap& picture)
{
    const int bytesPerPixel = picture.PixelFormat() == pf32bit ? 4 : 3;
    TModelLevel level { picture.Width(), picture.Height(), bytesPerPixel, {} };
    for (int y = 0; y < picture.Height(); ++y)
        for (int x = 0; x < picture.Width() * bytesPerPixel; ++x)
            level.Values.push_back(picture.ScanLine(y)[x]);
    return level;
}

// The mean of some pixels' values (doubles, a pixel's channels in a row):
// for 32-bit pixels blue, green and red weighted by the alpha (plainly where
// it sums to 0), the alpha plain, as the preview and the levels take it.
void ModelMean(const std::vector<const double*>& pixels, int bytesPerPixel, double* mean)
{
    double alphaSum = 0;
    if (bytesPerPixel == 4)
        for (const double* pixel : pixels)
            alphaSum += pixel[3];
    for (int channel = 0; channel < bytesPerPixel; ++channel) {
        double plain = 0, weighted = 0;
        for (const double* pixel : pixels) {
            plain += pixel[channel];
            weighted += bytesPerPixel == 4 ? pixel[channel] * pixel[3] : 0;
        }
        mean[channel] = bytesPerPixel == 4 && channel < 3 && alphaSum > 0 ? weighted / alphaSum
                                                                          : plain / static_cast<double>(pixels.size());
    }
}

// Level k of the model: for the six levels a view at 1/64 or more reads,
// each pixel the exact mean of its block of 2^k x 2^k picture pixels (those
// that exist); beyond, the mean of the two by two pixels below.
TModelLevel ModelLevel(const TBitmap& picture, int k)
{
    const TModelLevel below = k > 6 ? ModelLevel(picture, k - 1) : ModelOf(picture);
    const int block = k > 6 ? 2 : 1 << k;
    TModelLevel level { (below.Width + block - 1) / block, (below.Height + block - 1) / block, below.BytesPerPixel,
        {} };
    for (int y = 0; y < level.Height; ++y)
        for (int x = 0; x < level.Width; ++x) {
            std::vector<const double*> pixels;
            for (int sy = block * y; sy < std::min(block * (y + 1), below.Height); ++sy)
                for (int sx = block * x; sx < std::min(block * (x + 1), below.Width); ++sx)
                    pixels.push_back(
                        &below.Values[(static_cast<std::size_t>(sy) * below.Width + sx) * below.BytesPerPixel]);
            double mean[4];
            ModelMean(pixels, level.BytesPerPixel, mean);
            level.Values.insert(level.Values.end(), mean, mean + level.BytesPerPixel);
        }
    return level;
}

// The colour a person should see, channel by channel (blue, green, red), at
// viewport pixel (u, v): the plain model of the view, one pixel at a time.
struct TModelPixel {
    double Channels[3];
};

struct TModelView {
    const TBitmap& Picture;
    TModelLevel Level; // the level read below 100 %
    TZoomedSize Shown;
    TRenderView View;

    TModelPixel At(int u, int v) const
    {
        const std::int64_t x = View.Left + u, y = View.Top + v;
        if (x < 0 || y < 0 || x >= Shown.Width || y >= Shown.Height)
            return { { double(BlueOf(View.Background)), double(GreenOf(View.Background)),
                double(RedOf(View.Background)) } };
        const int bytesPerPixel = Level.BytesPerPixel;
        double pixel[4] = {};
        if (View.Zoom < 1) {
            // The mean of the level's block that shown pixel stands for, as the
            // preview divides a picture into blocks.
            const auto x0 = static_cast<int>(x * Level.Width / Shown.Width);
            const auto x1 = static_cast<int>((x + 1) * Level.Width / Shown.Width);
            const auto y0 = static_cast<int>(y * Level.Height / Shown.Height);
            const auto y1 = static_cast<int>((y + 1) * Level.Height / Shown.Height);
            std::vector<const double*> pixels;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    pixels.push_back(&Level.Values[(static_cast<std::size_t>(sy) * Level.Width + sx) * bytesPerPixel]);
            ModelMean(pixels, bytesPerPixel, pixel);
            for (int channel = 0; channel < bytesPerPixel; ++channel)
                pixel[channel] = std::round(pixel[channel]);
        } else {
            // The picture pixel whose square holds the shown pixel's centre:
            // square sx spans [sx, sx + 1) * shown / picture.
            int sx = 0, sy = 0;
            while ((sx + 1) * 2 * Shown.Width <= (2 * x + 1) * Picture.Width())
                ++sx;
            while ((sy + 1) * 2 * Shown.Height <= (2 * y + 1) * Picture.Height())
                ++sy;
            for (int channel = 0; channel < bytesPerPixel; ++channel)
                pixel[channel] = Picture.ScanLine(sy)[sx * bytesPerPixel + channel];
        }
        TModelPixel result;
        for (int channel = 0; channel < 3; ++channel)
            result.Channels[channel] = pixel[channel];
        if (bytesPerPixel == 4) {
            const bool dark = ((x / CheckerSquare) + (y / CheckerSquare)) % 2 == 1;
            const double under = dark ? CheckerDark : CheckerLight, alpha = pixel[3];
            for (double& channel : result.Channels)
                channel = std::floor((channel * alpha + under * (255 - alpha) + 127) / 255);
        }
        return result;
    }
};

std::string Describe(int width, int height, TPixelFormat format, const TRenderView& view, int viewportWidth,
    int viewportHeight, bool withPyramid)
{
    std::ostringstream text;
    text << width << " x " << height << " " << (format == pf32bit ? "32" : "24") << "-bit at zoom " << view.Zoom
         << ", offset " << view.Left << ", " << view.Top << ", viewport " << viewportWidth << " x " << viewportHeight
         << (withPyramid ? ", with pyramid" : ", without pyramid");
    return text.str();
}

// Compares every viewport pixel with the model: byte for byte at and above
// 100 %, within one step of the mean below it (where the pyramid's levels are
// rounded); where a 32-bit picture's mean shows over the checkerboard, its
// colour and its alpha may each be a step off, two steps in all.
void ExpectRendersAsModel(const TBitmap& picture, const TPicturePyramid* pyramid, const TRenderView& view,
    int viewportWidth, int viewportHeight)
{
    SCOPED_TRACE(Describe(
        picture.Width(), picture.Height(), picture.PixelFormat(), view, viewportWidth, viewportHeight, pyramid));
    const TZoomedSize shown = ZoomedSize(picture.Width(), picture.Height(), view.Zoom);
    const int k = view.Zoom < 1 ? RenderLevel(picture, pyramid, shown) : 0;
    const TModelView model { picture, k == 0 ? ModelOf(picture) : ModelLevel(picture, k), shown, view };
    TBitmap target = RandomBitmap(viewportWidth, viewportHeight, pf32bit, 99);
    RenderPicture(picture, pyramid, view, target);
    const double tolerance = view.Zoom >= 1 ? 0 : picture.PixelFormat() == pf32bit ? 2 : 1;
    for (int v = 0; v < viewportHeight; ++v)
        for (int u = 0; u < viewportWidth; ++u) {
            const std::uint8_t* pixel = target.ScanLine(v) + u * 4;
            const TModelPixel expected = model.At(u, v);
            for (int channel = 0; channel < 3; ++channel)
                ASSERT_LE(std::abs(pixel[channel] - expected.Channels[channel]), tolerance)
                    << "viewport pixel " << u << ", " << v << " channel " << channel << ": " << int(pixel[channel])
                    << " against " << expected.Channels[channel];
            ASSERT_EQ(pixel[3], 0xFF) << "viewport pixel " << u << ", " << v;
        }
}

// Zooms from 1/64 to 32 (whole and quarter steps, one off the steps), odd
// picture sizes, one-pixel pictures and lines, viewports from one pixel to
// more than the bands' threshold, offsets before, inside and past the
// picture on either axis.
TEST(PictureRenderer, ShowsWhatThePlainModelShows)
{
    const double zooms[] = { 1.0 / 64, std::pow(2.0, -3.25), 0.3, 0.5, std::pow(2.0, -0.25), 1, std::pow(2.0, 0.25), 2,
        3, 4, std::pow(2.0, 4.75), 32 };
    struct TPictureCase {
        int Width, Height;
    };
    const TPictureCase pictures[] = { { 1, 1 }, { 37, 23 }, { 300, 200 }, { 1, 77 }, { 130, 1 } };
    struct TViewportCase {
        int Width, Height;
    };
    const TViewportCase viewports[] = { { 1, 1 }, { 13, 9 }, { 61, 40 } };
    unsigned seed = 5;
    for (TPixelFormat format : { pf24bit, pf32bit })
        for (const TPictureCase& p : pictures) {
            const TBitmap picture = RandomBitmap(p.Width, p.Height, format, seed++);
            TPicturePyramid pyramid;
            pyramid.Rebuild(picture);
            for (double zoom : zooms) {
                const TZoomedSize shown = ZoomedSize(p.Width, p.Height, zoom);
                for (const TViewportCase& viewport : viewports) {
                    const std::int64_t offsets[][2] = {
                        { 0, 0 },
                        { -5, -3 },
                        { shown.Width / 2 - viewport.Width / 2, shown.Height / 3 },
                        { shown.Width - 3, shown.Height - 2 },
                        { shown.Width + 10, 0 },
                        { 0, shown.Height },
                        { -viewport.Width - 4, 1 },
                    };
                    for (const auto& offset : offsets) {
                        const TRenderView view { zoom, offset[0], offset[1], 0x00204080 };
                        ExpectRendersAsModel(picture, &pyramid, view, viewport.Width, viewport.Height);
                        if (zoom < 1)
                            ExpectRendersAsModel(picture, nullptr, view, viewport.Width, viewport.Height);
                        if (testing::Test::HasFatalFailure())
                            return;
                    }
                }
            }
        }
}

// A 24-bit picture filled, its pyramid taking the fill: the renderer shows
// the colour without reading the picture, at every zoom and offset, as the
// model shows the filled picture; a system colour is the one it resolves
// to. Once the picture is no longer of one colour and its pyramid is made
// afresh, or for a 32-bit picture, whose fill keeps each pixel's alpha, the
// pyramid does not claim one colour and the pixels show again.
TEST(PictureRenderer, AFilledPictureShowsItsColourAtEveryZoom)
{
    const double zooms[] = { 1.0 / 64, 0.3, 0.5, 1, 3 };
    for (TPixelFormat format : { pf24bit, pf32bit })
        for (TColor colour : { TColor { 0x00123456 }, clBtnFace }) {
            TBitmap picture = RandomBitmap(300, 200, format, 31);
            TPicturePyramid pyramid;
            pyramid.Rebuild(picture);
            ASSERT_FALSE(pyramid.Uniform());
            ASSERT_TRUE(FillBitmap(picture, colour));
            ASSERT_TRUE(pyramid.Filled(colour));
            EXPECT_EQ(pyramid.Uniform().has_value(), format == pf24bit);
            for (double zoom : zooms)
                for (std::int64_t left : { std::int64_t { -20 }, std::int64_t { 7 } }) {
                    ExpectRendersAsModel(picture, &pyramid, { zoom, left, -3, 0x00204080 }, 61, 40);
                    if (testing::Test::HasFatalFailure())
                        return;
                }
            // The filled pyramid of the picture as it was before: shown as
            // the fill's colour at every zoom, so nothing was read from
            // the picture (the renderer's word on a pyramid that knows the
            // picture to be of one colour).
            if (format == pf24bit) {
                const TBitmap before = RandomBitmap(300, 200, format, 31);
                const std::uint8_t* expected = picture.ScanLine(0); // the fill's bytes
                for (double zoom : zooms) {
                    const TZoomedSize shown = ZoomedSize(300, 200, zoom);
                    TBitmap target(61, 40, pf32bit);
                    RenderPicture(before, &pyramid, { zoom, 0, 0, 0x00204080 }, target);
                    for (int v = 0; v < std::min<std::int64_t>(40, shown.Height); ++v)
                        for (int u = 0; u < std::min<std::int64_t>(61, shown.Width); ++u) {
                            const std::uint8_t* pixel = target.ScanLine(v) + u * 4;
                            ASSERT_TRUE(pixel[0] == expected[0] && pixel[1] == expected[1] && pixel[2] == expected[2])
                                << "zoom " << zoom << ", viewport pixel " << u << ", " << v;
                        }
                }
            }
            // A block of other pixels, then the pyramid made afresh.
            for (int y = 90; y < 110; ++y)
                for (int x = 0; x < 300 * (format == pf32bit ? 4 : 3); ++x)
                    picture.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 7 + y);
            pyramid.Rebuild(picture);
            EXPECT_FALSE(pyramid.Uniform());
            for (double zoom : zooms) {
                const TZoomedSize shown = ZoomedSize(300, 200, zoom);
                ExpectRendersAsModel(picture, &pyramid, { zoom, 0, shown.Height / 2 - 20, 0x00204080 }, 61, 40);
                if (testing::Test::HasFatalFailure())
                    return;
            }
        }
}

// Viewports large enough to be split over the worker pool, and a picture
// deep enough for every level.
TEST(PictureRenderer, LargeViewportsShowWhatThePlainModelShows)
{
    const double zooms[] = { 1.0 / 64, 0.27, 0.5, 1, 1.7, 8 };
    unsigned seed = 50;
    for (TPixelFormat format : { pf24bit, pf32bit }) {
        const TBitmap picture = RandomBitmap(1031, 517, format, seed++);
        TPicturePyramid pyramid;
        pyramid.Rebuild(picture);
        for (double zoom : zooms)
            for (std::int64_t left : { -100, 300 }) {
                ExpectRendersAsModel(picture, &pyramid, { zoom, left, -7, clBlack }, 397, 251);
                if (testing::Test::HasFatalFailure())
                    return;
            }
    }
}

// Between two levels (or between the picture and level 1) each shown pixel
// is exactly the preview's mean of the level's block (one or two pixels on each axis, or more where a thin
// picture's side was rounded up to one pixel), as ShrinkInto makes it of the
// level read: a mean one step off, or a block one column too far, shows here.
TEST(PictureRenderer, BetweenLevelsShowsThePreviewOfTheLevelRead)
{
    struct TCase {
        int Width, Height;
        double Zoom;
        std::int64_t Left, Top;
    };
    const TCase cases[] = {
        { 1031, 517, 0.84, 0, 0 },
        { 1031, 517, 0.59, 37, 11 },
        { 1031, 517, 0.3, -9, 5 },
        { 1031, 517, 0.27, 100, 100 },
        { 999, 1001, 0.7, 0, 333 },
        { 11, 1000, 0.136, 0, 0 }, // one shown column from three of level 2
        { 1000, 11, 0.136, 0, 0 },
        { 3, 2, 0.6, 0, 0 },
    };
    unsigned seed = 70;
    for (TPixelFormat format : { pf24bit, pf32bit })
        for (const TCase& c : cases) {
            SCOPED_TRACE(Describe(c.Width, c.Height, format, { c.Zoom, c.Left, c.Top, clBlack }, 500, 300, true));
            const TBitmap picture = RandomBitmap(c.Width, c.Height, format, seed++);
            TPicturePyramid pyramid;
            pyramid.Rebuild(picture);
            const TZoomedSize shown = ZoomedSize(c.Width, c.Height, c.Zoom);
            const int level = RenderLevel(picture, &pyramid, shown);
            TBitmap preview(static_cast<int>(shown.Width), static_cast<int>(shown.Height), format);
            ShrinkInto(level == 0 ? picture : pyramid.Level(level), preview);
            TBitmap target(500, 300, pf32bit);
            RenderPicture(picture, &pyramid, { c.Zoom, c.Left, c.Top, clBlack }, target);
            const int bytesPerPixel = format == pf32bit ? 4 : 3;
            for (int v = 0; v < target.Height(); ++v)
                for (int u = 0; u < target.Width(); ++u) {
                    const std::int64_t x = c.Left + u, y = c.Top + v;
                    if (x < 0 || y < 0 || x >= shown.Width || y >= shown.Height)
                        continue;
                    const std::uint8_t* mean = preview.ScanLine(static_cast<int>(y)) + x * bytesPerPixel;
                    const std::uint8_t* pixel = target.ScanLine(v) + u * 4;
                    for (int channel = 0; channel < 3; ++channel) {
                        int expected = mean[channel];
                        if (bytesPerPixel == 4) {
                            const bool dark = ((x / CheckerSquare) + (y / CheckerSquare)) % 2 == 1;
                            const int under = dark ? CheckerDark : CheckerLight;
                            expected = (expected * mean[3] + under * (255 - mean[3]) + 127) / 255;
                        }
                        ASSERT_EQ(pixel[channel], expected)
                            << "viewport pixel " << u << ", " << v << " channel " << channel;
                    }
                    ASSERT_EQ(pixel[3], 0xFF);
                }
        }
}

// Where the pyramid keeps the level as the view shows it, the renderer
// shows that, pixel for pixel what averaging the level gives: the whole
// picture with background around it, parts of it past each edge, the
// checkerboard's phase at odd offsets, and a fill the kept level took.
TEST(PictureRenderer, AKeptShownLevelShowsWhatAveragingTheLevelShows)
{
    struct TCase {
        double Zoom;
        std::int64_t Left, Top;
        int ViewportWidth, ViewportHeight;
    };
    const TCase cases[] = {
        { 0.3, -40, -21, 400, 200 }, // all of it, 309 x 155
        { 0.3, 13, 7, 100, 60 }, { 0.3, 250, 120, 100, 60 }, // past the right and bottom edges
        { 0.3, -37, -9, 90, 50 }, { 0.14, -5, -3, 300, 200 }, // level 2, 144 x 72
    };
    unsigned seed = 90;
    for (TPixelFormat format : { pf24bit, pf32bit })
        for (const TCase& c : cases)
            for (bool filled : { false, true }) {
                const TRenderView view { c.Zoom, c.Left, c.Top, 0x00405060 };
                SCOPED_TRACE(Describe(1031, 517, format, view, c.ViewportWidth, c.ViewportHeight, true)
                    + (filled ? ", filled" : ""));
                TBitmap picture = RandomBitmap(1031, 517, format, seed++);
                const TZoomedSize shown = ZoomedSize(picture.Width(), picture.Height(), c.Zoom);
                TPicturePyramid keeping;
                keeping.KeepShown({ static_cast<int>(shown.Width), static_cast<int>(shown.Height) });
                keeping.Rebuild(picture);
                if (filled) {
                    ASSERT_TRUE(FillBitmap(picture, 0x00336699));
                    ASSERT_TRUE(keeping.Filled(0x00336699));
                }
                const int level = RenderLevel(picture, &keeping, shown);
                ASSERT_NE(
                    keeping.Shown(level, { static_cast<int>(shown.Width), static_cast<int>(shown.Height) }), nullptr);
                TPicturePyramid plain;
                plain.Rebuild(picture);
                TBitmap expected(c.ViewportWidth, c.ViewportHeight, pf32bit);
                RenderPicture(picture, &plain, view, expected);
                TBitmap target(c.ViewportWidth, c.ViewportHeight, pf32bit);
                RenderPicture(picture, &keeping, view, target);
                for (int y = 0; y < target.Height(); ++y)
                    ASSERT_EQ(std::memcmp(target.ScanLine(y), expected.ScanLine(y),
                                  static_cast<std::size_t>(target.Width()) * 4),
                        0)
                        << "viewport row " << y;
            }
}

// Above 100 % at a whole zoom each picture pixel is a square of that many
// device pixels, whatever part of it shows.
// Transparent pixels do not darken what shows over the checkerboard, on
// every road below 100 %: a level, blocks of one or two level pixels, the
// kept shown level, the picture's own blocks without a pyramid. An opaque
// white pixel among three transparent black ones shows white.
TEST(PictureRenderer, TransparentPixelsDoNotDarkenWhatShows)
{
    for (const TAlphaPicture& test : AlphaPictures()) {
        SCOPED_TRACE(test.Name);
        const TBitmap small = AlphaBitmap(test);
        TBitmap picture(test.Width * 4, test.Height * 4, pf32bit);
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width(); ++x)
                std::copy_n(small.ScanLine(y % test.Height) + 4 * (x % test.Width), 4, picture.ScanLine(y) + 4 * x);
        for (double zoom : { 0.5, 0.3, 0.125, 0.7 }) {
            const TZoomedSize shown = ZoomedSize(picture.Width(), picture.Height(), zoom);
            TPicturePyramid pyramid, kept;
            pyramid.Rebuild(picture);
            kept.KeepShown({ static_cast<int>(shown.Width), static_cast<int>(shown.Height) });
            kept.Rebuild(picture);
            const TRenderView view { zoom, -2, -1, 0x00204080 };
            ExpectRendersAsModel(picture, &pyramid, view, 61, 40);
            ExpectRendersAsModel(picture, &kept, view, 61, 40);
            ExpectRendersAsModel(picture, nullptr, view, 61, 40);
        }
    }
    const TBitmap picture = AlphaBitmap(AlphaPictures()[0]);
    TPicturePyramid pyramid;
    pyramid.Rebuild(picture);
    TBitmap target(1, 1, pf32bit);
    RenderPicture(picture, &pyramid, { 0.5, 0, 0, clBlack }, target);
    EXPECT_EQ(std::vector<int>(target.ScanLine(0), target.ScanLine(0) + 4), (std::vector<int> { 255, 255, 255, 255 }));
}

TEST(PictureRenderer, WholeZoomsShowSharpSquares)
{
    const TBitmap picture = RandomBitmap(5, 4, pf24bit, 8);
    for (int zoom : { 2, 3, 32 }) {
        TBitmap target(40, 40, pf32bit);
        RenderPicture(picture, nullptr, { double(zoom), 7, 5, clBlack }, target);
        for (int v = 0; v < 40; ++v)
            for (int u = 0; u < 40; ++u) {
                const int x = (7 + u) / zoom, y = (5 + v) / zoom;
                if (x >= 5 || y >= 4)
                    continue;
                const std::uint8_t* source = picture.ScanLine(y) + x * 3;
                ASSERT_TRUE(std::equal(source, source + 3, target.ScanLine(v) + u * 4))
                    << "zoom " << zoom << " at " << u << ", " << v;
            }
    }
}

// A checkerboard of single pixels turns grey at every zoom up to a half: a
// view that skipped pixels would show black, white or stripes instead.
TEST(PictureRenderer, AFinePatternTurnsGreyBelowAHalf)
{
    TBitmap board(1200, 900, pf24bit);
    for (int y = 0; y < board.Height(); ++y)
        for (int x = 0; x < board.Width(); ++x)
            std::fill_n(board.ScanLine(y) + x * 3, 3, (x + y) % 2 ? 0xFF : 0x00);
    TPicturePyramid pyramid;
    pyramid.Rebuild(board);
    for (double zoom : { 0.5, 0.4, 0.25, 0.13, 1.0 / 64 }) {
        TBitmap target(200, 150, pf32bit);
        RenderPicture(board, &pyramid, { zoom, 0, 0, clBlack }, target);
        const TZoomedSize shown = ZoomedSize(1200, 900, zoom);
        for (int v = 0; v < std::min<std::int64_t>(150, shown.Height); ++v)
            for (int u = 0; u < std::min<std::int64_t>(200, shown.Width); ++u)
                ASSERT_NEAR(target.ScanLine(v)[u * 4 + 1], 128, 24) << "zoom " << zoom << " at " << u << ", " << v;
    }
}

TEST(PictureRenderer, ReadsTheSmallestLevelThatStillHasTheShownSize)
{
    struct TCase {
        int Width, Height;
        double Zoom;
        int Level;
    };
    const TCase cases[] = {
        { 6000, 4000, 0.5, 1 },
        { 6000, 4000, 0.27, 1 },
        { 6000, 4000, 0.25, 2 },
        { 6000, 4000, 0.2, 2 },
        { 6000, 4000, 1.0 / 64, 6 },
        { 6000, 4000, 0.99, 0 },
        { 5, 3, 0.5, 1 }, // 3 x 2 shown from level 1's 3 x 2
        { 1, 1, 1.0 / 64, 0 },
        { 1, 1000, 0.25, 2 },
    };
    for (const TCase& c : cases) {
        const TBitmap picture(c.Width, c.Height, pf24bit);
        TPicturePyramid pyramid;
        pyramid.Rebuild(picture);
        const TZoomedSize shown = ZoomedSize(c.Width, c.Height, c.Zoom);
        EXPECT_EQ(RenderLevel(picture, &pyramid, shown), c.Level) << c.Width << " x " << c.Height << " at " << c.Zoom;
        EXPECT_EQ(RenderLevel(picture, nullptr, shown), 0);
        // A pyramid of another picture is not read.
        const TBitmap other(c.Width + 1, c.Height, pf24bit);
        EXPECT_EQ(RenderLevel(other, &pyramid, ZoomedSize(c.Width + 1, c.Height, c.Zoom)), 0);
    }
}

TEST(PictureRenderer, ZoomedSizeRoundsAndKeepsAPixel)
{
    EXPECT_EQ(ZoomedSize(6000, 4000, 0.25), (TZoomedSize { 1500, 1000 }));
    EXPECT_EQ(ZoomedSize(3, 3, 0.5), (TZoomedSize { 2, 2 }));
    EXPECT_EQ(ZoomedSize(1, 1, 1.0 / 64), (TZoomedSize { 1, 1 }));
    EXPECT_EQ(ZoomedSize(10000, 10000, 32), (TZoomedSize { 320000, 320000 }));
    EXPECT_EQ(ZoomedSize(0, 0, 2), (TZoomedSize { 0, 0 }));
    EXPECT_THROW(ZoomedSize(5, 5, 0), std::invalid_argument);
    EXPECT_THROW(ZoomedSize(5, 5, std::nan("")), std::invalid_argument);
    EXPECT_THROW(ZoomedSize(5, 5, 2000), std::invalid_argument);
}

TEST(PictureRenderer, RefusesWhatItCannotShow)
{
    const TBitmap picture(4, 4, pf24bit);
    TBitmap target(4, 4, pf32bit), wrongTarget(4, 4, pf24bit);
    EXPECT_THROW(RenderPicture(TBitmap(4, 4, pf8bit), nullptr, {}, target), std::invalid_argument);
    EXPECT_THROW(RenderPicture(picture, nullptr, {}, wrongTarget), std::invalid_argument);
    EXPECT_THROW(RenderPicture(picture, nullptr, { 1, 0, 0, clBtnFace }, target), std::invalid_argument);
    EXPECT_THROW(RenderPicture(picture, nullptr, { -1, 0, 0, clBlack }, target), std::invalid_argument);
    // Rows of the caller's own: too short, misaligned, null, of a negative size.
    std::uint8_t* const rows = target.ScanLine(0);
    for (const TFrameRows& wrong : { TFrameRows { rows, 12, 4, 4 }, TFrameRows { rows + 2, 16, 3, 3 },
             TFrameRows { rows, 18, 4, 3 }, TFrameRows { nullptr, 16, 4, 4 }, TFrameRows { rows, 16, -1, 4 } })
        EXPECT_THROW(RenderPicture(picture, nullptr, {}, wrong), std::invalid_argument);
    // Three of the four rows, through the caller's rows: the fourth is untouched.
    std::memset(rows, 0x5A, target.ByteCount());
    RenderPicture(picture, nullptr, { 1, 0, 0, clBlack }, TFrameRows { rows, target.RowStride(), 4, 3 });
    EXPECT_EQ(target.ScanLine(2)[0], 0);
    EXPECT_EQ(target.ScanLine(2)[3], 0xFF);
    EXPECT_EQ(target.ScanLine(3)[0], 0x5A);
    // An empty picture shows background only.
    RenderPicture(TBitmap(0, 0, pf24bit), nullptr, { 1, 0, 0, 0x00030201 }, target);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(target.ScanLine(y)[x * 4] + (target.ScanLine(y)[x * 4 + 2] << 16), 0x010003);
}

} // namespace

namespace {

// A picture of 10000 x 10000 (100 MP), every byte a hash of its place, so
// that a block or a square one pixel off shows; quick to make, unlike a
// random one.
TBitmap HashedPicture(int width, int height, TPixelFormat format)
{
    TBitmap picture(width, height, format);
    const int bytesPerPixel = format == pf32bit ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.ScanLine(y);
        for (int i = 0; i < width * bytesPerPixel; ++i) {
            std::uint32_t hash
                = static_cast<std::uint32_t>(i) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u;
            hash ^= hash >> 15;
            hash *= 0x2C1B3C6Du;
            hash ^= hash >> 12;
            row[i] = static_cast<std::uint8_t>(hash >> 24);
        }
    }
    return picture;
}

// The plain model of one viewport pixel of a large picture, computed from
// the picture's own pixels alone (no level is made whole): below 100 % the
// mean of the level block's pixels, each level pixel the exact mean of its
// 2^k x 2^k picture pixels; at and above, the picture pixel under the
// shown pixel's centre.
TModelPixel LargeModelAt(const TBitmap& picture, int k, TZoomedSize shown, const TRenderView& view, int u, int v)
{
    const std::int64_t x = view.Left + u, y = view.Top + v;
    if (x < 0 || y < 0 || x >= shown.Width || y >= shown.Height)
        return { { double(BlueOf(view.Background)), double(GreenOf(view.Background)),
            double(RedOf(view.Background)) } };
    const int bytesPerPixel = picture.PixelFormat() == pf32bit ? 4 : 3;
    double pixel[4] = {};
    if (view.Zoom < 1) {
        const int block = 1 << k;
        const std::int64_t levelWidth = (picture.Width() + block - 1) / block;
        const std::int64_t levelHeight = (picture.Height() + block - 1) / block;
        const std::int64_t x0 = x * levelWidth / shown.Width, x1 = (x + 1) * levelWidth / shown.Width;
        const std::int64_t y0 = y * levelHeight / shown.Height, y1 = (y + 1) * levelHeight / shown.Height;
        std::vector<double> levelPixels;
        for (std::int64_t ly = y0; ly < y1; ++ly)
            for (std::int64_t lx = x0; lx < x1; ++lx) {
                std::vector<double> values;
                for (std::int64_t sy = ly * block; sy < std::min<std::int64_t>((ly + 1) * block, picture.Height());
                     ++sy)
                    for (std::int64_t sx = lx * block; sx < std::min<std::int64_t>((lx + 1) * block, picture.Width());
                         ++sx)
                        for (int channel = 0; channel < bytesPerPixel; ++channel)
                            values.push_back(picture.ScanLine(static_cast<int>(sy))[sx * bytesPerPixel + channel]);
                std::vector<const double*> pixels;
                for (std::size_t at = 0; at < values.size(); at += static_cast<std::size_t>(bytesPerPixel))
                    pixels.push_back(&values[at]);
                double mean[4];
                ModelMean(pixels, bytesPerPixel, mean);
                levelPixels.insert(levelPixels.end(), mean, mean + bytesPerPixel);
            }
        std::vector<const double*> pixels;
        for (std::size_t at = 0; at < levelPixels.size(); at += static_cast<std::size_t>(bytesPerPixel))
            pixels.push_back(&levelPixels[at]);
        ModelMean(pixels, bytesPerPixel, pixel);
        for (int channel = 0; channel < bytesPerPixel; ++channel)
            pixel[channel] = std::round(pixel[channel]);
    } else {
        const auto sx = static_cast<int>((2 * x + 1) * picture.Width() / (2 * shown.Width));
        const auto sy = static_cast<int>((2 * y + 1) * picture.Height() / (2 * shown.Height));
        for (int channel = 0; channel < bytesPerPixel; ++channel)
            pixel[channel] = picture.ScanLine(sy)[sx * bytesPerPixel + channel];
    }
    TModelPixel result;
    for (int channel = 0; channel < 3; ++channel)
        result.Channels[channel] = pixel[channel];
    if (bytesPerPixel == 4) {
        const bool dark = ((x / CheckerSquare) + (y / CheckerSquare)) % 2 == 1;
        const double under = dark ? CheckerDark : CheckerLight, alpha = pixel[3];
        for (double& channel : result.Channels)
            channel = std::floor((channel * alpha + under * (255 - alpha) + 127) / 255);
    }
    return result;
}

} // namespace

// A 100 MP picture at its far edges: the last rows and columns at 1/64, at
// a zoom between levels, at a half, at 100 % and at 32x (with the viewport
// wholly inside, and reaching past the picture), and the whole picture
// fitted in the viewport; byte for byte at and above 100 %, within one step
// of the box mean below (two with the checkerboard). Large offsets and
// sums are where 32-bit arithmetic would overflow or a last block be cut.
TEST(PictureRenderer, AHundredMegapixelPictureAtItsFarEdges)
{
    constexpr int Side = 10000;
    for (TPixelFormat format : { pf24bit, pf32bit }) {
        const TBitmap picture = HashedPicture(Side, Side, format);
        TPicturePyramid pyramid;
        pyramid.Rebuild(picture);
        struct TCase {
            double Zoom;
            int ViewportWidth, ViewportHeight;
            bool Fit;
        };
        const TCase cases[] = {
            { 480.0 / Side, 640, 480, true }, // fitted: the whole picture shows
            { 1.0 / 64, 97, 61, false },
            { 0.3, 97, 61, false },
            { 0.5, 97, 61, false },
            { 1, 97, 61, false },
            { 32, 97, 61, false },
        };
        for (const TCase& test : cases) {
            const TZoomedSize shown = ZoomedSize(Side, Side, test.Zoom);
            const int k = test.Zoom < 1 ? RenderLevel(picture, &pyramid, shown) : 0;
            ASSERT_LE(k, 6);
            std::vector<std::pair<std::int64_t, std::int64_t>> offsets;
            if (test.Fit) {
                offsets.push_back({ -(test.ViewportWidth - shown.Width) / 2, 0 });
            } else {
                const std::int64_t right = shown.Width - test.ViewportWidth,
                                   bottom = shown.Height - test.ViewportHeight;
                offsets = { { right, bottom }, { right + 40, bottom + 20 }, { right, 0 }, { 0, bottom } };
            }
            for (const auto& [left, top] : offsets) {
                const TRenderView view { test.Zoom, left, top, 0x00204080 };
                SCOPED_TRACE(Describe(Side, Side, format, view, test.ViewportWidth, test.ViewportHeight, true));
                TBitmap target = RandomBitmap(test.ViewportWidth, test.ViewportHeight, pf32bit, 98);
                RenderPicture(picture, &pyramid, view, target);
                const double tolerance = test.Zoom >= 1 ? 0 : format == pf32bit ? 2 : 1;
                for (int v = 0; v < test.ViewportHeight; ++v)
                    for (int u = 0; u < test.ViewportWidth; ++u) {
                        const std::uint8_t* pixel = target.ScanLine(v) + u * 4;
                        const TModelPixel expected = LargeModelAt(picture, k, shown, view, u, v);
                        for (int channel = 0; channel < 3; ++channel)
                            ASSERT_LE(std::abs(pixel[channel] - expected.Channels[channel]), tolerance)
                                << "viewport pixel " << u << ", " << v << " channel " << channel << ": "
                                << int(pixel[channel]) << " against " << expected.Channels[channel];
                        ASSERT_EQ(pixel[3], 0xFF) << "viewport pixel " << u << ", " << v;
                    }
            }
        }
    }
}
