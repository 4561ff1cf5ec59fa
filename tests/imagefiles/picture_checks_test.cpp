#include "imagefiles/picture_checks.h"
#include "imagefiles/plain_bmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

void PutLittle(TBytes& bytes, std::size_t at, std::uint32_t value, int size)
{
    if (bytes.size() < at + static_cast<std::size_t>(size))
        bytes.resize(at + static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct TBmpShape {
    std::uint32_t HeaderSize = 40;
    std::int32_t Width = 3;
    std::int32_t Height = 2;
    std::uint32_t Bits = 24;
    std::uint32_t Compression = 0;
    std::uint32_t ImageBytes = 0;
    bool FileSizeGiven = true;
};

// A BMP file of the shape with its pixels all there (zero bytes).
TBytes Bmp(const TBmpShape& shape)
{
    TBytes bytes = { 'B', 'M' };
    const std::uint32_t offset = 14 + shape.HeaderSize;
    PutLittle(bytes, 10, offset, 4);
    PutLittle(bytes, 14, shape.HeaderSize, 4);
    if (shape.HeaderSize == 12) {
        PutLittle(bytes, 18, static_cast<std::uint32_t>(shape.Width), 2);
        PutLittle(bytes, 20, static_cast<std::uint32_t>(shape.Height), 2);
        PutLittle(bytes, 22, 1, 2);
        PutLittle(bytes, 24, shape.Bits, 2);
    } else {
        PutLittle(bytes, 18, static_cast<std::uint32_t>(shape.Width), 4);
        PutLittle(bytes, 22, static_cast<std::uint32_t>(shape.Height), 4);
        PutLittle(bytes, 26, 1, 2);
        PutLittle(bytes, 28, shape.Bits, 2);
        PutLittle(bytes, 30, shape.Compression, 4);
        PutLittle(bytes, 34, shape.ImageBytes, 4);
    }
    bytes.resize(offset);
    const std::uint64_t rows = static_cast<std::uint64_t>(shape.Height < 0 ? -shape.Height : shape.Height);
    const std::uint64_t pixels = shape.Compression == 1 || shape.Compression == 2
        ? shape.ImageBytes
        : (static_cast<std::uint64_t>(shape.Width) * shape.Bits + 31) / 32 * 4 * rows;
    bytes.resize(offset + pixels);
    if (shape.FileSizeGiven)
        PutLittle(bytes, 2, static_cast<std::uint32_t>(bytes.size()), 4);
    return bytes;
}

// A JPEG file's structure: segments, a scan whose data holds stuffed 0xFF
// bytes and a restart marker, a second (progressive) scan, the end.
TBytes Jpeg()
{
    return {
        0xFF, 0xD8, // start of image
        0xFF, 0xE0, 0x00, 0x06, 'J', 'F', 'I', 'F', // application segment
        0xFF, 0xFF, 0xC2, 0x00, 0x04, 0x08, 0x01, // fill bytes, frame header
        0xFF, 0xDA, 0x00, 0x03, 0x01, // scan header
        0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, // coded data, stuffing, restart
        0xFF, 0xDA, 0x00, 0x03, 0x01, 0x78, 0x9A, // second scan
        0xFF, 0xD9, // end of image
    };
}

// A GIF file: header, screen with a colour table, an extension, an image
// with a local colour table and two data sub-blocks, the trailer.
TBytes Gif()
{
    return {
        'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, // header and screen
        0x11, 0x11, 0x11, 0x11, 0x11, 0x11, // 2 colours
        0x21, 0xF9, 4, 1, 0, 0, 0, 0, // graphic control extension
        0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x81, // image with a table of 4 colours
        0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, //
        2, 2, 0x44, 0x01, 1, 0x05, 0, // code size and two sub-blocks
        0x3B, // trailer
    };
}

// A baseline JPEG of 16 x 16 grey pixels: one component, Huffman tables
// of one code each ('0': a DC difference of 4 bits, and end of block), four
// blocks of 6 bits in three bytes of coded data; with a restart marker
// after every two blocks where asked. Stuffed, the DC differences are of 11
// one bits, so that the coded data holds 0xFF bytes with zeros stuffed in.
// A PNG's chunks, each with its length, type, data and a checksum the check
// does not read: a header, a text, the pixels and the end.
TBytes Png()
{
    TBytes bytes = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    const auto chunk = [&](const char* type, std::size_t length) {
        bytes.insert(bytes.end(), { 0, 0, 0, static_cast<std::uint8_t>(length) });
        bytes.insert(bytes.end(), type, type + 4);
        bytes.insert(bytes.end(), length + 4, 0x5A);
    };
    chunk("IHDR", 13);
    chunk("tEXt", 9);
    chunk("IDAT", 20);
    chunk("IEND", 0);
    return bytes;
}

TBytes BaselineJpeg(bool restarts = false, bool stuffed = false)
{
    const std::uint8_t differenceBits = stuffed ? 11 : 4;
    TBytes bytes = {
        0xFF, 0xD8, // start of image
        0xFF, 0xC0, 0x00, 0x0B, 8, 0, 16, 0, 16, 1, 1, 0x11, 0, // frame: 16 x 16, one component
        0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, differenceBits, // DC table 0
        0xFF, 0xC4, 0x00, 0x14, 0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, // AC table 0
    };
    // One byte at a time: GCC 12 warns wrongly about inserting a list.
    auto append = [&](std::initializer_list<std::uint8_t> more) {
        for (std::uint8_t byte : more)
            bytes.push_back(byte);
    };
    if (restarts)
        append({ 0xFF, 0xDD, 0x00, 0x04, 0x00, 0x02 });
    append({ 0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 63, 0 }); // scan header
    // Each block: 0 0101 0.
    if (stuffed)
        append({ 0x7F, 0xF3, 0xFF, 0x00, 0x9F, 0xFC, 0xFF, 0x00, 0xEF });
    else if (restarts)
        append({ 0x28, 0xAF, 0xFF, 0xD0, 0x28, 0xAF });
    else
        append({ 0x28, 0xA2, 0x8A });
    append({ 0xFF, 0xD9 });
    return bytes;
}

struct TFixture {
    std::string Name;
    TBytes Bytes;
    std::size_t ShortestOfTheFormat; // shorter prefixes do not name the format yet
    // Prefixes that lose no pixel (a missing end marker): lengths counted
    // back from the end.
    std::vector<std::size_t> WholeWithoutTheLast = {};
};

std::vector<TFixture> WholeFiles()
{
    return {
        { "BMP 40-byte header", Bmp({}), 2 },
        { "BMP core header", Bmp({ .HeaderSize = 12, .Width = 5, .Height = 3, .Bits = 8 }), 2 },
        { "BMP V5 header, top-down", Bmp({ .HeaderSize = 124, .Width = 2, .Height = -4, .Bits = 32 }), 2 },
        { "BMP 52-byte header, bit fields", Bmp({ .HeaderSize = 52, .Bits = 16, .Compression = 3 }), 2 },
        { "BMP 64-byte OS/2 header, 1 bit", Bmp({ .HeaderSize = 64, .Width = 33, .Bits = 1 }), 2 },
        { "BMP run-length coded", Bmp({ .Bits = 8, .Compression = 1, .ImageBytes = 10 }), 2 },
        { "BMP without a file size", Bmp({ .FileSizeGiven = false }), 2 },
        { "JPEG, progressive", Jpeg(), 2 },
        { "JPEG, baseline", BaselineJpeg(), 2, { 1, 2 } },
        { "JPEG, baseline with restart markers", BaselineJpeg(true), 2, { 1, 2 } },
        { "JPEG, baseline with stuffed bytes", BaselineJpeg(false, true), 2, { 1, 2 } },
        { "GIF", Gif(), 4, { 1 } },
        { "PNG", Png(), 8, { 1, 2, 3, 4 } }, // its end chunk needs no checksum
    };
}

TEST(PictureChecks, WholeFilesPassAndEveryPrefixOfThemIsCaught)
{
    for (const TFixture& fixture : WholeFiles()) {
        EXPECT_EQ(CheckPictureIsWhole(fixture.Bytes).Verdict, TWholeness::Whole) << fixture.Name;
        for (std::size_t length = 0; length < fixture.Bytes.size(); ++length) {
            const TFileBytes prefix(fixture.Bytes.data(), length);
            const TWholeness verdict = CheckPictureIsWhole(prefix).Verdict;
            const bool loseless = std::find(fixture.WholeWithoutTheLast.begin(), fixture.WholeWithoutTheLast.end(),
                                      fixture.Bytes.size() - length)
                != fixture.WholeWithoutTheLast.end();
            const TWholeness expected
                = length < fixture.ShortestOfTheFormat || loseless ? TWholeness::Whole : TWholeness::CutShort;
            EXPECT_EQ(verdict, expected) << fixture.Name << ", cut to " << length << " bytes";
        }
    }
}

TEST(PictureChecks, ACutFileSaysHowManyBytesItsHeaderAsksFor)
{
    TBytes bmp = Bmp({ .Width = 256, .Height = 192 }); // 54 + 147456 bytes
    bmp.resize(1000);
    const TWholenessCheck check = CheckBmpIsWhole(bmp);
    EXPECT_EQ(check.Verdict, TWholeness::CutShort);
    EXPECT_EQ(check.BytesNeeded, 147510u);
}

TEST(PictureChecks, CraftedBmpHeadersAreRefusedWithoutOverflow)
{
    struct TCase {
        std::string Name;
        TBytes Bytes;
        TWholeness Verdict;
    };
    TBytes huge = Bmp({ .Width = 1, .Height = 1 });
    PutLittle(huge, 18, INT32_MAX, 4);
    PutLittle(huge, 22, static_cast<std::uint32_t>(INT32_MIN), 4);
    PutLittle(huge, 10, UINT32_MAX, 4);
    TBytes unknownHeader = Bmp({});
    PutLittle(unknownHeader, 14, 20, 4);
    TBytes noWidth = Bmp({});
    PutLittle(noWidth, 18, 0, 4);
    TBytes bits = Bmp({});
    PutLittle(bits, 28, 48, 2);
    TBytes rleBeyondEnd = Bmp({ .Bits = 8, .Compression = 1, .ImageBytes = 10 });
    PutLittle(rleBeyondEnd, 34, UINT32_MAX, 4);
    const TCase cases[] = {
        { "2^31 x 2^31 pixels behind a 4 GiB offset", huge, TWholeness::CutShort },
        { "a header of 20 bytes", unknownHeader, TWholeness::Malformed },
        { "width 0", noWidth, TWholeness::Malformed },
        { "48 bits per pixel", bits, TWholeness::Malformed },
        { "run-length data of 4 GiB", rleBeyondEnd, TWholeness::CutShort },
        { "only the signature", { 'B', 'M' }, TWholeness::CutShort },
    };
    for (const TCase& c : cases) {
        const TWholenessCheck check = CheckBmpIsWhole(c.Bytes);
        EXPECT_EQ(check.Verdict, c.Verdict) << c.Name;
        EXPECT_EQ(check.Problem.empty(), c.Verdict != TWholeness::Malformed) << c.Name;
    }
}

TBytes WithoutTheLast(const TBytes& bytes, std::size_t count)
{
    return TBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() - count));
}

