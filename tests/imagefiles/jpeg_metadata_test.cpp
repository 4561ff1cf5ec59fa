#include "imagefiles/jpeg_metadata.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

void Append(TBytes& bytes, std::initializer_list<std::uint8_t> more)
{
    bytes.insert(bytes.end(), more);
}

void AppendSegment(TBytes& bytes, std::uint8_t marker, const TBytes& payload)
{
    // The length field counts its own two bytes but not the marker, high byte first: the five
    // bytes of "hello" give 00 07. A payload above 65533 bytes would not fit in it.
    const std::size_t length = payload.size() + 2;
    Append(bytes, { 0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length) });
    bytes.insert(bytes.end(), payload.begin(), payload.end());
}

// A DQT payload for one table given in natural order, stored in zigzag
// order as files store it, with 8- or 16-bit entries.
TBytes QuantSegment(int number, const TJpegQuantTable& natural, bool sixteenBits = false)
{
    // The natural index of each zigzag position, as the standard lists them.
    static constexpr std::array<int, 64> zigzag = { 0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26,
        33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44,
        51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63 };
    // The high half of this byte tells the entry size and the low half the table number: 0x11 is
    // table 1 with 16-bit entries.
    TBytes payload = { static_cast<std::uint8_t>((sixteenBits ? 0x10 : 0) | number) };
    for (int position : zigzag) {
        // With 8-bit entries only the low byte is stored, so a table with values above 255 must be
        // written with sixteenBits set.
        const std::uint16_t entry = natural[static_cast<std::size_t>(position)];
        if (sixteenBits)
            payload.push_back(static_cast<std::uint8_t>(entry >> 8));
        payload.push_back(static_cast<std::uint8_t>(entry));
    }
    return payload;
}

// Slot 0 takes the luminance table and slot 1 the chrominance table; slots left out stay empty,
// which stands for a table the file does not define.
TJpegQuantTables Standard(int quality, bool withChrominance)
{
    TJpegQuantTables tables;
    tables[0] = StandardJpegQuantTable(0, quality);
    if (withChrominance)
        tables[1] = StandardJpegQuantTable(1, quality);
    return tables;
}

TEST(JpegQuality, StandardTablesGiveTheirQuality)
{
    // 49, 50 and 51 lie around the point where libjpeg changes its scaling formula: 5000 / quality
    // below 50, 200 - 2 * quality from there on. The scales there are 102, 100 and 98 percent.
    for (int quality : { 1, 2, 10, 25, 49, 50, 51, 75, 85, 90, 92, 95, 99, 100 }) {
        EXPECT_EQ(EstimateJpegQuality(Standard(quality, true)), quality) << "colour, quality " << quality;
        EXPECT_EQ(EstimateJpegQuality(Standard(quality, false)), quality) << "grey, quality " << quality;
    }
}

TEST(JpegQuality, OddTables)
{
    TJpegQuantTable flat {};
    flat.fill(1);
    TJpegQuantTable steep = flat; // telling entries far above any standard table, all others 1
    steep[2] = 1000;
    TJpegQuantTable nearly80 = StandardJpegQuantTable(0, 80);
    // One entry off by one means that no standard table matches exactly, so the estimate has to
    // settle for the closest.
    nearly80[10] += 1;
    TJpegQuantTables none;
    TJpegQuantTables onlyChrominance;
    onlyChrominance[1] = StandardJpegQuantTable(1, 80);
    TJpegQuantTables threeTables = Standard(100, true);
    threeTables[2] = flat;
    struct TCase {
        std::string Name;
        TJpegQuantTables Tables;
        int Quality;
    };
    // A quality of -1 means that no estimate can be given. All ones is exactly what quality 100
    // scales to, hence 100 for the flat tables.
    const TCase cases[] = {
        { "no tables", none, -1 },
        { "no luminance table", onlyChrominance, -1 },
        { "all ones", { flat, flat }, 100 },
        { "telling entries beyond quality 1", { steep, flat }, -1 },
        { "a step off quality 80 is taken as the nearest", { nearly80, StandardJpegQuantTable(1, 80) }, 80 },
        { "a third table of ones", threeTables, 100 },
    };
    for (const TCase& c : cases)
        EXPECT_EQ(EstimateJpegQuality(c.Tables), c.Quality) << c.Name;
}

