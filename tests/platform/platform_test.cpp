#include "platform/bitmap.h"
#include "platform/last_error.h"
#include "platform/stream_rows.h"
#include "platform/system_colours.h"
#include "platform/system_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

TEST(TBitmap, RowsArePaddedToWholeWords)
{
    struct TCase {
        TPixelFormat Format;
        int Width;
        std::size_t Stride;
    };
    // Rows round up to a multiple of 4 bytes: 33 one-bit pixels need two 32-bit words, so 8 bytes,
    // and 5 pixels of 24 bits need 15 bytes, so 16. Widths 4 and 256 at 24 bits give 12 and 768,
    // already whole words, where a rounding that added a word regardless would show.
    const TCase cases[] = {
        { pf1bit, 1, 4 },
        { pf1bit, 33, 8 },
        { pf4bit, 9, 8 },
        { pf8bit, 5, 8 },
        { pf15bit, 3, 8 },
        { pf16bit, 2, 4 },
        { pf24bit, 1, 4 },
        { pf24bit, 4, 12 },
        { pf24bit, 5, 16 },
        { pf24bit, 256, 768 },
        { pf32bit, 5, 20 },
        { pfDevice, 3, 12 },
        { pfCustom, 3, 12 },
        { pf24bit, 0, 0 },
    };
    for (const TCase& c : cases) {
        const TBitmap bitmap(c.Width, 3, c.Format);
        EXPECT_EQ(bitmap.RowStride(), c.Stride) << "format " << c.Format << ", width " << c.Width;
    }
}

TEST(TBitmap, StartsZeroedWithRowsTopFirstOneStrideApart)
{
    TBitmap bitmap(5, 4, pf24bit);
    EXPECT_EQ(bitmap.Width(), 5);
    EXPECT_EQ(bitmap.Height(), 4);
    EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
    EXPECT_FALSE(bitmap.Modified());
    // Width 5 makes 15 bytes of pixels in a 16-byte row, so row 3 starts 48 bytes after row 0. The
    // inner loop runs to the stride, which holds the padding byte to zero as well.
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(bitmap.ScanLine(y), bitmap.ScanLine(0) + y * bitmap.RowStride());
        for (std::size_t i = 0; i < bitmap.RowStride(); ++i)
            EXPECT_EQ(bitmap.ScanLine(y)[i], 0);
    }
}

TEST(TBitmap, ScanLineRefusesRowsOutsideTheBitmap)
{
    TBitmap bitmap(2, 3, pf32bit);
    const TBitmap& constant = bitmap;
    // Rows 0 to 2 are valid, so -1 and 3 are the nearest misses, while INT_MIN and INT_MAX catch a
    // check whose arithmetic overflows. Access through the const reference must refuse the same
    // rows.
    for (int y : { -1, 3, INT_MIN, INT_MAX }) {
        EXPECT_THROW(bitmap.ScanLine(y), std::out_of_range) << "row " << y;
        EXPECT_THROW(constant.ScanLine(y), std::out_of_range) << "row " << y;
    }
    TBitmap empty(0, 0, pf24bit);
    EXPECT_THROW(empty.ScanLine(0), std::out_of_range);
}

// Returns the text of the Error that constructing the bitmap throws. An exception of another type
// is not caught here and fails the calling test, and a construction that succeeds returns a text
// that matches none of the expected ones, so one string search covers both type and wording.
template <typename Error>
std::string MessageOf(int width, int height, TPixelFormat format)
{
    try {
        TBitmap bitmap(width, height, format);
    } catch (const Error& error) {
        return error.what();
    }
    return "no error";
}

TEST(TBitmap, RefusesSizesItCannotHoldAndSaysWhy)
{
    struct TCase {
        int Width;
        int Height;
        TPixelFormat Format;
        bool Negative;
        const char* Says;
    };
    const TCase cases[] = {
        { -1, 5, pf24bit, true, "negative" },
        { 5, -1, pf24bit, true, "negative" },
        { INT_MIN, INT_MIN, pf32bit, true, "negative" },
        // Just under 2^64 bytes, the largest size there is: nothing may wrap.
        { INT_MAX, INT_MAX, pf32bit, false, "does not fit in memory" },
        // 2^63 bytes: past what any address space holds.
        { 1 << 30, 1 << 30, pf32bit, false, "does not fit in memory" },
        // 4 TiB: a size that can be computed but not allocated here.
        { 1 << 20, 1 << 20, pf32bit, false, "does not fit in memory" },
        // 2^63 - 2^32 bytes, the last size below the signed limit: computed
        // exactly, then refused by the allocator.
        { INT_MAX, 1 << 30, pf32bit, false, "(9223372032559808512 bytes) does not fit in memory" },
        // One row more and the byte count passes the signed limit.
        { INT_MAX, (1 << 30) + 1, pf32bit, false, "(9223372041149743100 bytes) does not fit in memory" },
    };
    for (const TCase& c : cases) {
        // A negative side must give invalid_argument, a size too large length_error. A template
        // argument cannot be picked at run time, hence the two instantiations.
        const std::string message = c.Negative ? MessageOf<std::invalid_argument>(c.Width, c.Height, c.Format)
                                               : MessageOf<std::length_error>(c.Width, c.Height, c.Format);
        EXPECT_NE(message.find(c.Says), std::string::npos) << message;
        EXPECT_NE(message.find(std::to_string(c.Width) + " x " + std::to_string(c.Height)), std::string::npos)
            << message;
    }
}

