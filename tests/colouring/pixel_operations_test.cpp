/*
 * Runs fills and mixes over several routes and compares the resulting bytes, row padding and
 * fourth bytes included, with a simple per-pixel model. The first tests go through Apply, which
 * picks the route and counts notifications. The kernel tests call the row routines directly on raw
 * buffers with guarded ends, and the last ones use Observe to compare one thread with many. The
 * system colour source, the forced kind of store and the forced thread count outlast a call, so
 * the code that changes them also sets them back.
 */
#include "bitmap_fixtures.h"

#include "colouring/pixel_kernels.h"
#include "colouring/pixel_operations.h"
#include "platform/last_error.h"
#include "platform/system_colours.h"
#include "workers/worker_pool.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The three roads into the routines: our bitmap on the fast kernels, our
// bitmap on the per-pixel walk, and a bitmap of another type (which always
// takes the walk).
enum class TRoad { Fast, Walk, OtherType };
// Fill replaces the three colour bytes of a pixel, mix ors the colour into them: a byte of 0x0F
// becomes 0xF0 when filled with 0xF0, but 0xFF when mixed with it.
enum class TOperation { Fill, Mix };

// What one operation returned, and how often OnChange was called while it ran.
struct TCall {
    bool Result;
    int Notifications;
};

// Runs one operation on one road and leaves the outcome in the caller's bitmap whichever road was
// taken, so that tests can compare bytes and read Modified afterwards in the same way.
TCall Apply(TOperation operation, TRoad road, TBitmap& bitmap, TColor colour)
{
    int notifications = 0;
    bitmap.OnChange = [&] { ++notifications; };
    bool result = false;
    const bool fill = operation == TOperation::Fill;
    switch (road) {
    case TRoad::Fast:
        result = fill ? FillBitmap(bitmap, colour) : MixBitmap(bitmap, colour);
        break;
    case TRoad::Walk:
        // With an explicit template argument, overload resolution considers templates only. That
        // selects the walk even for a bitmap type that the plain call above sends to the fast
        // kernels.
        result = fill ? FillBitmap<TBitmap>(bitmap, colour) : MixBitmap<TBitmap>(bitmap, colour);
        break;
    case TRoad::OtherType: {
        // The wrapper takes the bitmap over and installs an OnChange of its own in place of the
        // one set above, so the count has to be read from the wrapper. The bitmap must then be
        // moved back, because the caller's object is moved-from in the meantime.
        TFaultyBitmap other(std::move(bitmap));
        result = fill ? FillBitmap(other, colour) : MixBitmap(other, colour);
        notifications = other.Notifications;
        bitmap = std::move(other.Bitmap);
        break;
    }
    }
    // The handler refers to a counter that ends with this call. Left in place, it would write
    // through a dangling reference at the next change, for instance when a test fills a bitmap and
    // then changes it by other means.
    bitmap.OnChange = nullptr;
    return { result, notifications };
}

// Builds the text for failure traces. The value of the road is the index into the array, so the
// strings must stay in the order of the enumerators, and a new road needs an entry here.
std::string Name(TOperation operation, TRoad road)
{
    const char* roads[] = { "fast", "walk", "other type" };
    return std::string(operation == TOperation::Fill ? "fill" : "mix") + " on " + roads[static_cast<int>(road)];
}

// The tests loop over these two lists, which gives six combinations of operation and road for each
// case.
constexpr TOperation Operations[] = { TOperation::Fill, TOperation::Mix };
constexpr TRoad Roads[] = { TRoad::Fast, TRoad::Walk, TRoad::OtherType };

// System colours come from a source with a distinct value per element.
class PixelOperations : public ::testing::Test {
protected:
    // Element 5 gives 0x00102035, which is blue 0x10, green 0x20 and red 0x35. The three channels
    // differ and red changes with the element, so a swapped channel or a wrong element shows in
    // the bytes.
    static std::uint32_t TestSysColor(int element) { return 0x00102030u + static_cast<std::uint32_t>(element); }
    // The source is set before each test of the fixture and taken away after it, even when a
    // failed ASSERT ends the test body early.
    void SetUp() override { SetSysColorSource(TestSysColor); }
    void TearDown() override { SetSysColorSource({}); }
};

TEST_F(PixelOperations, WriteTheResolvedColourIntoEveryPixelAndKeepTheFourthByte)
{
    // Expected lists the bytes in the order they have in memory. In 0x00123456 blue is the highest
    // of the three colour bytes, so the pixel is stored as 0x12, 0x34, 0x56.
    struct TCase {
        TColor Code;
        TPixelColour Expected; // blue, green, red
    };
    const TCase cases[] = {
        { clRed, { 0x00, 0x00, 0xFF } }, { clBlack, { 0x00, 0x00, 0x00 } }, { clWhite, { 0xFF, 0xFF, 0xFF } },
        { 0x00123456, { 0x12, 0x34, 0x56 } },
        { static_cast<TColor>(0xAB123456), { 0x12, 0x34, 0x56 } }, // top byte dropped
        { 0x0F000000, { 0x00, 0x00, 0x00 } },
        { static_cast<TColor>(0x80000005), { 0x10, 0x20, 0x35 } }, // system colour 5
        { static_cast<TColor>(0x80000018), { 0x10, 0x20, 0x48 } }, // the last system colour
        { static_cast<TColor>(0x80000019), { 0x00, 0x00, 0x19 } }, // past them: a plain colour
    };
    // 5 pixels wide: 24-bit rows carry one byte of padding, which must survive.
    for (TPixelFormat format : { pf24bit, pf32bit })
        for (TOperation operation : Operations)
            for (TRoad road : Roads)
                for (const TCase& c : cases) {
                    SCOPED_TRACE(Name(operation, road) + ", " + std::to_string(BitsPerPixel(format)) + " bits, code "
                        + std::to_string(static_cast<std::uint32_t>(c.Code)));
                    TBitmap bitmap = RandomBitmap(5, 3, format, 7);
                    // Has to be worked out before Apply runs, since Apply changes the bitmap
                    // itself. The model starts from all bytes of the bitmap and touches only the
                    // three colour bytes of each pixel, so a stray write into padding or a fourth
                    // byte fails the comparison.
                    const auto expected = ExpectedBytes(bitmap, operation == TOperation::Mix, c.Expected);
                    SetLastError(12345);
                    const TCall call = Apply(operation, road, bitmap, c.Code);
                    EXPECT_TRUE(call.Result);
                    EXPECT_EQ(call.Notifications, 1);
                    EXPECT_TRUE(bitmap.Modified());
                    EXPECT_EQ(GetLastError(), 12345u) << "success must not touch the last-error code";
                    EXPECT_EQ(AllBytes(bitmap), expected);
                }
}

