#include "preview/picture_pyramid.h"

#include "colouring/pixel_operations.h"
#include "platform/system_colours.h"
#include "preview/alpha_means.h"
#include "preview/picture_preview.h"

#include "../colouring/bitmap_fixtures.h"
#include "block_mean_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

int BytesPerPixel(const TBitmap& bitmap)
{
    return bitmap.PixelFormat() == pf32bit ? 4 : 3;
}

// The pixels of every row, without the padding after them.
std::vector<std::uint8_t> PixelBytes(const TBitmap& bitmap)
{
    const auto rowBytes = static_cast<std::size_t>(bitmap.Width() * BytesPerPixel(bitmap));
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < bitmap.Height(); ++y)
        bytes.insert(bytes.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + rowBytes);
    return bytes;
}

std::vector<std::vector<std::uint8_t>> LevelBytes(const TPicturePyramid& pyramid)
{
    std::vector<std::vector<std::uint8_t>> levels;
    for (int level = 1; level <= pyramid.LevelCount(); ++level)
        levels.push_back(PixelBytes(pyramid.Level(level)));
    return levels;
}

TEST(PicturePyramid, HalvesDownToOnePixel)
{
    struct TCase {
        int Width, Height;
        std::vector<std::pair<int, int>> Levels;
    };
    const TCase cases[] = {
        { 1, 1, {} },
        { 2, 1, { { 1, 1 } } },
        { 5, 3, { { 3, 2 }, { 2, 1 }, { 1, 1 } } },
        { 1, 9, { { 1, 5 }, { 1, 3 }, { 1, 2 }, { 1, 1 } } },
        { 16, 8, { { 8, 4 }, { 4, 2 }, { 2, 1 }, { 1, 1 } } },
    };
    for (const TCase& c : cases) {
        TPicturePyramid pyramid;
        const TBitmap picture(c.Width, c.Height, pf24bit);
        pyramid.Rebuild(picture);
        EXPECT_TRUE(pyramid.Fits(picture));
        ASSERT_EQ(pyramid.LevelCount(), static_cast<int>(c.Levels.size())) << c.Width << " x " << c.Height;
        for (int level = 1; level <= pyramid.LevelCount(); ++level) {
            EXPECT_EQ(pyramid.Level(level).Width(), c.Levels[static_cast<std::size_t>(level - 1)].first);
            EXPECT_EQ(pyramid.Level(level).Height(), c.Levels[static_cast<std::size_t>(level - 1)].second);
            EXPECT_EQ(pyramid.Level(level).PixelFormat(), pf24bit);
        }
        EXPECT_THROW(pyramid.Level(0), std::out_of_range);
        EXPECT_THROW(pyramid.Level(pyramid.LevelCount() + 1), std::out_of_range);
    }
}

TEST(PicturePyramid, TakesAboutAThirdOfThePicturesBytes)
{
    for (TPixelFormat format : { pf24bit, pf32bit }) {
        const TBitmap picture(6000, 4000, format);
        TPicturePyramid pyramid;
        pyramid.Rebuild(picture);
        const double share = static_cast<double>(pyramid.ByteCount()) / static_cast<double>(picture.ByteCount());
        EXPECT_GT(share, 0.33);
        EXPECT_LT(share, 0.34);
        pyramid.Clear();
        EXPECT_EQ(pyramid.ByteCount(), 0u);
        EXPECT_FALSE(pyramid.Fits(picture));
    }
}

// The rounded mean of the pixels of `bitmap` in [x0, x1) x [y0, y1) that
// exist, one channel, alpha-weighted as ModelBlockMean weighs it; with
// `twice`, a lone last column or row counts twice, as halving counts it.
int BlockMean(const TBitmap& bitmap, int x0, int x1, int y0, int y1, int channel, bool twice = false)
{
    std::vector<const std::uint8_t*> pixels;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const int sourceX = twice ? std::min(x, bitmap.Width() - 1) : x;
            const int sourceY = twice ? std::min(y, bitmap.Height() - 1) : y;
            if (sourceX < bitmap.Width() && sourceY < bitmap.Height())
                pixels.push_back(bitmap.ScanLine(sourceY) + sourceX * BytesPerPixel(bitmap));
        }
    return ModelBlockMean(pixels, BytesPerPixel(bitmap))[static_cast<std::size_t>(channel)];
}

