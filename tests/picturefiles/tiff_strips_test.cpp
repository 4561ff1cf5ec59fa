// TIFF a strip of rows at a time: a stream read gives the pixels and the
// metadata the whole read gives, whatever the strip's height, from strips
// and tiles, compressed or not, with or without an alpha of either kind;
// the files that cannot stream give no reader, and a file cut under a
// reader fails its rows. A stream written is byte for byte the whole
// save's file, which reads back as it was saved.

#include "picturefiles/BitmapImage.h"
#include "picturefiles/PictureStreams.h"
#include "picturefiles/TPictureFile.h"
#include "strip_test_support.h"

#include <QColorSpace>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// How a fixture is written by libtiff: its size and samples, its kind of
// alpha, its layout (strips of so many rows, or square tiles) and its
// compression, its pages, and what it holds beside the pixels.
struct TTiffFixture {
    const char* Name;
    int Width, Height;
    int Samples = 3; // 3: RGB; 4: RGB and an alpha of the kind below; 1: grey
    std::uint16_t Alpha = EXTRASAMPLE_UNASSALPHA; // with 4 samples; 0xFFFF: no ExtraSamples tag
    std::uint16_t Compression = COMPRESSION_NONE;
    int RowsPerStrip = 0; // 0: libtiff's choice
    int Tile = 0; // a tile's side; 0: strips
    int Pages = 1;
    bool Extras = false; // an ICC profile, a resolution, XMP, IPTC and a camera's tags
    std::uint16_t ResolutionUnit = RESUNIT_INCH;
    int Bits = 8;
    std::uint16_t Planar = PLANARCONFIG_CONTIG;
    std::uint16_t Orientation = ORIENTATION_TOPLEFT;
    std::uint16_t Photometric = 0; // 0: RGB, or grey for one sample
    std::uint16_t Predictor = PREDICTOR_NONE;
};

const QByteArray XmpPacket = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
// An IPTC record (2:05, the object's name), padded to whole 32-bit words.
const QByteArray IptcRecords = QByteArray("\x1c\x02\x05\0\x04name\0\0\0\0", 13).left(12);

// A fixture's sample, alpha last; colours no larger than their alpha where
// it is associated (premultiplied).
std::uint8_t Sample(const TTiffFixture& fixture, int x, int y, int channel)
{
    const int alpha = (x * 9 + y * 5 + 3) % 256;
    if (fixture.Samples == 4 && channel == 3)
        return static_cast<std::uint8_t>(alpha);
    const int colour = (x * (7 + channel) + y * (3 + 2 * channel) + (x * y) % 11) % 256;
    if (fixture.Samples == 4 && fixture.Alpha == EXTRASAMPLE_ASSOCALPHA)
        return static_cast<std::uint8_t>(colour * alpha / 255);
    return static_cast<std::uint8_t>(colour);
}

