// JPEG a strip of rows at a time: a stream read gives the pixels and the
// metadata the whole read gives, whatever the strip's height; a stream
// written is byte for byte the whole save's file; the files that cannot
// stream give no reader, and a file cut under a reader fails its rows.

#include "picturefiles/BitmapImage.h"
#include "picturefiles/JpegFile.h"
#include "picturefiles/PictureStreams.h"
#include "picturefiles/TPictureFile.h"
#include "strip_test_support.h"

#include <QColorSpace>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// How a fixture is coded: its size, its colours and the luma's sampling
// over the chroma's, restart markers every so many rows of MCUs,
// progressive or not, and what it holds beside the pixels.
struct TJpegFixture {
    // For the streamed fixtures this becomes part of a GoogleTest name, so it has to be unique
    // there and hold only letters, digits and underscores.
    const char* Name;
    int Width, Height;
    J_COLOR_SPACE Colours = JCS_RGB; // or JCS_GRAYSCALE, JCS_CMYK
    // MakeJpeg gives these factors to the first component alone. With the other two at libjpeg's
    // default of 1 x 1, 2 and 2 mean 4:2:0, 2 and 1 mean 4:2:2, 1 and 1 mean 4:4:4.
    int LumaAcross = 2, LumaDown = 2;
    int RestartRows = 0;
    bool Progressive = false;
    bool Extras = false; // EXIF, an ICC profile, XMP, IPTC, a comment and a resolution
    // MakeJpeg looks at this alone and not at Extras: a fixture with Extras and 0 here gets no
    // EXIF, and one without Extras still gets it for any other value.
    int Orientation = 0; // the EXIF orientation where there is EXIF; 0: none written
    bool Noise = false; // pixels that pack badly, for a file of many pieces
    // The scan script in MakeJpeg names components 0 to 2, so this needs a picture of three
    // components.
    bool ScanPerComponent = false; // sequential, in a scan for each component
};

// An EXIF payload (little-endian) whose only entry is the orientation.
QByteArray ExifWithOrientation(int orientation)
{
    // The length is given because the literal holds NUL bytes, at the first of which a plain
    // conversion would end. These 24 bytes stop just before the entry's value.
    QByteArray exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
    exif += static_cast<char>(orientation);
    // Three zeros fill up the entry's four-byte value and four more say that no directory follows,
    // 32 bytes in all.
    exif += QByteArray("\0\0\0\0\0\0\0", 7);
    return exif;
}

// The bare packet, as TPictureMetadata::Xmp is given it in SourceOf; MakeJpeg puts the segment's
// signature in front itself.
const QByteArray XmpPacket = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>";
// Unlike the XMP packet, this is the segment's whole payload, signature included, and goes
// unchanged both into the marker and into TPictureMetadata::Iptc.
const QByteArray IptcPayload = QByteArray("Photoshop 3.0\0008BIM\x04\x04\0\0\0\0\0\x05\x1c\x02\x05\0\0\0", 32);
const QByteArray CommentBytes = "a comment \xc3\xa4";

// The colour of a fixture's or a written picture's pixel.
std::uint8_t Sample(int x, int y, int channel, bool noise)
{
    // The noise is a hash of the position, not a random number, so each run and each encoder gets
    // the same pixels. Unsigned arithmetic makes the overflow well defined.
    if (noise) {
        std::uint32_t hash = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u
            ^ static_cast<std::uint32_t>(channel) * 83492791u;
        // The low byte of the products depends only on the low bytes of x and y. Without folding
        // higher bits down, the noise would repeat every 256 pixels, since only the low byte is
        // returned.
        hash ^= hash >> 13;
        hash *= 0x5bd1e995u;
        hash ^= hash >> 15;
        return static_cast<std::uint8_t>(hash);
    }
    // A ramp with a ripple of at most 10, wrapping at 256. At x 10, y 4, channel 1 it is 10 * 8 +
    // 4 * 5 + 40 % 11 = 80 + 20 + 7 = 107.
    return static_cast<std::uint8_t>((x * (7 + channel) + y * (3 + 2 * channel) + (x * y) % 11) % 256);
}

