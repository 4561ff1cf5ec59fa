// PPM, PGM and BMP a strip at a time: a stream gives every pixel and the
// metadata the whole read gives, for the headers Qt's reader reads in its
// own way too, and leaves every other file to the whole read; the whole
// save, whose encoders the streams share, writes Qt's writers' bytes.

#include "picturefiles/BitmapImage.h"
#include "picturefiles/PictureStreams.h"
#include "picturefiles/TPictureFile.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cstring>

namespace {

QByteArray Encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        qFatal("cannot encode a test picture as %s", format);
    return bytes;
}

// Every pixel's bytes from its place.
QImage Noise(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y * 3) & 255, (x ^ (y * 5)) & 255, (x * y + 11) & 255));
    return image;
}

QByteArray Pixels(int count)
{
    QByteArray bytes(count, '\0');
    for (int i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(i * 37 + 5);
    return bytes;
}

QByteArray FileBytes(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A BMP of Qt's writer (bottom-up, 54 bytes of headers) stored top-down:
// a negative height and the rows turned over.
QByteArray TopDown(const QByteArray& bmp)
{
    const qint32 height = qFromLittleEndian<qint32>(bmp.constData() + 22);
    const qint32 width = qFromLittleEndian<qint32>(bmp.constData() + 18);
    const qsizetype rowBytes = (width * 3 + 3) / 4 * 4;
    QByteArray turned = bmp.left(54);
    qToLittleEndian<qint32>(-height, turned.data() + 22);
    for (int row = height - 1; row >= 0; --row)
        turned += bmp.mid(54 + row * rowBytes, rowBytes);
    return turned;
}

// The same with `gap` bytes between the headers and the rows.
QByteArray WithGap(QByteArray bmp, int gap)
{
    bmp.insert(54, QByteArray(gap, '\x7f'));
    qToLittleEndian<quint32>(54 + gap, bmp.data() + 10);
    return bmp;
}

// The same with every padding byte of its rows set.
QByteArray WithPadding(QByteArray bmp)
{
    const qint32 width = qFromLittleEndian<qint32>(bmp.constData() + 18);
    const qsizetype rowBytes = (width * 3 + 3) / 4 * 4;
    for (qsizetype row = 54; row < bmp.size(); row += rowBytes)
        for (qsizetype at = row + width * 3; at < row + rowBytes; ++at)
            bmp[at] = '\xee';
    return bmp;
}

// The two headers of a BMP under the 40-byte Windows header, its rows
// (`pixelBytes` of them, and `colours` of a table before them) after them.
QByteArray BmpHeaders(int width, int height, int bits, int compression, int pixelBytes, int colours)
{
    QByteArray bmp(54, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    const auto offset = static_cast<quint32>(54 + 4 * colours);
    qToLittleEndian<quint32>(offset + static_cast<quint32>(pixelBytes), bmp.data() + 2);
    qToLittleEndian<quint32>(offset, bmp.data() + 10);
    qToLittleEndian<quint32>(40, bmp.data() + 14);
    qToLittleEndian<qint32>(width, bmp.data() + 18);
    qToLittleEndian<qint32>(height, bmp.data() + 22);
    qToLittleEndian<quint16>(1, bmp.data() + 26);
    qToLittleEndian<quint16>(static_cast<quint16>(bits), bmp.data() + 28);
    qToLittleEndian<quint32>(static_cast<quint32>(compression), bmp.data() + 30);
    qToLittleEndian<quint32>(static_cast<quint32>(pixelBytes), bmp.data() + 34);
    qToLittleEndian<quint32>(static_cast<quint32>(colours), bmp.data() + 46);
    return bmp;
}

// A BMP of 4 x 2 pixels coded as runs of 8-bit indices (RLE8).
QByteArray RunLengthBmp()
{
    const QByteArray runs("\x04\x01\x00\x00\x04\x00\x00\x00\x00\x01", 10);
    const QByteArray palette("\0\0\xff\0\xff\0\0\0", 8);
    return BmpHeaders(4, 2, 8, 1, static_cast<int>(runs.size()), 2) + palette + runs;
}

// A picture of 3 x 2 pixels, 32 bits a pixel, uncompressed.
QByteArray ThirtyTwoBitBmp()
{
    return BmpHeaders(3, 2, 32, 0, 4 * 3 * 2, 0) + Pixels(4 * 3 * 2);
}

void CompareMetadata(const TPictureMetadata& streamed, const TPictureMetadata& whole)
{
    QCOMPARE(streamed.ColorSpace, whole.ColorSpace);
    QCOMPARE(streamed.Quality, whole.Quality);
    QCOMPARE(streamed.ChromaSampling, whole.ChromaSampling);
    QCOMPARE(streamed.Lossless, whole.Lossless);
    QCOMPARE(streamed.Frames, whole.Frames);
    QCOMPARE(streamed.DeepChannels, whole.DeepChannels);
    QCOMPARE(streamed.Exif, whole.Exif);
    QCOMPARE(streamed.Comment, whole.Comment);
    QCOMPARE(streamed.Texts, whole.Texts);
    QCOMPARE(streamed.DotsPerMeter, whole.DotsPerMeter);
    QCOMPARE(streamed.Xmp, whole.Xmp);
    QCOMPARE(streamed.Iptc, whole.Iptc);
}

} // namespace

class TPlainStripsTest : public QObject {
    Q_OBJECT

private slots:
    void plainFilesStreamAsTheyAreReadWhole_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("streams");
        const QByteArray six = Pixels(3 * 2 * 3), five = Pixels(3 * 2);
        // Qt's reader ends each number with the one character after it, a
        // "#" too, whose comment runs to the line's end: the rows start
        // right after that.
        QTest::newRow("P6 of Qt's writer, odd width") << Encoded(Noise(37, 29), "ppm") << true;
        QTest::newRow("P5 of Qt's writer") << Encoded(Noise(37, 29, QImage::Format_Grayscale8), "pgm") << true;
        QTest::newRow("P6, one column") << Encoded(Noise(1, 9), "ppm") << true;
        QTest::newRow("P6, one row") << Encoded(Noise(9, 1), "ppm") << true;
        QTest::newRow("P6, comments") << QByteArray("P6\n# made by hand\n3 # the width\n2\n255\n") + six << true;
        QTest::newRow("P6, a comment ends the largest value") << QByteArray("P6 3 2 255#c\n") + six << true;
        QTest::newRow("P6, numbers in tabs and spaces") << QByteArray("P6\t 3\t\t2  255 ") + six << true;
        QTest::newRow("P6, CRLF: the rows start at the LF") << QByteArray("P6\r\n3 2\r\n255\r\n") + six << true;
        QTest::newRow("P6, longer than its rows") << QByteArray("P6 3 2 255\n") + six + "more" << true;
        QTest::newRow("P5, the widest Qt reads") << QByteArray("P5 32767 1 255\n") + Pixels(32767) << true;
        QTest::newRow("P5 past the widest") << QByteArray("P5 32768 1 255\n") + Pixels(32768) << false;
        QTest::newRow("P6 cut short") << QByteArray("P6 3 2 255\n") + six.chopped(1) << false;
        QTest::newRow("P6, largest value 65535") << QByteArray("P6 3 2 65535\n") + six + six << false;
        QTest::newRow("P6, largest value 100") << QByteArray("P6 3 2 100\n") + six << false;
        QTest::newRow("P5, largest value 15") << QByteArray("P5 3 2 15\n") + five << false;
        QTest::newRow("P6, no space after the type") << QByteArray("P63 2 255\n") + six << false;
        QTest::newRow("P6, width 0") << QByteArray("P6 0 2 255\n") + six << false;
        QTest::newRow("P3, ASCII") << QByteArray("P3 1 1 255\n1 2 3\n") << false;
        QTest::newRow("P2, ASCII") << QByteArray("P2 1 1 255\n7\n") << false;
        QTest::newRow("P4, bits") << QByteArray("P4 8 1\n\x55", 8) << false;

        QTest::newRow("BMP of Qt's writer, odd width") << Encoded(Noise(37, 29), "bmp") << true;
        QTest::newRow("BMP, one column") << Encoded(Noise(1, 7), "bmp") << true;
        QTest::newRow("BMP, one row") << Encoded(Noise(6, 1), "bmp") << true;
        QTest::newRow("BMP, rows of whole words") << Encoded(Noise(4, 3), "bmp") << true;
        QTest::newRow("BMP, top-down") << TopDown(Encoded(Noise(5, 4), "bmp")) << true;
        QTest::newRow("BMP, top-down, one row") << TopDown(Encoded(Noise(5, 1), "bmp")) << true;
        QTest::newRow("BMP, padding not zero") << WithPadding(Encoded(Noise(5, 3), "bmp")) << true;
        QTest::newRow("BMP, bytes before the rows") << WithGap(Encoded(Noise(3, 5), "bmp"), 10) << true;
        QTest::newRow("BMP, resolution") << [] {
            QImage image = Noise(3, 5);
            image.setDotsPerMeterX(3937);
            image.setDotsPerMeterY(1000);
            return Encoded(image, "bmp");
        }() << true;
        QTest::newRow("BMP cut short") << Encoded(Noise(3, 5), "bmp").chopped(1) << false;
        QTest::newRow("BMP, 8-bit palette")
            << Encoded(Noise(9, 5).convertToFormat(QImage::Format_Indexed8), "bmp") << false;
        QTest::newRow("BMP, RLE8") << RunLengthBmp() << false;
        QTest::newRow("BMP, 32 bits a pixel") << ThirtyTwoBitBmp() << false;
        QByteArray bitFields = Encoded(Noise(4, 3), "bmp");
        bitFields[30] = 3; // 24 bits a pixel in bit fields, which Qt's reader refuses
        QTest::newRow("BMP, 24 bits in bit fields") << bitFields << false;
    }

    void plainFilesStreamAsTheyAreReadWhole()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, streams);
        QTemporaryDir scratch;
        const QString name = scratch.filePath(QStringLiteral("picture"));
        QFile written(name);
        QVERIFY(written.open(QIODevice::WriteOnly) && written.write(file) == file.size());
        written.close();
        const TLoadedPicture whole = LoadPictureFile(name);
        std::unique_ptr<TStripReader> reader = OpenStripReader(name);
        QCOMPARE(reader != nullptr, streams);
        if (!reader)
            return;
        QVERIFY2(!whole.Error, qPrintable(DescribeFileError(whole.Error)));
        QCOMPARE(reader->Width, whole.Bitmap.Width());
        QCOMPARE(reader->Height, whole.Bitmap.Height());
        QCOMPARE(reader->PixelFormat, whole.Bitmap.PixelFormat());
        QCOMPARE(reader->Format, whole.Format);
        CompareMetadata(reader->Metadata, whole.Metadata);
        // Strips of 2 rows and one more, each strip with a row to spare
        // whose bytes must stay as they were.
        const int height = reader->Height;
        // The whole read of a plain BMP leaves the rows' padding zero; that
        // of a portable map leaves it as its decoder had it.
        const std::size_t stride = whole.Bitmap.RowStride();
        const std::size_t compared = whole.Format == "bmp" ? stride : std::size_t { 3 } * reader->Width;
        for (int first = 0, rows = 2; first < height; first += rows, ++rows) {
            rows = std::min(rows, height - first);
            TBitmap strip(reader->Width, rows + 1, reader->PixelFormat);
            std::memset(strip.ScanLine(rows), 0xA5, stride);
            QVERIFY(reader->ReadRows(strip, rows));
            for (int y = 0; y < rows; ++y)
                QVERIFY2(std::memcmp(strip.ScanLine(y), whole.Bitmap.ScanLine(first + y), compared) == 0,
                    qPrintable(QStringLiteral("row %1").arg(first + y)));
            QVERIFY(std::all_of(
                strip.ScanLine(rows), strip.ScanLine(rows) + stride, [](std::uint8_t byte) { return byte == 0xA5; }));
        }
    }

    // The whole save of a PPM or BMP writes Qt's writers' file, byte for
    // byte: odd widths (a BMP's rows padded with zeros), one row, one
    // column, each kind of image the saves are given, a resolution or the
    // one every image has.
    void plainSavesWriteQtsFiles_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QSize>("resolution");
        const QList<QSize> sizes { { 1, 1 }, { 1, 5 }, { 5, 1 }, { 2, 3 }, { 3, 2 }, { 4, 4 }, { 37, 29 } };
        const QList<std::pair<const char*, QImage::Format>> kinds { { "BGR888", QImage::Format_BGR888 },
            { "RGB888", QImage::Format_RGB888 }, { "RGB32", QImage::Format_RGB32 },
            { "ARGB32", QImage::Format_ARGB32 } };
        for (const QByteArray format : { "bmp", "ppm" })
            for (const QSize size : sizes)
                for (const auto& [kindName, kind] : kinds)
                    for (const QSize resolution : { QSize(), QSize(3937, 2000), QSize(0, 500) })
                        QTest::addRow("%s %dx%d %s at %dx%d", format.constData(), size.width(), size.height(), kindName,
                            resolution.width(), resolution.height())
                            << Noise(size.width(), size.height(), kind) << format << resolution;
    }

    void plainSavesWriteQtsFiles()
    {
        QFETCH(QImage, image);
        QFETCH(QByteArray, format);
        QFETCH(QSize, resolution);
        QTemporaryDir scratch;
        const QString name = scratch.filePath(QStringLiteral("saved"));
        TPictureMetadata metadata;
        metadata.DotsPerMeter = resolution;
        QVERIFY(!SavePictureFile(image, name, format, metadata));
        QImage expected = image;
        if (resolution.isValid()) {
            expected.setDotsPerMeterX(resolution.width());
            expected.setDotsPerMeterY(resolution.height());
        }
        QCOMPARE(FileBytes(name), Encoded(expected, format.constData()));
    }

    // A stream written in strips of any size is the whole save's file.
    void plainStreamsWriteTheWholeSavesFile_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QSize>("size");
        for (const QByteArray format : { "bmp", "ppm" })
            for (const QSize size : { QSize(1, 1), QSize(1, 9), QSize(9, 1), QSize(37, 29) })
                QTest::addRow("%s %dx%d", format.constData(), size.width(), size.height()) << format << size;
    }

    void plainStreamsWriteTheWholeSavesFile()
    {
        QFETCH(QByteArray, format);
        QFETCH(QSize, size);
        QTemporaryDir scratch;
        const QImage noise = Noise(size.width(), size.height(), QImage::Format_BGR888);
        TBitmap picture(size.width(), size.height(), pf24bit);
        for (int y = 0; y < size.height(); ++y)
            std::memcpy(picture.ScanLine(y), noise.constScanLine(y), static_cast<std::size_t>(size.width()) * 3);
        TPictureMetadata metadata;
        metadata.DotsPerMeter = QSize(2000, 3937);
        const QString whole = scratch.filePath(QStringLiteral("whole"));
        QVERIFY(!SavePictureFile(ImageView(picture), whole, format, metadata));
        for (const int rows : { 1, 2, 7, size.height() }) {
            const QString streamed = scratch.filePath(QStringLiteral("streamed"));
            QFile::remove(streamed);
            TFileError error;
            std::unique_ptr<TStripWriter> writer = CreateStripWriter(
                streamed, format, size.width(), size.height(), pf24bit, metadata, -1, TReplace::Never, error);
            QVERIFY(writer);
            for (int first = 0; first < size.height(); first += rows) {
                const int count = std::min(rows, size.height() - first);
                TBitmap strip(size.width(), count, pf24bit);
                for (int y = 0; y < count; ++y)
                    std::memcpy(strip.ScanLine(y), picture.ScanLine(first + y), picture.RowStride());
                QVERIFY(writer->WriteRows(strip, count));
            }
            QVERIFY(!QFile::exists(streamed)); // named only once whole
            QVERIFY(!writer->Finish());
            QVERIFY2(FileBytes(streamed) == FileBytes(whole), qPrintable(QStringLiteral("strips of %1").arg(rows)));
        }
        // Standard output takes no rows at their places: a BMP goes whole.
        TFileError error;
        const bool streamsOut = CreateStripWriterTo(STDOUT_FILENO, QStringLiteral("standard output"), format,
                                    size.width(), size.height(), pf24bit, metadata, -1, error)
            != nullptr;
        QCOMPARE(streamsOut, format == "ppm");
        QVERIFY(!error);
    }
};

QTEST_GUILESS_MAIN(TPlainStripsTest)
#include "plain_strips_test.moc"