// A pixel of the first six levels is the mean of the picture pixels of its
// block (a half-up rounded mean, as the preview's), whatever the sizes and
// the bands the work is split into; one of the levels beyond is the mean of
// the two by two below it.
TEST(PicturePyramid, EachLevelIsTheMeanOfItsBlock)
{
    unsigned seed = 3;
    for (TPixelFormat format : { pf24bit, pf32bit })
        for (auto [width, height] : { std::pair { 37, 23 }, { 64, 64 }, { 1, 7 }, { 300, 1 }, { 1001, 999 },
                 { 2500, 1300 }, { 129, 4100 }, { 131137, 5 } }) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", format " + std::to_string(format));
            const TBitmap picture = RandomBitmap(width, height, format, seed++);
            TPicturePyramid pyramid;
            pyramid.Rebuild(picture);
            const TBitmap* below = &picture;
            for (int level = 1; level <= pyramid.LevelCount(); ++level) {
                const TBitmap& shown = pyramid.Level(level);
                // The largest pictures are checked on a sample of their rows.
                const int rowStep = shown.Height() > 200 ? 7 : 1;
                for (int y = 0; y < shown.Height();
                     y = y + rowStep < shown.Height() || y == shown.Height() - 1 ? y + rowStep : shown.Height() - 1)
                    for (int x = 0; x < shown.Width(); ++x)
                        for (int channel = 0; channel < BytesPerPixel(picture); ++channel) {
                            const int block = 1 << level;
                            const int expected = level <= 6
                                ? BlockMean(picture, x * block, (x + 1) * block, y * block, (y + 1) * block, channel)
                                : BlockMean(*below, 2 * x, 2 * x + 2, 2 * y, 2 * y + 2, channel, true);
                            ASSERT_EQ(shown.ScanLine(y)[x * BytesPerPixel(picture) + channel], expected)
                                << "level " << level << " at " << x << ", " << y << " channel " << channel;
                        }
                below = &shown;
            }
        }
}

TEST(PicturePyramid, HalvingIsTheMeanOfTheTwoByTwoBelow)
{
    for (TPixelFormat format : { pf24bit, pf32bit }) {
        const TBitmap source = RandomBitmap(9, 7, format, 4);
        TBitmap half = RandomBitmap(5, 4, format, 5);
        const std::vector<std::uint8_t> untouched = PixelBytes(half);
        HalveRowsInto(source, half, 1, 4); // row 0 stays as it was
        const auto rowBytes = static_cast<std::size_t>(5 * BytesPerPixel(half));
        EXPECT_TRUE(std::equal(half.ScanLine(0), half.ScanLine(0) + rowBytes, untouched.begin()));
        for (int y = 1; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                for (int channel = 0; channel < BytesPerPixel(half); ++channel)
                    ASSERT_EQ(half.ScanLine(y)[x * BytesPerPixel(half) + channel],
                        BlockMean(source, 2 * x, 2 * x + 2, 2 * y, 2 * y + 2, channel, true))
                        << x << ", " << y;
    }
}

// After a fill the levels are what a pyramid made afresh of the filled
// picture holds, though the fill read no pixel; after a mix, a rebuild into
// the levels' own memory is what a fresh pyramid holds.
TEST(PicturePyramid, AfterAFillOrAMixIsTheOneMadeAfresh)
{
    // Three bands at every size, whatever the machine's cores: the split
    // of the levels' rows is tested on every machine.
    ForceOperationThreads(3);
    unsigned seed = 11;
    for (TPixelFormat format : { pf24bit, pf32bit })
        // 4000 x 3001: levels large enough for a fill to split them over the
        // pool, rows not a multiple of the bands.
        for (auto [width, height] : { std::pair { 1, 1 }, { 37, 23 }, { 2000, 1500 }, { 1, 500 }, { 4000, 3001 } })
            // The levels take a fill when next read: a second fill before
            // that, or a rebuild in a mix's pass, leaves nothing of the first.
            for (const char* steps : { "fill", "mix", "fill twice", "fill, then mix in the levels' pass" }) {
                SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", format "
                    + std::to_string(format) + ", " + steps);
                TBitmap picture = RandomBitmap(width, height, format, seed++);
                TPicturePyramid pyramid;
                pyramid.Rebuild(picture);
                const TColor colour = 0x00123456;
                const std::string step = steps;
                if (step == "mix") {
                    ASSERT_TRUE(MixBitmap(picture, colour));
                    pyramid.Rebuild(picture);
                } else {
                    ASSERT_TRUE(FillBitmap(picture, 0x00000000));
                    ASSERT_TRUE(pyramid.Filled(0x00000000));
                    if (step == "fill twice") {
                        ASSERT_TRUE(FillBitmap(picture, colour));
                        ASSERT_TRUE(pyramid.Filled(colour));
                    } else if (step != "fill") {
                        ASSERT_TRUE(MixBitmapIntoWithPyramid(picture, picture, colour, pyramid));
                    }
                }
                TPicturePyramid fresh;
                fresh.Rebuild(picture);
                EXPECT_TRUE(pyramid.Fits(picture));
                EXPECT_EQ(LevelBytes(pyramid), LevelBytes(fresh));
            }
    ForceOperationThreads(0);
}

