#include "preview/picture_preview.h"

#include "colouring/pixel_operations.h"

#include "../colouring/bitmap_fixtures.h"
#include "block_mean_model.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(PicturePreview, SizeFitsTheAreaAndKeepsTheAspectRatio)
{
    struct TCase {
        int Width, Height;
        TPreviewSize Expected;
    };
    // The tighter side sets the scale, the other is rounded to nearest, and small pictures are not
    // enlarged. For 6000 x 4000 the width limits: 4000 x 256 / 6000 is 170.67, so 171. For 1 x
    // 20000 the width would be about 0.01 and is raised to 1, so a picture with pixels keeps at
    // least one in its preview.
    const TCase cases[] = {
        { 256, 192, { 256, 192 } }, // fits exactly: its own size
        { 100, 50, { 100, 50 } },
        { 6000, 4000, { 256, 171 } },
        { 4000, 6000, { 128, 192 } },
        { 512, 384, { 256, 192 } },
        { 1, 20000, { 1, 192 } },
        { 20000, 1, { 256, 1 } },
        { 300, 10, { 256, 9 } },
        { 0, 0, { 0, 0 } },
    };
    for (const TCase& c : cases)
        EXPECT_EQ(PreviewSize(c.Width, c.Height, 256, 192), c.Expected) << c.Width << " x " << c.Height;
}

// The mean of each block, pixel by pixel, the slow and obvious way
// (ModelBlockMean: a 32-bit picture's colours weighted by their alpha).
TBitmap ModelPreview(const TBitmap& source, int width, int height)
{
    const int bytesPerPixel = source.PixelFormat() == pf32bit ? 4 : 3;
    TBitmap preview(width, height, source.PixelFormat());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int x0 = static_cast<int>(std::int64_t { x } * source.Width() / width);
            const int x1 = static_cast<int>(std::int64_t { x + 1 } * source.Width() / width);
            const int y0 = static_cast<int>(std::int64_t { y } * source.Height() / height);
            const int y1 = static_cast<int>(std::int64_t { y + 1 } * source.Height() / height);
            std::vector<const std::uint8_t*> pixels;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    pixels.push_back(source.ScanLine(sy) + sx * bytesPerPixel);
            const std::vector<std::uint8_t> mean = ModelBlockMean(pixels, bytesPerPixel);
            std::copy(mean.begin(), mean.end(), preview.ScanLine(y) + x * bytesPerPixel);
        }
    return preview;
}

TEST(PicturePreview, EveryPixelIsTheMeanOfItsBlock)
{
    struct TCase {
        int Width, Height, PreviewWidth, PreviewHeight;
    };
    // Whole and fractional ratios, odd widths with padded rows, one row;
    // rows summed in strips of columns, whose ends lie inside blocks.
    const TCase cases[]
        = { { 512, 384, 256, 192 }, { 1000, 700, 256, 179 }, { 333, 77, 256, 59 }, { 257, 193, 256, 192 },
              { 5, 3, 1, 1 }, { 999, 1, 256, 1 }, { 7, 7, 7, 7 }, { 100'003, 7, 256, 3 }, { 70'000, 3, 3, 2 } };
    unsigned seed = 1;
    for (TPixelFormat format : { pf24bit, pf32bit })
        for (const TCase& c : cases) {
            const TBitmap source = RandomBitmap(c.Width, c.Height, format, seed++);
            TBitmap preview(c.PreviewWidth, c.PreviewHeight, format);
            // Padding bytes of the preview stay as they are.
            for (int y = 0; y < preview.Height(); ++y)
                std::fill(preview.ScanLine(y), preview.ScanLine(y) + preview.RowStride(), 0xEE);
            ShrinkInto(source, preview);
            const TBitmap expected = ModelPreview(source, c.PreviewWidth, c.PreviewHeight);
            const int bytes = c.PreviewWidth * (format == pf32bit ? 4 : 3);
            for (int y = 0; y < preview.Height(); ++y) {
                ASSERT_TRUE(std::equal(preview.ScanLine(y), preview.ScanLine(y) + bytes, expected.ScanLine(y)))
                    << c.Width << " x " << c.Height << " to " << c.PreviewWidth << " x " << c.PreviewHeight
                    << ", format " << format << ", row " << y;
                for (std::size_t i = static_cast<std::size_t>(bytes); i < preview.RowStride(); ++i)
                    ASSERT_EQ(preview.ScanLine(y)[i], 0xEE);
            }
        }
}