TEST_F(PixelOperations, RefuseOtherFormatsBeforeLookingAtTheColour)
{
    // The format is checked before the colour. pf8bit with clNone reports ERROR_INVALID_DATA
    // although the colour is unusable too, while pf24bit with clNone passes the format check and
    // reports ERROR_INVALID_PARAMETER.
    struct TCase {
        TPixelFormat Format;
        TColor Code;
        std::uint32_t Error;
    };
    const TCase cases[] = {
        { pfDevice, clRed, ERROR_INVALID_DATA },
        { pf1bit, clRed, ERROR_INVALID_DATA },
        { pf4bit, clRed, ERROR_INVALID_DATA },
        { pf8bit, clRed, ERROR_INVALID_DATA },
        { pf8bit, clNone, ERROR_INVALID_DATA },
        { pf8bit, clDefault, ERROR_INVALID_DATA },
        { pf15bit, clRed, ERROR_INVALID_DATA },
        { pf16bit, clRed, ERROR_INVALID_DATA },
        { pfCustom, clRed, ERROR_INVALID_DATA },
        { pf24bit, clNone, ERROR_INVALID_PARAMETER },
        { pf24bit, clDefault, ERROR_INVALID_PARAMETER },
        { pf32bit, clNone, ERROR_INVALID_PARAMETER },
        { pf32bit, clDefault, ERROR_INVALID_PARAMETER },
    };
    for (TOperation operation : Operations)
        for (TRoad road : Roads)
            for (const TCase& c : cases) {
                SCOPED_TRACE(Name(operation, road) + ", format " + std::to_string(c.Format) + ", code "
                    + std::to_string(c.Code));
                TBitmap bitmap = RandomBitmap(4, 3, c.Format, 11);
                const auto before = AllBytes(bitmap);
                // Cleared first, so that the code read below can only come from this call and not
                // from the case before it.
                SetLastError(0);
                const TCall call = Apply(operation, road, bitmap, c.Code);
                EXPECT_FALSE(call.Result);
                EXPECT_EQ(GetLastError(), c.Error);
                // A refusal has to come before any write: no notification, no Modified flag and no
                // changed byte, on the fast road as well as on the walk.
                EXPECT_EQ(call.Notifications, 0);
                EXPECT_FALSE(bitmap.Modified());
                EXPECT_EQ(AllBytes(bitmap), before);
            }
}

TEST_F(PixelOperations, EmptyBitmapsSucceedAndStillNotify)
{
    // One size has neither rows nor columns, one has rows without pixels, and one has columns but
    // no rows. Each counts as a success with nothing to write.
    const std::pair<int, int> sizes[] = { { 0, 0 }, { 0, 4 }, { 4, 0 } };
    for (TPixelFormat format : { pf24bit, pf32bit })
        for (TOperation operation : Operations)
            for (auto [width, height] : sizes) {
                SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
                for (TRoad road : Roads) {
                    TBitmap bitmap(width, height, format);
                    const TCall call = Apply(operation, road, bitmap, clRed);
                    EXPECT_TRUE(call.Result);
                    EXPECT_EQ(call.Notifications, 1);
                }
                // Apply keeps its wrapper to itself, so counting fetches needs one built here.
                // With a width of 0 and a height of 4 there are rows to visit but no pixels, and
                // not even then may a row be fetched.
                TFaultyBitmap other(TBitmap(width, height, format));
                EXPECT_TRUE(operation == TOperation::Fill ? FillBitmap(other, clRed) : MixBitmap(other, clRed));
                EXPECT_EQ(other.Fetches, 0);
            }
}

// Mixing is a bitwise or on each colour byte, and the checks follow from that: the same bits added
// twice change nothing, white sets every bit, and black sets none.
TEST_F(PixelOperations, MixRules)
{
    for (TPixelFormat format : { pf24bit, pf32bit })
        for (TRoad road : Roads) {
            SCOPED_TRACE(Name(TOperation::Mix, road) + ", " + std::to_string(BitsPerPixel(format)) + " bits");
            // The same size, format and seed give the same picture each time, so this one can
            // stand for the starting state of the bitmaps below.
            const TBitmap original = RandomBitmap(9, 4, format, 3);

            TBitmap once = RandomBitmap(9, 4, format, 3);
            Apply(TOperation::Mix, road, once, 0x00405060);
            TBitmap twice = RandomBitmap(9, 4, format, 3);
            Apply(TOperation::Mix, road, twice, 0x00405060);
            Apply(TOperation::Mix, road, twice, 0x00405060);
            EXPECT_EQ(AllBytes(twice), AllBytes(once)) << "mixing is idempotent";

            TBitmap filled = RandomBitmap(9, 4, format, 3);
            Apply(TOperation::Fill, road, filled, 0x00405060);
            const auto afterFill = AllBytes(filled);
            Apply(TOperation::Mix, road, filled, 0x00405060);
            EXPECT_EQ(AllBytes(filled), afterFill) << "mixing the fill colour changes nothing";

            TBitmap white = RandomBitmap(9, 4, format, 3);
            Apply(TOperation::Mix, road, white, clWhite);
            // The model is asked for a fill here, not a mix: or-ing 0xFF into a byte gives 0xFF
            // whatever was there, so both come to the same. The fourth bytes still have to be the
            // original ones.
            EXPECT_EQ(AllBytes(white), ExpectedBytes(original, false, { 0xFF, 0xFF, 0xFF })) << "white wins";
            Apply(TOperation::Mix, road, white, 0x00123456);
            EXPECT_EQ(AllBytes(white), ExpectedBytes(original, false, { 0xFF, 0xFF, 0xFF })) << "and stays";

            TBitmap black = RandomBitmap(9, 4, format, 3);
            const TCall call = Apply(TOperation::Mix, road, black, clBlack);
            EXPECT_EQ(AllBytes(black), AllBytes(original)) << "black changes no pixel";
            EXPECT_EQ(call.Notifications, 1) << "but still notifies";

            // A single pixel with its result worked out by hand. The colour 0x000000F0 has bits in
            // red only, and red is the third byte: 0x0F or 0xF0 gives 0xFF. Blue and green are
            // or-ed with zero and keep 0x11 and 0x22.
            TBitmap halves(1, 1, format);
            halves.ScanLine(0)[0] = 0x11;
            halves.ScanLine(0)[1] = 0x22;
            halves.ScanLine(0)[2] = 0x0F;
            Apply(TOperation::Mix, road, halves, 0x000000F0);
            EXPECT_EQ(halves.ScanLine(0)[0], 0x11);
            EXPECT_EQ(halves.ScanLine(0)[1], 0x22);
            EXPECT_EQ(halves.ScanLine(0)[2], 0xFF);
        }
}