// A mix that rebuilds the pyramid in its own pass, in place or into another
// bitmap, gives the bitmap MixBitmapInto gives and the levels a fresh
// pyramid of it holds, with one notification; the picture's height not a
// multiple of the bands' rows, and an odd last row and column, show rows
// mixed twice or never, or averaged before they were mixed.
TEST(PicturePyramid, AMixInTheSamePassIsTheMixAndAFreshPyramid)
{
    unsigned seed = 21;
    for (TPixelFormat format : { pf24bit, pf32bit })
        for (auto [width, height] : { std::pair { 1, 1 }, { 37, 23 }, { 1999, 1501 }, { 3, 700 }, { 131137, 66 } })
            for (bool inPlace : { true, false }) {
                SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", format "
                    + std::to_string(format) + (inPlace ? ", in place" : ", into another bitmap"));
                const TBitmap original = RandomBitmap(width, height, format, seed++);
                TBitmap expected = original.Clone();
                const TColor colour = 0x00A05010;
                ASSERT_TRUE(MixBitmap(expected, colour));
                TBitmap source = original.Clone();
                TBitmap other = RandomBitmap(width, height, format, seed++);
                TBitmap& target = inPlace ? source : other;
                TPicturePyramid pyramid;
                pyramid.Rebuild(RandomBitmap(width, height, format, seed++)); // stale levels, reused
                int notifications = 0;
                target.OnChange = [&] { ++notifications; };
                ASSERT_TRUE(MixBitmapIntoWithPyramid(source, target, colour, pyramid));
                EXPECT_EQ(notifications, 1);
                EXPECT_EQ(PixelBytes(target), PixelBytes(expected));
                if (!inPlace) {
                    EXPECT_EQ(PixelBytes(source), PixelBytes(original));
                }
                TPicturePyramid fresh;
                fresh.Rebuild(expected);
                EXPECT_TRUE(pyramid.Fits(target));
                EXPECT_EQ(LevelBytes(pyramid), LevelBytes(fresh));
            }
}

// The same pass can make the window's preview too: every preview row what
// ShrinkInto makes of the mixed picture, whether its block of rows lies in
// one band or across two or more, whose parts of its sums make it (forced
// bands, previews whose blocks are a row, a few rows or taller than a band),
// in place or into another bitmap.
TEST(PicturePyramid, AMixInTheSamePassAlsoMakesThePreview)
{
    struct TCase {
        int Width, Height, PreviewWidth, PreviewHeight, Bands;
    };
    const TCase cases[] = {
        { 1, 1, 1, 1, 1 }, { 37, 23, 37, 23, 2 }, // one source row a preview row
        { 1999, 1501, 256, 192, 3 }, // the window's preview, rows across bands
        { 1999, 1501, 256, 192, 1 }, { 640, 1000, 7, 5, 4 }, // blocks taller than a band
        { 3, 700, 2, 699, 5 }, { 40, 1400, 3, 2, 1 }, // blocks of 700 rows, beyond 16-bit sums
        { 40, 1400, 3, 3, 2 }, { 40, 1400, 3, 2, 2 }, // a band's part of a block beyond 16-bit sums
        { 40, 2000, 3, 1, 5 }, // one block over five bands
        { 70'001, 40, 256, 2, 3 }, // rows summed in strips of columns, blocks across bands
    };
    unsigned seed = 41;
    for (const TCase& test : cases)
        for (TPixelFormat format : { pf24bit, pf32bit })
            for (bool inPlace : { true, false }) {
                SCOPED_TRACE(std::to_string(test.Width) + " x " + std::to_string(test.Height) + " to "
                    + std::to_string(test.PreviewWidth) + " x " + std::to_string(test.PreviewHeight) + ", "
                    + std::to_string(test.Bands) + " bands, format " + std::to_string(format)
                    + (inPlace ? ", in place" : ", into another bitmap"));
                const TBitmap original = RandomBitmap(test.Width, test.Height, format, seed++);
                TBitmap expected = original.Clone();
                const TColor colour = 0x00306090;
                ASSERT_TRUE(MixBitmap(expected, colour));
                TBitmap expectedPreview(test.PreviewWidth, test.PreviewHeight, format);
                ShrinkInto(expected, expectedPreview);
                TBitmap source = original.Clone();
                TBitmap other = RandomBitmap(test.Width, test.Height, format, seed++);
                TBitmap& target = inPlace ? source : other;
                TBitmap preview = RandomBitmap(test.PreviewWidth, test.PreviewHeight, format, seed++);
                TPicturePyramid pyramid;
                int notifications = 0;
                target.OnChange = [&] { ++notifications; };
                ForceOperationThreads(test.Bands);
                const bool done = MixBitmapIntoWithPyramid(source, target, colour, pyramid, &preview);
                ForceOperationThreads(0);
                ASSERT_TRUE(done);
                EXPECT_EQ(notifications, 1);
                EXPECT_EQ(PixelBytes(target), PixelBytes(expected));
                EXPECT_EQ(PixelBytes(preview), PixelBytes(expectedPreview));
                TPicturePyramid fresh;
                fresh.Rebuild(expected);
                EXPECT_EQ(LevelBytes(pyramid), LevelBytes(fresh));
            }
}

// What a view of `width` x `height` shows of `level`: the preview
// ShrinkInto makes of it, as 32-bit words, 0xFF the fourth byte of a 24-bit
// level's.
std::vector<std::uint8_t> ShownWords(const TBitmap& level, int width, int height)
{
    TBitmap preview(width, height, level.PixelFormat());
    ShrinkInto(level, preview);
    const int bytesPerPixel = BytesPerPixel(level);
    std::vector<std::uint8_t> words;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* pixel = preview.ScanLine(y) + x * bytesPerPixel;
            words.insert(words.end(), pixel, pixel + 3);
            words.push_back(bytesPerPixel == 4 ? pixel[3] : 0xFF);
        }
    return words;
}