void Write(const QString& fileName, const TTiffFixture& fixture)
{
    TIFF* tiff = TIFFOpen(QFile::encodeName(fileName).constData(), "w");
    ASSERT_TRUE(tiff);
    const int bytesPerSample = fixture.Bits / 8;
    for (int page = 0; page < fixture.Pages; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(fixture.Width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(fixture.Height));
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(fixture.Samples));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(fixture.Bits));
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
            fixture.Photometric != 0   ? fixture.Photometric
                : fixture.Samples == 1 ? PHOTOMETRIC_MINISBLACK
                                       : PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, fixture.Planar);
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, fixture.Orientation);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, fixture.Compression);
        if (fixture.Predictor != PREDICTOR_NONE)
            TIFFSetField(tiff, TIFFTAG_PREDICTOR, fixture.Predictor);
        if (fixture.Samples == 4 && fixture.Alpha != 0xFFFF) {
            const std::uint16_t kind = fixture.Alpha;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
        }
        if (fixture.Extras) {
            const QByteArray profile = QColorSpace(QColorSpace::DisplayP3).iccProfile();
            TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()), profile.constData());
            TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, fixture.ResolutionUnit);
            TIFFSetField(tiff, TIFFTAG_XRESOLUTION, 300.0F);
            TIFFSetField(tiff, TIFFTAG_YRESOLUTION, 150.5F);
            TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(XmpPacket.size()), XmpPacket.constData());
            TIFFSetField(tiff, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(IptcRecords.size() / 4),
                IptcRecords.constData());
            TIFFSetField(tiff, TIFFTAG_MAKE, "a camera");
            TIFFSetField(tiff, TIFFTAG_ARTIST, "someone");
        }
        const int planes = fixture.Planar == PLANARCONFIG_SEPARATE ? fixture.Samples : 1;
        const int perPixel = planes == 1 ? fixture.Samples : 1;
        // Samples of 16 bits repeat the byte in both halves.
        auto fill = [&](std::uint8_t* into, int x, int y, int plane, int sample) {
            const std::uint8_t value = Sample(fixture, x, y, plane + sample);
            for (int b = 0; b < bytesPerSample; ++b)
                into[b] = value;
        };
        if (fixture.Tile > 0) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, static_cast<std::uint32_t>(fixture.Tile));
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, static_cast<std::uint32_t>(fixture.Tile));
            std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff)));
            for (int plane = 0; plane < planes; ++plane)
                for (int top = 0; top < fixture.Height; top += fixture.Tile)
                    for (int left = 0; left < fixture.Width; left += fixture.Tile) {
                        std::fill(tile.begin(), tile.end(), std::uint8_t { 0x5A });
                        for (int y = 0; y < fixture.Tile && top + y < fixture.Height; ++y)
                            for (int x = 0; x < fixture.Tile && left + x < fixture.Width; ++x)
                                for (int s = 0; s < perPixel; ++s)
                                    fill(&tile[((static_cast<std::size_t>(y) * fixture.Tile + x) * perPixel + s)
                                             * bytesPerSample],
                                        left + x, top + y, plane, s);
                        ASSERT_GE(TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(left),
                                      static_cast<std::uint32_t>(top), 0, static_cast<std::uint16_t>(plane)),
                            0);
                    }
        } else {
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                fixture.RowsPerStrip > 0 ? static_cast<std::uint32_t>(fixture.RowsPerStrip)
                                         : TIFFDefaultStripSize(tiff, 0));
            std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
            for (int plane = 0; plane < planes; ++plane)
                for (int y = 0; y < fixture.Height; ++y) {
                    for (int x = 0; x < fixture.Width; ++x)
                        for (int s = 0; s < perPixel; ++s)
                            fill(&row[(static_cast<std::size_t>(x) * perPixel + s) * bytesPerSample], x, y, plane, s);
                    ASSERT_EQ(TIFFWriteScanline(
                                  tiff, row.data(), static_cast<std::uint32_t>(y), static_cast<std::uint16_t>(plane)),
                        1);
                }
        }
        ASSERT_TRUE(TIFFWriteDirectory(tiff));
    }
    TIFFClose(tiff);
}

const TTiffFixture StreamedFixtures[] = {
    { "odd", 37, 23 },
    { "one_column", 1, 40 },
    { "one_row", 45, 1 },
    { "strips_of_5_lzw", 41, 29, 3, 0, COMPRESSION_LZW, 5 },
    { "strips_deflate_predictor", 33, 30, 3, 0, COMPRESSION_ADOBE_DEFLATE, 4, 0, 1, false, RESUNIT_INCH, 8,
        PLANARCONFIG_CONTIG, ORIENTATION_TOPLEFT, 0, PREDICTOR_HORIZONTAL },
    { "packbits", 20, 9, 3, 0, COMPRESSION_PACKBITS, 2 },
    { "unassociated_alpha", 31, 17, 4, EXTRASAMPLE_UNASSALPHA },
    { "unassociated_alpha_tiles", 35, 20, 4, EXTRASAMPLE_UNASSALPHA, COMPRESSION_LZW, 0, 16 },
    { "unassociated_alpha_tiles_one_row", 70, 1, 4, EXTRASAMPLE_UNASSALPHA, COMPRESSION_NONE, 0, 32 },
    { "unassociated_alpha_tiles_larger_than_the_picture", 5, 3, 4, EXTRASAMPLE_UNASSALPHA, COMPRESSION_ADOBE_DEFLATE, 0,
        64 },
    { "associated_alpha", 31, 17, 4, EXTRASAMPLE_ASSOCALPHA, COMPRESSION_LZW, 3 },
    { "extras_inch", 23, 11, 3, 0, COMPRESSION_NONE, 0, 0, 1, true, RESUNIT_INCH },
    { "extras_centimetre", 23, 11, 3, 0, COMPRESSION_LZW, 0, 0, 1, true, RESUNIT_CENTIMETER },
    { "extras_no_unit", 23, 11, 3, 0, COMPRESSION_NONE, 0, 0, 1, true, RESUNIT_NONE },
    { "extras_unassociated", 23, 11, 4, EXTRASAMPLE_UNASSALPHA, COMPRESSION_NONE, 0, 0, 1, true },
    { "three_pages", 17, 13, 3, 0, COMPRESSION_NONE, 0, 0, 3 },
    { "three_pages_unassociated", 17, 13, 4, EXTRASAMPLE_UNASSALPHA, COMPRESSION_NONE, 0, 0, 3 },
};