// The standard tables the estimate is matched against are those published
// with ImageMagick's estimator; a few of its rows, worked out by hand.
TEST(JpegQuality, ScaledTablesAreLibjpegs)
{
    struct TCase {
        int Quality;
        int LuminanceSum, ChrominanceSum;
    };
    // At quality 2 the scale is 2500 percent: the luminance 10 becomes (10 * 2500 + 50) / 100 =
    // 250, while 11 and above are capped at 255. One entry is thus 5 short: 16320 - 5 = 16315.
    const TCase cases[] = {
        { 1, 16320, 16320 }, // every entry 255
        { 2, 16315, 16320 }, // the luminance 10 becomes 250
        { 100, 64, 64 }, // every entry 1
    };
    for (const TCase& c : cases) {
        int luminance = 0, chrominance = 0;
        for (std::uint16_t entry : StandardJpegQuantTable(0, c.Quality))
            luminance += entry;
        for (std::uint16_t entry : StandardJpegQuantTable(1, c.Quality))
            chrominance += entry;
        EXPECT_EQ(luminance, c.LuminanceSum) << c.Quality;
        EXPECT_EQ(chrominance, c.ChrominanceSum) << c.Quality;
    }
    // Quality 50 scales by 100 percent, so this is the base table's own first entry.
    EXPECT_EQ(StandardJpegQuantTable(0, 50)[0], 16);
    EXPECT_EQ(StandardJpegQuantTable(0, 92)[53], 19); // (121 * 16 + 50) / 100
}

// An EXIF payload: signature, TIFF header, the first image's directory of
// two entries (the orientation among them), in either byte order.
TBytes Exif(bool bigEndian, int orientation, std::uint16_t orientationType = 3)
{
    auto put16 = [&](TBytes& bytes, std::uint32_t value) {
        if (bigEndian)
            Append(bytes, { static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value) });
        else
            Append(bytes, { static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8) });
    };
    auto put32 = [&](TBytes& bytes, std::uint32_t value) {
        if (bigEndian) {
            put16(bytes, value >> 16);
            put16(bytes, value & 0xFFFF);
        } else {
            put16(bytes, value & 0xFFFF);
            put16(bytes, value >> 16);
        }
    };
    TBytes bytes = { 'E', 'x', 'i', 'f', 0, 0 };
    if (bigEndian)
        Append(bytes, { 'M', 'M', 0, 42 });
    else
        Append(bytes, { 'I', 'I', 42, 0 });
    // Offsets count from the byte order mark, not from the EXIF signature six bytes earlier, so
    // the directory starts at byte 14 of the payload.
    put32(bytes, 8); // the first directory follows the header
    put16(bytes, 2);
    put16(bytes, 0x010F); // the camera's maker, an ASCII value elsewhere
    put16(bytes, 2);
    // Twenty characters do not fit in the entry's four value bytes, so the field after this count
    // is an offset.
    put32(bytes, 20);
    put32(bytes, 0);
    put16(bytes, 0x0112); // the orientation
    put16(bytes, orientationType);
    put32(bytes, 1);
    // A 16-bit value fills the first two of the four value bytes in either byte order. Writing it
    // with put32 would move it to the last two in a big-endian file.
    put16(bytes, static_cast<std::uint32_t>(orientation));
    put16(bytes, 0);
    put32(bytes, 0); // no next directory
    return bytes;
}

TEST(JpegMetadata, ExifOrientationIsSetUpright)
{
    struct TCase {
        std::string Name;
        TBytes Exif;
        std::optional<int> Before, After;
    };
    TBytes cut = Exif(false, 6);
    // What remains is the entry count, still saying two, and the first four bytes of the first
    // entry.
    cut.resize(20); // the directory's entries are past the end
    TBytes notExif = Exif(false, 6);
    notExif[0] = 'X';
    const TCase cases[] = {
        { "little-endian, turned right", Exif(false, 6), 6, 1 },
        { "big-endian, turned left", Exif(true, 8), 8, 1 },
        { "upside down", Exif(true, 3), 3, 1 },
        { "already upright", Exif(false, 1), 1, 1 },
        { "orientation of another type", Exif(false, 6, 4), std::nullopt, std::nullopt },
        { "directory cut short", cut, std::nullopt, std::nullopt },
        { "no EXIF signature", notExif, std::nullopt, std::nullopt },
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ExifOrientation(c.Exif), c.Before) << c.Name;
        const TBytes upright = ExifWithUprightOrientation(c.Exif);
        EXPECT_EQ(ExifOrientation(upright), c.After) << c.Name;
        // The loop below indexes both arrays with the same i, so a difference in size has to end
        // the test here.
        ASSERT_EQ(upright.size(), c.Exif.size()) << c.Name;
        // Nothing but the orientation's value changes.
        std::size_t changed = 0;
        for (std::size_t i = 0; i < upright.size(); ++i)
            changed += upright[i] != c.Exif[i];
        // The value is two bytes wide, so at most two may differ. A picture that is upright
        // already, or has no readable orientation, must come back byte for byte.
        EXPECT_LE(changed, c.Before && c.Before != 1 ? 2u : 0u) << c.Name;
    }
}