// Files that other viewers open and that lose no pixel, and their near
// relatives that do.
TEST(PictureChecks, FilesThatLoseNoPixelPass)
{
    struct TCase {
        std::string Name;
        TBytes Bytes;
        TWholeness Verdict;
    };
    TBytes fileSizeTooLarge = Bmp({});
    PutLittle(fileSizeTooLarge, 2, 1u << 30, 4);
    TBytes fileSizeTooLargeRowCut = fileSizeTooLarge;
    fileSizeTooLargeRowCut.pop_back();
    TBytes rleWithoutLength = Bmp({ .Bits = 8, .Compression = 1, .ImageBytes = 10 });
    PutLittle(rleWithoutLength, 34, 0, 4);
    TBytes rleWithoutLengthCut = rleWithoutLength;
    rleWithoutLengthCut.pop_back();

    const TBytes gif = Gif();
    const TBytes gifWithoutTrailer = WithoutTheLast(gif, 1);
    TBytes gifPadded = gifWithoutTrailer;
    gifPadded.insert(gifPadded.end(), { 0, 0, 0 });
    const TBytes gifCutInImage = WithoutTheLast(gif, 3);
    const TBytes gifOnlyExtension = WithoutTheLast(gif, gif.size() - 27); // up to the image descriptor
    TBytes gifJunkBeforeImage = gif;
    gifJunkBeforeImage[19] = 0x00;

    const TBytes jpeg = BaselineJpeg();
    const TBytes jpegWithoutEnd = WithoutTheLast(jpeg, 2);
    const TBytes jpegCutInScan = WithoutTheLast(jpeg, 3);
    const TBytes restarts = BaselineJpeg(true);
    const TBytes restartsCutAtMarker = WithoutTheLast(restarts, 4);
    TBytes brokenCode = jpegWithoutEnd;
    brokenCode.at(brokenCode.size() - 1) = 0xFE; // ones where a '0' code must stand
    const TBytes progressive = Jpeg();
    const TBytes progressiveWithoutEnd = WithoutTheLast(progressive, 2);
    const TCase cases[] = {
        { "BMP whose file size is 1 GiB, every row there", fileSizeTooLarge, TWholeness::Whole },
        { "BMP whose file size is 1 GiB, last row cut", fileSizeTooLargeRowCut, TWholeness::CutShort },
        { "run-length BMP without a pixel length, its file size there", rleWithoutLength, TWholeness::Whole },
        { "run-length BMP without a pixel length, cut", rleWithoutLengthCut, TWholeness::CutShort },
        { "GIF without its trailer", gifWithoutTrailer, TWholeness::Whole },
        { "GIF with zeros for a trailer", gifPadded, TWholeness::Whole },
        { "GIF cut in its image data", gifCutInImage, TWholeness::CutShort },
        { "GIF that ends before its first image", gifOnlyExtension, TWholeness::CutShort },
        { "GIF with an unknown block before its first image", gifJunkBeforeImage, TWholeness::Malformed },
        { "baseline JPEG without its end marker", jpegWithoutEnd, TWholeness::Whole },
        { "baseline JPEG cut in its scan", jpegCutInScan, TWholeness::CutShort },
        { "baseline JPEG cut before a restart marker", restartsCutAtMarker, TWholeness::CutShort },
        { "baseline JPEG with a code no table has", brokenCode, TWholeness::CutShort },
        // Progressive scans are not walked: the cut cannot be told from a whole file.
        { "progressive JPEG without its end marker", progressiveWithoutEnd, TWholeness::CutShort },
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CheckPictureIsWhole(c.Bytes).Verdict, c.Verdict) << c.Name;
}