TEST(PicturePreview, AFinePatternTurnsGreyWithoutMoire)
{
    // A checkerboard of single pixels: a preview that picked pixels would
    // show black, white or stripes; averaged blocks are all mid-grey.
    TBitmap board(1000, 750, pf24bit);
    for (int y = 0; y < board.Height(); ++y)
        for (int x = 0; x < board.Width(); ++x)
            std::fill_n(board.ScanLine(y) + x * 3, 3, (x + y) % 2 ? 0xFF : 0x00);
    TBitmap preview(256, 192, pf24bit);
    ShrinkInto(board, preview);
    // Blocks are 3 or 4 pixels on a side. With an even number of pixels, black and white balance
    // and the mean is 128. A 3 x 3 block has five of one and four of the other, which gives 142 or
    // 113, so the tolerance of 16 is needed and just covers both.
    for (int y = 0; y < preview.Height(); ++y)
        for (int x = 0; x < preview.Width() * 3; ++x)
            ASSERT_NEAR(preview.ScanLine(y)[x], 128, 16) << "at byte " << x << " of row " << y;
}

TEST(PicturePreview, BandsTallerThanNarrowSumsHoldStayExact)
{
    // Blocks of more than 256 rows of white overflow 16-bit sums, and of
    // 2^32 / 255 rows 32-bit ones; also where rows are summed in strips.
    for (auto [width, height] : { std::pair { 1, 257 * 2 }, { 1, 1000 }, { 1, 16'843'011 }, { 40'000, 514 } }) {
        TBitmap tall(width, height, pf24bit);
        std::fill(tall.ScanLine(0), tall.ScanLine(0) + tall.ByteCount(), 0xFF);
        tall.ScanLine(height - 1)[1] = 0; // one dark green byte among many
        TBitmap preview(1, height > 1000 ? 1 : 2, pf24bit);
        ShrinkInto(tall, preview);
        const TBitmap expected = ModelPreview(tall, 1, preview.Height());
        for (int y = 0; y < preview.Height(); ++y)
            EXPECT_TRUE(std::equal(preview.ScanLine(y), preview.ScanLine(y) + 3, expected.ScanLine(y)))
                << width << " x " << height << ", preview row " << y;
        EXPECT_EQ(preview.ScanLine(0)[0], 0xFF);
    }
    // The corrections for colours weighted by alpha overflow 32 bits after
    // 2^32 / (255 * 254) rows of white that hardly shows.
    TBitmap faint(1, 70'000, pf32bit);
    for (int y = 0; y < faint.Height(); ++y)
        std::copy_n(
            std::array<std::uint8_t, 4> { 0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(y % 2 == 0 ? 1 : 3) }.data(), 4,
            faint.ScanLine(y));
    TBitmap preview(1, 1, pf32bit);
    ShrinkInto(faint, preview);
    EXPECT_EQ(std::vector<int>(preview.ScanLine(0), preview.ScanLine(0) + 4), (std::vector<int> { 255, 255, 255, 2 }));
}

TEST(PicturePreview, BandsOfThePreviewCanBeMadeApart)
{
    const TBitmap source = RandomBitmap(700, 500, pf32bit, 5);
    TBitmap whole(256, 183, pf32bit), banded(256, 183, pf32bit);
    ShrinkInto(source, whole);
    // The end row is exclusive, so the two calls meet at row 100 without overlap. The lower band
    // is made first to show that no band relies on rows made before it.
    ShrinkRowsInto(source, banded, 100, 183);
    ShrinkRowsInto(source, banded, 0, 100);
    for (int y = 0; y < 183; ++y)
        ASSERT_TRUE(std::equal(whole.ScanLine(y), whole.ScanLine(y) + whole.RowStride(), banded.ScanLine(y))) << y;
    // The preview has 183 rows, so 184 is one past the largest end allowed. The next call has its
    // end before its start.
    EXPECT_THROW(ShrinkRowsInto(source, banded, 0, 184), std::invalid_argument);
    EXPECT_THROW(ShrinkRowsInto(source, banded, 5, 4), std::invalid_argument);
}

TEST(PicturePreview, RefusesPreviewsThatCannotBeMade)
{
    const TBitmap source(10, 10, pf24bit);
    TBitmap larger(11, 10, pf24bit), otherFormat(5, 5, pf32bit), eightBit(5, 5, pf8bit);
    EXPECT_THROW(ShrinkInto(source, larger), std::invalid_argument);
    EXPECT_THROW(ShrinkInto(source, otherFormat), std::invalid_argument);
    // Both bitmaps are 8-bit here, so the refusal is for the format itself and not for a mismatch.
    EXPECT_THROW(ShrinkInto(TBitmap(10, 10, pf8bit), eightBit), std::invalid_argument);
    TBitmap empty(0, 0, pf24bit);
    // A preview without pixels is not an error, as there is nothing to make.
    EXPECT_NO_THROW(ShrinkInto(source, empty));
}

// The pixels of every row, without the padding after them.
std::vector<std::uint8_t> PixelBytes(const TBitmap& bitmap)
{
    // Rows are cut at their last pixel because the padding of a preview is left as it was: one
    // preview starts zeroed and the other with random bytes, so whole strides could differ.
    const auto rowBytes = static_cast<std::size_t>(bitmap.Width()) * (bitmap.PixelFormat() == pf32bit ? 4 : 3);
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < bitmap.Height(); ++y)
        bytes.insert(bytes.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + rowBytes);
    return bytes;
}

// The mix that makes its preview in the same pass gives exactly what the
// mix and ShrinkInto give one after the other: in place and out of place,
// on one thread and split over several, with padded rows and with blocks
// taller than the 16-bit sums hold.
TEST(MixWithPreview, GivesTheMixAndThePreviewOfItsResult)
{
    struct TCase {
        int Width, Height, PreviewWidth, PreviewHeight;
    };
    const TCase cases[] = {
        { 700, 500, 256, 183 }, // blocks of 2 or 3 rows and columns
        { 301, 977, 79, 256 }, // 24-bit rows padded
        { 3, 1500, 1, 5 }, // blocks of 300 rows
        { 40, 30, 40, 30 }, // as large as its source
        { 70'001, 9, 256, 2 }, // rows summed in strips of columns
    };
    unsigned seed = 21;
    for (TPixelFormat format : { pf24bit, pf32bit })
        for (const TCase& c : cases)
            for (int threads : { 1, 2, 3 })
                for (bool inPlace : { false, true }) {
                    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height) + ", format "
                        + std::to_string(format) + ", threads " + std::to_string(threads)
                        + (inPlace ? ", in place" : ", out of place"));
                    ForceOperationThreads(threads);
                    const TBitmap source = RandomBitmap(c.Width, c.Height, format, seed++);
                    TBitmap expected = source.Clone();
                    ASSERT_TRUE(MixBitmap(expected, 0x00123456));
                    TBitmap expectedPreview(c.PreviewWidth, c.PreviewHeight, format);
                    ShrinkInto(expected, expectedPreview);

                    TBitmap inPlaceBitmap = source.Clone();
                    TBitmap outOfPlace = RandomBitmap(c.Width, c.Height, format, seed++);
                    TBitmap& target = inPlace ? inPlaceBitmap : outOfPlace;
                    const TBitmap& from = inPlace ? inPlaceBitmap : source;
                    TBitmap preview = RandomBitmap(c.PreviewWidth, c.PreviewHeight, format, seed++);
                    int notifications = 0, previewNotifications = 0;
                    target.OnChange = [&] { ++notifications; };
                    preview.OnChange = [&] { ++previewNotifications; };
                    SetLastError(0xC0FFEE);
                    ASSERT_TRUE(MixBitmapIntoWithPreview(from, target, 0x00123456, preview));
                    EXPECT_EQ(GetLastError(), 0xC0FFEEu);
                    EXPECT_EQ(AllBytes(target), AllBytes(expected));
                    EXPECT_EQ(PixelBytes(preview), PixelBytes(expectedPreview));
                    EXPECT_EQ(notifications, 1);
                    EXPECT_EQ(previewNotifications, 0);
                    if (!inPlace) {
                        EXPECT_EQ(AllBytes(source), AllBytes(RandomBitmap(c.Width, c.Height, format, seed - 3)));
                    }
                }
    ForceOperationThreads(0);
}

TEST(MixWithPreview, RefusesAsTheMixDoes)
{
    // A refused colour: false with the mix's last-error code, nothing touched.
    const TBitmap source = RandomBitmap(20, 10, pf24bit, 1);
    TBitmap target = RandomBitmap(20, 10, pf24bit, 2), preview = RandomBitmap(10, 5, pf24bit, 3);
    // Taken before the calls, to compare against after the refusals. The comparison at the end of
    // the test shows that the mismatched bitmaps, too, are refused before the target is written.
    const std::vector<std::uint8_t> targetBefore = AllBytes(target), previewBefore = AllBytes(preview);
    int notifications = 0;
    target.OnChange = [&] { ++notifications; };
    for (TColor colour : { clNone, clDefault }) {
        EXPECT_FALSE(MixBitmapIntoWithPreview(source, target, colour, preview));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(AllBytes(target), targetBefore);
    EXPECT_EQ(AllBytes(preview), previewBefore);
    EXPECT_EQ(notifications, 0);
    // Bitmaps that do not belong together are a programmer's error.
    TBitmap wider(21, 10, pf24bit), otherFormat(10, 5, pf32bit), larger(21, 5, pf24bit);
    // The source is 20 x 10: the first target is one column wider, the second call has a 32-bit
    // preview for 24-bit pixels, and the third a preview of 21 columns, wider than the source.
    EXPECT_THROW(MixBitmapIntoWithPreview(source, wider, clRed, preview), std::invalid_argument);
    EXPECT_THROW(MixBitmapIntoWithPreview(source, target, clRed, otherFormat), std::invalid_argument);
    EXPECT_THROW(MixBitmapIntoWithPreview(source, target, clRed, larger), std::invalid_argument);
    EXPECT_EQ(AllBytes(target), targetBefore);
}

} // namespace

namespace {

// A window of the preview is exactly that part of the whole preview: first,
// middle and last columns, one column, the whole width, fractional and
// whole ratios, blocks taller than the 16-bit sums hold.
TEST(PreviewWindow, IsThatPartOfTheWholePreview)
{
    struct TCase {
        int Width, Height, PreviewWidth, PreviewHeight, FirstColumn, EndColumn;
    };
    const TCase cases[] = {
        { 700, 500, 256, 183, 0, 256 },
        { 700, 500, 256, 183, 0, 1 },
        { 700, 500, 256, 183, 255, 256 },
        { 333, 77, 101, 59, 17, 60 },
        { 37, 600, 37, 2, 3, 30 }, // blocks of 300 rows, one column each
        { 9, 9, 9, 9, 4, 9 },
        { 100'003, 5, 256, 2, 100, 200 }, // rows summed in strips of columns
        { 100'003, 5, 7, 2, 1, 6 },
    };
    unsigned seed = 40;
    for (TPixelFormat format : { pf24bit, pf32bit })
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height) + " to "
                + std::to_string(c.PreviewWidth) + " x " + std::to_string(c.PreviewHeight) + ", columns "
                + std::to_string(c.FirstColumn) + " to " + std::to_string(c.EndColumn) + ", format "
                + std::to_string(format));
            const TBitmap source = RandomBitmap(c.Width, c.Height, format, seed++);
            TBitmap whole(c.PreviewWidth, c.PreviewHeight, format);
            ShrinkInto(source, whole);
            TPreviewWindow window(source, { c.PreviewWidth, c.PreviewHeight }, c.FirstColumn, c.EndColumn);
            const int bytesPerPixel = format == pf32bit ? 4 : 3;
            const auto bytes = static_cast<std::size_t>((c.EndColumn - c.FirstColumn) * bytesPerPixel);
            // Rows out of order, and a sentinel after the window's bytes.
            for (int y = c.PreviewHeight - 1; y >= 0; --y) {
                std::vector<std::uint8_t> row(bytes + 1, 0xEE);
                window.MakeRow(y, row.data());
                const std::uint8_t* expected = whole.ScanLine(y) + c.FirstColumn * bytesPerPixel;
                ASSERT_TRUE(std::equal(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(bytes), expected))
                    << "row " << y;
                ASSERT_EQ(row.back(), 0xEE) << "row " << y;
            }
        }
}

TEST(PreviewWindow, RefusesWindowsOutsideThePreview)
{
    const TBitmap source(10, 10, pf24bit);
    // In turn: a preview wider than its source, a preview without width, an end column past the
    // preview, a window without columns, a negative first column, and an 8-bit source.
    EXPECT_THROW(TPreviewWindow(source, { 11, 10 }, 0, 1), std::invalid_argument);
    EXPECT_THROW(TPreviewWindow(source, { 0, 10 }, 0, 0), std::invalid_argument);
    EXPECT_THROW(TPreviewWindow(source, { 5, 5 }, 0, 6), std::invalid_argument);
    EXPECT_THROW(TPreviewWindow(source, { 5, 5 }, 3, 3), std::invalid_argument);
    EXPECT_THROW(TPreviewWindow(source, { 5, 5 }, -1, 2), std::invalid_argument);
    EXPECT_THROW(TPreviewWindow(TBitmap(10, 10, pf8bit), { 5, 5 }, 0, 5), std::invalid_argument);
    TPreviewWindow window(source, { 5, 5 }, 1, 3);
    // Columns 1 and 2 at 3 bytes each. Rows run from 0 to 4, so 5 and -1 are the nearest ones
    // outside.
    std::uint8_t row[6];
    EXPECT_THROW(window.MakeRow(5, row), std::out_of_range);
    EXPECT_THROW(window.MakeRow(-1, row), std::out_of_range);
}

} // namespace