// The level kept as a view shows it is, after a rebuild, a mix in the
// levels' pass (with and without the window's preview) and a fill, the
// preview of that level of a pyramid made afresh: shown rows of one and of
// two level rows, rows across the bands' borders, levels 1, 2 and 5. Sizes
// a level has already, or that read the picture itself, keep none; a new
// size, and Clear, drop the one kept.
TEST(PicturePyramid, KeepsTheLevelAsAViewShowsIt)
{
    struct TCase {
        int Width, Height, ShownWidth, ShownHeight, Bands;
        bool Kept;
    };
    const TCase cases[] = {
        { 1999, 1501, 700, 526, 3, true }, // level 1
        { 1999, 1501, 700, 526, 1, true },
        { 1999, 1501, 300, 200, 5, true }, // level 2
        { 640, 4000, 11, 70, 4, true }, // level 5, bands of 1024 rows
        { 1999, 1501, 1000, 751, 3, false }, // level 1's own size
        { 37, 23, 20, 12, 1, false }, // above level 1: the picture is read
        { 1999, 1501, 0, 0, 2, false },
    };
    unsigned seed = 51;
    for (const TCase& test : cases)
        for (TPixelFormat format : { pf24bit, pf32bit }) {
            SCOPED_TRACE(std::to_string(test.Width) + " x " + std::to_string(test.Height) + " shown at "
                + std::to_string(test.ShownWidth) + " x " + std::to_string(test.ShownHeight) + ", "
                + std::to_string(test.Bands) + " bands, format " + std::to_string(format));
            TBitmap picture = RandomBitmap(test.Width, test.Height, format, seed++);
            const TPreviewSize size { test.ShownWidth, test.ShownHeight };
            TPicturePyramid pyramid;
            pyramid.KeepShown(size);
            const auto expectKept = [&](const char* road) {
                SCOPED_TRACE(road);
                TPicturePyramid fresh;
                fresh.Rebuild(picture);
                const int level = fresh.LevelFor(size.Width, size.Height);
                const TBitmap* kept = pyramid.Shown(level, size);
                ASSERT_EQ(kept != nullptr, test.Kept);
                if (!kept)
                    return;
                EXPECT_EQ(kept->PixelFormat(), pf32bit);
                EXPECT_EQ(PixelBytes(*kept), ShownWords(fresh.Level(level), size.Width, size.Height));
                EXPECT_EQ(pyramid.Shown(level + 1, size), nullptr);
            };
            ForceOperationThreads(test.Bands);
            pyramid.Rebuild(picture);
            expectKept("rebuilt");
            ASSERT_TRUE(MixBitmapIntoWithPyramid(picture, picture, 0x00A05010, pyramid));
            expectKept("mixed");
            TBitmap preview(std::min(64, test.Width), std::min(48, test.Height), format);
            ASSERT_TRUE(MixBitmapIntoWithPyramid(picture, picture, 0x00123456, pyramid, &preview));
            expectKept("mixed with the window's preview");
            ForceOperationThreads(0);
            ASSERT_TRUE(FillBitmap(picture, 0x00336699));
            ASSERT_TRUE(pyramid.Filled(0x00336699));
            expectKept("filled");
            const int level = pyramid.LevelFor(size.Width, size.Height);
            std::size_t levelBytes = 0;
            for (int each = 1; each <= pyramid.LevelCount(); ++each)
                levelBytes += pyramid.Level(each).ByteCount();
            // A new size gives the kept level back; MakeShown makes it of
            // the levels, a fill they have still to take included.
            pyramid.KeepShown({ size.Width + 1, size.Height });
            EXPECT_EQ(pyramid.Shown(level, size), nullptr);
            EXPECT_EQ(pyramid.Shown(level, { size.Width + 1, size.Height }), nullptr);
            EXPECT_EQ(pyramid.ByteCount(), levelBytes);
            pyramid.KeepShown(size);
            ASSERT_TRUE(FillBitmap(picture, 0x00996633));
            ASSERT_TRUE(pyramid.Filled(0x00996633));
            pyramid.MakeShown();
            expectKept("made of the levels after a fill");
            pyramid.KeepShown(size);
            pyramid.Rebuild(picture);
            expectKept("rebuilt again");
            pyramid.Rebuild(RandomBitmap(3, 2, format, seed++)); // wants none
            EXPECT_EQ(pyramid.Shown(pyramid.LevelFor(size.Width, size.Height), size), nullptr);
            EXPECT_EQ(pyramid.ByteCount(), pyramid.Level(1).ByteCount() + pyramid.Level(2).ByteCount());
            pyramid.Clear();
            EXPECT_EQ(pyramid.Shown(level, size), nullptr);
            EXPECT_EQ(pyramid.ByteCount(), std::size_t { 0 });
        }
}