TEST(TBitmap, HoldsLargeSizesThatFit)
{
    // The widest row there is: INT_MAX one-bit pixels in 256 MiB.
    TBitmap wide(INT_MAX, 1, pf1bit);
    // 2^31 - 1 bits round up to 2^31, which is 2^28 bytes. Adding 31 to this width in a 32-bit int
    // would overflow before the division.
    EXPECT_EQ(wide.RowStride(), std::size_t { 1 } << 28);
    wide.ScanLine(0)[wide.RowStride() - 1] = 0xAB;
    EXPECT_EQ(wide.ScanLine(0)[wide.RowStride() - 1], 0xAB);

    // 4 GiB: past what 32 bits count, and nothing wraps.
    TBitmap large(65536, 16384, pf32bit);
    EXPECT_EQ(large.RowStride(), std::size_t { 1 } << 18);
    // 16383 x 2^18 is 4294705152, above INT_MAX, so the expected distance is computed as
    // ptrdiff_t.
    EXPECT_EQ(large.ScanLine(16383) - large.ScanLine(0), std::ptrdiff_t { 16383 } << 18);
    large.ScanLine(16383)[large.RowStride() - 1] = 0xCD;
    EXPECT_EQ(large.ScanLine(16383)[large.RowStride() - 1], 0xCD);
    EXPECT_EQ(large.ScanLine(0)[0], 0);
}

TEST(TBitmap, SettingModifiedRaisesOneNotification)
{
    TBitmap bitmap(1, 1, pf24bit);
    int notifications = 0;
    bitmap.OnChange = [&] { ++notifications; };
    bitmap.SetModified(false);
    EXPECT_EQ(notifications, 0);
    bitmap.SetModified(true);
    EXPECT_TRUE(bitmap.Modified());
    EXPECT_EQ(notifications, 1);
    // The flag is already set, yet this notifies again: the count follows the calls with true, not
    // changes of the flag.
    bitmap.SetModified(true);
    EXPECT_EQ(notifications, 2);
    bitmap.SetModified(false);
    EXPECT_FALSE(bitmap.Modified());
    EXPECT_EQ(notifications, 2);
}

TEST(TBitmap, MovesHandOverThePixelsButNotTheNotification)
{
    TBitmap source(3, 2, pf32bit);
    source.ScanLine(1)[11] = 0x5A;
    // Kept to tell a hand-over from a copy: an equal row address after a move means the same
    // memory changed owner.
    const std::uint8_t* pixels = source.ScanLine(0);
    int sourceNotifications = 0, targetNotifications = 0;
    source.OnChange = [&] { ++sourceNotifications; };

    // Construction: the new bitmap has the pixels and no notification.
    TBitmap moved(std::move(source));
    EXPECT_EQ(moved.ScanLine(0), pixels);
    EXPECT_EQ(moved.ScanLine(1)[11], 0x5A);
    EXPECT_FALSE(moved.OnChange);
    // The moved-from bitmap is empty and valid: no rows to hand out, and a
    // fill visits nothing.
    EXPECT_EQ(source.Width(), 0);
    EXPECT_EQ(source.Height(), 0);
    EXPECT_EQ(source.ByteCount(), 0u);
    EXPECT_EQ(source.PixelFormat(), pf32bit);
    EXPECT_THROW(source.ScanLine(0), std::out_of_range);
    // The handler stayed behind when the pixels left, so an empty bitmap still notifies.
    source.SetModified(true);
    EXPECT_EQ(sourceNotifications, 1);

    // Assignment: the target keeps its own notification.
    TBitmap target(1, 1, pf24bit);
    target.OnChange = [&] { ++targetNotifications; };
    target = std::move(moved);
    EXPECT_EQ(target.PixelFormat(), pf32bit);
    EXPECT_EQ(target.Width(), 3);
    EXPECT_EQ(target.ScanLine(0), pixels);
    // Had the assignment taken over the empty notification of the moved bitmap, nothing would be
    // counted here.
    target.SetModified(true);
    EXPECT_EQ(targetNotifications, 1);
    EXPECT_EQ(sourceNotifications, 1);
    EXPECT_EQ(moved.Height(), 0);

    // A moved-from bitmap takes pixels again.
    source = std::move(target);
    EXPECT_EQ(source.ScanLine(1)[11], 0x5A);
    source.SetModified(true);
    EXPECT_EQ(sourceNotifications, 2);
}