TEST(PictureChecks, JpegAndGifOddities)
{
    // Bytes after the end of the image are no harm; stray bytes between
    // segments are skipped as decoders skip them.
    TBytes trailing = Jpeg();
    trailing.insert(trailing.end(), { 0x00, 0x11, 0x22 });
    EXPECT_EQ(CheckJpegIsWhole(trailing).Verdict, TWholeness::Whole);
    TBytes stray = Jpeg();
    stray.insert(stray.begin() + 10, { 0x00, 0x00 });
    EXPECT_EQ(CheckJpegIsWhole(stray).Verdict, TWholeness::Whole);
    TBytes shortSegment = { 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xD9 };
    EXPECT_EQ(CheckJpegIsWhole(shortSegment).Verdict, TWholeness::Malformed);

    TBytes unknownBlock = Gif();
    unknownBlock[19] = 0x99; // where the extension starts
    EXPECT_EQ(CheckGifIsWhole(unknownBlock).Verdict, TWholeness::Malformed);
    // A PNG chunk may be 2^31 - 1 bytes long at most; one that claims more
    // (readers would ask for that much memory at once) makes no sense.
    TBytes longChunk = Png();
    longChunk[33] = 0x80; // the tEXt chunk's length, 2^31 + 9
    EXPECT_EQ(CheckPngIsWhole(longChunk).Verdict, TWholeness::Malformed);
    // Other formats are left to their decoders.
    const TBytes tiff = { 'I', 'I', '*', 0 };
    EXPECT_EQ(CheckPictureIsWhole(tiff).Verdict, TWholeness::Whole);
    EXPECT_EQ(CheckBmpIsWhole(Png()).Verdict, TWholeness::OtherFormat);
}

