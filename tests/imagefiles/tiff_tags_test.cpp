// The XMP packet and IPTC records in a TIFF's first directory, read and
// put in, in both byte orders; and the IPTC records in and out of a JPEG's
// APP13 payload.

#include "imagefiles/tiff_tags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

// A small TIFF: its first directory holds the width (inline), the
// software's name (out of line, before the directory), the bytes of an old
// XMP packet where `oldXmp` is given and a copyright (inline, its tag past
// those put in); a second directory after it.
struct TSmallTiff {
    TBytes Bytes;
    std::uint32_t SoftwareAt = 0;
};

TSmallTiff SmallTiff(bool little, const std::string& oldXmp = {})
{
    TSmallTiff tiff;
    TBytes& b = tiff.Bytes;
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            b.push_back(static_cast<std::uint8_t>(value >> (8 * (little ? i : size - 1 - i))));
    };
    b = little ? TBytes { 'I', 'I' } : TBytes { 'M', 'M' };
    put(42, 2);
    put(0, 4); // the directory's offset, set below
    const std::string software = "a test, 17 chars";
    tiff.SoftwareAt = static_cast<std::uint32_t>(b.size());
    b.insert(b.end(), software.begin(), software.end());
    b.push_back(0);
    const auto xmpAt = static_cast<std::uint32_t>(b.size());
    b.insert(b.end(), oldXmp.begin(), oldXmp.end());
    if (b.size() % 2)
        b.push_back(0);
    const auto directory = static_cast<std::uint32_t>(b.size());
    const int entries = oldXmp.empty() ? 3 : 4;
    put(static_cast<std::uint32_t>(entries), 2);
    put(256, 2), put(3, 2), put(1, 4), put(little ? 640 : 640u << 16, 4); // SHORT inline, first two bytes
    put(305, 2), put(2, 2), put(static_cast<std::uint32_t>(software.size() + 1), 4), put(tiff.SoftwareAt, 4);
    if (!oldXmp.empty())
        put(700, 2), put(1, 2), put(static_cast<std::uint32_t>(oldXmp.size()), 4), put(xmpAt, 4);
    put(33432, 2), put(2, 2), put(2, 4), put(little ? 'c' : std::uint32_t { 'c' } << 24, 4); // a copyright, inline
    put(0x1234, 4); // a next directory, kept as it is
    for (int i = 0; i < 4; ++i)
        b[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(directory >> (8 * (little ? i : 3 - i)));
    return tiff;
}

TBytes Text(const std::string& text)
{
    return { text.begin(), text.end() };
}

std::uint32_t Number(const TBytes& b, std::size_t at, int size, bool little)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= std::uint32_t { b[at + static_cast<std::size_t>(i)] } << (8 * (little ? i : size - 1 - i));
    return value;
}

} // namespace

TEST(TiffTags, PutInAndReadBackInBothByteOrders)
{
    const struct {
        const char* Name;
        std::string OldXmp;
        TBytes Xmp, Iptc;
    } cases[] = {
        { "both, out of line", "", Text("<x:xmpmeta>odd</x:xmpmeta>"), Text("\x1c\x02\x19\x00\x05fruit") },
        { "in the entry itself", "", Text("abc"), Text("\x1c\x02") },
        { "the old packet replaced", "<old packet/>", Text("<new/>"), {} },
        { "the old packet taken out", "<old packet/>", {}, Text("\x1c\x02\x78\x00\x01z") },
        { "nothing", "", {}, {} },
    };
    for (const auto& test : cases)
        for (const bool little : { true, false }) {
            SCOPED_TRACE(std::string(test.Name) + (little ? ", II" : ", MM"));
            const TSmallTiff tiff = SmallTiff(little, test.OldXmp);
            const std::optional<TTiffTagBlobs> before = ReadTiffTagBlobs(tiff.Bytes);
            ASSERT_TRUE(before);
            EXPECT_EQ(before->Xmp, Text(test.OldXmp));
            const std::optional<TBytes> tagged = WithTiffTagBlobs(tiff.Bytes, { test.Xmp, test.Iptc, {} });
            ASSERT_TRUE(tagged);
            const std::optional<TTiffTagBlobs> after = ReadTiffTagBlobs(*tagged);
            ASSERT_TRUE(after);
            EXPECT_EQ(after->Xmp, test.Xmp);
            EXPECT_EQ(after->Iptc, test.Iptc);
            // The old bytes stay where they were; the new directory starts
            // on a word, its entries in the order of their tags, then the
            // old next directory.
            ASSERT_GE(tagged->size(), tiff.Bytes.size());
            EXPECT_TRUE(std::equal(tiff.Bytes.begin() + 8, tiff.Bytes.end(), tagged->begin() + 8));
            const std::uint32_t directory = Number(*tagged, 4, 4, little);
            EXPECT_EQ(directory % 2, 0u);
            const std::uint32_t count = Number(*tagged, directory, 2, little);
            const std::uint32_t expected = 3 + (test.Xmp.empty() ? 0 : 1) + (test.Iptc.empty() ? 0 : 1);
            ASSERT_EQ(count, expected);
            std::uint32_t tag = 0;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t next = Number(*tagged, directory + 2 + 12 * i, 2, little);
                EXPECT_GT(next, tag);
                tag = next;
            }
            EXPECT_EQ(Number(*tagged, directory + 2 + 12 * 1 + 8, 4, little), tiff.SoftwareAt);
            EXPECT_EQ(Number(*tagged, directory + 2 + 12 * 0 + 8, 2, little), 640u);
            EXPECT_EQ(Number(*tagged, directory + 2 + 12 * count, 4, little), 0x1234u);
        }
}