// A payload for changed pixels is upright and links to no thumbnail, the
// second directory; nothing else in it changes.
TEST(JpegMetadata, NewPixelsLoseTheThumbnail)
{
    for (const bool bigEndian : { false, true }) {
        TBytes exif = Exif(bigEndian, 6);
        const std::size_t link = exif.size() - 4;
        const auto second = static_cast<std::uint32_t>(exif.size() - 6); // from the TIFF header
        for (int i = 0; i < 4; ++i)
            exif[link + static_cast<std::size_t>(i)]
                = static_cast<std::uint8_t>(second >> (bigEndian ? 24 - 8 * i : 8 * i));
        Append(exif, { 0, 0, 0, 0, 0, 0 }); // the second directory, without entries
        const TBytes saved = ExifForNewPixels(exif);
        EXPECT_EQ(ExifOrientation(saved), std::optional<int>(1));
        TBytes expected = ExifWithUprightOrientation(exif);
        std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(link), 4, std::uint8_t { 0 });
        EXPECT_EQ(saved, expected) << bigEndian;
        EXPECT_NE(saved, ExifWithUprightOrientation(exif)) << bigEndian;
    }
    TBytes cut = Exif(false, 6);
    cut.resize(cut.size() - 2); // the link is past the end
    EXPECT_EQ(ExifForNewPixels(cut), ExifWithUprightOrientation(cut));
}

TEST(JpegMetadata, SegmentsBeforeTheFirstScanAreRead)
{
    TJpegQuantTable counting {};
    for (std::size_t i = 0; i < 64; ++i)
        counting[i] = static_cast<std::uint16_t>(i * 300);
    TBytes file = { 0xFF, 0xD8 };
    AppendSegment(file, 0xE0, { 'J', 'F', 'I', 'F', 0 });
    AppendSegment(file, 0xE1, { 'h', 't', 't', 'p' }); // neither EXIF nor XMP
    TBytes xmp;
    for (const char c : std::string_view("http://ns.adobe.com/xap/1.0/\0<x/>", 33))
        xmp.push_back(static_cast<std::uint8_t>(c));
    AppendSegment(file, 0xE1, xmp);
    TBytes iptc;
    for (const char c : std::string_view("Photoshop 3.0\08BIM", 18))
        iptc.push_back(static_cast<std::uint8_t>(c));
    AppendSegment(file, 0xED, iptc);
    AppendSegment(file, 0xED, { 'P', 'h', 'o' }); // an APP13 of another kind, after the first
    AppendSegment(file, 0xE1, Exif(false, 6));
    AppendSegment(file, 0xE1, Exif(true, 3)); // only the first EXIF counts
    TBytes twoTables = QuantSegment(0, StandardJpegQuantTable(0, 60));
    const TBytes second = QuantSegment(1, counting, true);
    twoTables.insert(twoTables.end(), second.begin(), second.end());
    AppendSegment(file, 0xDB, twoTables);
    AppendSegment(file, 0xFE, { 'h', 'e', 'l', 'l', 'o' });
    AppendSegment(file, 0xFE, { 'n', 'o' });
    AppendSegment(file, 0xDA, { 1, 1, 0, 0, 63, 0 });
    Append(file, { 0x12, 0x34 });
    AppendSegment(file, 0xDB, QuantSegment(0, counting, true)); // after the first scan: not for it
    Append(file, { 0xFF, 0xD9 });

    const TJpegMetadata metadata = ReadJpegMetadata(file);
    ASSERT_TRUE(metadata.QuantTables[0] && metadata.QuantTables[1]);
    EXPECT_EQ(*metadata.QuantTables[0], StandardJpegQuantTable(0, 60));
    EXPECT_EQ(*metadata.QuantTables[1], counting);
    EXPECT_FALSE(metadata.QuantTables[2] || metadata.QuantTables[3]);
    EXPECT_EQ(metadata.Exif, Exif(false, 6));
    EXPECT_EQ(metadata.Comment, std::optional<std::string>("hello"));
    EXPECT_EQ(metadata.Xmp, (TBytes { '<', 'x', '/', '>' }));
    EXPECT_EQ(metadata.Iptc, iptc);

    // Every prefix gives a part of the above and reads nothing beyond it.
    for (std::size_t length = 0; length < file.size(); ++length) {
        const TJpegMetadata part = ReadJpegMetadata(TFileBytes(file.data(), length));
        EXPECT_TRUE(part.Exif.empty() || part.Exif == metadata.Exif) << length;
        EXPECT_TRUE(!part.QuantTables[0] || part.QuantTables[0] == metadata.QuantTables[0]) << length;
    }
    const TBytes png = { 0x89, 'P', 'N', 'G' };
    EXPECT_FALSE(ReadJpegMetadata(png).QuantTables[0]);
}

} // namespace