// A fill with a system colour takes that colour as it was at the fill,
// though the levels take the fill only when one is next read.
TEST(PicturePyramid, AFillTakesASystemColourAsItWasThen)
{
    for (TPixelFormat format : { pf24bit, pf32bit }) {
        SCOPED_TRACE("format " + std::to_string(format));
        TBitmap picture = RandomBitmap(64, 48, format, 7);
        TPicturePyramid pyramid;
        pyramid.KeepShown({ 20, 15 });
        pyramid.Rebuild(picture);
        SetSysColorSource([](int) { return 0x00112233u; });
        const TColor windowColour = static_cast<TColor>(0x80000000u | 5);
        ASSERT_TRUE(FillBitmap(picture, windowColour));
        ASSERT_TRUE(pyramid.Filled(windowColour));
        SetSysColorSource([](int) { return 0x00AABBCCu; });
        const auto levels = LevelBytes(pyramid);
        SetSysColorSource({});
        TPicturePyramid fresh;
        fresh.Rebuild(picture);
        EXPECT_EQ(levels, LevelBytes(fresh));
        const int level = fresh.LevelFor(20, 15);
        ASSERT_NE(pyramid.Shown(level, { 20, 15 }), nullptr);
        EXPECT_EQ(PixelBytes(*pyramid.Shown(level, { 20, 15 })), ShownWords(fresh.Level(level), 20, 15));
    }
}

// A preview ShrinkInto refuses is refused before anything is mixed.
TEST(PicturePyramid, AMixRefusesAPreviewBeforeMixing)
{
    TBitmap picture = RandomBitmap(9, 9, pf24bit, 3);
    const std::vector<std::uint8_t> before = PixelBytes(picture);
    TPicturePyramid pyramid;
    struct TPreview {
        int Width, Height;
        TPixelFormat Format;
    };
    for (const TPreview wrong :
        { TPreview { 10, 4, pf24bit }, { 4, 10, pf24bit }, { 4, 4, pf32bit }, { 0, 0, pf32bit } }) {
        TBitmap preview(wrong.Width, wrong.Height, wrong.Format);
        EXPECT_THROW(MixBitmapIntoWithPyramid(picture, picture, 0x00102030, pyramid, &preview), std::invalid_argument);
        EXPECT_EQ(PixelBytes(picture), before);
    }
    TBitmap empty(0, 0, pf24bit);
    EXPECT_TRUE(MixBitmapIntoWithPyramid(picture, picture, 0x00102030, pyramid, &empty));
}