TEST_F(PixelOperations, WalkFetchesTheRowForEveryPixelBottomRowFirst)
{
    // The wrapper records each request, which makes the order of the walk visible: 3 by 4 pixels
    // take twelve fetches, starting at row 3. The fetch numbers in the next test depend on this
    // order.
    TFaultyBitmap bitmap(RandomBitmap(3, 4, pf24bit, 5));
    ASSERT_TRUE(FillBitmap(bitmap, clRed));
    EXPECT_EQ(bitmap.HeightReads, 1);
    EXPECT_EQ(bitmap.WidthReads, 4) << "once per row";
    // This shows the order of the rows but not the direction inside a row. The cases below that
    // fail every nth fetch pin that down as right to left.
    const std::vector<int> rows = { 3, 3, 3, 2, 2, 2, 1, 1, 1, 0, 0, 0 };
    EXPECT_EQ(bitmap.FetchedRows, rows);
}

// A fetch that throws costs the pixel it was made for and nothing else. The walk goes on, the call
// still returns true, and there is still one notification at the end.
TEST_F(PixelOperations, AFailingRowFetchSkipsOnlyThatPixel)
{
    for (TOperation operation : Operations)
        for (TPixelFormat format : { pf24bit, pf32bit }) {
            SCOPED_TRACE(Name(operation, TRoad::OtherType) + ", " + std::to_string(BitsPerPixel(format)) + " bits");
            const bool mix = operation == TOperation::Mix;
            const TPixelColour red = { 0, 0, 0xFF };
            // Calls the operations directly, because Apply would build a wrapper of its own, and
            // here the failures must be set before the call and the counts read after it.
            auto apply
                = [&](TFaultyBitmap& bitmap) { return mix ? MixBitmap(bitmap, clRed) : FillBitmap(bitmap, clRed); };

            TFaultyBitmap wholeRow(RandomBitmap(7, 5, format, 9));
            wholeRow.FailingRow = 2;
            // Row 2 is fetched once for each of its seven pixels and fails each time, so it stays
            // as it was while the other four rows change.
            const auto expectedRow = ExpectedBytes(wholeRow.Bitmap, mix, red, [](int, int y) { return y != 2; });
            EXPECT_TRUE(apply(wholeRow));
            EXPECT_EQ(AllBytes(wholeRow.Bitmap), expectedRow);
            EXPECT_EQ(wholeRow.Notifications, 1);

            // The walk visits pixel (x, y) as fetch number (height-1-y)*width + (width-x), counting from 1.
            for (int nth : { 1, 2, 3, 7 }) {
                SCOPED_TRACE("every " + std::to_string(nth) + "th fetch fails");
                TFaultyBitmap everyNth(RandomBitmap(7, 5, format, 9));
                everyNth.FailEveryNth = nth;
                // The picture is 7 by 5. The bottom right pixel (6, 4) is fetch 1, (0, 4) is fetch
                // 7 and (6, 3) is fetch 8. With nth at 7 the failures therefore fall on the column
                // x = 0 of every row. With nth at 1 all fetches fail and no pixel changes, yet the
                // call must succeed and notify.
                const auto expected = ExpectedBytes(
                    everyNth.Bitmap, mix, red, [nth](int x, int y) { return ((4 - y) * 7 + (7 - x)) % nth != 0; });
                EXPECT_TRUE(apply(everyNth));
                EXPECT_EQ(AllBytes(everyNth.Bitmap), expected);
                EXPECT_EQ(everyNth.Notifications, 1);
            }
        }
}

TEST_F(PixelOperations, FastRoadMatchesTheWalkOnRandomPictures)
{
    // A fixed seed repeats the same colours and pictures on every run, so a failure can be
    // reproduced.
    std::mt19937 random(2024);
    // Many of the widths lie just below, at and just above multiples of 32, where code that works
    // in blocks passes from its main loop to the remainder.
    const int widths[] = { 1, 2, 3, 4, 5, 7, 31, 32, 33, 63, 64, 65, 95, 97, 257 };
    for (TPixelFormat format : { pf24bit, pf32bit })
        for (TOperation operation : Operations)
            for (int width : widths)
                for (int height : { 1, 2, 17 }) {
                    // The mask clears the top byte, so the draw can be neither a system code nor
                    // clNone or clDefault. Otherwise a call might be refused on both roads and the
                    // comparison would show nothing.
                    const auto colour = static_cast<TColor>(random() & 0x00FFFFFF);
                    const auto seed = static_cast<unsigned>(random());
                    SCOPED_TRACE(Name(operation, TRoad::Fast) + ", " + std::to_string(BitsPerPixel(format)) + " bits, "
                        + std::to_string(width) + " x " + std::to_string(height));
                    // One seed for both bitmaps makes them start equal in all bytes. Padding and
                    // fourth bytes are compared as well, so a kernel that disturbs them differs
                    // from the walk.
                    TBitmap fast = RandomBitmap(width, height, format, seed);
                    TBitmap walk = RandomBitmap(width, height, format, seed);
                    Apply(operation, TRoad::Fast, fast, colour);
                    Apply(operation, TRoad::Walk, walk, colour);
                    ASSERT_EQ(AllBytes(fast), AllBytes(walk));
                }
}