TEST(TBitmap, CloneCopiesEveryByteIntoPixelsOfItsOwn)
{
    TBitmap original(5, 3, pf24bit); // 15 bytes of pixels and 1 of padding per row
    // The 48 bytes get the values 0 to 47, all different, so a swapped row or a skipped padding
    // byte shows.
    for (int y = 0; y < 3; ++y)
        for (std::size_t i = 0; i < original.RowStride(); ++i)
            original.ScanLine(y)[i] = static_cast<std::uint8_t>(y * 16 + i);
    original.SetModified(true);
    const TBitmap copy = original.Clone();
    EXPECT_EQ(copy.PixelFormat(), pf24bit);
    EXPECT_EQ(copy.ByteCount(), 48u);
    EXPECT_FALSE(copy.Modified());
    EXPECT_NE(copy.ScanLine(0), original.ScanLine(0));
    for (int y = 0; y < 3; ++y)
        for (std::size_t i = 0; i < original.RowStride(); ++i)
            EXPECT_EQ(copy.ScanLine(y)[i], y * 16 + i);
    EXPECT_EQ(TBitmap(0, 0, pf8bit).Clone().ByteCount(), 0u);
}

TEST(TBitmap, HeldBytesAreTheMemoryItKeepsAlive)
{
    // 5 x 3 at 24 bits: 48 bytes of rows, in memory of its own or adopted.
    int releases = 0;
    // Passes the block to the bitmap together with the callback that frees it. The block comes
    // from calloc, so the callback must use free and not delete.
    auto adopt = [&](std::size_t heldBytes) {
        auto* rows = static_cast<std::uint8_t*>(std::calloc(heldBytes, 1));
        return TBitmap::Adopt(5, 3, pf24bit, rows, heldBytes, [&releases](std::uint8_t* bytes) {
            ++releases;
            std::free(bytes);
        });
    };
    struct TCase {
        const char* Made;
        // A factory rather than a bitmap, so that each case is made, moved and destroyed within
        // its own pass of the loop.
        std::function<TBitmap()> Make;
        std::size_t Held;
    };
    const TCase cases[] = {
        { "its own rows", [] { return TBitmap(5, 3, pf24bit); }, 48 },
        { "adopted rows of its layout", [&] { return adopt(48); }, 48 },
        // A decoder's rows of 5 x 4 bytes, rewritten as 24-bit pixels in place.
        { "adopted rows of four bytes a pixel", [&] { return adopt(60); }, 60 },
        { "a clone of adopted rows", [&] { return adopt(60).Clone(); }, 48 },
    };
    for (const TCase& c : cases) {
        TBitmap bitmap = c.Make();
        EXPECT_EQ(bitmap.ByteCount(), 48u) << c.Made;
        EXPECT_EQ(bitmap.HeldBytes(), c.Held) << c.Made;
        TBitmap moved = std::move(bitmap);
        EXPECT_EQ(moved.HeldBytes(), c.Held) << c.Made;
        EXPECT_EQ(bitmap.HeldBytes(), 0u) << c.Made; // moved-from: empty
    }
    // Three of the four cases adopt memory, and each block is released once although its bitmap
    // was moved or cloned. In the clone case the adopted bitmap is a temporary that dies once the
    // clone has its own 48 bytes.
    EXPECT_EQ(releases, 3);
    // Memory smaller than the rows is refused, and left to its maker.
    std::uint8_t rows[47] = {};
    // 47 bytes are one short of the 48 needed. The array lies on the stack, so this callback only
    // counts and must not free.
    EXPECT_THROW(TBitmap::Adopt(5, 3, pf24bit, rows, sizeof rows, [&releases](std::uint8_t*) { ++releases; }),
        std::invalid_argument);
    EXPECT_EQ(releases, 3);
}