namespace {

// EXIF data as an APP1 holds it after "Exif\0\0": the make (out of
// line), and an EXIF directory with an exposure time (a rational, out of
// line) and a speed (a short, inline).
TBytes ExifData(bool little)
{
    TBytes b = little ? TBytes { 'I', 'I', 42, 0, 8, 0, 0, 0 } : TBytes { 'M', 'M', 0, 42, 0, 0, 0, 8 };
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            b.push_back(static_cast<std::uint8_t>(value >> (8 * (little ? i : size - 1 - i))));
    };
    // The first directory at 8: two entries, then the make at 38, the EXIF
    // directory at 44, its exposure at 74.
    put(2, 2);
    put(271, 2), put(2, 2), put(5, 4), put(38, 4);
    put(34665, 2), put(4, 2), put(1, 4), put(44, 4);
    put(0, 4);
    b.insert(b.end(), { 'A', 'c', 'm', 'e', 0, 0 });
    put(2, 2);
    put(33434, 2), put(5, 2), put(1, 4), put(74, 4);
    put(34855, 2), put(3, 2), put(1, 4), put(little ? 400 : 400u << 16, 4);
    put(0, 4);
    put(1, 4), put(250, 4);
    return b;
}

// The numbers of the values of tag `path.back()`, reached through the
// directories the tags before it lead to, in a TIFF structure's first
// directory; for ASCII, its bytes.
std::vector<std::uint32_t> Values(const TBytes& tiff, const std::vector<std::uint16_t>& path)
{
    const bool little = tiff[0] == 'I';
    std::uint32_t directory = Number(tiff, 4, 4, little);
    for (std::size_t step = 0; step < path.size(); ++step) {
        const std::uint32_t count = Number(tiff, directory, 2, little);
        bool found = false;
        for (std::uint32_t i = 0; i < count && !found; ++i) {
            const std::size_t entry = directory + 2 + 12 * std::size_t { i };
            if (Number(tiff, entry, 2, little) != path[step])
                continue;
            found = true;
            const std::uint32_t type = Number(tiff, entry + 2, 2, little), n = Number(tiff, entry + 4, 4, little);
            if (step + 1 < path.size()) {
                directory = Number(tiff, entry + 8, 4, little);
                break;
            }
            const int size = type == 3 ? 2 : type == 2 ? 1 : 4;
            const std::uint32_t elements = type == 5 ? 2 * n : n;
            const std::size_t at
                = elements * static_cast<std::uint32_t>(size) <= 4 ? entry + 8 : Number(tiff, entry + 8, 4, little);
            std::vector<std::uint32_t> values;
            for (std::uint32_t e = 0; e < elements; ++e)
                values.push_back(Number(tiff, at + e * static_cast<std::uint32_t>(size), size, little));
            return values;
        }
        if (!found)
            return {};
    }
    return {};
}

} // namespace