// Each kernel against its plain loop, on runs that start at every offset
// within a vector and end just before a fence of bytes it must not touch.
TEST(PixelKernels, MatchThePlainLoopAndStayInsideTheirRun)
{
    using TKernel = void (*)(std::uint8_t*, std::size_t, TPixelColour);
    // A kernel has its pixel size built in, while the plain loops take it as an argument.
    // BytesPerPixel supplies that argument and also sets the size of the buffer.
    struct TCase {
        const char* Name;
        TKernel Kernel;
        void (*Plain)(std::uint8_t*, std::size_t, int, TPixelColour);
        int BytesPerPixel;
    };
    const TCase cases[] = {
        { "FillRun24", FillRun24, FillPixelsPlain, 3 },
        { "FillRun24Band", FillRun24Band, FillPixelsPlain, 3 },
        { "FillRun32", FillRun32, FillPixelsPlain, 4 },
        { "FillRun32Band", FillRun32Band, FillPixelsPlain, 4 },
        // Mix in place is the out-of-place kernel on one run.
        { "MixRun24From in place",
            [](std::uint8_t* bytes, std::size_t pixels, TPixelColour colour) {
                // Source and target are the same pointer, so the kernel must have read a block
                // before it writes it. The lambda captures nothing, which is what lets it convert
                // to the function pointer in the table.
                MixRun24From(bytes, bytes, pixels, colour);
            },
            MixPixelsPlain, 3 },
        { "MixRun32From in place",
            [](std::uint8_t* bytes, std::size_t pixels, TPixelColour colour) {
                MixRun32From(bytes, bytes, pixels, colour);
            },
            MixPixelsPlain, 4 },
    };
    // As long as a 512-bit vector, so a store that runs past the end by up to a whole vector still
    // lands inside the buffer, where the comparison finds it.
    constexpr std::size_t fence = 64;
    // The last size is past the point where fills bypass the cache.
    constexpr std::size_t large = (9u << 20) / 3 + 5;
    std::mt19937 random(99);
    // Every road a fill can take, whatever the machine's choice for a size.
    for (TFillStores stores : { TFillStores::Chosen, TFillStores::Cached, TFillStores::Streamed }) {
        // Stays in force for the calls that follow until another kind is set, so it needs setting
        // only once for each pass over the cases.
        ForceFillStores(stores);
        for (const TCase& c : cases)
            for (std::size_t offset = 0; offset < 32; ++offset)
                for (std::size_t pixels :
                    { std::size_t { 0 }, std::size_t { 1 }, std::size_t { 31 }, std::size_t { 32 }, std::size_t { 33 },
                        std::size_t { 63 }, std::size_t { 64 }, std::size_t { 65 }, std::size_t { 100 },
                        std::size_t { 127 }, std::size_t { 150 }, std::size_t { 1000 }, large }) {
                    // The large run has 3145733 pixels, a little over 9 MiB at 3 bytes per pixel
                    // and 12 MiB at 4.
                    if (pixels == large && offset != 0 && offset != 1 && offset != 5)
                        continue; // a few offsets suffice for the large run
                    SCOPED_TRACE(std::string(c.Name) + ", offset " + std::to_string(offset) + ", "
                        + std::to_string(pixels) + " pixels, stores " + std::to_string(static_cast<int>(stores)));
                    const TPixelColour colour = { static_cast<std::uint8_t>(random()),
                        static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()) };
                    // The run starts offset bytes into the buffer and ends at the fence. At offset
                    // 0 nothing lies before it, so a write in front of the run can only show at
                    // the higher offsets.
                    std::vector<std::uint8_t> fast(offset + pixels * c.BytesPerPixel + fence);
                    const auto seed = static_cast<std::uint8_t>(random());
                    // 251 is odd, so the low byte passes through all 256 values before it repeats,
                    // and i >> 9 shifts the pattern by one every 512 bytes. Neighbouring bytes
                    // differ, which helps to show bytes that were kept or moved wrongly.
                    for (std::size_t i = 0; i < fast.size(); ++i)
                        fast[i] = static_cast<std::uint8_t>(i * 251 + seed + (i >> 9));
                    std::vector<std::uint8_t> plain = fast;
                    c.Kernel(fast.data() + offset, pixels, colour);
                    c.Plain(plain.data() + offset, pixels, c.BytesPerPixel, colour);
                    ASSERT_EQ(fast, plain);
                }
    }
    // Gives the choice back, since a forced kind would carry over into the tests that run after
    // this one.
    ForceFillStores(TFillStores::Chosen);
}

// The kernels out of place, cached and streamed, against the plain loop on a
// copy: at every alignment of the target within 16 bytes (the streaming
// stores' own) and a few of the source, with a fence around the target's
// run that must stay as it was and a source that must not change.
TEST(PixelKernels, OutOfPlaceKernelsWriteTheirRunAndNothingElse)
{
    using TKernel = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t, TPixelColour);
    struct TCase {
        const char* Name;
        TKernel Kernel;
        void (*Plain)(std::uint8_t*, std::size_t, int, TPixelColour);
        int BytesPerPixel;
    };
    // A vector, because the list may grow. The streamed kernels join below only if
    // StreamsOutOfPlace agrees for 2 to the power of 40 bytes, a size at which a no can hardly
    // mean that the run is too short.
    std::vector<TCase> cases = {
        { "MixRun24From", MixRun24From, MixPixelsPlain, 3 },
        { "MixRun32From", MixRun32From, MixPixelsPlain, 4 },
        { "FillRun32From", FillRun32From, FillPixelsPlain, 4 },
    };
    // Only where they are chosen at all: elsewhere nothing calls them.
    if (StreamsOutOfPlace(std::size_t { 1 } << 40))
        cases.insert(cases.end(),
            {
                { "MixRun24FromStreamed", MixRun24FromStreamed, MixPixelsPlain, 3 },
                { "MixRun32FromStreamed", MixRun32FromStreamed, MixPixelsPlain, 4 },
                { "FillRun32FromStreamed", FillRun32FromStreamed, FillPixelsPlain, 4 },
            });
    constexpr std::size_t fence = 64;
    std::mt19937 random(4242);
    for (const TCase& c : cases)
        for (std::size_t targetOffset = 0; targetOffset < 16; ++targetOffset)
            for (std::size_t sourceOffset : { 0, 1, 7 })
                for (std::size_t pixels : { 0, 1, 5, 15, 16, 17, 31, 32, 33, 48, 100, 1000, 4099 }) {
                    SCOPED_TRACE(std::string(c.Name) + ", target offset " + std::to_string(targetOffset)
                        + ", source offset " + std::to_string(sourceOffset) + ", " + std::to_string(pixels)
                        + " pixels");
                    const TPixelColour colour = { static_cast<std::uint8_t>(random()),
                        static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()) };
                    // Only the run itself. The offsets and fences are added to the buffers
                    // separately, so that everything around the run can be checked.
                    const std::size_t bytes = pixels * static_cast<std::size_t>(c.BytesPerPixel);
                    std::vector<std::uint8_t> source(sourceOffset + bytes + fence);
                    for (std::uint8_t& byte : source)
                        byte = static_cast<std::uint8_t>(random());
                    const std::vector<std::uint8_t> sourceBefore = source;
                    // The target starts as other bytes than the source, so that
                    // a pixel left unwritten shows.
                    std::vector<std::uint8_t> target(fence + targetOffset + bytes + fence);
                    // Setting the top bit puts each target byte at 0x80 or above. The source is
                    // drawn from the full range, so about half of its bytes are lower and cannot
                    // equal the target by chance.
                    for (std::uint8_t& byte : target)
                        byte = static_cast<std::uint8_t>(random() | 0x80);
                    std::vector<std::uint8_t> expected = target;
                    // The plain loops work in place, so the source's run is first laid over a copy
                    // of the target and then changed there. Around the run the target's own bytes
                    // remain, and the kernel must leave them. For the 32-bit fill it also means
                    // that the fourth bytes have to come from the source.
                    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(sourceOffset), bytes,
                        expected.begin() + static_cast<std::ptrdiff_t>(fence + targetOffset));
                    c.Plain(expected.data() + fence + targetOffset, pixels, c.BytesPerPixel, colour);
                    c.Kernel(source.data() + sourceOffset, target.data() + fence + targetOffset, pixels, colour);
                    ASSERT_EQ(target, expected);
                    ASSERT_EQ(source, sourceBefore);
                }
}