TEST(StreamRow, CopiesExactlyItsBytesAtEveryAlignment)
{
    // Lengths around whole cache lines, starting at every offset within a
    // line: the plain head and tail and the streamed lines between them
    // together write exactly the row, and nothing either side of it.
    std::vector<std::uint8_t> from(512);
    for (std::size_t i = 0; i < from.size(); ++i)
        from[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (const std::size_t bytes : { 0, 1, 63, 64, 65, 127, 128, 129, 200, 383 })
        for (std::size_t offset = 0; offset < 64; ++offset) {
            alignas(64) std::uint8_t to[640];
            std::fill(std::begin(to), std::end(to), std::uint8_t { 0xEE });
            StreamRow(from.data() + offset % 5, to + 64 + offset, bytes);
            StreamFence();
            for (std::size_t i = 0; i < sizeof to; ++i) {
                const bool inRow = i >= 64 + offset && i < 64 + offset + bytes;
                const std::uint8_t expected = inRow ? from[i - 64 - offset + offset % 5] : 0xEE;
                ASSERT_EQ(to[i], expected) << bytes << " bytes at offset " << offset << ", byte " << i;
            }
        }
}

TEST(TPagesFaultedAhead, FaultsEveryPageInAndKeepsWhatTheWriterWrote)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = std::size_t(9) << 20;
    void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<std::uint8_t*>(mapped);
#if defined(MADV_POPULATE_WRITE)
    if (::madvise(bytes, page, MADV_POPULATE_WRITE) != 0) {
        ::munmap(mapped, size);
        GTEST_SKIP() << "the system cannot fault pages in ahead";
    }
#else
    ::munmap(mapped, size);
    GTEST_SKIP() << "the system cannot fault pages in ahead";
#endif
    const auto resident = [&](std::size_t from, std::size_t to) {
        std::vector<unsigned char> pages((to - from) / page);
        EXPECT_EQ(::mincore(bytes + from, to - from, pages.data()), 0);
        return std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; });
    };
    // From an odd byte on, to an odd byte, as a bitmap's rows may lie; the
    // writer writes its own bytes into every page the while, as a decoder
    // does, and none of them is lost.
    const std::size_t from = 100, to = size - 100;
    {
        const TPagesFaultedAhead ahead(bytes + from, to - from);
        for (std::size_t at = from; at < to; at += page / 2)
            bytes[at] = static_cast<std::uint8_t>(at / page + 1);
    }
    for (std::size_t at = from; at < to; at += page / 2)
        ASSERT_EQ(bytes[at], static_cast<std::uint8_t>(at / page + 1)) << at;
    // Pages nobody writes are faulted in all the same, and stay zero.
    ::madvise(bytes, size, MADV_DONTNEED);
    ASSERT_EQ(resident(0, size), 0);
    std::optional<TPagesFaultedAhead> ahead(std::in_place, bytes + from, to - from);
    for (int wait = 0; wait < 10000 && resident(page, size) < static_cast<long>((size - page) / page); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ahead.reset();
    EXPECT_EQ(resident(page, size), static_cast<long>((size - page) / page));
    EXPECT_TRUE(std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; }));
    ::munmap(mapped, size);
}

TEST(LastError, BelongsToTheCallingThread)
{
    SetLastError(ERROR_INVALID_DATA);
    // Starts at 1 so that the 0 expected below can only come from the read in the new thread.
    std::uint32_t seenThere = 1;
    std::thread other([&] {
        seenThere = GetLastError();
        SetLastError(ERROR_INVALID_PARAMETER);
    });
    // The join must come before seenThere is read, or the two threads would race on it.
    other.join();
    EXPECT_EQ(seenThere, 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

TEST(SystemColours, ClassicTableAndInstalledSources)
{
    for (int element = 0; element < SystemColourCount; ++element) {
        EXPECT_EQ(ClassicSysColor(element) >> 24, 0u) << "element " << element;
        EXPECT_EQ(GetSysColor(element), ClassicSysColor(element));
    }
    for (int element : { -1, SystemColourCount }) {
        EXPECT_THROW(GetSysColor(element), std::out_of_range);
        EXPECT_THROW(ClassicSysColor(element), std::out_of_range);
    }

    // For element 15 this returns 0xFF00000F, of which GetSysColor must keep 0x0000000F.
    SetSysColorSource([](int element) { return 0xFF000000u | static_cast<std::uint32_t>(element); });
    EXPECT_EQ(GetSysColor(15), 15u) << "a source's stray top byte is dropped";
    // An empty source brings the classic table back. Without this, later tests in the same process
    // would still see the lambda's colours.
    SetSysColorSource({});
    EXPECT_EQ(GetSysColor(15), ClassicSysColor(15));
}

} // namespace