// The strips' heights: 0 for the whole picture in one.
const int StripHeights[] = { 1, 7, 16, 0 };

void PrintTo(const TTiffFixture& fixture, std::ostream* out)
{
    *out << fixture.Name;
}

class TiffStripRead : public ::testing::TestWithParam<std::tuple<TTiffFixture, int>> { };

TEST_P(TiffStripRead, GivesThePixelsAndMetadataOfTheWholeRead)
{
    const auto& [fixture, stripHeight] = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString fileName = folder.filePath("picture.tif");
    Write(fileName, fixture);
    const TLoadedPicture whole = LoadPictureFile(fileName);
    ASSERT_FALSE(whole.Error) << qPrintable(DescribeFileError(whole.Error));

    const std::unique_ptr<TStripReader> reader = OpenStripReader(fileName);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Width, whole.Bitmap.Width());
    EXPECT_EQ(reader->Height, whole.Bitmap.Height());
    ASSERT_EQ(reader->PixelFormat, whole.Bitmap.PixelFormat());
    EXPECT_EQ(reader->Format, whole.Format);
    ExpectSameMetadata(reader->Metadata, whole.Metadata);
    if (fixture.Extras) {
        EXPECT_TRUE(whole.Metadata.ColorSpace.isValid());
        EXPECT_FALSE(whole.Metadata.Xmp.isEmpty());
        EXPECT_FALSE(whole.Metadata.Iptc.isEmpty());
        EXPECT_FALSE(whole.Metadata.Exif.isEmpty());
    }
    EXPECT_EQ(whole.Metadata.Frames, fixture.Pages);
    // Both roads share code: the whole read's pixels are the file's own
    // (but where Qt's reader premultiplies them).
    if (fixture.Alpha != EXTRASAMPLE_ASSOCALPHA || fixture.Samples == 3)
        for (int y = 0; y < whole.Bitmap.Height(); ++y)
            for (int x = 0; x < whole.Bitmap.Width(); ++x)
                for (int channel = 0; channel < fixture.Samples; ++channel) {
                    const int at = x * fixture.Samples + (channel == 3 ? 3 : 2 - channel);
                    ASSERT_EQ(whole.Bitmap.ScanLine(y)[at], Sample(fixture, x, y, channel))
                        << "pixel " << x << ", " << y << ", channel " << channel;
                }

    const int rowsAtOnce = stripHeight == 0 ? reader->Height : stripHeight;
    TBitmap strip(reader->Width, rowsAtOnce, reader->PixelFormat);
    const std::size_t rowBytes = static_cast<std::size_t>(reader->Width) * (reader->PixelFormat == pf32bit ? 4 : 3);
    for (int first = 0; first < reader->Height; first += rowsAtOnce) {
        const int rows = std::min(rowsAtOnce, reader->Height - first);
        // Rows past those asked for stay as they were.
        for (int y = 0; y < strip.Height(); ++y)
            std::memset(strip.ScanLine(y), 0xA5, rowBytes);
        ASSERT_TRUE(reader->ReadRows(strip, rows)) << "rows from " << first;
        for (int y = 0; y < rows; ++y)
            ASSERT_EQ(std::memcmp(strip.ScanLine(y), whole.Bitmap.ScanLine(first + y), rowBytes), 0)
                << "row " << first + y;
        for (int y = rows; y < strip.Height(); ++y)
            ASSERT_EQ(strip.ScanLine(y)[0], 0xA5) << "row " << y << " of the strip was written";
    }
    EXPECT_FALSE(reader->ReadRows(strip, 1)) << "a row past the picture";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TiffStripRead,
    ::testing::Combine(::testing::ValuesIn(StreamedFixtures), ::testing::ValuesIn(StripHeights)),
    [](const ::testing::TestParamInfo<TiffStripRead::ParamType>& case_) {
        const int height = std::get<1>(case_.param);
        return std::string(std::get<0>(case_.param).Name) + "_"
            + (height == 0 ? std::string("whole") : std::to_string(height) + "_rows");
    });