// libjpeg's encoder into its own destination in memory.
struct TJpegInMemory {
    jpeg_compress_struct Info {};
    jpeg_error_mgr Errors {};
    // Null with a Size of 0 makes libjpeg allocate the output itself and enlarge it as needed; the
    // buffer is then the caller's to free.
    unsigned char* Bytes = nullptr;
    unsigned long Size = 0;

    TJpegInMemory()
    {
        // The error manager has to be in place before the compressor is created, which already
        // reports through it. The standard one ends the process on a fatal error, so no call here
        // is checked.
        Info.err = jpeg_std_error(&Errors);
        jpeg_create_compress(&Info);
        jpeg_mem_dest(&Info, &Bytes, &Size);
    }
    ~TJpegInMemory()
    {
        // This frees libjpeg's own working memory but not the output, which comes from malloc and
        // therefore goes to std::free.
        jpeg_destroy_compress(&Info);
        std::free(Bytes);
    }
    // Info points at Errors, Bytes and Size of this very object, so a copy would write into the
    // original and free the buffer twice.
    TJpegInMemory(const TJpegInMemory&) = delete;
    TJpegInMemory& operator=(const TJpegInMemory&) = delete;

    // Bytes and Size are valid only once compression has finished, hence the order. The result is
    // a copy, which outlives the encoder; call it once, after the last row.
    QByteArray Finish()
    {
        jpeg_finish_compress(&Info);
        return QByteArray(reinterpret_cast<const char*>(Bytes), static_cast<qsizetype>(Size));
    }
};

QByteArray MakeJpeg(const TJpegFixture& fixture)
{
    TJpegInMemory encoder;
    jpeg_compress_struct& info = encoder.Info;
    info.image_width = static_cast<JDIMENSION>(fixture.Width);
    info.image_height = static_cast<JDIMENSION>(fixture.Height);
    info.input_components = fixture.Colours == JCS_GRAYSCALE ? 1 : fixture.Colours == JCS_CMYK ? 4 : 3;
    info.in_color_space = fixture.Colours;
    // The defaults depend on in_color_space and overwrite quality, sampling and scans, so the
    // input is described before this call and everything else is set after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, fixture.Noise ? 97 : 85, TRUE);
    info.comp_info[0].h_samp_factor = fixture.LumaAcross;
    info.comp_info[0].v_samp_factor = fixture.LumaDown;
    info.restart_in_rows = fixture.RestartRows;
    if (fixture.Progressive)
        jpeg_simple_progression(&info);
    // Declared outside the condition because info keeps only a pointer to the script, which must
    // live until the encoder has finished.
    jpeg_scan_info scans[3] {};
    if (fixture.ScanPerComponent) {
        for (int component = 0; component < 3; ++component) {
            scans[component].comps_in_scan = 1;
            scans[component].component_index[0] = component;
            // Coefficients 0 to 63 in one go, with the other fields left at zero, make each scan a
            // complete sequential one.
            scans[component].Se = 63;
        }
        info.scan_info = scans;
        info.num_scans = 3;
    }
    if (fixture.Extras) {
        info.density_unit = 1;
        info.X_density = 300;
        info.Y_density = 150;
    }
    // libjpeg takes extra markers only between this call and the first row, so all of them are
    // written here.
    jpeg_start_compress(&info, TRUE);
    const auto marker = [&](int code, const QByteArray& payload) {
        jpeg_write_marker(&info, code, reinterpret_cast<const JOCTET*>(payload.constData()),
            static_cast<unsigned int>(payload.size()));
    };
    if (fixture.Orientation != 0)
        marker(JPEG_APP0 + 1, ExifWithOrientation(fixture.Orientation));
    if (fixture.Extras) {
        // The 29 counts the signature's closing NUL, which belongs to the segment and which a
        // conversion without a length would drop.
        marker(JPEG_APP0 + 1, QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + XmpPacket);
        marker(JPEG_APP0 + 13, IptcPayload);
        marker(JPEG_COM, CommentBytes);
        const QByteArray icc = QColorSpace(QColorSpace::DisplayP3).iccProfile();
        jpeg_write_icc_profile(
            &info, reinterpret_cast<const JOCTET*>(icc.constData()), static_cast<unsigned int>(icc.size()));
    }
    // Room for four channels, the most a fixture has; with fewer, the end of the row stays unused.
    std::vector<JSAMPLE> row(static_cast<std::size_t>(fixture.Width) * 4);
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < fixture.Width; ++x)
            for (int channel = 0; channel < info.input_components; ++channel)
                row[static_cast<std::size_t>(x * info.input_components + channel)]
                    = Sample(x, y, channel, fixture.Noise);
        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines(&info, rows, 1);
    }
    return encoder.Finish();
}