// The masked row kernels against the rules pixel by pixel: rows long
// enough for runs of whole words to take the block loop and the streamed
// road, runs that start and end inside words and inside the last block,
// holes of a pixel or two, at several alignments of the row, with fences
// before and after it that must stay as they were.
TEST(PixelKernels, MaskedRowsChangeTheMasksPixelsAndNothingElse)
{
    using TRuns = std::vector<std::pair<std::size_t, std::size_t>>; // first, last pixel
    // Mix selects the per-pixel rule that builds the expected row. The two fills share one rule,
    // because streaming may change how bytes reach memory but not which bytes they are.
    struct TKernel {
        const char* Name;
        void (*Kernel)(std::uint8_t*, std::size_t, int, const std::uint64_t*, std::size_t, std::size_t, TPixelColour);
        bool Mix;
    };
    const TKernel kernels[] = { { "fill", FillMaskedRow, false }, { "fill streamed", FillMaskedRowStreamed, false },
        { "mix", MixMaskedRow, true } };
    constexpr std::size_t fence = 64;
    const TPixelColour colour { 0x17, 0x9C, 0xE5 };
    std::mt19937 random(5);
    for (const std::size_t width : { std::size_t { 4099 }, std::size_t { 5120 }, std::size_t { 70 } }) {
        // One bit for each pixel, 64 to a word, rounded up: 70 pixels take 2 words, 4099 take 65,
        // and 5120 fill exactly 80.
        const std::size_t words = (width + 63) / 64;
        // Both ends of a run belong to it. At width 70 the third shape is 64 to 69, the fourth
        // leaves out pixels 0 to 4, 36 and 38, and the last is 33 to 69. The run from 40 to 100 %
        // width is 40 to 100 in the wide rows, but at 70 it would end at 30 and so sets no bit.
        const TRuns shapes[] = {
            { { 0, width - 1 } },
            { { 1, width - 2 } },
            { { 64, std::min(width, std::size_t { 64 * 40 }) - 1 } },
            { { 5, width / 2 }, { width / 2 + 2, width / 2 + 2 }, { width / 2 + 4, width - 1 } },
            { { 3, 3 }, { 40, 100 % width }, { width - 1, width - 1 } },
            { { width - 37 % width, width - 1 } },
        };
        for (const TRuns& shape : shapes) {
            // Pixel x is bit x % 64 of word x / 64, counted from the lowest bit, so pixel 70 is
            // bit 6 of word 1. No bit at or past the width is ever set.
            std::vector<std::uint64_t> mask(words);
            for (const auto& [first, last] : shape)
                for (std::size_t x = first; x <= last && x < width; ++x)
                    mask[x / 64] |= std::uint64_t { 1 } << (x % 64);
            const auto nonZero = [&](std::uint64_t word) { return word != 0; };
            // The kernels are given the range of words that holds the set bits, from firstWord up
            // to but not including endWord. The search from the back counts the zero words at the
            // end. In a row of 70 pixels with only 64 to 69 set, the range is 1 to 2.
            const std::size_t firstWord
                = static_cast<std::size_t>(std::find_if(mask.begin(), mask.end(), nonZero) - mask.begin());
            const std::size_t endWord
                = words - static_cast<std::size_t>(std::find_if(mask.rbegin(), mask.rend(), nonZero) - mask.rbegin());
            for (const int bytesPerPixel : { 3, 4 })
                for (const TKernel& kernel : kernels)
                    for (const std::size_t offset : { 0, 1, 4, 21, 32, 47 }) {
                        SCOPED_TRACE(std::string(kernel.Name) + ", " + std::to_string(width) + " wide, "
                            + std::to_string(bytesPerPixel * 8) + " bits, offset " + std::to_string(offset)
                            + ", first run at " + std::to_string(shape.front().first));
                        std::vector<std::uint8_t> fast(fence + offset + width * bytesPerPixel + fence);
                        for (std::uint8_t& byte : fast)
                            byte = static_cast<std::uint8_t>(random());
                        std::vector<std::uint8_t> plain = fast;
                        std::uint8_t* const row = plain.data() + fence + offset;
                        // The shift binds tighter than the and, so the condition moves the bit of
                        // pixel x down to the lowest place and tests it alone.
                        for (std::size_t x = 0; x < width; ++x)
                            if (mask[x / 64] >> (x % 64) & 1)
                                (kernel.Mix ? MixPixel : FillPixel)(row + x * bytesPerPixel, colour);
                        kernel.Kernel(fast.data() + fence + offset, width, bytesPerPixel, mask.data(), firstWord,
                            endWord, colour);
                        // Streamed stores are weakly ordered, so a fence belongs between them and
                        // whatever relies on their order. It follows each kernel alike, and the
                        // loop need not know which of them streams.
                        FenceStreamedStores();
                        // The reported position counts from the start of the buffer, so the first
                        // byte of the row is number 64 plus the offset. A smaller number means
                        // that the kernel wrote in front of the row.
                        const auto [got, wanted] = std::mismatch(fast.begin(), fast.end(), plain.begin());
                        ASSERT_EQ(got, fast.end()) << "first difference at byte " << (got - fast.begin());
                    }
        }
    }
}