TEST(TiffStripOpen, GivesNoReaderForFilesThatDoNotStream)
{
    const TTiffFixture files[] = {
        { "16 bits a sample", 20, 10, 3, 0, COMPRESSION_NONE, 0, 0, 1, false, RESUNIT_INCH, 16 },
        { "planes apart", 20, 10, 3, 0, COMPRESSION_NONE, 0, 0, 1, false, RESUNIT_INCH, 8, PLANARCONFIG_SEPARATE },
        { "upside down", 20, 10, 3, 0, COMPRESSION_NONE, 0, 0, 1, false, RESUNIT_INCH, 8, PLANARCONFIG_CONTIG,
            ORIENTATION_BOTLEFT },
        { "grey", 20, 10, 1 },
        { "an alpha of no stated kind", 20, 10, 4, EXTRASAMPLE_UNSPECIFIED },
        { "four samples without ExtraSamples", 20, 10, 4, 0xFFFF },
        { "CMYK", 20, 10, 4, 0xFFFF, COMPRESSION_NONE, 0, 0, 1, false, RESUNIT_INCH, 8, PLANARCONFIG_CONTIG,
            ORIENTATION_TOPLEFT, PHOTOMETRIC_SEPARATED },
        // Qt's reader fails on some of these (the first, by its edge tiles).
        { "RGB in tiles", 37, 41, 3, 0, COMPRESSION_NONE, 0, 16 },
        { "RGB in tiles, LZW", 32, 32, 3, 0, COMPRESSION_LZW, 0, 16 },
        { "an associated alpha in tiles", 19, 33, 4, EXTRASAMPLE_ASSOCALPHA, COMPRESSION_NONE, 0, 16 },
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const TTiffFixture& file : files) {
        const QString fileName = folder.filePath(QString::fromLatin1(file.Name) + ".tif");
        Write(fileName, file);
        EXPECT_FALSE(OpenStripReader(fileName)) << file.Name;
        if (file.Tile == 0) {
            EXPECT_FALSE(LoadPictureFile(fileName).Error) << file.Name << ": the whole read takes it";
        }
    }
    // The plain file they are made like streams.
    const QString fileName = folder.filePath("plain.tif");
    Write(fileName, { "plain", 20, 10 });
    EXPECT_TRUE(OpenStripReader(fileName));
}

TEST(TiffStripRows, FailWhereTheFileIsCutAfterOpening)
{
    // The directory is read as the reader opens, the pixels as they are asked for.
    for (const TTiffFixture& fixture : { TTiffFixture { "strips", 300, 200, 3, 0, COMPRESSION_LZW, 8 },
             TTiffFixture { "tiles", 300, 200, 4, EXTRASAMPLE_UNASSALPHA, COMPRESSION_NONE, 0, 32 } }) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString fileName = folder.filePath("picture.tif");
        Write(fileName, fixture);
        {
            const std::unique_ptr<TStripReader> whole = OpenStripReader(fileName);
            ASSERT_TRUE(whole) << fixture.Name;
            EXPECT_TRUE(ReadAll(*whole)) << fixture.Name;
        }
        const std::unique_ptr<TStripReader> reader = OpenStripReader(fileName);
        ASSERT_TRUE(reader) << fixture.Name;
        ASSERT_TRUE(QFile::resize(fileName, QFile(fileName).size() / 3));
        EXPECT_FALSE(ReadAll(*reader)) << fixture.Name;
    }
}