// A JPEG file looked at through a window, as a stream's reader looks at
// it, gets the verdict the check of the file in memory gives, for every
// prefix of the fixtures and their oddities, and for a file whose segments
// before the scan run over several windows; it says where the first scan
// stands, and a read that fails gives no verdict.
TEST(PictureChecks, AJpegFileThroughAWindowIsJudgedAsInMemory)
{
    TBytes large = BaselineJpeg();
    for (int i = 0; i < 40; ++i) {
        TBytes comment = { 0xFF, 0xFE, 0xEA, 0x62 }; // 60002 bytes: the length and 60000 of text
        comment.resize(4 + 60000, static_cast<std::uint8_t>('a' + i % 26));
        large.insert(large.begin() + 2, comment.begin(), comment.end());
    }
    TBytes trailing = Jpeg();
    trailing.insert(trailing.end(), { 0x00, 0x11, 0x22 });
    TBytes stray = Jpeg();
    stray.insert(stray.begin() + 10, { 0x00, 0x00 });
    TBytes brokenCode = WithoutTheLast(BaselineJpeg(), 2);
    brokenCode.at(brokenCode.size() - 1) = 0xFE;
    const std::vector<std::pair<std::string, TBytes>> files
        = { { "progressive", Jpeg() }, { "baseline", BaselineJpeg() }, { "restart markers", BaselineJpeg(true) },
              { "stuffed bytes", BaselineJpeg(false, true) }, { "trailing bytes", trailing }, { "stray bytes", stray },
              { "a code no table has", brokenCode },
              { "a segment shorter than its length", { 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xD9 } },
              { "segments over several windows", large } };
    for (const auto& [name, bytes] : files) {
        const std::size_t step = bytes.size() > 100000 ? 4099 : 1;
        for (std::size_t length = bytes.size() + 1; length-- > 0;) {
            if (length % step != 0 && length != bytes.size() && length + 1 != bytes.size())
                continue;
            const TFileBytes prefix(bytes.data(), length);
            std::uint64_t firstScan = 0;
            const std::optional<TWholenessCheck> windowed = CheckJpegFile(
                length,
                [&](std::uint64_t at, std::uint8_t* into, std::uint64_t count) {
                    if (at > length || length - at < count)
                        return false;
                    std::copy_n(prefix.begin() + static_cast<std::ptrdiff_t>(at), count, into);
                    return true;
                },
                firstScan);
            ASSERT_TRUE(windowed) << name << ", " << length << " bytes";
            const TWholenessCheck inMemory = length >= 2 ? CheckJpegIsWhole(prefix) : CheckPictureIsWhole(prefix);
            EXPECT_EQ(windowed->Verdict, length >= 2 ? inMemory.Verdict : TWholeness::OtherFormat)
                << name << ", " << length << " bytes";
            EXPECT_EQ(windowed->BytesNeeded, inMemory.BytesNeeded) << name << ", " << length << " bytes";
            if (length == bytes.size() && windowed->Verdict == TWholeness::Whole) {
                ASSERT_LT(firstScan + 1, bytes.size()) << name;
                EXPECT_EQ(bytes[firstScan], 0xFF) << name;
                EXPECT_EQ(bytes[firstScan + 1], 0xDA) << name;
                EXPECT_EQ(std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(firstScan), 0xDA), 0)
                    << name; // no scan before it: the fixtures have no 0xDA byte elsewhere before their scan
            }
        }
    }
    std::uint64_t firstScan = 0;
    const TBytes baseline = BaselineJpeg();
    EXPECT_FALSE(CheckJpegFile(
        baseline.size(), [](std::uint64_t, std::uint8_t*, std::uint64_t) { return false; }, firstScan));
}