TEST(PicturePyramid, AMixRefusedTouchesNeitherBitmapNorPyramid)
{
    TBitmap picture = RandomBitmap(9, 9, pf24bit, 2);
    const std::vector<std::uint8_t> before = PixelBytes(picture);
    TPicturePyramid pyramid;
    pyramid.Rebuild(picture);
    const auto levels = LevelBytes(pyramid);
    EXPECT_FALSE(MixBitmapIntoWithPyramid(picture, picture, clNone, pyramid));
    EXPECT_EQ(PixelBytes(picture), before);
    EXPECT_EQ(LevelBytes(pyramid), levels);
    TBitmap wrong(9, 8, pf24bit);
    EXPECT_THROW(MixBitmapIntoWithPyramid(picture, wrong, 0x00102030, pyramid), std::invalid_argument);
    TBitmap eightBit(9, 9, pf8bit);
    EXPECT_THROW(MixBitmapIntoWithPyramid(eightBit, eightBit, 0x00102030, pyramid), std::invalid_argument);
}

TEST(PicturePyramid, RefusesWhatItCannotAverage)
{
    TPicturePyramid pyramid;
    const TBitmap picture = RandomBitmap(9, 9, pf24bit, 1);
    pyramid.Rebuild(picture);
    const auto before = LevelBytes(pyramid);
    EXPECT_FALSE(pyramid.Filled(clNone));
    EXPECT_EQ(LevelBytes(pyramid), before);
    EXPECT_THROW(pyramid.Rebuild(TBitmap(4, 4, pf8bit)), std::invalid_argument);
    TBitmap wrong(4, 4, pf24bit);
    EXPECT_THROW(HalveRowsInto(picture, wrong, 0, 4), std::invalid_argument);
    TBitmap half(5, 5, pf24bit);
    EXPECT_THROW(HalveRowsInto(picture, half, 0, 6), std::invalid_argument);
    // A pyramid of another size or format does not fit.
    EXPECT_TRUE(pyramid.Fits(picture));
    EXPECT_FALSE(pyramid.Fits(TBitmap(9, 8, pf24bit)));
    EXPECT_FALSE(pyramid.Fits(TBitmap(9, 9, pf32bit)));
}

} // namespace

// Rows changed in place and made again alone give the levels a rebuild of
// the whole picture gives, the kept shown level among them: rows at the
// edges of the 64-row blocks, the last row, one row, a fill pending from
// before, and changes split over several bands.
TEST(PicturePyramid, RowsMadeAgainAreTheLevelsOfTheWholePicture)
{
    struct TCase {
        int Width, Height, First, End, Bands;
        bool FillBefore;
        int FirstColumn = 0, EndColumn = -1; // the columns changed: every one where -1
    };
    const TCase cases[] = {
        { 300, 200, 10, 11, 1, false },
        { 300, 200, 63, 65, 1, false },
        { 300, 200, 199, 200, 1, false },
        { 301, 257, 0, 257, 3, false },
        { 1999, 1501, 700, 1100, 4, false },
        { 1999, 1501, 64, 128, 2, true },
        { 37, 1, 0, 1, 1, false },
        { 1, 900, 450, 451, 3, true },
        { 131137, 130, 60, 70, 2, false },
        // A part of the rows: the blocks of 64 columns it falls in, at
        // either edge, in the middle, in strips of a very wide picture.
        { 300, 200, 10, 11, 1, false, 250, 300 },
        { 300, 200, 63, 65, 1, false, 0, 1 },
        { 1999, 1501, 700, 1100, 4, false, 130, 700 },
        { 1999, 1501, 64, 128, 2, true, 1998, 1999 },
        { 131137, 130, 60, 70, 2, false, 40000, 100000 },
    };
    unsigned seed = 77;
    for (const TCase& test : cases)
        for (TPixelFormat format : { pf24bit, pf32bit }) {
            SCOPED_TRACE(std::to_string(test.Width) + " x " + std::to_string(test.Height) + ", rows "
                + std::to_string(test.First) + " to " + std::to_string(test.End) + ", columns "
                + std::to_string(test.FirstColumn) + " to " + std::to_string(test.EndColumn) + ", format "
                + std::to_string(format) + (test.FillBefore ? ", after a fill" : ""));
            ForceOperationThreads(test.Bands);
            TBitmap picture = RandomBitmap(test.Width, test.Height, format, seed++);
            TPicturePyramid pyramid;
            pyramid.KeepShown({ std::max(1, test.Width / 3), std::max(1, test.Height / 3) });
            pyramid.Rebuild(picture);
            if (test.FillBefore) {
                ASSERT_TRUE(FillBitmap(picture, 0x00102030));
                ASSERT_TRUE(pyramid.Filled(0x00102030));
            }
            // Every byte of the rows' columns changes, and nothing else.
            std::mt19937 random(seed);
            const int endColumn = test.EndColumn < 0 ? test.Width : test.EndColumn;
            for (int y = test.First; y < test.End; ++y)
                for (int x = test.FirstColumn * BytesPerPixel(picture); x < endColumn * BytesPerPixel(picture); ++x)
                    picture.ScanLine(y)[x] = static_cast<std::uint8_t>(random());
            if (test.EndColumn < 0)
                pyramid.RebuildRows(picture, test.First, test.End);
            else
                pyramid.RebuildRows(picture, test.First, test.End, test.FirstColumn, test.EndColumn);
            TPicturePyramid fresh;
            fresh.KeepShown({ std::max(1, test.Width / 3), std::max(1, test.Height / 3) });
            fresh.Rebuild(picture);
            EXPECT_EQ(LevelBytes(pyramid), LevelBytes(fresh));
            const int level = fresh.LevelFor(std::max(1, test.Width / 3), std::max(1, test.Height / 3));
            const TPreviewSize shown { std::max(1, test.Width / 3), std::max(1, test.Height / 3) };
            const TBitmap* kept = pyramid.Shown(level, shown);
            const TBitmap* expected = fresh.Shown(level, shown);
            ASSERT_EQ(kept == nullptr, expected == nullptr);
            if (kept) {
                EXPECT_EQ(PixelBytes(*kept), PixelBytes(*expected));
            }
        }
    ForceOperationThreads(0);
}