void Write(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    // An ASSERT needs a function returning void and leaves only this one: after a failed write the
    // calling test runs on, with the failure recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) << qPrintable(fileName);
}

// Odd sizes leave blocks partly filled at the right and bottom edges, and the single row, column
// and pixel are the extreme case. The last fixture's 9 lies outside EXIF's orientations of 1 to 8,
// and the file is still expected to stream.
const TJpegFixture StreamedFixtures[] = {
    { "odd_4x2x0", 37, 23 },
    { "one_column", 1, 40 },
    { "one_row", 45, 1 },
    { "one_pixel", 1, 1 },
    { "odd_4x4x4", 33, 17, JCS_RGB, 1, 1 },
    { "odd_4x2x2", 31, 19, JCS_RGB, 2, 1 },
    { "tall_luma", 26, 35, JCS_RGB, 1, 2 },
    { "grey", 29, 13, JCS_GRAYSCALE, 1, 1 },
    { "restarts", 50, 30, JCS_RGB, 2, 2, 1 },
    { "extras", 40, 30, JCS_RGB, 2, 1, 0, false, true, 1 },
    { "orientation_out_of_range", 20, 20, JCS_RGB, 2, 2, 0, false, false, 9 },
};

// The strips' heights: 0 for the whole picture in one.
const int StripHeights[] = { 1, 7, 16, 0 };

class JpegStripRead : public ::testing::TestWithParam<std::tuple<TJpegFixture, int>> { };

TEST_P(JpegStripRead, GivesThePixelsAndMetadataOfTheWholeRead)
{
    const auto& [fixture, stripHeight] = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString fileName = folder.filePath("picture.jpg");
    Write(fileName, MakeJpeg(fixture));
    const TLoadedPicture whole = LoadPictureFile(fileName);
    ASSERT_FALSE(whole.Error) << qPrintable(DescribeFileError(whole.Error));

    const std::unique_ptr<TStripReader> reader = OpenStripReader(fileName);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Width, whole.Bitmap.Width());
    EXPECT_EQ(reader->Height, whole.Bitmap.Height());
    EXPECT_EQ(reader->PixelFormat, pf24bit);
    EXPECT_EQ(reader->Format, whole.Format);
    ExpectSameMetadata(reader->Metadata, whole.Metadata);

    // A picture of 23 rows read 7 at a time comes as 7, 7, 7 and 2. Seven rows never line up with
    // coded block rows of 8 or 16, so the reader has to carry rows over from one call to the next.
    const int rowsAtOnce = stripHeight == 0 ? reader->Height : stripHeight;
    TBitmap strip(reader->Width, rowsAtOnce, pf24bit);
    const std::size_t rowBytes = static_cast<std::size_t>(reader->Width) * 3;
    for (int first = 0; first < reader->Height; first += rowsAtOnce) {
        const int rows = std::min(rowsAtOnce, reader->Height - first);
        // Rows past those asked for stay as they were.
        for (int y = 0; y < strip.Height(); ++y)
            std::memset(strip.ScanLine(y), 0xA5, rowBytes);
        // No position is passed: each call goes on where the last one ended, so strips can only be
        // read in order, from the top.
        ASSERT_TRUE(reader->ReadRows(strip, rows)) << "rows from " << first;
        for (int y = 0; y < rows; ++y)
            ASSERT_EQ(std::memcmp(strip.ScanLine(y), whole.Bitmap.ScanLine(first + y), rowBytes), 0)
                << "row " << first + y;
        // Only the first byte of each surplus row is looked at. Strips taller than what is left,
        // such as 7 rows for the picture of one row, get here.
        for (int y = rows; y < strip.Height(); ++y)
            ASSERT_EQ(strip.ScanLine(y)[0], 0xA5) << "row " << y << " of the strip was written";
    }
    EXPECT_FALSE(reader->ReadRows(strip, 1)) << "a row past the picture";
}