// Files whose blocks are all there but whose coded pixels stop short of
// the picture, which decoders fill with a colour of their own: a GIF whose
// LZW codes end (its end code) after one pixel of four, a run-length BMP
// whose codes end after its first row of two without an end of bitmap.
TEST(PictureChecks, CodedPixelsThatStopShortAreCaught)
{
    TBytes gifWide = Gif();
    gifWide[32] = 4; // the image is 4 x 1, its data codes one pixel
    gifWide[6] = 4; // and so is the screen
    const TWholenessCheck gif = CheckPictureIsWhole(gifWide);
    EXPECT_EQ(gif.Verdict, TWholeness::Malformed);
    EXPECT_NE(gif.Problem.find("codes 1 of its 4 x 1 pixels"), std::string::npos) << gif.Problem;

    struct TCase {
        std::string Name;
        TBytes Stream;
        TWholeness Verdict;
    };
    const TCase cases[] = {
        { "a row's end, then nothing", { 0, 0 }, TWholeness::Malformed },
        { "two rows' ends", { 0, 0, 0, 0 }, TWholeness::Whole },
        { "a run, a row's end, the end of the bitmap", { 3, 7, 0, 0, 0, 1 }, TWholeness::Whole },
        { "a move down past the last row", { 0, 2, 0, 5 }, TWholeness::Whole },
        { "pixels as they are, padded, then nothing", { 0, 3, 1, 2, 3, 0, 0, 0 }, TWholeness::Malformed },
        { "a move cut in its bytes", { 0, 2, 1 }, TWholeness::Malformed },
    };
    for (const TCase& c : cases) {
        TBytes bmp = Bmp({ .Bits = 8, .Compression = 1, .ImageBytes = static_cast<std::uint32_t>(c.Stream.size()) });
        std::copy(c.Stream.begin(), c.Stream.end(), bmp.end() - static_cast<std::ptrdiff_t>(c.Stream.size()));
        EXPECT_EQ(CheckPictureIsWhole(bmp).Verdict, c.Verdict) << c.Name;
    }
}