// Only the blocks of 64 x 64 pixels a change of part of the rows falls in
// are made again: a pixel changed beyond them, and not told, stays out of
// the levels.
TEST(PicturePyramid, RowsOfAPartMakeOnlyTheirBlocksAgain)
{
    TBitmap picture = RandomBitmap(300, 200, pf24bit, 5);
    TPicturePyramid pyramid;
    pyramid.Rebuild(picture);
    const std::vector<std::uint8_t> before(pyramid.Level(1).ScanLine(5), pyramid.Level(1).ScanLine(5) + 3 * 150);
    std::memset(picture.ScanLine(10) + 3 * 10, 0xFF, 3); // told
    std::memset(picture.ScanLine(10) + 3 * 200, 0xFF, 3); // beyond the block, untold
    pyramid.RebuildRows(picture, 10, 11, 10, 11);
    const std::uint8_t* after = pyramid.Level(1).ScanLine(5);
    EXPECT_NE(std::vector<std::uint8_t>(after + 3 * 5, after + 3 * 6),
        std::vector<std::uint8_t>(before.begin() + 15, before.begin() + 18));
    EXPECT_EQ(std::vector<std::uint8_t>(after + 3 * 32, after + 3 * 150),
        std::vector<std::uint8_t>(before.begin() + 96, before.end()));
}