// A picture that is even over each block of the look's pixels (as a JPEG's
// scaled decode gives each pixel the mean of its block) is previewed from
// its look exactly as from the whole, at every scale whose blocks are whole
// pixels, edges cut by the picture's size included.
TEST(PicturePreview, ALookIsPreviewedAsTheWholeWouldBe)
{
    struct TCase {
        int Width, Height, Eighths, PreviewWidth, PreviewHeight;
    };
    const TCase cases[] = { { 6000, 4000, 1, 256, 171 }, { 1001, 333, 1, 256, 85 }, { 999, 1003, 2, 191, 192 },
        { 517, 300, 4, 256, 149 }, { 300, 200, 8, 256, 171 }, { 17, 9, 1, 3, 2 } };
    unsigned seed = 7;
    for (TPixelFormat format : { pf24bit, pf32bit })
        for (const TCase& c : cases) {
            const int side = 8 / c.Eighths;
            const TBitmap look
                = RandomBitmap((c.Width + side - 1) / side, (c.Height + side - 1) / side, format, seed++);
            const int bytes = format == pf32bit ? 4 : 3;
            TBitmap whole(c.Width, c.Height, format);
            for (int y = 0; y < c.Height; ++y)
                for (int x = 0; x < c.Width; ++x)
                    std::copy_n(look.ScanLine(y / side) + x / side * bytes, bytes, whole.ScanLine(y) + x * bytes);
            TBitmap fromLook(c.PreviewWidth, c.PreviewHeight, format),
                fromWhole(c.PreviewWidth, c.PreviewHeight, format);
            ShrinkLookInto(look, c.Eighths, c.Width, c.Height, fromLook);
            ShrinkInto(whole, fromWhole);
            for (int y = 0; y < c.PreviewHeight; ++y)
                ASSERT_TRUE(std::equal(
                    fromLook.ScanLine(y), fromLook.ScanLine(y) + c.PreviewWidth * bytes, fromWhole.ScanLine(y)))
                    << c.Width << " x " << c.Height << " at " << c.Eighths << "/8, format " << format << ", row " << y;
        }
    TBitmap preview(10, 10, pf24bit);
    EXPECT_THROW(ShrinkLookInto(RandomBitmap(12, 12, pf24bit, 1), 1, 100, 100, preview), std::invalid_argument);
}