// An XPM's rows as long as its width, each pixel of a colour its table
// defines: a short row, a row of a colour not there and rows that end
// early are refused; comments and a hot spot pass.
TEST(PictureChecks, XpmRowsAreWholeAndOfDefinedColours)
{
    auto xpm = [](const std::string& body) {
        const std::string text = "/* XPM */\nstatic char *x[] = {\n/* a comment with \"quotes\" */\n" + body + "};\n";
        return TBytes(text.begin(), text.end());
    };
    struct TCase {
        std::string Name;
        std::string Body;
        TWholeness Verdict;
        std::string Words;
    };
    const TCase cases[] = {
        { "whole", "\"3 2 2 1\",\"a c #000000\",\"b c #FFFFFF\",\"aba\",\"bab\"", TWholeness::Whole, "" },
        { "two characters a pixel, a hot spot", "\"2 1 2 2 0 0\",\"aa c red\",\"bb c blue\",\"aabb\"",
            TWholeness::Whole, "" },
        { "a short row", "\"3 2 2 1\",\"a c #000000\",\"b c #FFFFFF\",\"aba\",\"ba\"", TWholeness::Malformed,
            "row 2 holds 2 of its 3 pixels" },
        { "a colour not defined", "\"3 1 2 1\",\"a c #000000\",\"b c #FFFFFF\",\"abz\"", TWholeness::Malformed,
            "does not define" },
        { "rows that end early", "\"3 3 1 1\",\"a c #000000\",\"aaa\"", TWholeness::Malformed,
            "rows end at 1 of its 3" },
        { "no size", "\"three\"", TWholeness::Malformed, "no size" },
    };
    for (const TCase& c : cases) {
        const TWholenessCheck check = CheckPictureIsWhole(xpm(c.Body));
        EXPECT_EQ(check.Verdict, c.Verdict) << c.Name;
        EXPECT_NE(check.Problem.find(c.Words), std::string::npos) << c.Name << ": " << check.Problem;
    }
}

TEST(PictureChecks, SizeLimit)
{
    const std::uint64_t limit = PictureByteLimit();
    EXPECT_LE(limit, 4ull << 30);
    EXPECT_GE(limit, 1ull << 28) << "a machine with less than 1 GiB of memory?";
    EXPECT_TRUE(PictureFitsLimit(10000, 10000, 400'000'000)); // 100 megapixels
    EXPECT_FALSE(PictureFitsLimit(10000, 10001, 400'000'000));
    EXPECT_FALSE(PictureFitsLimit(60000, 60000, limit));
    EXPECT_FALSE(PictureFitsLimit(INT_MAX, INT_MAX, UINT64_MAX / 8));
    EXPECT_FALSE(PictureFitsLimit(-1, 10, limit));
    EXPECT_TRUE(PictureFitsLimit(0, 0, 0));
}