// A picture written, and what its file is saved from.
struct TWritten {
    const char* Name;
    int Width, Height;
    TPixelFormat Format = pf24bit;
    bool Extras = false; // the source's EXIF, profile, XMP, IPTC and resolution
    QSize DotsPerMeter; // the source's resolution, where Extras
};

const TWritten WrittenPictures[] = {
    { "odd", 37, 23, pf24bit, false, {} },
    { "one_column", 1, 41, pf24bit, false, {} },
    { "one_row", 45, 1, pf24bit, false, {} },
    { "alpha", 31, 19, pf32bit, false, {} },
    { "extras_inch", 30, 33, pf24bit, true, QSize(11811, 5906) },
    { "extras_centimetre_alpha", 17, 9, pf32bit, true, QSize(4000, 12000) },
    { "several_strips", 1500, 1000, pf24bit, false, {} },
};

void PrintTo(const TWritten& picture, std::ostream* out)
{
    *out << picture.Name;
}

// A little-endian EXIF payload whose entries are the orientation (6: the
// pixels were turned) and the artist.
QByteArray ExifWithOrientationAndArtist()
{
    QByteArray exif("Exif\0\0II*\0\x08\0\0\0\x02\0", 16);
    exif += QByteArray("\x12\x01\x03\0\x01\0\0\0\x06\0\0\0", 12);
    exif += QByteArray("\x3b\x01\x02\0\x04\0\0\0abc\0", 12);
    exif += QByteArray(4, '\0');
    return exif;
}

TPictureMetadata SourceOf(const TWritten& picture)
{
    TPictureMetadata source;
    if (!picture.Extras)
        return source;
    source.ColorSpace = QColorSpace(QColorSpace::DisplayP3);
    source.Exif = ExifWithOrientationAndArtist();
    source.DotsPerMeter = picture.DotsPerMeter;
    source.Xmp = XmpPacket;
    source.Iptc = QByteArray("Photoshop 3.0\0008BIM\x04\x04\0\0\0\0\0\x0c", 26) + IptcRecords;
    return source;
}

TBitmap PictureOf(const TWritten& picture)
{
    TBitmap bitmap(picture.Width, picture.Height, picture.Format);
    const int bytes = picture.Format == pf32bit ? 4 : 3;
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width * bytes; ++x)
            bitmap.ScanLine(y)[x] = static_cast<std::uint8_t>((x * 7 + y * 13 + (x * y) % 5) % 256);
    return bitmap;
}

// Writes the picture through `writer` a strip of `stripHeight` rows (0: all)
// at a time.
void WriteStrips(TStripWriter& writer, const TBitmap& bitmap, int stripHeight)
{
    const int rowsAtOnce = stripHeight == 0 ? bitmap.Height() : stripHeight;
    TBitmap strip(bitmap.Width(), rowsAtOnce, bitmap.PixelFormat());
    const std::size_t rowBytes = static_cast<std::size_t>(bitmap.Width()) * (bitmap.PixelFormat() == pf32bit ? 4 : 3);
    for (int first = 0; first < bitmap.Height(); first += rowsAtOnce) {
        const int rows = std::min(rowsAtOnce, bitmap.Height() - first);
        for (int y = 0; y < rows; ++y)
            std::memcpy(strip.ScanLine(y), bitmap.ScanLine(first + y), rowBytes);
        ASSERT_TRUE(writer.WriteRows(strip, rows)) << "rows from " << first;
    }
}

class TiffStripWrite : public ::testing::TestWithParam<std::tuple<TWritten, int>> { };

