// Reading and writing picture files: the table of bad input (each failure
// named with its file and reason, nothing made up), the conversions every
// kind of picture goes through, and saves that never harm an existing file,
// also on a full disk.
//
// Run as an ordinary user: root reads and writes files whatever their
// permissions say. FUELLFARBE_SMALL_DISK names an empty, small file system
// for the full-disk case (tests/picturefiles/run-as-user sets both up).

#include "history/picture_history.h"
#include "picturefiles/BitmapImage.h"
#include "picturefiles/TPictureFile.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <unistd.h>

namespace {

QByteArray Encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        qFatal("cannot encode a test picture as %s", format);
    return bytes;
}

QImage Gradient(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 7 % 256, y * 5 % 256, (x + y) % 256, (x * 3 + 40) % 256));
    return image;
}

void Write(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(fileName));
}

QByteArray Read(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A fixture from the folder FUELLFARBE_FIXTURES names (run-as-user copies
// them there for the user the test runs as). A fixture that cannot be read
// stops the test: an empty one would pass for a bad file.
QByteArray Fixture(const char* name)
{
    const QString folder = qEnvironmentVariable("FUELLFARBE_FIXTURES");
    if (folder.isEmpty())
        qFatal("FUELLFARBE_FIXTURES names no folder of fixtures (tests/picturefiles/run-as-user sets it)");
    QFile file(folder + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the fixture %s cannot be read: %s", qPrintable(file.fileName()), qPrintable(file.errorString()));
    return file.readAll();
}

quint32 Crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (char byte : bytes) {
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

// A well-formed PNG whose header declares 60000 x 60000 pixels, with the
// pixel data of a 2 x 2 picture after it.
QByteArray HugePngHeader()
{
    QByteArray png = Encoded(Gradient(2, 2), "png");
    auto put32 = [&](int at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    put32(16, 60000); // IHDR's width and height
    put32(20, 60000);
    put32(29, Crc32(png.mid(12, 17))); // its checksum over type and data
    return png;
}

} // namespace

class TPictureFileTest : public QObject {
    Q_OBJECT

    QTemporaryDir FFolder;
    QString Path(const QString& name) const { return FFolder.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(FFolder.isValid());
        QVERIFY2(geteuid() != 0, "run as an ordinary user: root passes by file permissions");
    }

    void badInputGivesAMessageNamingFileAndReason()
    {
        struct TCase {
            const char* Name;
            std::function<QString()> Make;
            TFileProblem Problem;
            QString Words; // what the message must say besides the file name
        };
        const QByteArray png = Encoded(Gradient(40, 30), "png");
        const QByteArray jpeg = Encoded(Gradient(40, 30), "jpeg");
        const QByteArray bmp = Encoded(Gradient(40, 30), "bmp");
        const QByteArray gif = Fixture("two-colours.gif");
        auto file = [&](const QString& name, const QByteArray& bytes) {
            return [=, this] {
                Write(Path(name), bytes);
                return Path(name);
            };
        };
        const TCase cases[] = {
            { "missing", [&] { return Path("no-such-file.png"); }, TFileProblem::Missing, "does not exist" },
            { "folder",
                [&] {
                    QDir(FFolder.path()).mkdir("folder.png");
                    return Path("folder.png");
                },
                TFileProblem::IsFolder, "is a folder" },
            { "unreadable",
                [&] {
                    Write(Path("secret.png"), png);
                    QFile::setPermissions(Path("secret.png"), QFileDevice::WriteOwner);
                    return Path("secret.png");
                },
                TFileProblem::NoPermission, "may not read" },
            { "empty", file("empty.png", {}), TFileProblem::Empty, "is empty" },
            { "no picture", file("letter.png", "Dear reader, this is no picture.\n"), TFileProblem::NotAPicture,
                "no picture" },
            { "XBM, whose cut the decoder hides", file("board.png", Fixture("checkerboard.xbm")),
                TFileProblem::NotAPicture, "XBM" },
            { "PNG cut short", file("cut.png", png.left(png.size() / 2)), TFileProblem::Damaged, "cut short" },
            { "PNG cut before its end chunk", file("cut-end.png", png.left(png.size() - 12)), TFileProblem::Damaged,
                "cut short" },
            { "JPEG cut short", file("cut.jpg", jpeg.left(jpeg.size() * 2 / 3)), TFileProblem::CutShort, "cut short" },
            { "JPEG without its last two bytes", file("cut-end.jpg", jpeg.left(jpeg.size() - 2)),
                TFileProblem::CutShort, "cut short" },
            { "BMP cut short", file("cut.bmp", bmp.left(bmp.size() - 1)), TFileProblem::CutShort,
                QLocale().toString(bmp.size()) },
            { "GIF cut short", file("cut.gif", gif.left(gif.size() - 1)), TFileProblem::CutShort, "cut short" },
            { "60000 x 60000 declared", file("huge.png", HugePngHeader()), TFileProblem::TooLarge, "60000 x 60000" },
        };
        for (const TCase& c : cases) {
            const QString fileName = c.Make();
            QElapsedTimer clock;
            clock.start();
            const TLoadedPicture picture = LoadPictureFile(fileName);
            const QString message = DescribeFileError(picture.Error);
            QVERIFY2(picture.Error.Problem == c.Problem,
                qPrintable(QStringLiteral("%1: problem %2, message \"%3\"")
                               .arg(c.Name)
                               .arg(static_cast<int>(picture.Error.Problem))
                               .arg(message)));
            QVERIFY2(message.contains(QDir::toNativeSeparators(fileName)), c.Name);
            QVERIFY2(message.contains(c.Words), qPrintable(QString(c.Name) + ": " + message));
            QCOMPARE(picture.Bitmap.Width(), 0);
            // Refusals come from headers and checks, never from a decode of
            // the whole: even the huge one is quick.
            QVERIFY2(clock.elapsed() < 2000, c.Name);
        }
    }

    void everyKindOfPictureIsConverted()
    {
        struct TCase {
            const char* Name;
            QByteArray Bytes;
            TPixelFormat Format;
            QSize Size;
            QByteArray FileFormat;
            QRgb TopLeft; // as read back, alpha in the top byte for 32-bit pictures
        };
        QImage grey(3, 2, QImage::Format_Grayscale8);
        grey.fill(0x80);
        QImage palette(4, 4, QImage::Format_Indexed8);
        palette.setColorTable({ qRgb(0x10, 0x20, 0x30), qRgb(0xF0, 0xE0, 0xD0) });
        palette.fill(1);
        QImage deep(2, 2, QImage::Format_RGBX64);
        deep.fill(QColor::fromRgba64(0x1234, 0x5678, 0x9ABC));
        QImage alpha = Gradient(4, 3, QImage::Format_ARGB32);
        alpha.setPixel(0, 0, qRgba(0x11, 0x22, 0x33, 0x44));
        const TCase cases[] = {
            { "grey PNG", Encoded(grey, "png"), pf24bit, { 3, 2 }, "png", qRgb(0x80, 0x80, 0x80) },
            { "palette PNG", Encoded(palette, "png"), pf24bit, { 4, 4 }, "png", qRgb(0xF0, 0xE0, 0xD0) },
            { "16 bits per channel", Encoded(deep, "png"), pf24bit, { 2, 2 }, "png", qRgb(0x12, 0x56, 0x9A) },
            { "alpha channel", Encoded(alpha, "png"), pf32bit, { 4, 3 }, "png", qRgba(0x11, 0x22, 0x33, 0x44) },
            { "CMYK JPEG", Fixture("cmyk-red.jpg"), pf24bit, { 8, 8 }, "jpeg", qRgb(0xFF, 0, 0) },
            { "GIF", Fixture("two-colours.gif"), pf24bit, { 6, 4 }, "gif", qRgb(0, 0, 0xFF) },
            { "1 x 1", Encoded(Gradient(1, 1), "bmp"), pf24bit, { 1, 1 }, "bmp", Gradient(1, 1).pixel(0, 0) },
            { "1 x 20000", Encoded(Gradient(1, 20000), "png"), pf24bit, { 1, 20000 }, "png",
                Gradient(1, 1).pixel(0, 0) },
            { "a PNG named .jpg", Encoded(grey, "png"), pf24bit, { 3, 2 }, "png", qRgb(0x80, 0x80, 0x80) },
        };
        int index = 0;
        for (const TCase& c : cases) {
            const QString fileName = Path(QStringLiteral("kind%1.jpg").arg(index++));
            Write(fileName, c.Bytes);
            const TLoadedPicture picture = LoadPictureFile(fileName);
            QVERIFY2(!picture.Error, qPrintable(QString(c.Name) + ": " + DescribeFileError(picture.Error)));
            QCOMPARE(picture.Bitmap.PixelFormat(), c.Format);
            QCOMPARE(QSize(picture.Bitmap.Width(), picture.Bitmap.Height()), c.Size);
            QCOMPARE(picture.Format, c.FileFormat);
            const std::uint8_t* pixel = picture.Bitmap.ScanLine(0);
            const QRgb topLeft = c.Format == pf32bit ? qRgba(pixel[2], pixel[1], pixel[0], pixel[3])
                                                     : qRgb(pixel[2], pixel[1], pixel[0]);
            // JPEG's colour conversion may be a step off.
            const int slack = c.FileFormat == "jpeg" ? 3 : 0;
            QVERIFY2(qAbs(qRed(topLeft) - qRed(c.TopLeft)) <= slack
                    && qAbs(qGreen(topLeft) - qGreen(c.TopLeft)) <= slack
                    && qAbs(qBlue(topLeft) - qBlue(c.TopLeft)) <= slack && qAlpha(topLeft) == qAlpha(c.TopLeft),
                qPrintable(QStringLiteral("%1: top-left %2").arg(c.Name).arg(topLeft, 8, 16)));
        }
    }

    void photosStandUpright()
    {
        // A photo taken on its side: the EXIF orientation says turn it.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        QVERIFY(writer.write(Gradient(40, 20)));
        Write(Path("sideways.jpg"), bytes);
        const TLoadedPicture picture = LoadPictureFile(Path("sideways.jpg"));
        QVERIFY(!picture.Error);
        QCOMPARE(QSize(picture.Bitmap.Width(), picture.Bitmap.Height()), QSize(20, 40));
    }

    void savedPicturesReadBackWithEveryPixelAndAlpha()
    {
        for (const QImage& image : { Gradient(33, 7), Gradient(33, 7, QImage::Format_ARGB32) }) {
            const TLoadedPicture original = PictureFromImage(image);
            QVERIFY(!original.Error);
            QVERIFY(!SavePictureFile(ImageView(original.Bitmap), Path("round.png"), FormatForFileName("round.png")));
            const TLoadedPicture back = LoadPictureFile(Path("round.png"));
            QVERIFY(!back.Error);
            QCOMPARE(back.Bitmap.PixelFormat(), original.Bitmap.PixelFormat());
            for (int y = 0; y < 7; ++y)
                QVERIFY(std::equal(back.Bitmap.ScanLine(y), back.Bitmap.ScanLine(y) + back.Bitmap.RowStride(),
                    original.Bitmap.ScanLine(y)));
        }
        QCOMPARE(FormatForFileName("no-extension"), QByteArray("png"));
        QCOMPARE(FormatForFileName("photo.JPG"), QByteArray("jpg"));
        QCOMPARE(FormatForFileName("notes.xyz"), QByteArray());
        QVERIFY(FormatKeepsTransparency("png"));
        QVERIFY(!FormatKeepsTransparency("jpeg"));
    }

    void openedPhotosCountTheBytesTheyReallyHold()
    {
        // Most decoders give RGB32: the bitmap keeps those rows of four bytes
        // a pixel, rewritten as three, and the undo history must count all
        // of them, or it keeps more than its budget.
        struct TCase {
            const char* Name;
            QImage::Format Format;
            qsizetype Held;
        };
        const TCase cases[] = {
            { "RGB32, taken over", QImage::Format_RGB32, 33 * 4 * 7 },
            { "ARGB32, taken over", QImage::Format_ARGB32, 33 * 4 * 7 },
            { "grey, converted", QImage::Format_Grayscale8, 100 * 7 },
        };
        for (const TCase& c : cases) {
            TBitmap bitmap = BitmapFromImage(Gradient(33, 7, c.Format));
            QVERIFY2(bitmap.ByteCount() <= static_cast<std::size_t>(c.Held), c.Name);
            TPictureHistory history(1 << 20);
            history.Reset(0, true);
            QVERIFY(history.Record(std::move(bitmap), 0));
            QVERIFY2(history.Bytes() == static_cast<std::uint64_t>(c.Held),
                qPrintable(QString("%1: %2 bytes counted").arg(c.Name).arg(history.Bytes())));
        }
    }

    void failedSavesLeaveTheOldFileAsItWas()
    {
        const QImage image = Gradient(64, 64);
        const QByteArray old = Encoded(Gradient(2, 2), "png");
        QDir(FFolder.path()).mkpath("locked");
        Write(Path("locked/old.png"), old);
        QFile::setPermissions(Path("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QDir(FFolder.path()).mkpath("a-folder.png");
        struct TCase {
            const char* Name;
            QString FileName;
            QByteArray Format;
            TFileProblem Problem;
            QString Words;
        };
        const TCase cases[] = {
            { "read-only folder", Path("locked/old.png"), "png", TFileProblem::NoPermission, "may not write" },
            { "a folder's name", Path("a-folder.png"), "png", TFileProblem::IsFolder, "is a folder" },
            { "unknown extension", Path("picture.xyz"), "xyz", TFileProblem::UnknownFormat, "xyz" },
        };
        for (const TCase& c : cases) {
            const TFileError error = SavePictureFile(image, c.FileName, c.Format);
            const QString message = DescribeFileError(error);
            QVERIFY2(error.Problem == c.Problem, qPrintable(QString(c.Name) + ": " + message));
            QVERIFY2(message.contains(c.Words) && message.contains(QDir::toNativeSeparators(c.FileName)),
                qPrintable(message));
        }
        QCOMPARE(Read(Path("locked/old.png")), old);
        QVERIFY(!QFile::exists(Path("picture.xyz")));
        QFile::setPermissions(Path("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void aFullDiskLeavesTheOldFileAsItWas()
    {
        const QString disk = qEnvironmentVariable("FUELLFARBE_SMALL_DISK");
        if (disk.isEmpty())
            QSKIP("no small disk to fill (FUELLFARBE_SMALL_DISK)");
        const QString fileName = disk + QStringLiteral("/coffee.png");
        const QByteArray old = Encoded(Gradient(3, 3), "png");
        Write(fileName, old);
        // Fill the disk to its last byte.
        QFile filler(disk + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) { }
        while (filler.write(block.left(1)) == 1) { }
        filler.close();

        const TFileError error = SavePictureFile(Gradient(200, 200), fileName, "png");
        QCOMPARE(error.Problem, TFileProblem::DiskFull);
        QVERIFY(DescribeFileError(error).contains("disk is full"));
        QCOMPARE(Read(fileName), old);
        // Nothing is left behind but the two files.
        QCOMPARE(QDir(disk).entryList(QDir::Files | QDir::Hidden).size(), 2);
        QFile::remove(filler.fileName());
        QFile::remove(fileName);
    }
};

QTEST_GUILESS_MAIN(TPictureFileTest)
#include "picture_file_test.moc"