// A plain BMP is copied row for row: bottom-up and top-down, rows with
// padding (whatever the file's padding bytes hold) and pixels after a gap.
TEST(PlainBmp, RowsComeOutTopRowFirstWithZeroPadding)
{
    struct TCase {
        const char* Name;
        std::int32_t Width, Height;
        std::uint32_t Gap;
    };
    for (const TCase& test : { TCase { "bottom-up, padded", 5, 3, 0 }, TCase { "top-down, padded", 5, -3, 0 },
             TCase { "no padding, a gap before the pixels", 4, 2, 8 }, TCase { "one pixel", 1, 1, 0 } }) {
        SCOPED_TRACE(test.Name);
        TBytes bytes = Bmp({ .Width = test.Width, .Height = test.Height });
        const std::uint32_t offset = 54 + test.Gap;
        PutLittle(bytes, 10, offset, 4);
        bytes.insert(bytes.begin() + 54, test.Gap, 0x77);
        const int rows = test.Height < 0 ? -test.Height : test.Height;
        const std::size_t rowBytes = (static_cast<std::size_t>(test.Width) * 3 + 3) / 4 * 4;
        // Byte i of file row r is r * 50 + i; padding bytes are 0xAA.
        for (int r = 0; r < rows; ++r)
            for (std::size_t i = 0; i < rowBytes; ++i)
                bytes[offset + r * rowBytes + i]
                    = i < static_cast<std::size_t>(test.Width) * 3 ? static_cast<std::uint8_t>(r * 50 + i) : 0xAA;
        const std::optional<TBitmap> bitmap = ReadPlainBmp(bytes, PictureByteLimit());
        ASSERT_TRUE(bitmap);
        ASSERT_EQ(bitmap->PixelFormat(), pf24bit);
        ASSERT_EQ(bitmap->Width(), test.Width);
        ASSERT_EQ(bitmap->Height(), rows);
        for (int y = 0; y < rows; ++y) {
            const int fileRow = test.Height < 0 ? y : rows - 1 - y;
            for (std::size_t i = 0; i < bitmap->RowStride(); ++i)
                ASSERT_EQ(bitmap->ScanLine(y)[i],
                    i < static_cast<std::size_t>(test.Width) * 3 ? static_cast<std::uint8_t>(fileRow * 50 + i) : 0)
                    << "row " << y << ", byte " << i;
        }
    }
}

// Every other BMP, and every header whose numbers do not hold, is left to
// the general decoder and the checks.
TEST(PlainBmp, AnyOtherFileIsLeftToTheDecoder)
{
    const auto with = [](std::size_t at, std::uint32_t value, int size) {
        TBytes bytes = Bmp({ .Width = 3, .Height = 2 });
        PutLittle(bytes, at, value, size);
        return bytes;
    };
    TBytes cut = Bmp({ .Width = 3, .Height = 2 });
    cut.pop_back();
    const std::pair<const char*, TBytes> cases[] = {
        { "32 bits", Bmp({ .Bits = 32 }) },
        { "8 bits", Bmp({ .Bits = 8 }) },
        { "bit fields", Bmp({ .Compression = 3 }) },
        { "RLE", Bmp({ .Bits = 24, .Compression = 1, .ImageBytes = 4 }) },
        { "a 108-byte header", Bmp({ .HeaderSize = 108 }) },
        { "the core header", Bmp({ .HeaderSize = 12 }) },
        { "two planes", with(26, 2, 2) },
        { "no width", with(18, 0, 4) },
        { "a negative width", with(18, static_cast<std::uint32_t>(-3), 4) },
        { "no height", with(22, 0, 4) },
        { "the least height", with(22, 0x80000000u, 4) },
        { "pixels inside the header", with(10, 50, 4) },
        { "pixels past the end", with(10, 4000, 4) },
        { "a row cut short", cut },
        { "a header cut short", TBytes(cut.begin(), cut.begin() + 40) },
        { "no BMP", with(0, 'X', 1) },
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE(ReadPlainBmp(bytes, PictureByteLimit())) << name;
    // 3 x 2 pixels take 24 bytes at 4 bytes a pixel.
    EXPECT_TRUE(ReadPlainBmp(Bmp({ .Width = 3, .Height = 2 }), 24));
    EXPECT_FALSE(ReadPlainBmp(Bmp({ .Width = 3, .Height = 2 }), 23));
}

} // namespace