// EXIF data of either byte order goes into a TIFF of either: its make into
// the first directory, beside the file's own tags, its EXIF directory
// copied after it, every number in the file's byte order; read back, it is
// EXIF data again with the same values.
TEST(TiffTags, ExifGoesInAndComesOutInEitherByteOrder)
{
    const std::vector<std::uint32_t> make = { 'A', 'c', 'm', 'e', 0 }, exposure = { 1, 250 }, speed = { 400 };
    for (const bool exifLittle : { true, false })
        for (const bool fileLittle : { true, false }) {
            SCOPED_TRACE(std::string(exifLittle ? "II" : "MM") + " into " + (fileLittle ? "II" : "MM"));
            const std::optional<TBytes> tagged
                = WithTiffTagBlobs(SmallTiff(fileLittle).Bytes, { {}, {}, ExifData(exifLittle) });
            ASSERT_TRUE(tagged);
            EXPECT_EQ(Values(*tagged, { 271 }), make);
            EXPECT_EQ(Values(*tagged, { 34665, 33434 }), exposure);
            EXPECT_EQ(Values(*tagged, { 34665, 34855 }), speed);
            EXPECT_EQ(Values(*tagged, { 256 }), std::vector<std::uint32_t> { 640 }); // the file's own, kept
            const std::optional<TTiffTagBlobs> read = ReadTiffTagBlobs(*tagged);
            ASSERT_TRUE(read);
            ASSERT_GE(read->Exif.size(), 8u);
            EXPECT_EQ(read->Exif[0], fileLittle ? 'I' : 'M');
            EXPECT_EQ(Values(read->Exif, { 271 }), make);
            EXPECT_EQ(Values(read->Exif, { 34665, 33434 }), exposure);
            EXPECT_EQ(Values(read->Exif, { 34665, 34855 }), speed);
            EXPECT_TRUE(Values(read->Exif, { 256 }).empty()); // no tag of the picture's own
        }
    // A TIFF's own copyright is a tag of the photo's own, which comes as
    // EXIF data; its software's name comes with it.
    const std::optional<TTiffTagBlobs> plain = ReadTiffTagBlobs(SmallTiff(true).Bytes);
    ASSERT_TRUE(plain);
    EXPECT_EQ(Values(plain->Exif, { 33432 }), (std::vector<std::uint32_t> { 'c', 0 }));
    EXPECT_EQ(Values(plain->Exif, { 305 }).size(), 17u);
    // EXIF data whose directory lies outside it is refused.
    TBytes broken = ExifData(true);
    broken[4] = 0xF0;
    EXPECT_FALSE(WithTiffTagBlobs(SmallTiff(true).Bytes, { {}, {}, broken }));
}

TEST(TiffTags, RefuseWhatIsNoTiffTheyRead)
{
    const TBytes png = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 0 };
    TBytes pastTheEnd = SmallTiff(true).Bytes;
    pastTheEnd[4] = 0xF0; // the directory far past the end
    TBytes cut = SmallTiff(false).Bytes;
    cut.resize(cut.size() - 6); // the directory's last entry and its next offset cut off
    TBytes wrongMagic = SmallTiff(true).Bytes;
    wrongMagic[2] = 43; // BigTIFF, which this does not read
    for (const TBytes& bytes : { png, pastTheEnd, cut, wrongMagic, TBytes {} }) {
        EXPECT_FALSE(ReadTiffTagBlobs(bytes));
        EXPECT_FALSE(WithTiffTagBlobs(bytes, { Text("x"), {}, {} }));
    }
}

TEST(TiffTags, IptcRecordsGoInAndOutOfAnApp13)
{
    for (const TBytes& records : { Text("\x1c\x02\x00\x00\x02\x00\x04"), Text("\x1c\x02"), Text("\x1c") }) {
        const TBytes app13 = App13Holding(records);
        EXPECT_EQ(IptcRecordsOf(app13), records);
        EXPECT_EQ(app13.size() % 2, 0u);
    }
    EXPECT_TRUE(App13Holding({}).empty());
    // Another block first, with a name of odd length and data of odd size.
    TBytes app13 = Text(std::string("Photoshop 3.0\0", 14));
    const TBytes other = Text(std::string("8BIM\x03\xED\x03" "abc\0\0\0\x03xyz\0", 18));
    app13.insert(app13.end(), other.begin(), other.end());
    const TBytes iptc = Text(std::string("8BIM\x04\x04\0\0\0\0\0\x03" "\x1c\x02\x05\0", 16));
    app13.insert(app13.end(), iptc.begin(), iptc.end());
    EXPECT_EQ(IptcRecordsOf(app13), Text("\x1c\x02\x05"));
    // A block whose size runs past the end, and a payload of another kind.
    TBytes cut = app13;
    cut.resize(cut.size() - 3);
    EXPECT_TRUE(IptcRecordsOf(cut).empty());
    EXPECT_TRUE(IptcRecordsOf(Text("Exif\0\0MM")).empty());
}