// The masked row kernels with the row's last byte just before a page that
// cannot be read or written: a vector that reaches past the row, even one
// that would write back what it read, ends the test.
TEST(PixelKernels, MaskedRowsReachNoBytePastTheRow)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // The longest row is 4099 pixels of 4 bytes, or 16396 bytes. With pages of 4096 bytes that
    // takes a little over four of them, so eight leave room. One more page is mapped behind them
    // to be closed.
    const std::size_t mapped = 8 * page;
    void* const mapping = mmap(nullptr, mapped + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    auto* const bytes = static_cast<std::uint8_t*>(mapping);
    // Any access to the closed page faults, reads included. A fence of ordinary bytes, as in the
    // tests above, can reveal only writes that change something.
    ASSERT_EQ(mprotect(bytes + mapped, page, PROT_NONE), 0);
    const TPixelColour colour { 0x11, 0x22, 0x33 };
    for (const std::size_t width : { std::size_t { 1 }, std::size_t { 70 }, std::size_t { 131 }, std::size_t { 4099 } })
        for (const int bytesPerPixel : { 3, 4 }) {
            const std::size_t words = (width + 63) / 64;
            // Three masks: the whole row, its last pixel alone, and every other pixel. They bring
            // a kernel to the end of the row with a full run, with a single pixel, and with holes.
            std::vector<std::uint64_t> every(words, ~std::uint64_t { 0 }), last(words, 0), alternate(words);
            // Bits past the row must be clear. Width 70 keeps 6 bits in its last word, (1 << 6) -
            // 1 = 63. A multiple of 64 would come out as (1 << 0) - 1 = 0 and lose the whole word,
            // so it is handled apart.
            every.back() = width % 64 == 0 ? ~std::uint64_t { 0 } : (std::uint64_t { 1 } << (width % 64)) - 1;
            // For width 131 the last pixel is number 130, which is bit 2 of word 2.
            last.back() = std::uint64_t { 1 } << ((width - 1) % 64);
            // The constant has the even bits set, which selects pixels 0, 2, 4 and so on. The and
            // with the full mask keeps the bits past the row clear.
            for (std::size_t word = 0; word < words; ++word)
                alternate[word] = every[word] & 0x5555'5555'5555'5555;
            for (const auto* mask : { &every, &last, &alternate })
                for (const auto kernel : { FillMaskedRow, FillMaskedRowStreamed, MixMaskedRow }) {
                    SCOPED_TRACE(std::to_string(width) + " wide, " + std::to_string(bytesPerPixel * 8) + " bits");
                    // Counted back from the closed page, so the row's end touches it exactly and
                    // the start falls wherever the width puts it.
                    std::uint8_t* const row = bytes + mapped - width * static_cast<std::size_t>(bytesPerPixel);
                    kernel(row, width, bytesPerPixel, mask->data(), 0, words, colour);
                    FenceStreamedStores();
                    // This is the red byte of the last pixel. At width 70 the alternate mask
                    // leaves out pixel 69, whose red byte is then still 0x33 from the passes
                    // before. The full mask must therefore come first in the list.
                    EXPECT_EQ(row[width * static_cast<std::size_t>(bytesPerPixel) - bytesPerPixel + 2], 0x33);
                }
        }
    munmap(mapping, mapped + page);
}

TEST(PixelKernels, RunOnTheRoadTheEnvironmentAsksFor)
{
    // An unset variable gives a null pointer, from which a std::string must not be built.
    const char* forced = std::getenv("FUELLFARBE_KERNELS");
    const std::string asked = forced ? forced : "";
    // The variable can only lower the road, never raise it above what the processor has.
    // "baseline" rules out both vector roads and "avx2" rules out the wider one. AVX-512 needs its
    // F and BW parts together, and counts only where AVX2 does too.
    const bool avx2 = asked != "baseline" && __builtin_cpu_supports("avx2");
    const bool avx512
        = avx2 && asked != "avx2" && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    EXPECT_EQ(KernelRoad(), std::string(avx512 ? "avx512" : avx2 ? "avx2" : "baseline"));
}

TEST(OutOfPlace, GivesTheBytesOfTheInPlaceOperationAndLeavesTheSourceAlone)
{
    struct TSize {
        int Width, Height;
    };
    // Padded and unpadded rows, runs shorter and longer than a vector block.
    const TSize sizes[] = { { 1, 1 }, { 5, 3 }, { 31, 2 }, { 32, 4 }, { 33, 7 }, { 256, 192 }, { 1001, 9 } };
    // The last colour has 0x7F in its top byte, which does not make it a system code. The byte is
    // dropped, which leaves blue 0x00, green 0xF0 and red 0x0F.
    const TColor colours[] = { clRed, 0x00123456, clWhite, static_cast<TColor>(0x7F00F00F) };
    unsigned seed = 11;
    for (TPixelFormat format : { pf24bit, pf32bit })
        for (const TSize& size : sizes)
            for (TColor colour : colours)
                for (bool mix : { false, true }) {
                    SCOPED_TRACE(std::to_string(size.Width) + " x " + std::to_string(size.Height) + ", format "
                        + std::to_string(format) + (mix ? ", mix" : ", fill"));
                    // Source and target get different seeds, so they start with different bytes.
                    // Since the whole target is later compared with the changed clone, padding and
                    // fourth bytes have to be carried over from the source as well.
                    const TBitmap source = RandomBitmap(size.Width, size.Height, format, seed++);
                    TBitmap inPlace = source.Clone();
                    TBitmap target = RandomBitmap(size.Width, size.Height, format, seed++);
                    int targetNotifications = 0;
                    target.OnChange = [&] { ++targetNotifications; };
                    const std::vector<std::uint8_t> sourceBytes = AllBytes(source);
                    // Set once for the two calls below: neither the operation in place nor the one
                    // out of place may change it when it succeeds.
                    SetLastError(0xC0FFEE);
                    ASSERT_TRUE(mix ? MixBitmap(inPlace, colour) : FillBitmap(inPlace, colour));
                    ASSERT_TRUE(mix ? MixBitmapInto(source, target, colour) : FillBitmapInto(source, target, colour));
                    EXPECT_EQ(GetLastError(), 0xC0FFEEu);
                    EXPECT_EQ(AllBytes(target), AllBytes(inPlace));
                    EXPECT_EQ(AllBytes(source), sourceBytes);
                    EXPECT_EQ(targetNotifications, 1);
                    EXPECT_TRUE(target.Modified());
                    EXPECT_FALSE(source.Modified());
                }
}