// Colours are weighted by their alpha, on every road a preview is made by:
// an opaque white pixel among three transparent black ones stays white (at
// a quarter of the alpha), blocks that are wholly transparent keep their
// colours' plain mean, odd sizes cut blocks anywhere.
TEST(PicturePreview, TransparentPixelsDoNotDarkenTheColoursThatShow)
{
    for (const TAlphaPicture& test : AlphaPictures()) {
        const TBitmap picture = AlphaBitmap(test);
        const int width = picture.Width(), height = picture.Height();
        for (const TPreviewSize size : { TPreviewSize { 1, 1 }, { (width + 1) / 2, (height + 1) / 2 },
                 { width / 3 + 1, height / 3 + 1 }, { width, height } }) {
            SCOPED_TRACE(
                std::string(test.Name) + " to " + std::to_string(size.Width) + " x " + std::to_string(size.Height));
            const TBitmap expected = ModelPreview(picture, size.Width, size.Height);
            const auto rowBytes = static_cast<std::size_t>(size.Width) * 4;
            const auto expectRows = [&](const TBitmap& preview, const char* road) {
                for (int y = 0; y < size.Height; ++y)
                    ASSERT_TRUE(std::equal(preview.ScanLine(y), preview.ScanLine(y) + rowBytes, expected.ScanLine(y)))
                        << road << ", row " << y;
            };
            TBitmap shrunk(size.Width, size.Height, pf32bit);
            ShrinkInto(picture, shrunk);
            expectRows(shrunk, "ShrinkInto");
            TBitmap fromLook(size.Width, size.Height, pf32bit);
            ShrinkLookInto(picture, 8, width, height, fromLook);
            expectRows(fromLook, "ShrinkLookInto");
            // A window of the columns after the first.
            if (size.Width > 1) {
                TPreviewWindow window(picture, size, 1, size.Width);
                std::vector<std::uint8_t> row(rowBytes - 4);
                for (int y = 0; y < size.Height; ++y) {
                    window.MakeRow(y, row.data());
                    ASSERT_TRUE(std::equal(row.begin(), row.end(), expected.ScanLine(y) + 4)) << "window, row " << y;
                }
            }
            // A mix keeps every alpha; the preview made in its pass is that
            // of its result.
            TBitmap mixed = picture.Clone();
            TBitmap preview(size.Width, size.Height, pf32bit);
            ASSERT_TRUE(MixBitmapIntoWithPreview(mixed, mixed, 0x00402010, preview));
            const TBitmap expectedMix = ModelPreview(mixed, size.Width, size.Height);
            for (int y = 0; y < size.Height; ++y)
                ASSERT_TRUE(std::equal(preview.ScanLine(y), preview.ScanLine(y) + rowBytes, expectedMix.ScanLine(y)))
                    << "mix, row " << y;
        }
    }
    // The one white pixel among three transparent black ones.
    TBitmap preview(1, 1, pf32bit);
    ShrinkInto(AlphaBitmap(AlphaPictures()[0]), preview);
    EXPECT_EQ(std::vector<int>(preview.ScanLine(0), preview.ScanLine(0) + 4), (std::vector<int> { 255, 255, 255, 64 }));
}