std::string FixtureName(const TJpegFixture& fixture)
{
    return fixture.Name;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the fixture's namespace;
// otherwise a failure prints the struct's raw bytes.
void PrintTo(const TJpegFixture& fixture, std::ostream* out)
{
    *out << fixture.Name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, JpegStripRead,
    ::testing::Combine(::testing::ValuesIn(StreamedFixtures), ::testing::ValuesIn(StripHeights)),
    [](const ::testing::TestParamInfo<JpegStripRead::ParamType>& case_) {
        // Names come out like odd_4x2x0_7_rows or grey_whole. Eleven fixtures at four heights make
        // 44 tests.
        const int height = std::get<1>(case_.param);
        return FixtureName(std::get<0>(case_.param)) + "_"
            + (height == 0 ? std::string("whole") : std::to_string(height) + "_rows");
    });

// The files that take the whole road.
struct TNotStreamed {
    const char* Name;
    QByteArray Bytes;
};

// The bytes are taken by value, so the caller's array stays whole and can be cut again; a size
// past the end changes nothing.
QByteArray Cut(QByteArray bytes, qsizetype size)
{
    bytes.truncate(size);
    return bytes;
}

TEST(JpegStripOpen, GivesNoReaderForFilesThatDoNotStream)
{
    const QByteArray plain = MakeJpeg({ "plain", 40, 40 });
    const TNotStreamed files[] = {
        { "progressive", MakeJpeg({ "progressive", 40, 40, JCS_RGB, 2, 2, 0, true }) },
        { "a scan for each component",
            MakeJpeg({ .Name = "scans", .Width = 40, .Height = 40, .ScanPerComponent = true }) },
        { "turned by its orientation", MakeJpeg({ "turned", 40, 30, JCS_RGB, 2, 2, 0, false, false, 6 }) },
        { "mirrored by its orientation", MakeJpeg({ "mirrored", 40, 30, JCS_RGB, 2, 2, 0, false, false, 2 }) },
        { "cut in its data", Cut(plain, plain.size() * 2 / 3) },
        { "cut in its header", Cut(plain, 100) },
        { "CMYK", MakeJpeg({ "cmyk", 16, 16, JCS_CMYK, 1, 1 }) },
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const TNotStreamed& file : files) {
        const QString fileName = folder.filePath(QString::fromLatin1(file.Name) + ".jpg");
        Write(fileName, file.Bytes);
        EXPECT_FALSE(OpenStripReader(fileName)) << file.Name;
        // The name picks out this case, so renaming the entry in the table would silently skip the
        // check.
        if (std::strcmp(file.Name, "CMYK") == 0) {
            EXPECT_FALSE(LoadPictureFile(fileName).Error) << "the whole read takes it";
        }
    }
    // The plain file they are made like streams.
    const QString fileName = folder.filePath("plain.jpg");
    // The control: since this file streams, the refusals above come from what was changed in each
    // file and not from the common recipe.
    Write(fileName, plain);
    EXPECT_TRUE(OpenStripReader(fileName));
}

TEST(JpegStripRows, FailWhereTheFileIsCutAfterOpening)
{
    const QByteArray noise = MakeJpeg({ "noise", 640, 480, JCS_RGB, 1, 1, 0, false, false, 0, true });
    // Several of the pieces the reader takes from the file at a time, so
    // that the rows after the first come from the file as it is by then.
    ASSERT_GT(noise.size(), 1 << 19);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString fileName = folder.filePath("noise.jpg");
    Write(fileName, noise);
    {
        const std::unique_ptr<TStripReader> whole = OpenStripReader(fileName);
        ASSERT_TRUE(whole);
        EXPECT_TRUE(ReadAll(*whole));
    }
    const std::unique_ptr<TStripReader> reader = OpenStripReader(fileName);
    ASSERT_TRUE(reader);
    // The cut comes after opening on purpose: the reader has already accepted a whole file, so the
    // loss can only show up while rows are read.
    ASSERT_TRUE(QFile::resize(fileName, noise.size() / 2));
    EXPECT_FALSE(ReadAll(*reader));
}

TEST(JpegStripRows, FailWhereTheDataBreaksOffIntoAMarker)
{
    // Cut in its data and given an end marker: whole by its structure, but
    // its last rows would be made up, and the whole read refuses it.
    const QByteArray plain = MakeJpeg({ "plain", 64, 64, JCS_RGB, 1, 1 });
    const QByteArray broken = Cut(plain, plain.size() / 2) + QByteArray("\xFF\xD9", 2);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString fileName = folder.filePath("broken.jpg");
    Write(fileName, broken);
    ASSERT_EQ(LoadPictureFile(fileName).Error.Problem, TFileProblem::Damaged);
    const std::unique_ptr<TStripReader> reader = OpenStripReader(fileName);
    // Opening succeeds because the markers are complete; the missing data is noticed only once the
    // rows are decoded.
    ASSERT_TRUE(reader);
    EXPECT_FALSE(ReadAll(*reader));
}

// A picture written, and what its file is saved from.
struct TWritten {
    const char* Name;
    int Width, Height;
    bool Extras = false; // the source's EXIF, profile, comment, XMP, IPTC, resolution, quality, sampling
    // The `{}` in the table is an invalid QSize, which asks for no particular sampling.
    QSize ChromaSampling;
    int Quality = -1; // asked for
    bool Noise = false;
};

const TWritten WrittenPictures[] = {
    { "odd", 37, 23, false, {} },
    { "one_column", 1, 41, false, {} },
    { "one_row", 45, 1, false, {} },
    { "source_4x2x2", 31, 19, true, QSize(2, 1) },
    { "source_4x4x4_asked_quality", 30, 33, true, QSize(1, 1), 64 },
    { "many_pieces", 800, 600, false, QSize(1, 1), 100, true },
};

TPictureMetadata SourceOf(const TWritten& picture)
{
    TPictureMetadata source;
    // Set before the early return, so that many_pieces, which has no extras, is still saved as
    // 4:4:4 and can be compared with EncodedByLibjpeg.
    source.ChromaSampling = picture.ChromaSampling;
    if (!picture.Extras)
        return source;
    source.ColorSpace = QColorSpace(QColorSpace::DisplayP3);
    // Differs from the 64 that source_4x4x4_asked_quality asks for, so that case passes two
    // competing qualities to both saves.
    source.Quality = 73;
    source.Exif = ExifWithOrientation(6);
    source.Comment = QString::fromUtf8(CommentBytes);
    // 300 and 150 dots per inch in dots per metre: 300 / 0.0254 is 11811 and 150 / 0.0254 is 5906,
    // rounded.
    source.DotsPerMeter = QSize(11811, 5906);
    source.Xmp = XmpPacket;
    source.Iptc = IptcPayload;
    return source;
}

void PrintTo(const TWritten& picture, std::ostream* out)
{
    *out << picture.Name;
}

// The picture as libjpeg's own destination in memory writes it, with
// nothing beside the pixels, at `quality` and 4:4:4: what a save of a
// source without metadata writes, told apart from the pieces our encoder
// hands on.
QByteArray EncodedByLibjpeg(const TBitmap& bitmap, int quality)
{
    TJpegInMemory encoder;
    jpeg_compress_struct& info = encoder.Info;
    info.image_width = static_cast<JDIMENSION>(bitmap.Width());
    info.image_height = static_cast<JDIMENSION>(bitmap.Height());
    info.input_components = 3;
    // A libjpeg-turbo extension that matches the byte order of the bitmap's rows, which can thus
    // be handed over without swapping channels.
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg's row type is not const, though the encoder only reads the rows.
        JSAMPROW rows[] = { const_cast<JSAMPROW>(bitmap.ScanLine(static_cast<int>(info.next_scanline))) };
        jpeg_write_scanlines(&info, rows, 1);
    }
    return encoder.Finish();
}