TEST(OutOfPlace, RefusesAsTheInPlaceOperationsDo)
{
    struct TCase {
        TPixelFormat Format;
        TColor Colour;
        std::uint32_t Error;
    };
    // The order of the checks is the one in place: pf8bit with clNone is refused for its format,
    // and the colour matters only once the format is accepted.
    const TCase cases[] = { { pf8bit, clRed, ERROR_INVALID_DATA }, { pf8bit, clNone, ERROR_INVALID_DATA },
        { pf24bit, clNone, ERROR_INVALID_PARAMETER }, { pf32bit, clDefault, ERROR_INVALID_PARAMETER } };
    for (const TCase& c : cases)
        for (bool mix : { false, true }) {
            const TBitmap source = RandomBitmap(4, 4, c.Format, 3);
            TBitmap target = RandomBitmap(4, 4, c.Format, 4);
            const std::vector<std::uint8_t> before = AllBytes(target);
            int notifications = 0;
            target.OnChange = [&] { ++notifications; };
            EXPECT_FALSE(mix ? MixBitmapInto(source, target, c.Colour) : FillBitmapInto(source, target, c.Colour));
            EXPECT_EQ(GetLastError(), c.Error);
            EXPECT_EQ(AllBytes(target), before);
            EXPECT_EQ(notifications, 0);
        }
    // A target that does not match is a programmer's error, whatever else is wrong.
    const TBitmap source(4, 4, pf8bit);
    // The source's format is one that is refused with false, and the first call adds clNone. An
    // exception all the same shows that size and format are matched before either of those is
    // looked at.
    TBitmap wider(5, 4, pf8bit), otherFormat(4, 4, pf24bit);
    EXPECT_THROW(FillBitmapInto(source, wider, clNone), std::invalid_argument);
    EXPECT_THROW(MixBitmapInto(source, otherFormat, clRed), std::invalid_argument);
    TBitmap same(4, 4, pf24bit);
    // One bitmap as both source and target throws too, although its size and format match and the
    // colour is usable.
    EXPECT_THROW(FillBitmapInto(same, same, clRed), std::invalid_argument);
}

// Large pictures are split over the shared pool's threads. The engine tests
// run once on three threads and once on one (FUELLFARBE_THREADS).
TEST(SplitOverThreads, LargePicturesUseThePoolAndSmallOnesStayOnTheCaller)
{
    const int threads = TWorkerPool::Shared().Threads();
    // Without a forced count the size decides. 256 * 192 * 4 is 196608 bytes and stays on the
    // caller. The limit itself already belongs to the split side, while one byte less does not.
    EXPECT_EQ(OperationBands(0), 1);
    EXPECT_EQ(OperationBands(256 * 192 * 4), 1);
    EXPECT_EQ(OperationBands(ParallelPixelBytes - 1), 1);
    EXPECT_EQ(OperationBands(ParallelPixelBytes), threads);
    EXPECT_EQ(OperationBands(std::size_t { 6000 } * 4000 * 4), threads);
    // A forced count overrides the size, so even a single byte is given five bands. Zero is no
    // count but returns the decision to the size.
    ForceOperationThreads(5);
    EXPECT_EQ(OperationBands(1), 5);
    ForceOperationThreads(0);
    EXPECT_EQ(OperationBands(1), 1);
}

// One operation as a caller sees it: the bytes, the result, the last-error
// code, and the notifications with the thread they were raised on.
struct TObserved {
    std::vector<std::uint8_t> Bytes;
    bool Result;
    std::uint32_t LastError;
    int Notifications;
    // Starts as true and stays true when nothing is notified, so it means something only together
    // with Notifications.
    bool NotifiedOnCaller;
};

// Takes the bitmap by value, because an operation in place changes it; the callers pass a clone
// and keep their picture. A count of 1 keeps the work on the calling thread, a higher one forces
// that many bands, and 0 lets the size decide.
TObserved Observe(TBitmap bitmap, bool mix, bool outOfPlace, TColor colour, int threads)
{
    ForceOperationThreads(threads);
    TBitmap target(bitmap.Width(), bitmap.Height(), bitmap.PixelFormat());
    // The bitmap the operation writes to: the target out of place, the picture itself in place.
    // The handler and the final bytes both belong to this one.
    TBitmap& changed = outOfPlace ? target : bitmap;
    TObserved seen { {}, false, 0, 0, true };
    const std::thread::id caller = std::this_thread::get_id();
    // Unlike in Apply, the handler need not be cleared, because both bitmaps end with this call.
    // Once a notification has come from another thread, the and keeps the flag false whatever
    // follows.
    changed.OnChange = [&, caller] {
        ++seen.Notifications;
        seen.NotifiedOnCaller = seen.NotifiedOnCaller && std::this_thread::get_id() == caller;
    };
    SetLastError(0xC0FFEE);
    if (outOfPlace)
        seen.Result = mix ? MixBitmapInto(bitmap, target, colour) : FillBitmapInto(bitmap, target, colour);
    else
        seen.Result = mix ? MixBitmap(bitmap, colour) : FillBitmap(bitmap, colour);
    // Read straight after the operation, before the calls below have a chance to change the code.
    seen.LastError = GetLastError();
    seen.Bytes = AllBytes(changed);
    ForceOperationThreads(0);
    return seen;
}