TEST_P(TiffStripWrite, WritesTheBytesOfTheWholeSave)
{
    const auto& [picture, stripHeight] = GetParam();
    const TBitmap bitmap = PictureOf(picture);
    const TPictureMetadata source = SourceOf(picture);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString wholeName = folder.filePath("whole.tif"), streamedName = folder.filePath("streamed.tif");
    ASSERT_FALSE(SavePictureFile(ImageView(bitmap), wholeName, "tiff", source));

    TFileError error;
    std::unique_ptr<TStripWriter> writer = CreateStripWriter(
        streamedName, "tiff", picture.Width, picture.Height, picture.Format, source, -1, TReplace::Allowed, error);
    ASSERT_TRUE(writer) << qPrintable(DescribeFileError(error));
    WriteStrips(*writer, bitmap, stripHeight);
    const TFileError finished = writer->Finish();
    ASSERT_FALSE(finished) << qPrintable(DescribeFileError(finished));
    const QByteArray whole = Read(wholeName), streamed = Read(streamedName);
    ASSERT_FALSE(whole.isEmpty());
    EXPECT_EQ(streamed.size(), whole.size());
    EXPECT_TRUE(streamed == whole) << "the files differ";

    // The file reads back as the picture and what it was saved with.
    const TLoadedPicture back = LoadPictureFile(wholeName);
    ASSERT_FALSE(back.Error) << qPrintable(DescribeFileError(back.Error));
    ASSERT_EQ(back.Bitmap.PixelFormat(), picture.Format);
    ASSERT_EQ(back.Bitmap.Width(), picture.Width);
    ASSERT_EQ(back.Bitmap.Height(), picture.Height);
    const std::size_t rowBytes = static_cast<std::size_t>(picture.Width) * (picture.Format == pf32bit ? 4 : 3);
    for (int y = 0; y < picture.Height; ++y)
        ASSERT_EQ(std::memcmp(back.Bitmap.ScanLine(y), bitmap.ScanLine(y), rowBytes), 0) << "row " << y;
    EXPECT_EQ(back.Metadata.ColorSpace.isValid(), picture.Extras);
    EXPECT_EQ(back.Metadata.Xmp, source.Xmp);
    EXPECT_EQ(back.Metadata.Iptc, source.Iptc);
    if (picture.Extras) {
        EXPECT_TRUE(back.Metadata.Exif.contains("abc")) << "the artist";
        // Qt's reader takes no resolution on the unassociated road.
        if (picture.Format == pf24bit) {
            EXPECT_EQ(back.Metadata.DotsPerMeter, picture.DotsPerMeter);
        }
    }
    // And it streams back alike.
    const std::unique_ptr<TStripReader> reader = OpenStripReader(wholeName);
    ASSERT_TRUE(reader);
    ExpectSameMetadata(reader->Metadata, back.Metadata);
}

INSTANTIATE_TEST_SUITE_P(Pictures, TiffStripWrite,
    ::testing::Combine(::testing::ValuesIn(WrittenPictures), ::testing::ValuesIn(StripHeights)),
    [](const ::testing::TestParamInfo<TiffStripWrite::ParamType>& case_) {
        const int height = std::get<1>(case_.param);
        return std::string(std::get<0>(case_.param).Name) + "_"
            + (height == 0 ? std::string("whole") : std::to_string(height) + "_rows");
    });

// Written to a descriptor (standard output) as it is made: the same bytes,
// from the first to the last, with no step back.
TEST(TiffStripWriter, WritesToAPipeTheBytesOfTheWholeSave)
{
    const TWritten picture { "pipe", 300, 200, pf24bit, true, QSize(3780, 3780) };
    const TBitmap bitmap = PictureOf(picture);
    const TPictureMetadata source = SourceOf(picture);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString wholeName = folder.filePath("whole.tif");
    ASSERT_FALSE(SavePictureFile(ImageView(bitmap), wholeName, "tiff", source));
    const QByteArray whole = Read(wholeName);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Room in the pipe for the whole file, so that no reader is needed meanwhile.
    ASSERT_GE(::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20), whole.size());
    TFileError error;
    std::unique_ptr<TStripWriter> writer = CreateStripWriterTo(
        ends[1], "standard output", "tiff", picture.Width, picture.Height, picture.Format, source, -1, error);
    ASSERT_TRUE(writer) << qPrintable(DescribeFileError(error));
    WriteStrips(*writer, bitmap, 9);
    ASSERT_FALSE(writer->Finish());
    ::close(ends[1]);
    QByteArray piped;
    char buffer[65536];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        piped.append(buffer, got);
    ::close(ends[0]);
    EXPECT_TRUE(piped == whole) << piped.size() << " bytes of " << whole.size();
}

} // namespace