// The corrections of blocks of two by two translucent pixels, on the road
// this run takes, against the plain loop: random rows of odd and even
// widths around the vectors' steps, alphas of every kind (any, only 0 and
// 255, colours and alphas at their extremes), of two rows and of a lone
// last row. Each row's last byte lies just before a page that cannot be
// read, and the corrections are fenced by sentinels, so that a vector that
// reads or writes past the row or its blocks is caught too.
TEST(AlphaMeans, BlockCorrectionsAreThePlainLoops)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t mapped = 4 * page;
    void* const mapping
        = mmap(nullptr, 2 * (mapped + page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    auto* const bytes = static_cast<std::uint8_t*>(mapping);
    ASSERT_EQ(mprotect(bytes + mapped, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(bytes + 2 * mapped + page, page, PROT_NONE), 0);
    enum class TAlphas { Any, ZeroOrFull, Extremes };
    std::mt19937 random(33);
    constexpr std::uint32_t sentinel = 0xA5A5A5A5u;
    for (const std::size_t width :
        { 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 18, 31, 32, 33, 34, 47, 63, 64, 65, 255, 1001 })
        for (const TAlphas alphas : { TAlphas::Any, TAlphas::ZeroOrFull, TAlphas::Extremes })
            for (const bool lone : { false, true }) {
                SCOPED_TRACE(std::to_string(width) + " wide, alphas " + std::to_string(static_cast<int>(alphas))
                    + (lone ? ", a lone row" : ", two rows"));
                std::uint8_t* const upper = bytes + mapped - 4 * width;
                std::uint8_t* const lower = bytes + 2 * mapped + page - 4 * width;
                for (std::uint8_t* row : { upper, lower })
                    for (std::size_t i = 0; i < 4 * width; ++i) {
                        const auto value = static_cast<std::uint8_t>(random());
                        row[i] = alphas == TAlphas::Any   ? value
                            : alphas == TAlphas::Extremes ? (value & 1 ? 255 : 0)
                            : i % 4 == 3                  ? (value & 1 ? 255 : 0)
                                                          : value;
                    }
                const std::size_t blocks = (width + 1) / 2;
                std::vector<std::uint32_t> expected(4 * blocks + 16, sentinel), made(expected);
                BlockCorrectionsPlain(upper, lone ? nullptr : lower, expected.data(), width);
                BlockCorrections(upper, lone ? nullptr : lower, made.data(), width);
                EXPECT_EQ(made, expected);
                // The plain loop itself, for its last block and the lone
                // last column's.
                const std::size_t last = width - 1, first = last - last % 2;
                for (int channel = 0; channel < 4; ++channel) {
                    std::uint32_t correction = 0;
                    for (std::size_t x = first; x <= last && channel < 3; ++x)
                        for (const std::uint8_t* row : { upper, lone ? nullptr : lower })
                            if (row)
                                correction += row[4 * x + channel] * (255u - row[4 * x + 3]);
                    EXPECT_EQ(expected[4 * (blocks - 1) + channel], correction) << "channel " << channel;
                }
                EXPECT_EQ(expected[4 * blocks], sentinel);
            }
    munmap(mapping, 2 * (mapped + page));
}

namespace {

// Colours are weighted by their alpha in every level, the levels beyond the
// sixth, and the level kept as a view shows it: an opaque white pixel among
// three transparent black ones stays white (at a quarter of the alpha),
// wholly transparent blocks keep their colours' plain mean; rows made again
// are the same.
TEST(PicturePyramid, TransparentPixelsDoNotDarkenTheLevels)
{
    for (const TAlphaPicture& test : AlphaPictures()) {
        SCOPED_TRACE(test.Name);
        TBitmap picture = AlphaBitmap(test);
        // Tiled four times over on each axis, for levels beyond the sixth.
        TBitmap large(test.Width * 4, test.Height * 4, pf32bit);
        for (int y = 0; y < large.Height(); ++y)
            for (int x = 0; x < large.Width(); ++x)
                std::copy_n(picture.ScanLine(y % test.Height) + 4 * (x % test.Width), 4, large.ScanLine(y) + 4 * x);
        for (const TBitmap* source : { &picture, &large }) {
            const TPreviewSize shown { std::max(1, source->Width() / 3), std::max(1, source->Height() / 3) };
            TPicturePyramid pyramid;
            pyramid.KeepShown(shown);
            pyramid.Rebuild(*source);
            const TBitmap* below = source;
            for (int level = 1; level <= pyramid.LevelCount(); ++level) {
                const TBitmap& made = pyramid.Level(level);
                const int block = 1 << level;
                for (int y = 0; y < made.Height(); ++y)
                    for (int x = 0; x < made.Width(); ++x)
                        for (int channel = 0; channel < 4; ++channel)
                            ASSERT_EQ(made.ScanLine(y)[4 * x + channel],
                                level <= 6 ? BlockMean(
                                    *source, x * block, (x + 1) * block, y * block, (y + 1) * block, channel)
                                           : BlockMean(*below, 2 * x, 2 * x + 2, 2 * y, 2 * y + 2, channel, true))
                                << source->Width() << " x " << source->Height() << ", level " << level << " at " << x
                                << ", " << y << " channel " << channel;
                below = &made;
            }
            const int level = pyramid.LevelFor(shown.Width, shown.Height);
            if (const TBitmap* kept = pyramid.Shown(level, shown)) {
                const TBitmap& read = pyramid.Level(level);
                for (int y = 0; y < shown.Height; ++y)
                    for (int x = 0; x < shown.Width; ++x)
                        for (int channel = 0; channel < 4; ++channel)
                            ASSERT_EQ(kept->ScanLine(y)[4 * x + channel],
                                BlockMean(read, x * read.Width() / shown.Width, (x + 1) * read.Width() / shown.Width,
                                    y * read.Height() / shown.Height, (y + 1) * read.Height() / shown.Height, channel))
                                << "kept shown level at " << x << ", " << y << " channel " << channel;
            }
            const auto levels = LevelBytes(pyramid);
            pyramid.RebuildRows(*source, 0, source->Height());
            EXPECT_EQ(LevelBytes(pyramid), levels);
        }
    }
    TPicturePyramid pyramid;
    pyramid.Rebuild(AlphaBitmap(AlphaPictures()[0]));
    const std::uint8_t* pixel = pyramid.Level(1).ScanLine(0);
    EXPECT_EQ(std::vector<int>(pixel, pixel + 4), (std::vector<int> { 255, 255, 255, 64 }));
}

} // namespace