// Split into any number of bands, an operation gives exactly what it gives
// on the calling thread alone: unpadded rows are split inside the run of
// pixels, padded ones by rows; more bands than rows leave some empty.
TEST(SplitOverThreads, AnyNumberOfBandsGivesTheBytesOfOneThread)
{
    struct TSize {
        int Width, Height;
    };
    // At 24 bits a row of 64 pixels is 192 bytes without padding, while 65 pixels make 195 and
    // need some. No picture here has more than 31 rows, so 40 bands exceed the rows in every case,
    // and a single pixel cannot give work to more than one.
    const TSize sizes[] = { { 1, 1 }, { 33, 1 }, { 7, 3 }, { 64, 5 }, { 65, 17 }, { 257, 31 } };
    unsigned seed = 5;
    for (TPixelFormat format : { pf24bit, pf32bit })
        for (const TSize& size : sizes)
            for (bool mix : { false, true })
                for (bool outOfPlace : { false, true })
                    for (int bands : { 2, 3, 8, 40 }) {
                        SCOPED_TRACE(std::to_string(size.Width) + " x " + std::to_string(size.Height) + ", "
                            + std::to_string(BitsPerPixel(format)) + " bits, " + (mix ? "mix" : "fill")
                            + (outOfPlace ? " out of place, " : " in place, ") + std::to_string(bands) + " bands");
                        const TBitmap picture = RandomBitmap(size.Width, size.Height, format, seed++);
                        // The reference is the same operation on one thread, so this comparison
                        // shows only that splitting changes nothing. Whether the bytes themselves
                        // are right is checked against ExpectedBytes in other tests.
                        const TObserved one = Observe(picture.Clone(), mix, outOfPlace, 0x00A1B2C3, 1);
                        const TObserved split = Observe(picture.Clone(), mix, outOfPlace, 0x00A1B2C3, bands);
                        ASSERT_EQ(split.Bytes, one.Bytes);
                        EXPECT_TRUE(split.Result);
                        EXPECT_EQ(split.LastError, 0xC0FFEEu);
                        EXPECT_EQ(split.Notifications, 1);
                        EXPECT_TRUE(split.NotifiedOnCaller);
                    }
}

// Pictures just below and just above the threshold, with rows padded and
// not, on every road a fill can take: the same bytes as the per-pixel
// rules, one notification on the caller's thread, the last-error code
// untouched.
TEST(SplitOverThreads, PicturesAroundTheThresholdGiveTheRulesBytes)
{
    struct TCase {
        TPixelFormat Format;
        int Width; // 1024 at 24 bits has no padding, 1023 has
    };
    const TCase cases[] = { { pf24bit, 1024 }, { pf24bit, 1023 }, { pf32bit, 1023 } };
    const TColor colour = 0x00405060;
    const TPixelColour pixel = { 0x40, 0x50, 0x60 }; // blue, green, red
    unsigned seed = 77;
    for (const TCase& c : cases) {
        // Pixel bytes alone, without row padding: 3072 and 3069 at 24 bits, 4092 at 32.
        const std::size_t rowBytes = static_cast<std::size_t>(c.Width) * (c.Format == pf24bit ? 3 : 4);
        // The division rounds down, so this many rows hold at most ParallelPixelBytes - 1 bytes,
        // and one row more reaches the limit.
        const int below = static_cast<int>((ParallelPixelBytes - 1) / rowBytes);
        for (int height : { below, below + 1 }) {
            const bool split = rowBytes * static_cast<std::size_t>(height) >= ParallelPixelBytes;
            // First makes sure the two heights really lie on different sides of the limit. On a
            // pool of one thread nothing is split, so both sides are then false even above it.
            ASSERT_EQ(OperationBands(rowBytes * static_cast<std::size_t>(height)) > 1,
                split && TWorkerPool::Shared().Threads() > 1);
            const TBitmap picture = RandomBitmap(c.Width, height, c.Format, seed++);
            // Worked out once for each picture and shared by all the variants below, as none of
            // them changes the picture itself.
            const std::vector<std::uint8_t> filled = ExpectedBytes(picture, false, pixel);
            const std::vector<std::uint8_t> mixed = ExpectedBytes(picture, true, pixel);
            for (TFillStores stores : { TFillStores::Chosen, TFillStores::Streamed })
                for (bool mix : { false, true })
                    for (bool outOfPlace : { false, true }) {
                        if (mix && !outOfPlace && stores != TFillStores::Chosen)
                            continue; // a mix in place has one road for its stores
                        SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(height) + ", "
                            + std::to_string(BitsPerPixel(c.Format)) + " bits, " + (mix ? "mix" : "fill")
                            + (outOfPlace ? " out of place" : " in place")
                            + (stores == TFillStores::Streamed ? ", streamed" : ""));
                        ForceFillStores(stores);
                        // A count of 0 leaves the split to the size of the picture, where the test
                        // before this one forces it.
                        const TObserved seen = Observe(picture.Clone(), mix, outOfPlace, colour, 0);
                        // Set back before the checks, because a failed ASSERT returns at once and
                        // would leave the forced kind to later tests.
                        ForceFillStores(TFillStores::Chosen);
                        const std::vector<std::uint8_t>& expected = mix ? mixed : filled;
                        // std::mismatch is given only the start of the second range, so the
                        // lengths must be known to be equal before it runs. An ASSERT makes sure
                        // of that.
                        ASSERT_EQ(seen.Bytes.size(), expected.size());
                        const auto [got, wanted]
                            = std::mismatch(seen.Bytes.begin(), seen.Bytes.end(), expected.begin());
                        EXPECT_EQ(got, seen.Bytes.end()) << "first difference at byte " << (got - seen.Bytes.begin());
                        EXPECT_TRUE(seen.Result);
                        EXPECT_EQ(seen.LastError, 0xC0FFEEu);
                        EXPECT_EQ(seen.Notifications, 1);
                        EXPECT_TRUE(seen.NotifiedOnCaller);
                    }
        }
    }
}

// A refused call on a picture the pool would split: nothing changes, no
// notification, the refusal's code.
TEST(SplitOverThreads, ARefusedLargeCallChangesNothing)
{
    for (bool outOfPlace : { false, true }) {
        // 2048 by 1024 pixels of 4 bytes are 8388608 bytes. The format is a supported one, so it
        // is the colour clNone that gets the call refused.
        const TBitmap picture = RandomBitmap(2048, 1024, pf32bit, 9);
        const TObserved seen = Observe(picture.Clone(), false, outOfPlace, clNone, 0);
        EXPECT_FALSE(seen.Result);
        EXPECT_EQ(seen.LastError, static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(seen.Notifications, 0);
        // Out of place, the bytes seen are those of a target that Observe made itself and never
        // filled with the picture, so there is nothing here to compare them with.
        if (!outOfPlace) {
            EXPECT_TRUE(seen.Bytes == AllBytes(picture));
        }
    }
}

} // namespace