class JpegStripWrite : public ::testing::TestWithParam<std::tuple<TWritten, int>> { };

TEST_P(JpegStripWrite, WritesTheBytesOfTheWholeSave)
{
    const auto& [picture, stripHeight] = GetParam();
    TBitmap bitmap(picture.Width, picture.Height, pf24bit);
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x)
            for (int channel = 0; channel < 3; ++channel)
                bitmap.ScanLine(y)[3 * x + channel] = Sample(x, y, channel, picture.Noise);
    const TPictureMetadata source = SourceOf(picture);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString wholeName = folder.filePath("whole.jpg"), streamedName = folder.filePath("streamed.jpg");
    // A TFileError is true where something failed, so ASSERT_FALSE means that the save succeeded.
    ASSERT_FALSE(SavePictureFile(ImageView(bitmap), wholeName, "jpeg", source, picture.Quality));

    TFileError error;
    std::unique_ptr<TStripWriter> writer = CreateStripWriter(streamedName, "jpeg", picture.Width, picture.Height,
        pf24bit, source, picture.Quality, TReplace::Allowed, error);
    ASSERT_TRUE(writer) << qPrintable(DescribeFileError(error));
    const int rowsAtOnce = stripHeight == 0 ? picture.Height : stripHeight;
    TBitmap strip(picture.Width, rowsAtOnce, pf24bit);
    for (int first = 0; first < picture.Height; first += rowsAtOnce) {
        const int rows = std::min(rowsAtOnce, picture.Height - first);
        // Only the pixels' bytes are copied; any padding at the end of a row is not part of the
        // picture.
        for (int y = 0; y < rows; ++y)
            std::memcpy(strip.ScanLine(y), bitmap.ScanLine(first + y), static_cast<std::size_t>(picture.Width) * 3);
        ASSERT_TRUE(writer->WriteRows(strip, rows)) << "rows from " << first;
    }
    // The file is complete only after Finish, so it has to come before the bytes are read back.
    const TFileError finished = writer->Finish();
    ASSERT_FALSE(finished) << qPrintable(DescribeFileError(finished));
    const QByteArray whole = Read(wholeName), streamed = Read(streamedName);
    ASSERT_FALSE(whole.isEmpty());
    if (picture.Noise) {
        ASSERT_GT(whole.size(), 1 << 20) << "a file of more than one of the pieces the encoder hands on";
        // Whole and streamed saves could agree and both be wrong where one piece joins the next;
        // libjpeg's own buffer is an independent reference for that.
        EXPECT_TRUE(whole == EncodedByLibjpeg(bitmap, picture.Quality)) << "not libjpeg's own bytes";
    }
    EXPECT_EQ(streamed.size(), whole.size());
    // Compared inside EXPECT_TRUE so that a failure doesn't print both files byte by byte; the
    // sizes above give the first hint.
    EXPECT_TRUE(streamed == whole) << "the files differ";
}

INSTANTIATE_TEST_SUITE_P(Pictures, JpegStripWrite,
    ::testing::Combine(::testing::ValuesIn(WrittenPictures), ::testing::ValuesIn(StripHeights)),
    [](const ::testing::TestParamInfo<JpegStripWrite::ParamType>& case_) {
        const int height = std::get<1>(case_.param);
        return std::string(std::get<0>(case_.param).Name) + "_"
            + (height == 0 ? std::string("whole") : std::to_string(height) + "_rows");
    });

TEST(JpegStripWriter, LeavesNoFileWhereRowsAreMissing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString fileName = folder.filePath("short.jpg");
    TFileError error;
    std::unique_ptr<TStripWriter> writer
        = CreateStripWriter(fileName, "jpeg", 20, 20, pf24bit, {}, -1, TReplace::Allowed, error);
    ASSERT_TRUE(writer);
    TBitmap strip(20, 10, pf24bit);
    ASSERT_TRUE(writer->WriteRows(strip, 10));
    // Ten of the 20 rows were written, so Finish has to return an error, and the name must not be
    // left with half a picture. The strip's pixels don't matter here.
    EXPECT_TRUE(writer->Finish());
    EXPECT_FALSE(QFile::exists(fileName));
}

} // namespace
