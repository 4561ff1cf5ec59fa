// Reading and writing picture files: the table of bad input (each failure
// named with its file and reason, nothing made up), the conversions every
// kind of picture goes through, and saves that never harm an existing file,
// also on a full disk.
//
// Run as an ordinary user: root reads and writes files whatever their
// permissions say. FUELLFARBE_SMALL_DISK names an empty, small file system
// for the full-disk case (tests/picturefiles/run-as-user sets both up).

#include "history/picture_history.h"
#include "imagefiles/jpeg_metadata.h"
#include "imagefiles/plain_bmp.h"
#include "picturefiles/BitmapImage.h"
#include "picturefiles/JpegFile.h"
#include "picturefiles/PngFile.h"
#include "picturefiles/QuickPng.h"
#include "picturefiles/TPictureFile.h"
#include "picturefiles/TiffFile.h"
#include "platform/system_memory.h"
#include "workers/worker_pool.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <jpeglib.h>

namespace {

// Encodes with Qt's own writer into memory, so the tests have files that the code under test did
// not make. A quality of -1 leaves the format's default to Qt. A picture that Qt cannot encode
// ends the whole run, because empty bytes handed on would look like a bad input file instead of a
// broken test.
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

// Red grows by 7 a column, green by 5 a row and blue by 1 in both directions, each wrapped at 256,
// so a swapped axis, channel or row shows up in a comparison. At (37, 0) red is 259 % 256 = 3.
// Alpha starts at 40 and first reaches 0 at x = 72 (72 * 3 + 40 = 256). A format without alpha
// drops it, so the single pixel of Gradient(1, 1) is opaque black.
QImage Gradient(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 7 % 256, y * 5 % 256, (x + y) % 256, (x * 3 + 40) % 256));
    return image;
}

// Opening for writing truncates, so tests may use one name again and again without old bytes
// staying behind. The file is closed when the function returns, which makes the content visible to
// the load that follows. A short write ends the run rather than leave a cut file that a load would
// refuse for the wrong reason.
void Write(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(fileName));
}

// Gives empty bytes for a file that cannot be opened. Callers compare the result with content that
// is not empty, so a file that vanished fails their comparison just as a changed one does.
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

// The checksum PNG puts behind each chunk: the reflected polynomial 0xEDB88320, started with all
// bits set and inverted at the end. It goes bit by bit without a table, which is fast enough for
// the few short chunks the tests splice in.
quint32 Crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFF;
    for (char byte : bytes) {
        // The cast matters where char is signed: a byte of 0x80 would widen to 0xFFFFFF80 and flip
        // the upper 24 bits of the checksum as well.
        crc ^= static_cast<quint8>(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

// A PNG with a chunk of `type` put in after its header (IHDR), or before
// its end (IEND) where `atEnd`.
QByteArray WithPngChunk(QByteArray png, const char* type, const QByteArray& data, bool atEnd = false)
{
    // A chunk is a length of four bytes, a type of four, the data and a checksum of four. The
    // length counts the data alone, so a gAMA chunk with its 4 bytes of data says 4 although it
    // takes 16 bytes in the file.
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(data.size()), chunk.data());
    chunk += QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    // The checksum covers type and data but not the length, hence the four bytes skipped. With the
    // length included, readers that check would refuse the chunk.
    qToBigEndian<quint32>(Crc32(chunk.mid(4)), crc.data());
    // 33 is the 8-byte signature plus the 25 bytes of IHDR (4 length, 4 type, 13 data, 4
    // checksum); the empty IEND at the end takes 12. Because each insertion goes directly behind
    // IHDR, nested calls put the outer chunk ahead of the inner one. Files passed in must begin
    // with a plain IHDR and end with IEND.
    png.insert(atEnd ? png.size() - 12 : 33, chunk + crc);
    return png;
}

// The data of a gAMA chunk for sRGB's gamma, 1 / 2.2.
QByteArray SrgbGammaChunk()
{
    // PNG stores a gamma as a big-endian whole number of 100000ths: 100000 / 2.2 is 45454.5,
    // rounded to 45455.
    QByteArray gamma(4, '\0');
    qToBigEndian<quint32>(45455, gamma.data());
    return gamma;
}

// A well-formed PNG whose header declares 60000 x 60000 pixels, with the
// pixel data of a 2 x 2 picture after it.
QByteArray HugePngHeader()
{
    QByteArray png = Encoded(Gradient(2, 2), "png");
    // Overwrites four bytes in place, highest byte first as PNG wants them: 60000 is 0x0000EA60
    // and becomes 00 00 EA 60. The length of the file stays the same, so all later offsets still
    // hold.
    auto put32 = [&](int at, quint32 value) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    put32(16, 60000); // IHDR's width and height
    put32(20, 60000);
    // Must come after both sizes are set, since it sums them. Byte 12 is where the type IHDR
    // starts (8 of signature, 4 of length), and 17 is the type's 4 bytes plus 13 of data. With a
    // stale checksum a reader could refuse the file as damaged before it ever looked at the size.
    put32(29, Crc32(png.mid(12, 17))); // its checksum over type and data
    return png;
}

// ImageMagick's answer (standard output) to a command, or a null string
// where it is not installed; a command that fails stops the test.
QString ImageMagick(const QString& program, const QStringList& arguments)
{
    // The null answer is how callers find out whether the program is there: they ask for its
    // version first and skip or shorten their cases on isNull().
    if (QStandardPaths::findExecutable(program).isEmpty())
        return {};
    QProcess process;
    process.start(program, arguments);
    // A program that does not start, runs longer than a minute or returns an error code ends the
    // run here, with its own error output in the message. Going on would compare pictures against
    // a file that was never written, or against one left by an earlier case.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        qFatal("%s %s failed: %s", qPrintable(program), qPrintable(arguments.join(' ')),
            process.readAllStandardError().constData());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Sets value `index` of a SHORT or LONG tag in the first directory of a
// little-endian TIFF.
void SetTiffValue(QByteArray& tiff, quint16 tag, int index, quint32 value)
{
    // Bytes 4 to 7 of a TIFF hold the offset of its first directory. That begins with a count of
    // two bytes, followed by entries of 12 bytes each: tag, type, number of values, and the values
    // or their offset.
    const quint32 directory = qFromLittleEndian<quint32>(tiff.constData() + 4);
    const quint16 entries = qFromLittleEndian<quint16>(tiff.constData() + directory);
    for (int i = 0; i < entries; ++i) {
        char* entry = tiff.data() + directory + 2 + 12 * i;
        if (qFromLittleEndian<quint16>(entry) != tag)
            continue;
        // Type 3 is SHORT, with two bytes a value; anything else is taken as LONG with four. The
        // function must therefore be used on tags of these two types alone, with an index below
        // the entry's count.
        const int size = qFromLittleEndian<quint16>(entry + 2) == 3 ? 2 : 4;
        const quint32 count = qFromLittleEndian<quint32>(entry + 4);
        // Values that fit in four bytes stand in the entry itself; otherwise the field holds their
        // offset in the file. Six LONG values take 24 bytes, so they stand elsewhere and value 5
        // begins 20 bytes past that offset.
        char* values = count * size <= 4 ? entry + 8 : tiff.data() + qFromLittleEndian<quint32>(entry + 8);
        if (size == 2)
            qToLittleEndian(static_cast<quint16>(value), values + 2 * index);
        else
            qToLittleEndian(value, values + 4 * index);
        return;
    }
    qFatal("the TIFF has no tag %u", tag);
}

// A JPEG with an EXIF block spliced in after its start marker.
QByteArray WithSegment(QByteArray jpeg, char marker, const QByteArray& payload)
{
    // Also used for comment segments (marker 0xFE), not for EXIF alone. Calls nest like this: the
    // segment added last comes first in the file, directly behind the two-byte start marker.
    QByteArray segment("\xFF");
    segment += marker;
    // The length is big-endian and counts its own two bytes but not the marker: the 32 bytes of
    // ExifWithOrientation are written as 34, 00 22. Two bytes limit the payload to 65533.
    segment += static_cast<char>((payload.size() + 2) >> 8);
    segment += static_cast<char>((payload.size() + 2) & 0xFF);
    jpeg.insert(2, segment + payload);
    return jpeg;
}

// An EXIF payload (little-endian) whose only entry is the orientation.
QByteArray ExifWithOrientation(int orientation)
{
    // Signature, header, one entry: tag 0x0112, type short, count 1, then
    // its value in the entry's last four bytes.
    QByteArray exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
    // The explicit length of 24 above keeps the zeros inside the literal, where a plain C string
    // would have ended after "Exif". This byte is the low one of the little-endian value, which
    // suffices for orientations 1 to 8.
    exif += static_cast<char>(orientation);
    // Three of the zeros fill the entry's four-byte value field, and the last four are the offset
    // of a next directory: none. The payload is 24 + 1 + 7 = 32 bytes.
    exif += QByteArray("\0\0\0\0\0\0\0", 7);
    return exif;
}

// The same steps as Encoded, but with progressive scans, which build the picture up in several
// passes instead of top to bottom. Quality 95 keeps the top-left pixel close enough to its source
// for the small slack of the conversion test.
QByteArray Progressive(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(95);
    writer.setProgressiveScanWrite(true);
    if (!writer.write(image))
        qFatal("cannot encode a progressive JPEG");
    return bytes;
}

// A 16 x 16 JPEG of four inks a pixel, all pixels `inks` as stored (C, M,
// Y, K bytes), written as CMYK or as YCCK, with or without the Adobe
// marker that says the inks are stored inverted.
QByteArray FourInkJpeg(const std::array<std::uint8_t, 4>& inks, bool ycck, bool adobeMarker)
{
    // Written with libjpeg directly, because the test needs control over the stored colour model
    // and the Adobe marker. The standard error handler ends the process on an error, so no return
    // value is looked at here.
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    // With no buffer of its own to write to, libjpeg allocates one and replaces it with a larger
    // one as the data grows. Pointer and size are final only after jpeg_finish_compress, and the
    // memory then belongs to the caller, who must release it with free.
    jpeg_mem_dest(&info, &bytes, &size);
    info.image_width = 16;
    info.image_height = 16;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // The defaults are chosen from in_color_space, so that has to be set first.
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, ycck ? JCS_YCCK : JCS_CMYK);
    jpeg_set_quality(&info, 95, TRUE);
    // jpeg_set_colorspace switches the Adobe marker on for both CMYK and YCCK. Setting it earlier
    // would be undone, and the cases without a marker would get one after all.
    info.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    std::uint8_t row[16 * 4];
    for (int x = 0; x < 16; ++x)
        std::memcpy(row + 4 * x, inks.data(), 4);
    // The library counts next_scanline up as rows are taken, which ends the loop after 16. The
    // same row is handed over each time, so the picture is one flat colour and coding it loses
    // next to nothing.
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[] = { row };
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The array copies the bytes, so libjpeg's buffer can be released on the next line.
    const QByteArray jpeg(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    std::free(bytes);
    return jpeg;
}

// A HEIF file whose image size property ('ispe') says width x height; the
// coded pixels stay those of the small picture.
QByteArray WithHeifSize(QByteArray heif, quint32 width, quint32 height)
{
    // Every one: a HEIC of a few pixels is a grid over one larger tile.
    qsizetype at = heif.indexOf("ispe");
    // A fixture without the property would go through unpatched, and the test for huge sizes would
    // then fail for a reason that is hard to find.
    if (at < 0)
        qFatal("the HEIF fixture has no image size property");
    for (; at >= 0; at = heif.indexOf("ispe", at + 4)) {
        // The offsets count from the box's type: 4 bytes of type, 4 of version and flags, then
        // width and height, both big-endian. The length of the file does not change, so the
        // offsets of the coded pixels stay right.
        qToBigEndian(width, heif.data() + at + 8);
        qToBigEndian(height, heif.data() + at + 12);
    }
    return heif;
}

// A smooth picture, which lossy coders keep within a few steps, with an
// alpha that runs across it where asked.
QImage Smooth(int width, int height, bool alpha)
{
    // Steps of at most 5 between neighbours and no wrapping, within limits: alpha is 255 - 5x and
    // would fall below zero from x = 52 on. At the 33 x 17 used here red ends at 168, green at
    // 152, blue at 138 and alpha at 95.
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(40 + x * 4, 200 - y * 3, 90 + x + y, alpha ? 255 - x * 5 : 255));
    return image;
}

// Whether two colour profiles show a picture alike: sRGB is what a
// picture without a profile is taken to be.
bool SameColours(const QColorSpace& a, const QColorSpace& b)
{
    // A file with no profile gives an invalid colour space, and some decoders say sRGB outright.
    // Both mean the same colours, so a plain comparison would report a difference that nobody
    // could see.
    const auto plain = [](const QColorSpace& space) { return !space.isValid() || space == QColorSpace::SRgb; };
    return a == b || (plain(a) && plain(b));
}

// The pixel at (x, y) of a loaded picture, alpha 255 for 24-bit ones.
QRgb PixelOf(const TBitmap& bitmap, int x, int y)
{
    const int bytes = bitmap.PixelFormat() == pf32bit ? 4 : 3;
    // The bitmap's rows hold blue, green, red and, with 32 bits, alpha. Three-byte rows say
    // nothing about alpha, so 255 is filled in; that lets Near compare both layouts with opaque
    // colours.
    const std::uint8_t* pixel = bitmap.ScanLine(y) + x * bytes;
    return qRgba(pixel[2], pixel[1], pixel[0], bytes == 4 ? pixel[3] : 255);
}

// The slack applies to red, green and blue alone. Alpha has to match exactly, so callers with a
// coder that moves alpha must measure it themselves, as the HEIF and JPEG XL tests do.
bool Near(QRgb a, QRgb b, int slack)
{
    return qAbs(qRed(a) - qRed(b)) <= slack && qAbs(qGreen(a) - qGreen(b)) <= slack
        && qAbs(qBlue(a) - qBlue(b)) <= slack && qAlpha(a) == qAlpha(b);
}

// A file of `size` bytes that starts with `head` and holds nothing more:
// the rest is a hole, which takes no disk and no memory.
void WriteSparse(const QString& fileName, const QByteArray& head, qint64 size)
{
    // Writing the head first and growing the file afterwards leaves the gap unwritten. A read
    // gives zeros there, and the file reports its full size although its blocks do not exist.
    Write(fileName, head);
    QFile file(fileName);
    if (!file.resize(size))
        qFatal("cannot make %s %lld bytes long: %s", qPrintable(fileName), size, qPrintable(file.errorString()));
}

// A PNG with a text chunk after its header that claims 2^31 - 1 bytes, the
// most a chunk may have, and has a few.
QByteArray WithLongText(const QByteArray& png)
{
    QByteArray chunk("\x7F\xFF\xFF\xFFtEXtComment\0Kaffee", 22);
    return png.left(33) + chunk + png.mid(33);
}

// A HEIC of one grid over one tile (the fixture's 16 x 12 over 64 x 64)
// changed where a hostile file changes it: the size its header gives the
// grid, the grid's own layout (places and output size) and the tile its
// first place names.
struct TGridChange {
    quint32 HeaderWidth = 16, HeaderHeight = 12;
    quint16 OutputWidth = 16, OutputHeight = 12;
    quint8 Rows = 1, Columns = 1;
    quint16 Tile = 1;
};

QByteArray WithHeifGrid(QByteArray heif, const TGridChange& change)
{
    // The grid's ispe is the one of 16 x 12, its layout the idat's data,
    // its tiles the dimg reference from item 2.
    const qsizetype size = heif.indexOf(QByteArray("ispe\0\0\0\0\0\0\0\x10\0\0\0\x0c", 16));
    const qsizetype layout = heif.indexOf("idat");
    const qsizetype tiles = heif.indexOf(QByteArray("dimg\0\x02\0\x01\0\x01", 10));
    if (size < 0 || layout < 0 || tiles < 0)
        qFatal("the HEIF fixture is no grid of 16 x 12 over one tile");
    qToBigEndian(change.HeaderWidth, heif.data() + size + 8);
    qToBigEndian(change.HeaderHeight, heif.data() + size + 12);
    heif[layout + 6] = static_cast<char>(change.Rows - 1);
    heif[layout + 7] = static_cast<char>(change.Columns - 1);
    qToBigEndian(change.OutputWidth, heif.data() + layout + 8);
    qToBigEndian(change.OutputHeight, heif.data() + layout + 10);
    qToBigEndian(change.Tile, heif.data() + tiles + 8);
    return heif;
}

// Loads a file with the address space this process may take held to what
// it has now and `headroom` bytes more, so that a reader that takes far
// more than it should fails the test (as a lack of memory) instead of the
// machine. A sanitizer's shadow memory does not live under such a bound:
// there the file is loaded without one.
TLoadedPicture LoadWithinMemory(const QString& fileName, qint64 headroom = 512ll << 20)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    Q_UNUSED(headroom);
    return LoadPictureFile(fileName);
#else
    // The pool's threads, and their stacks, count among what is there.
    TWorkerPool::Shared();
    rlimit old {};
    QFile status(QStringLiteral("/proc/self/statm"));
    if (::getrlimit(RLIMIT_AS, &old) != 0 || !status.open(QIODevice::ReadOnly))
        qFatal("the address space in use cannot be read");
    const qint64 used = status.readAll().split(' ').value(0).toLongLong() * ::sysconf(_SC_PAGESIZE);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(std::min<qint64>(used + headroom, static_cast<qint64>(old.rlim_cur)));
    if (::setrlimit(RLIMIT_AS, &tight) != 0)
        qFatal("the address space cannot be bounded");
    TLoadedPicture picture = LoadPictureFile(fileName);
    ::setrlimit(RLIMIT_AS, &old);
    return picture;
#endif
}

// Runs a load on a thread of its own, for files that might make it wait
// forever; after `seconds` the test goes on without it, and `release` is
// asked to let the waiting load go (a writer opening a pipe).
std::optional<TLoadedPicture> LoadWithin(const QString& fileName, int seconds, const std::function<void()>& release)
{
    // The promise is shared between this function and the thread. A load that never ends is left
    // behind on a detached thread, and it would write its result into a dead stack frame if the
    // promise lived here.
    auto result = std::make_shared<std::promise<TLoadedPicture>>();
    std::future<TLoadedPicture> future = result->get_future();
    std::thread loader([fileName, result] { result->set_value(LoadPictureFile(fileName)); });
    if (future.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready) {
        loader.join();
        return future.get();
    }
    // The load missed its time, so the result is already decided: nullopt, even if it finishes
    // now. Releasing it merely keeps a stuck thread out of the tests that follow.
    release();
    // A second wait of the same length, so 5 seconds asked for can take 10. The thread must be
    // joined or detached in either case, because destroying a std::thread that is still joinable
    // ends the process.
    if (future.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready)
        loader.join();
    else
        loader.detach();
    return std::nullopt;
}

} // namespace

class TPictureFileTest : public QObject {
    Q_OBJECT

    QTemporaryDir FFolder;
    // A path inside the temporary folder, which is removed with its content when the test object
    // goes. Nothing is created by asking for a name.
    QString Path(const QString& name) const { return FFolder.filePath(name); }

private slots:
    // The clipboard's quick PNG decodes to the image's pixels exactly, for
    // the layouts read row by row and those converted first, at sizes where
    // bands split rows unevenly, have one row each, or outnumber the rows.
    void quickPngDecodesToTheImage_data()
    {
        QTest::addColumn<bool>("forFile");
        QTest::addColumn<int>("format");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("bands");
        const QList<QPair<const char*, QImage::Format>> formats { { "BGR888", QImage::Format_BGR888 },
            { "RGB888", QImage::Format_RGB888 }, { "RGB32", QImage::Format_RGB32 }, { "ARGB32", QImage::Format_ARGB32 },
            { "ARGB32 premultiplied", QImage::Format_ARGB32_Premultiplied }, { "grey", QImage::Format_Grayscale8 },
            { "RGBA64", QImage::Format_RGBA64 } };
        // The pairs give each way of sharing out rows: 1 row among 7 bands, 5 rows in one band, 5
        // rows in 5 bands, and 31 rows in 4 bands, which cannot come out even. Widths of 1, 3 and
        // 257 give rows whose lengths are not round either.
        const QList<QPair<QSize, int>> shapes { { QSize(1, 1), 7 }, { QSize(3, 5), 1 }, { QSize(3, 5), 5 },
            { QSize(257, 31), 4 }, { QSize(640, 480), 0 } };
        // 2 writers, 7 layouts and 5 shapes make 70 rows. The name of each row spells out all its
        // values, so that a failure can be run again by itself.
        for (const bool forFile : { false, true })
            for (const auto& [name, format] : formats)
                for (const auto& [size, bands] : shapes)
                    QTest::addRow("%s, %s %dx%d, %d bands", forFile ? "file" : "clipboard", name, size.width(),
                        size.height(), bands)
                        << forFile << int(format) << size << bands;
    }

    // The picture is made from a fixed seed, brought into the layout under test, packed by one of
    // the two writers and decoded by Qt. Qt's reader is the judge, so an error shared by our
    // writing and our reading could not hide.
    void quickPngDecodesToTheImage()
    {
        QFETCH(bool, forFile);
        QFETCH(int, format);
        QFETCH(QSize, size);
        QFETCH(int, bands);
        QImage image(size, QImage::Format_ARGB32);
        quint32 state = 99;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                // A linear congruential generator modulo 2^32: the same pixels on each run and
                // machine, since unsigned overflow wraps by definition. The low bits of such a
                // generator repeat after a few steps, so the noise is taken from the top eight.
                state = state * 1664525u + 1013904223u;
                // Runs that deflate can pack, broken by noise it cannot; rows
                // alike in their upper half (for Up), ramps (for Sub and Paeth).
                const int noise = int(state >> 24);
                const int row = y < size.height() / 2 ? 0 : y;
                image.setPixel(x, y, qRgba((x * 7) % 256, row % 256, x % 3 ? noise : 40, (x + row * 3) % 256));
            }
        // Whatever the layout cannot hold is lost here, before packing: colour in grey, alpha in
        // RGB, precision under premultiplied alpha. Both sides of the comparison below start from
        // this converted image, so those losses do not count against the PNG.
        image = image.convertToFormat(QImage::Format(format));
        const QByteArray png = forFile ? FilePng(image, bands) : QuickPng(image, bands);
        QBuffer buffer;
        buffer.setData(png);
        QImageReader reader(&buffer, "png");
        QImage decoded;
        QVERIFY2(reader.read(&decoded), qPrintable(reader.errorString()));
        // An opaque layout has to come out as a PNG without an alpha channel, not as one whose
        // alpha is 255 throughout. The pixel comparison alone would not tell the two apart.
        QCOMPARE(decoded.hasAlphaChannel(), image.hasAlphaChannel());
        const QImage::Format compared = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        QCOMPARE(decoded.convertToFormat(compared), image.convertToFormat(compared));
    }

    void quickPngOfNothingIsEmpty()
    {
        QVERIFY(QuickPng(QImage()).isEmpty());
        QVERIFY(FilePng(QImage()).isEmpty());
    }

    // A file's PNG is packed near the size Qt's writer gives it: on a grainy
    // picture about as small, on one whose patterns repeat within a few
    // times (zlib's fastest matching against its default; run-length
    // matching alone writes it a hundred times larger).
    void filePngIsNearQtsSize()
    {
        // Two opposite pictures. The tiles repeat every 17 columns and 13 rows, so a packer that
        // finds matches at a distance shrinks them greatly; the grain has next to nothing to
        // match.
        QImage tiles(512, 256, QImage::Format_RGB32), grain(512, 256, QImage::Format_ARGB32);
        quint32 state = 7;
        // Each call moves the shared state on and gives 0 to 255. The compiler may evaluate the
        // calls within one qRgb in any order, so pixels can differ between compilers, but the
        // character of the noise stays.
        const auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 24; };
        QRgb tile[17 * 13];
        for (QRgb& pixel : tile)
            pixel = qRgb(next(), next(), next());
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 512; ++x) {
                tiles.setPixel(x, y, tile[(y % 13) * 17 + x % 17]);
                // Near the right and lower edges the sums pass 255 (x = 511 gives 255 + up to 15)
                // and qRgba keeps the low eight bits. Alpha moves within 200 to 207, so the
                // picture is truly one with alpha.
                grain.setPixel(x, y, qRgba(x / 2 + next() % 16, y + next() % 16, 90, 200 + next() % 8));
            }
        // The second number is the size allowed as a multiple of Qt's: three times for the
        // repeating tiles, a tenth more for the grain.
        const QPair<QImage, double> cases[] = { { tiles, 3.0 }, { grain, 1.1 } };
        for (const auto& [image, limit] : cases) {
            QByteArray qt;
            QBuffer buffer(&qt);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(QImageWriter(&buffer, "png").write(image));
            const QByteArray ours = FilePng(image);
            QVERIFY2(ours.size() <= qt.size() * limit,
                qPrintable(QStringLiteral("%1 bytes against Qt's %2").arg(ours.size()).arg(qt.size())));
        }
    }

    // A file's PNG of a large picture, grainy above and of repeating tiles
    // below: a band fills 4 MiB chunks and changes its way of packing on
    // the way; decoded, it is the picture, in one band and in three.
    void filePngOfALargeMixedPicture()
    {
        // 1600 x 1400 pixels of four bytes are 8,960,000 bytes, more than two chunks of 4 MiB
        // (8,388,608), so a single band has to pass a chunk boundary.
        QImage image(1600, 1400, QImage::Format_ARGB32);
        quint32 state = 3;
        const auto next = [&] { return (state = state * 1664525u + 1013904223u) >> 24; };
        QRgb tile[17 * 13];
        for (QRgb& pixel : tile)
            pixel = qRgba(next(), next(), next(), next());
        // Noise down to row 699, then stripes by y / 150: rows 700 to 749 give 4 and are tiles,
        // 750 to 899 give 5 and are noise again, and so on until noise from 1350. The kind of
        // content thus changes six times on the way down.
        for (int y = 0; y < image.height(); ++y) {
            // Writes straight into the row, which ARGB32 allows since it stores one QRgb a pixel.
            // For more than two million pixels that is far quicker than setPixel.
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                row[x]
                    = y < 700 || (y / 150) % 2 ? qRgba(next(), next(), next(), next()) : tile[(y % 13) * 17 + x % 17];
        }
        // With three bands the 1400 rows do not divide evenly, and the band borders at about 467
        // and 933 fall inside stripes rather than on their edges.
        for (const int bands : { 1, 3 }) {
            QBuffer buffer;
            buffer.setData(FilePng(image, bands));
            QImageReader reader(&buffer, "png");
            QImage back;
            QVERIFY2(reader.read(&back), qPrintable(reader.errorString()));
            QCOMPARE(back.convertToFormat(QImage::Format_ARGB32), image);
        }
    }

    // What a file's PNG holds beside the pixels, read back by Qt's reader:
    // profile, resolution, and texts in Latin-1 and beyond it.
    void filePngKeepsProfileResolutionAndTexts()
    {
        QImage image = Gradient(20, 10);
        image.setColorSpace(QColorSpace::DisplayP3);
        // 300 and 150 dots an inch, given in dots a metre. The two differ so that exchanged axes
        // would be noticed.
        image.setDotsPerMeterX(11811);
        image.setDotsPerMeterY(5906);
        // The cup sign U+2615 lies outside Latin-1 while the text below stays inside it, so the
        // two cannot both be stored in PNG's plain Latin-1 text chunk.
        image.setText(QStringLiteral("Comment"), QStringLiteral("Tasse Kaffee \u2615"));
        image.setText(QStringLiteral("Author"), QStringLiteral("Gr\u00fc\u00dfe"));
        QBuffer buffer;
        buffer.setData(FilePng(image, 2));
        QImageReader reader(&buffer, "png");
        QImage back;
        QVERIFY2(reader.read(&back), qPrintable(reader.errorString()));
        QCOMPARE(back.convertToFormat(QImage::Format_RGB32), image.convertToFormat(QImage::Format_RGB32));
        QCOMPARE(back.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
        QCOMPARE(back.dotsPerMeterX(), 11811);
        QCOMPARE(back.dotsPerMeterY(), 5906);
        QCOMPARE(back.text(QStringLiteral("Comment")), image.text(QStringLiteral("Comment")));
        QCOMPARE(back.text(QStringLiteral("Author")), image.text(QStringLiteral("Author")));
    }

    void initTestCase()
    {
        // As the program does before any thread starts: a thread that a
        // load starts under an address-space bound (LoadWithinMemory) then
        // reserves no heap of 64 MiB of its own.
        ShareAllocatorHeaps();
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
        const QByteArray heic = Fixture("picture.heic"), avif = Fixture("picture.avif"), jxl = Fixture("picture.jxl");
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
            { "PNG cut short", file("cut.png", png.left(png.size() / 2)), TFileProblem::CutShort, "cut short" },
            { "PNG cut before its end chunk", file("cut-end.png", png.left(png.size() - 12)), TFileProblem::CutShort,
                "cut short" },
            // Found by the loader's fuzzer: readers take the chunk's length
            // in memory before they read it.
            { "PNG with a text chunk of 2 GiB", file("long-text.png", WithLongText(png)), TFileProblem::CutShort,
                QLocale().toString(33 + 12 + 0x7FFFFFFFll) },
            { "JPEG cut short", file("cut.jpg", jpeg.left(jpeg.size() * 2 / 3)), TFileProblem::CutShort, "cut short" },
            { "JPEG cut in its last scan", file("cut-end.jpg", jpeg.left(jpeg.size() - 6)), TFileProblem::CutShort,
                "cut short" },
            { "BMP cut short", file("cut.bmp", bmp.left(bmp.size() - 1)), TFileProblem::CutShort,
                QLocale().toString(bmp.size()) },
            { "GIF cut in its last image", file("cut.gif", gif.left(gif.size() - 2)), TFileProblem::CutShort,
                "cut short" },
            { "60000 x 60000 declared", file("huge.png", HugePngHeader()), TFileProblem::TooLarge, "60000 x 60000" },
            { "HEIC cut short", file("cut.heic", heic.left(heic.size() / 2)), TFileProblem::Damaged, "cut short" },
            { "HEIC cut in its header", file("cut-head.heic", heic.left(40)), TFileProblem::Damaged, "cut short" },
            { "AVIF cut short", file("cut.avif", avif.left(avif.size() - 40)), TFileProblem::Damaged, "cut short" },
            { "HEIC with a bad header", file("bad.heic", heic.left(24) + QByteArray(200, '\x7F')),
                TFileProblem::Damaged, "cut short" },
            { "JPEG XL cut short", file("cut.jxl", jxl.left(jxl.size() / 2)), TFileProblem::CutShort, "cut short" },
            { "JPEG XL with a bad header",
                file("bad.jxl", QByteArray("\xFF\x0A\xFF\xFF\xFF\xFF\xFF\xFF", 8) + jxl.mid(8)), TFileProblem::Damaged,
                "JPEG XL" },
            // Found by the fuzzer: its header says 16 x 12, its grid far more.
            { "HEIC whose grid exceeds its header", file("grid.heic", Fixture("grid-beyond-header.heic")),
                TFileProblem::Damaged, "cut short" },
            { "HEIC of 60000 x 60000 declared", file("huge.heic", WithHeifSize(heic, 60000, 60000)),
                TFileProblem::TooLarge, "60000 x 60000" },
            { "AVIF of 60000 x 60000 declared", file("huge.avif", WithHeifSize(avif, 60000, 60000)),
                TFileProblem::TooLarge, "60000 x 60000" },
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

    // Pictures of many layouts are encoded, written and loaded, and each must end as 24 or 32 bits
    // a pixel. A case passes on four counts: the layout, the size, the format recognised, and the
    // colour of the top-left pixel.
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
        // The upper byte of each 16-bit channel is what should survive: 0x1234 becomes 0x12,
        // 0x5678 becomes 0x56 and 0x9ABC becomes 0x9A.
        deep.fill(QColor::fromRgba64(0x1234, 0x5678, 0x9ABC));
        QImage alpha = Gradient(4, 3, QImage::Format_ARGB32);
        // Red, green, blue and alpha all differ, so that a mix-up of byte order or a
        // multiplication by alpha changes the value read back.
        alpha.setPixel(0, 0, qRgba(0x11, 0x22, 0x33, 0x44));
        const TCase cases[] = {
            { "grey PNG", Encoded(grey, "png"), pf24bit, { 3, 2 }, "png", qRgb(0x80, 0x80, 0x80) },
            { "palette PNG", Encoded(palette, "png"), pf24bit, { 4, 4 }, "png", qRgb(0xF0, 0xE0, 0xD0) },
            { "16 bits per channel", Encoded(deep, "png"), pf24bit, { 2, 2 }, "png", qRgb(0x12, 0x56, 0x9A) },
            { "alpha channel", Encoded(alpha, "png"), pf32bit, { 4, 3 }, "png", qRgba(0x11, 0x22, 0x33, 0x44) },
            { "CMYK JPEG", Fixture("cmyk-red.jpg"), pf24bit, { 8, 8 }, "jpeg", qRgb(0xFF, 0, 0) },
            { "grey JPEG", Encoded(grey, "jpeg"), pf24bit, { 3, 2 }, "jpeg", qRgb(0x80, 0x80, 0x80) },
            { "progressive JPEG", Progressive(Gradient(37, 21)), pf24bit, { 37, 21 }, "jpeg",
                Gradient(1, 1).pixel(0, 0) },
            { "GIF", Fixture("two-colours.gif"), pf24bit, { 6, 4 }, "gif", qRgb(0, 0, 0xFF) },
            { "1 x 1", Encoded(Gradient(1, 1), "bmp"), pf24bit, { 1, 1 }, "bmp", Gradient(1, 1).pixel(0, 0) },
            { "1 x 20000", Encoded(Gradient(1, 20000), "png"), pf24bit, { 1, 20000 }, "png",
                Gradient(1, 1).pixel(0, 0) },
            { "a PNG named .jpg", Encoded(grey, "png"), pf24bit, { 3, 2 }, "png", qRgb(0x80, 0x80, 0x80) },
        };
        int index = 0;
        for (const TCase& c : cases) {
            // All cases are written under a .jpg name, whatever they hold. A format taken from the
            // extension would therefore fail for the PNGs, the GIF and the BMP.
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

    // A plain 24-bit BMP, whose rows are copied rather than decoded, opens
    // as Qt's own reader reads it: bottom-up as Qt writes it and top-down,
    // padded rows (odd widths) and unpadded ones.
    void plainBmpsOpenAsQtReadsThem()
    {
        // Widths 1, 5 and 33 need padding and 40 does not: their pixels take 3, 15, 99 and 120
        // bytes, their rows 4, 16, 100 and 120.
        for (const QSize size : { QSize(1, 1), QSize(5, 3), QSize(33, 17), QSize(40, 30) }) {
            const QByteArray bottomUp = Encoded(Gradient(size.width(), size.height()), "bmp");
            QCOMPARE(qFromLittleEndian<quint32>(bottomUp.constData() + 14), quint32(40)); // the plain header
            // The same rows top row first, as a negative height says.
            QByteArray topDown = bottomUp;
            // Bytes 10 to 13 say where the pixels begin. It is read from the file instead of being
            // taken as 54, so the rows are moved correctly whatever stands in between.
            const quint32 offset = qFromLittleEndian<quint32>(bottomUp.constData() + 10);
            const int rowBytes = (size.width() * 3 + 3) / 4 * 4;
            // Copies whole rows, padding included, in reverse: of three rows the first takes the
            // stored third. Source and target are separate arrays, because a swap within one would
            // overwrite rows still needed.
            for (int y = 0; y < size.height(); ++y)
                std::memcpy(topDown.data() + offset + y * rowBytes,
                    bottomUp.constData() + offset + (size.height() - 1 - y) * rowBytes, rowBytes);
            // The height stands at byte 22 as a signed number, and a negative one means that the
            // top row comes first. Rows turned without this change would show the picture upside
            // down, and so would the change without the turned rows.
            qToLittleEndian<qint32>(-size.height(), topDown.data() + 22);
            for (const QByteArray& bytes : { bottomUp, topDown }) {
                // Qt decodes the same bytes, once for each row order, and is brought to BGR888:
                // the order of bytes in the bitmap's 24-bit rows, so that whole rows can be
                // compared.
                QImage expected = QImage::fromData(bytes, "bmp");
                QVERIFY(!expected.isNull());
                expected = expected.convertToFormat(QImage::Format_BGR888);
                // These are the files the copying road takes.
                QVERIFY(ReadPlainBmp(TFileBytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                         static_cast<std::size_t>(bytes.size())),
                    PictureByteLimit()));
                Write(Path("plain.bmp"), bytes);
                const TLoadedPicture picture = LoadPictureFile(Path("plain.bmp"));
                QVERIFY2(!picture.Error, qPrintable(DescribeFileError(picture.Error)));
                QCOMPARE(picture.Format, QByteArray("bmp"));
                // What Qt's reader finds beside such pixels: no profile, one picture.
                QVERIFY(!picture.Metadata.ColorSpace.isValid());
                QCOMPARE(picture.Metadata.Frames, 1);
                QVERIFY(!picture.Metadata.DeepChannels);
                QCOMPARE(picture.Bitmap.PixelFormat(), pf24bit);
                QCOMPARE(QSize(picture.Bitmap.Width(), picture.Bitmap.Height()), size);
                // Compares width * 3 bytes, leaving out the padding, which may differ between the
                // two without any pixel being wrong.
                for (int y = 0; y < size.height(); ++y)
                    QVERIFY2(std::memcmp(picture.Bitmap.ScanLine(y), expected.constScanLine(y), size.width() * 3) == 0,
                        qPrintable(QStringLiteral("%1 x %2, row %3").arg(size.width()).arg(size.height()).arg(y)));
            }
        }
    }

    // The window's icon is read by libpng into 4-byte pixels: of every
    // colour type, depth and interlacing, the pixels Qt's reader gives
    // (no gamma applied), and a null image for a file libpng refuses or a
    // picture past the size asked for.
    void pngPixelsAreQtsPixels()
    {
        QImage palette = Gradient(33, 17).convertToFormat(QImage::Format_Indexed8);
        QImage sixteen(32, 32, QImage::Format_Indexed8);
        sixteen.setColorCount(16);
        // The first four colours have alphas of 0, 60, 120 and 180 and the others are opaque, so
        // the palette needs its own transparency chunk. The loop below uses (x / 2 + y) % 16,
        // which brings all 16 entries into the picture.
        for (int i = 0; i < 16; ++i)
            sixteen.setColor(i, qRgba(i * 16, 255 - i * 16, i * 5, i < 4 ? i * 60 : 255));
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                sixteen.setPixel(x, y, uint((x / 2 + y) % 16));
        QImage mono = Gradient(19, 7).convertToFormat(QImage::Format_Mono);
        QImage greyAlpha = Gradient(12, 12, QImage::Format_ARGB32);
        // Red, green and blue are equal at each pixel, from 0 to 220 across, while alpha runs from
        // 0 to 220 down. That makes a grey picture with all combinations of the two.
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x)
                greyAlpha.setPixel(x, y, qRgba(x * 20, x * 20, x * 20, y * 20));
        const QByteArray rgb = Encoded(Gradient(33, 17), "png");
        QByteArray gamma(4, '\0');
        qToBigEndian<quint32>(100000, gamma.data()); // a gamma of 1.0, far from sRGB's
        // One case for each way the pixels can be stored. The six bytes of the tRNS chunk are
        // three samples of 16 bits, the one RGB colour to be shown as transparent; its pixels must
        // come out with alpha although the file has three channels.
        QList<QPair<const char*, QByteArray>> cases {
            { "RGB", rgb },
            { "RGBA", Encoded(Gradient(33, 17, QImage::Format_ARGB32), "png") },
            { "a palette", Encoded(palette, "png") },
            { "16 colours with transparent ones", Encoded(sixteen, "png") },
            { "1 bit", Encoded(mono, "png") },
            { "grey", Encoded(Gradient(33, 17).convertToFormat(QImage::Format_Grayscale8), "png") },
            { "grey, 16 bits", Encoded(Gradient(33, 17).convertToFormat(QImage::Format_Grayscale16), "png") },
            { "grey with alpha", Encoded(greyAlpha, "png") },
            { "16 bits", Encoded(Gradient(33, 17).convertToFormat(QImage::Format_RGBA64), "png") },
            { "a transparent colour", WithPngChunk(rgb, "tRNS", QByteArray(6, '\0')) },
            { "a gamma of its own", WithPngChunk(Encoded(palette, "png"), "gAMA", gamma) },
        };
        // ImageMagick makes the interlaced file from the flat one. Where it is not installed that
        // case is left out and the others still run.
        if (!ImageMagick("convert", { "-version" }).isNull()) {
            Write(Path("flat.png"), Encoded(sixteen, "png"));
            ImageMagick("convert", { Path("flat.png"), "-interlace", "PNG", Path("interlaced.png") });
            cases.append({ "interlaced", Read(Path("interlaced.png")) });
        }
        for (const auto& [name, bytes] : cases) {
            QBuffer buffer;
            buffer.setData(bytes);
            QVERIFY(buffer.open(QIODevice::ReadOnly));
            // 64 is the longest side allowed; the largest picture here measures 33.
            const QImage decoded = DecodePngPixels(buffer, 64);
            // Qt's reader gets a buffer of its own, as the first one has been read from and no
            // longer stands at its start.
            QBuffer again;
            again.setData(bytes);
            QImageReader reader(&again, "png");
            QImage expected;
            QVERIFY2(reader.read(&expected), name);
            QVERIFY2(!decoded.isNull(), name);
            // The layout is fixed whatever the file holds, so a caller can use the pixels without
            // asking for the format.
            QCOMPARE(decoded.format(), QImage::Format_ARGB32);
            QVERIFY2(!decoded.colorSpace().isValid(), name);
            // The pixels alone: Qt's reader also makes a colour space of a gamma.
            QImage pixels = expected.convertToFormat(QImage::Format_ARGB32);
            pixels.setColorSpace(QColorSpace());
            QVERIFY2(decoded == pixels, name);
        }
        const QByteArray sixteenPng = Encoded(sixteen, "png");
        // Three ways to fail: a proper signature followed by rubbish, a good beginning that ends
        // within the pixels, and nothing at all. Each must give a null image rather than the rows
        // decoded so far.
        const QList<QPair<const char*, QByteArray>> refused {
            { "garbled", sixteenPng.left(8) + QByteArray(200, '\x5a') },
            { "cut in its pixels", sixteenPng.left(sixteenPng.size() * 2 / 3) },
            { "empty", QByteArray() },
        };
        for (const auto& [name, bytes] : refused) {
            QBuffer buffer;
            buffer.setData(bytes);
            QVERIFY(buffer.open(QIODevice::ReadOnly));
            QVERIFY2(DecodePngPixels(buffer, 64).isNull(), name);
        }
        // The limit is inclusive: a picture of 32 x 32 is refused at 31 and accepted at 32. Both
        // attempts use one buffer, and it has to be set back to its start in between, or the
        // second would begin behind the signature.
        QBuffer large;
        large.setData(sixteenPng);
        QVERIFY(large.open(QIODevice::ReadOnly));
        QVERIFY(DecodePngPixels(large, 31).isNull()); // 32 pixels a side
        QVERIFY(large.seek(0));
        QVERIFY(!DecodePngPixels(large, 32).isNull());
    }

    // Plain PNGs (8 bits a channel, RGB or RGBA) are decoded straight into
    // the bitmap's rows; every file opens as Qt's reader reads it: the same
    // pixels, colour space and comment, or refused where Qt refuses it.
    void pngsOpenAsQtReadsThem()
    {
        const QByteArray rgb = Encoded(Gradient(33, 17), "png");
        const QByteArray rgba = Encoded(Gradient(33, 17, QImage::Format_ARGB32), "png");
        QImage profiled = Gradient(20, 9);
        profiled.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
        QImage commented = Gradient(20, 9, QImage::Format_ARGB32);
        // Beyond Latin-1 and long enough that Qt's writer packs it: a
        // compressed iTXt chunk.
        commented.setText(QStringLiteral("Description"),
            QStringLiteral("Ein Fr\u00fchst\u00fcck f\u00fcr 5 \u20ac, mit Kaffee und Br\u00f6tchen"));
        const QByteArray gamma = SrgbGammaChunk();
        QByteArray chromaticities(32, '\0'); // sRGB's white point and primaries
        const quint32 points[] = { 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000 };
        for (int i = 0; i < 8; ++i)
            qToBigEndian<quint32>(points[i], chromaticities.data() + 4 * i);
        const QByteArray srgbOfItsOwn = WithPngChunk(rgb, "sRGB", QByteArray(1, '\0'));
        // The last 8 bytes of the pixel data and their checksum overwritten.
        const QByteArray badChecksum = rgb.left(rgb.size() - 20) + QByteArray(8, '\x55') + rgb.right(12);
        struct TCase {
            const char* Name;
            QByteArray Bytes;
            bool Plain; // taken straight into the rows, not through Qt's reader
        };
        QList<TCase> cases {
            { "RGB", rgb, true },
            { "RGBA", rgba, true },
            { "1 x 1", Encoded(Gradient(1, 1), "png"), true },
            { "an ICC profile", Encoded(profiled, "png"), true },
            { "sRGB", srgbOfItsOwn, true },
            { "a comment", WithPngChunk(rgb, "tEXt", QByteArray("Comment\0one", 11)), true },
            { "two comments",
                WithPngChunk(WithPngChunk(rgb, "tEXt", QByteArray("Comment\0one", 11)), "tEXt",
                    QByteArray("Comment\0two", 11), true),
                true },
            { "a description in UTF-8", Encoded(commented, "png"), true },
            { "sRGB with its gamma and chromaticities",
                WithPngChunk(WithPngChunk(srgbOfItsOwn, "gAMA", gamma), "cHRM", chromaticities), true },
            { "an ICC profile and a gamma", WithPngChunk(Encoded(profiled, "png"), "gAMA", gamma), true },
            { "a gamma", WithPngChunk(rgb, "gAMA", gamma), false },
            { "chromaticities", WithPngChunk(rgb, "cHRM", chromaticities), false },
            { "IEND without its checksum", rgb.left(rgb.size() - 4), false },
            { "a transparent colour", WithPngChunk(rgb, "tRNS", QByteArray(6, '\0')), false },
            { "grey", Encoded(Gradient(33, 17).convertToFormat(QImage::Format_Grayscale8), "png"), false },
            { "a palette", Encoded(Gradient(33, 17).convertToFormat(QImage::Format_Indexed8), "png"), false },
            { "16 bits", Encoded(Gradient(33, 17).convertToFormat(QImage::Format_RGBX64), "png"), false },
            { "cut in its pixels", rgb.left(rgb.size() * 2 / 3), false },
            { "a bad checksum in its pixels", badChecksum, false },
        };
        for (const TCase& c : cases) {
            Write(Path("plain.png"), c.Bytes);
            QFile file(Path("plain.png"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const std::optional<TPngDecoded> decoded = DecodePlainPng(file, nullptr);
            QVERIFY2(decoded.has_value() == c.Plain, c.Name);
            QImageReader reader(Path("plain.png"), "png");
            QImage expected;
            const bool read = reader.read(&expected);
            const TLoadedPicture picture = LoadPictureFile(Path("plain.png"));
            // A file that Qt's reader refuses is refused too, as cut short
            // where its chunks end early.
            QVERIFY2(read
                    ? picture.Error.Problem == TFileProblem::None
                    : picture.Error.Problem == TFileProblem::Damaged || picture.Error.Problem == TFileProblem::CutShort,
                qPrintable(QString(c.Name) + ": " + DescribeFileError(picture.Error)));
            if (!read)
                continue;
            const TLoadedPicture fromQt = PictureFromImage(expected);
            QCOMPARE(picture.Bitmap.PixelFormat(), fromQt.Bitmap.PixelFormat());
            QCOMPARE(picture.Bitmap.Width(), fromQt.Bitmap.Width());
            QCOMPARE(picture.Bitmap.Height(), fromQt.Bitmap.Height());
            const int rowBytes = picture.Bitmap.Width() * (picture.Bitmap.PixelFormat() == pf32bit ? 4 : 3);
            for (int y = 0; y < picture.Bitmap.Height(); ++y)
                QVERIFY2(std::memcmp(picture.Bitmap.ScanLine(y), fromQt.Bitmap.ScanLine(y), rowBytes) == 0,
                    qPrintable(QStringLiteral("%1, row %2").arg(c.Name).arg(y)));
            QVERIFY2(picture.Metadata.ColorSpace == expected.colorSpace(), c.Name);
            QVERIFY2(picture.Metadata.ColorSpace.description() == expected.colorSpace().description(),
                qPrintable(QString(c.Name) + ": " + picture.Metadata.ColorSpace.description()));
            const QString comment = expected.text(QStringLiteral("Comment")).isEmpty()
                ? expected.text(QStringLiteral("Description"))
                : expected.text(QStringLiteral("Comment"));
            QVERIFY2(
                picture.Metadata.Comment == comment, qPrintable(QString(c.Name) + ": " + picture.Metadata.Comment));
            QCOMPARE(picture.Metadata.Frames, 1);
            // Rows of the picture's own bytes, padded only to whole words.
            if (c.Plain)
                QCOMPARE(picture.Bitmap.HeldBytes(), picture.Bitmap.ByteCount());
        }
        // Asked to stop, it stops; once done it says so; where it hands a
        // file to Qt's reader after some rows, it no longer tells how far.
        Write(Path("plain.png"), rgb);
        TLoadControl stop;
        stop.Cancelled = true;
        QCOMPARE(LoadPictureFile(Path("plain.png"), &stop).Error.Problem, TFileProblem::Cancelled);
        TLoadControl done;
        QVERIFY(!LoadPictureFile(Path("plain.png"), &done).Error);
        QCOMPARE(done.Permille.load(), 1000);
        Write(Path("plain.png"), badChecksum);
        TLoadControl handedOn;
        LoadPictureFile(Path("plain.png"), &handedOn);
        QCOMPARE(handedOn.Permille.load(), -1);
    }

    // For a JPEG, Qt's writer does not turn the pixels but notes the transformation as an EXIF
    // orientation. The file therefore stores 40 x 20, and a load that heeds the note gives 20 x
    // 40.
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

    // Checked in two ways: the middle of each colour field against a table worked out by hand,
    // then all pixels against Qt's reader. The table would catch an error shared with Qt, while
    // the full comparison catches rows or columns lost at the edges.
    void everyExifOrientationIsTurnedUpright()
    {
        // A stored picture of 51 x 35 (not whole blocks of the codec, so
        // that the edges count) in six fields of colour, red, green, blue
        // over cyan, magenta, yellow; each orientation names how the fields
        // stand once upright, row by row.
        constexpr int width = 51, height = 35;
        const QHash<QChar, QRgb> colours
            = { { 'R', qRgb(255, 0, 0) }, { 'G', qRgb(0, 255, 0) }, { 'B', qRgb(0, 0, 255) },
                  { 'C', qRgb(0, 255, 255) }, { 'M', qRgb(255, 0, 255) }, { 'Y', qRgb(255, 255, 0) } };
        QImage stored(width, height, QImage::Format_RGB32);
        // x / 17 gives the column 0 to 2, and the lower half adds 3: at (40, 20) that is 2 + 3 =
        // 5, the letter Y for yellow. The upper fields are 17 rows high and the lower ones 18.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                stored.setPixel(x, y, colours[QStringLiteral("RGBCMY")[x / 17 + (y < 17 ? 0 : 3)]]);
        const QByteArray plain = Encoded(stored, "jpeg", 95);
        // Reading the table, for orientation 6: after a quarter turn clockwise the stored left
        // column, red over cyan, becomes the top row, read from the bottom up: "CR".
        struct TCase {
            int Orientation;
            QSize Size;
            QStringList Fields; // upright, top row first
        };
        const TCase cases[] = {
            { 1, { 51, 35 }, { "RGB", "CMY" } }, { 2, { 51, 35 }, { "BGR", "YMC" } }, // mirrored left to right
            { 3, { 51, 35 }, { "YMC", "BGR" } }, // half a turn
            { 4, { 51, 35 }, { "CMY", "RGB" } }, // mirrored top to bottom
            { 5, { 35, 51 }, { "RC", "GM", "BY" } }, // mirrored along the diagonal
            { 6, { 35, 51 }, { "CR", "MG", "YB" } }, // a quarter turn clockwise
            { 7, { 35, 51 }, { "YB", "MG", "CR" } }, // mirrored along the other diagonal
            { 8, { 35, 51 }, { "BY", "GM", "RC" } }, // a quarter turn anticlockwise
        };
        for (const TCase& c : cases) {
            const QString name = QStringLiteral("orientation %1").arg(c.Orientation);
            const QString fileName = Path(QStringLiteral("turned%1.jpg").arg(c.Orientation));
            Write(fileName, WithSegment(plain, '\xE1', ExifWithOrientation(c.Orientation)));
            const TLoadedPicture picture = LoadPictureFile(fileName);
            QVERIFY2(!picture.Error, qPrintable(name + ": " + DescribeFileError(picture.Error)));
            QCOMPARE(QSize(picture.Bitmap.Width(), picture.Bitmap.Height()), c.Size);
            const int rows = static_cast<int>(c.Fields.size()), columns = static_cast<int>(c.Fields[0].size());
            for (int row = 0; row < rows; ++row)
                for (int column = 0; column < columns; ++column) {
                    // The middle of each field, with whole numbers. For orientation 6 the picture
                    // is 35 x 51 with 2 columns and 3 rows, so x is 8 or 26 and y is 8, 25 or 42.
                    // That keeps clear of the field borders, where the coder mixes colours.
                    const int x = (2 * column + 1) * c.Size.width() / (2 * columns);
                    const int y = (2 * row + 1) * c.Size.height() / (2 * rows);
                    const QRgb pixel = PixelOf(picture.Bitmap, x, y);
                    // A wide slack of 24 does for telling the six fields apart, as their colours
                    // differ by 255 in at least one channel.
                    QVERIFY2(Near(pixel, colours[c.Fields[row][column]], 24),
                        qPrintable(QStringLiteral("%1: %2 at (%3, %4), not %5")
                                       .arg(name)
                                       .arg(pixel, 8, 16)
                                       .arg(x)
                                       .arg(y)
                                       .arg(c.Fields[row][column])));
                }
            // Every pixel, edges included, where Qt's own reader puts it
            // when it turns the same file.
            QImageReader reader(fileName);
            // Qt's reader ignores the orientation unless asked, and would otherwise give the
            // stored 51 x 35.
            reader.setAutoTransform(true);
            const QImage turned = reader.read().convertToFormat(QImage::Format_RGB32);
            QCOMPARE(turned.size(), c.Size);
            for (int y = 0; y < turned.height(); ++y)
                for (int x = 0; x < turned.width(); ++x)
                    if (!Near(PixelOf(picture.Bitmap, x, y), turned.pixel(x, y), 2))
                        QFAIL(qPrintable(QStringLiteral("%1: (%2, %3) is %4, Qt reads %5")
                                             .arg(name)
                                             .arg(x)
                                             .arg(y)
                                             .arg(PixelOf(picture.Bitmap, x, y), 8, 16)
                                             .arg(turned.pixel(x, y), 8, 16)));
        }
    }

    // One flat colour of ink a file, through the three ways such JPEGs store it: CMYK with
    // inverted inks, CMYK with plain ones, and YCCK. Taking inverted inks for plain ones turns
    // light into dark, so a wrong guess about the marker cannot pass.
    void fourInkJpegsAreConverted()
    {
        // The inks as printed (0 none, 255 full); files with the Adobe
        // marker store 255 minus each, as Adobe's programs write them.
        struct TCase {
            const char* Name;
            std::array<std::uint8_t, 4> Inks; // cyan, magenta, yellow, black
            bool Ycck, AdobeMarker;
            QRgb Expected;
        };
        // Each channel is the light its ink leaves times the light black leaves. Half cyan under
        // half black gives red 127 * 127 / 255, about 63, and green and blue 255 * 127 / 255 =
        // 127; the slack of 3 takes up the rounding and the coder's loss.
        const TCase cases[] = {
            { "CMYK red, Adobe", { 0, 255, 255, 0 }, false, true, qRgb(255, 0, 0) },
            { "CMYK red, plain", { 0, 255, 255, 0 }, false, false, qRgb(255, 0, 0) },
            { "YCCK red", { 0, 255, 255, 0 }, true, true, qRgb(255, 0, 0) },
            { "CMYK blue, plain", { 255, 255, 0, 0 }, false, false, qRgb(0, 0, 255) },
            { "CMYK half black, Adobe", { 0, 0, 0, 128 }, false, true, qRgb(127, 127, 127) },
            { "YCCK half cyan", { 128, 0, 0, 0 }, true, true, qRgb(127, 255, 255) },
            { "CMYK half cyan under half black, plain", { 128, 0, 0, 128 }, false, false, qRgb(64, 127, 127) },
        };
        int index = 0;
        for (const TCase& c : cases) {
            // A copy, since the case itself keeps the inks as printed. With the marker a full ink
            // of 255 is stored as 0 and half black, 128, as 127.
            std::array<std::uint8_t, 4> stored = c.Inks;
            if (c.AdobeMarker)
                for (std::uint8_t& ink : stored)
                    ink = static_cast<std::uint8_t>(255 - ink);
            const QString fileName = Path(QStringLiteral("inks%1.jpg").arg(index++));
            Write(fileName, FourInkJpeg(stored, c.Ycck, c.AdobeMarker));
            const TLoadedPicture picture = LoadPictureFile(fileName);
            QVERIFY2(!picture.Error, qPrintable(QString(c.Name) + ": " + DescribeFileError(picture.Error)));
            QCOMPARE(picture.Bitmap.PixelFormat(), pf24bit);
            QCOMPARE(QSize(picture.Bitmap.Width(), picture.Bitmap.Height()), QSize(16, 16));
            // Two opposite corners and one pixel within. The picture is flat, so these suffice to
            // show that rows and columns are filled to the end.
            for (const QPoint at : { QPoint(0, 0), QPoint(15, 15), QPoint(7, 9) })
                QVERIFY2(Near(PixelOf(picture.Bitmap, at.x(), at.y()), c.Expected, 3),
                    qPrintable(
                        QStringLiteral("%1: %2").arg(c.Name).arg(PixelOf(picture.Bitmap, at.x(), at.y()), 8, 16)));
        }
    }

    // Asked to take what is there (as the window asks), a JPEG whose data
    // ends early, or breaks off into an end marker, gives its picture with
    // what came of the data and says why the rest is missing; asked
    // nothing (as the command line asks), it is refused as before.
    void brokenJpegsGiveWhatIsThereWhenAsked()
    {
        const QByteArray jpeg = Encoded(Gradient(64, 480), "jpeg");
        const TLoadedPicture whole = LoadPictureFile([&] {
            Write(Path("whole.jpg"), jpeg);
            return Path("whole.jpg");
        }());
        QVERIFY(!whole.Error);
        struct TCase {
            const char* Name;
            QByteArray Bytes;
            TFileProblem Problem;
        };
        const TCase cases[] = {
            { "cut short", jpeg.left(jpeg.size() * 3 / 5), TFileProblem::CutShort },
            { "cut, with an end marker after", jpeg.left(jpeg.size() * 3 / 5) + QByteArray("\xFF\xD9", 2),
                TFileProblem::Damaged },
        };
        for (const TCase& c : cases) {
            Write(Path("broken.jpg"), c.Bytes);
            QCOMPARE(LoadPictureFile(Path("broken.jpg")).Error.Problem, c.Problem);
            TLoadControl control;
            control.TakeWhatIsThere = true;
            const TLoadedPicture picture = LoadPictureFile(Path("broken.jpg"), &control);
            QVERIFY2(!picture.Error, qPrintable(QString(c.Name) + ": " + DescribeFileError(picture.Error)));
            QVERIFY2(picture.Incomplete.Problem == c.Problem, c.Name);
            QVERIFY(DescribeFileError(picture.Incomplete).contains(QDir::toNativeSeparators(Path("broken.jpg"))));
            QCOMPARE(QSize(picture.Bitmap.Width(), picture.Bitmap.Height()), QSize(64, 480));
            // The top of the picture is there, as the whole file has it.
            for (int y = 0; y < 64; ++y)
                QVERIFY2(std::memcmp(picture.Bitmap.ScanLine(y), whole.Bitmap.ScanLine(y), 64 * 3) == 0, c.Name);
        }
        // A whole file says nothing is missing.
        TLoadControl control;
        control.TakeWhatIsThere = true;
        const TLoadedPicture again = LoadPictureFile(Path("whole.jpg"), &control);
        QVERIFY(!again.Error && !again.Incomplete);
    }

    // First the whole way through LoadPictureFile for two formats, then the JPEG decoder alone. In
    // both parts the flag is set beforehand, so the outcome does not hang on timing, and a stopped
    // load must give neither a picture nor a trace of one.
    void aStoppedLoadEndsCancelled()
    {
        const QByteArray jpeg = Encoded(Gradient(40, 300), "jpeg");
        Write(Path("stopped.jpg"), jpeg);
        Write(Path("stopped.png"), Encoded(Gradient(40, 300), "png"));
        for (const char* name : { "stopped.jpg", "stopped.png" }) {
            TLoadControl control;
            control.Cancelled = true;
            const TLoadedPicture picture = LoadPictureFile(Path(name), &control);
            QVERIFY2(picture.Error.Problem == TFileProblem::Cancelled, name);
            QCOMPARE(picture.Bitmap.Width(), 0);
            QVERIFY(DescribeFileError(picture.Error).contains("stopped"));
        }
        // The decoder itself looks at the flag between its rows, and tells
        // how far it came.
        const TFileBytes bytes(reinterpret_cast<const std::uint8_t*>(jpeg.constData()), jpeg.size());
        TLoadControl stopped;
        stopped.Cancelled = true;
        // A decode stopped before its first row leaves the progress at 0, and the complete one
        // below ends at 1000, counted in thousandths.
        const TJpegDecoded cancelled = DecodeJpeg(bytes, 1, &stopped);
        QCOMPARE(cancelled.Problem, TFileProblem::Cancelled);
        QCOMPARE(cancelled.Bitmap.Width(), 0);
        QCOMPARE(stopped.Permille.load(), 0);
        TLoadControl running;
        const TJpegDecoded whole = DecodeJpeg(bytes, 1, &running);
        QCOMPARE(whole.Problem, TFileProblem::None);
        QCOMPARE(QSize(whole.Bitmap.Width(), whole.Bitmap.Height()), QSize(40, 300));
        QCOMPARE(running.Permille.load(), 1000);
    }

    void damagedJpegsAreRefusedWithTheDecodersWords()
    {
        // Whole by their markers, yet no decoder can make a picture of them.
        QByteArray noFrame = Encoded(Gradient(16, 16), "jpeg");
        const qsizetype frame = noFrame.indexOf("\xFF\xC0");
        QVERIFY(frame > 0);
        noFrame[frame + 5] = 0; // a height of 0 rows
        noFrame[frame + 6] = 0;
        QByteArray badComponents = Encoded(Gradient(16, 16), "jpeg");
        badComponents[badComponents.indexOf("\xFF\xC0") + 9] = 0; // no components
        struct TCase {
            const char* Name;
            QByteArray Bytes;
        };
        const TCase cases[] = { { "a frame of no rows", noFrame }, { "a frame of no components", badComponents } };
        for (const TCase& c : cases) {
            Write(Path("damaged.jpg"), c.Bytes);
            const TLoadedPicture picture = LoadPictureFile(Path("damaged.jpg"));
            QVERIFY2(picture.Error.Problem == TFileProblem::Damaged,
                qPrintable(QString(c.Name) + ": " + DescribeFileError(picture.Error)));
            QVERIFY2(!picture.Error.Detail.isEmpty(), c.Name);
            QCOMPARE(picture.Bitmap.Width(), 0);
        }
        // Scrambled coded data, whole by its markers, loses its way and
        // runs into the end marker before the picture is whole: refused with
        // libjpeg's words rather than shown with the rest made up. So are a
        // file cut and given an end marker, and one followed by another file.
        QByteArray scrambled = Encoded(Gradient(64, 48), "jpeg");
        const qsizetype scan = scrambled.indexOf("\xFF\xDA");
        QVERIFY(scan > 0);
        for (qsizetype at = scan + 20; at < scrambled.size() - 4; at += 7)
            if (scrambled[at] != '\xFF' && scrambled[at] != '\xA5' && scrambled[at - 1] != '\xFF') // no new marker
                scrambled[at] = static_cast<char>(scrambled[at] ^ 0x5A);
        const QByteArray whole = Encoded(Gradient(120, 90), "jpeg");
        const QByteArray cut = whole.left(whole.size() / 2) + QByteArray("\xFF\xD9", 2);
        const TCase endedEarly[] = { { "scrambled data", scrambled }, { "cut, with an end marker", cut },
            { "cut, then another file", whole.left(whole.size() / 2) + whole } };
        for (const TCase& c : endedEarly) {
            Write(Path("ended.jpg"), c.Bytes);
            const TLoadedPicture picture = LoadPictureFile(Path("ended.jpg"));
            QVERIFY2(picture.Error.Problem == TFileProblem::Damaged,
                qPrintable(QString(c.Name) + ": " + DescribeFileError(picture.Error)));
            QVERIFY2(picture.Error.Detail.contains("premature end of data segment"), qPrintable(picture.Error.Detail));
            QCOMPARE(picture.Bitmap.Width(), 0);
        }
    }

    // Small flaws at the edge of a file that cost no pixel. Each flawed file must open to exactly
    // the picture of its whole twin, so being lenient here cannot hide rows that went missing.
    void filesOtherViewersOpenAreOpened()
    {
        const QImage picture = Gradient(40, 30);
        QByteArray bmp = Encoded(picture, "bmp");
        const quint32 claimed = static_cast<quint32>(bmp.size() + 5000);
        // Bytes 2 to 5 of a BMP hold its file size. The pixels are all there, so the claim is to
        // be ignored; the BMP in the table of bad input lacks a byte and is refused.
        qToLittleEndian(claimed, bmp.data() + 2); // the header's file size, more than the file has
        const QByteArray gif = Fixture("two-colours.gif");
        const QByteArray jpeg = Encoded(picture, "jpeg");
        struct TCase {
            const char* Name;
            QByteArray Bytes, Whole;
        };
        // The GIF trailer is one byte and the JPEG end marker two. Both stand behind the last of
        // the picture data.
        const TCase cases[] = {
            { "BMP whose header claims more bytes", bmp, Encoded(picture, "bmp") },
            { "GIF without its trailer", gif.left(gif.size() - 1), gif },
            { "JPEG without its end marker", jpeg.left(jpeg.size() - 2), jpeg },
        };
        for (const TCase& c : cases) {
            Write(Path("other.pic"), c.Bytes);
            Write(Path("whole.pic"), c.Whole);
            const TLoadedPicture loaded = LoadPictureFile(Path("other.pic"));
            const TLoadedPicture whole = LoadPictureFile(Path("whole.pic"));
            QVERIFY2(!loaded.Error, qPrintable(QString(c.Name) + ": " + DescribeFileError(loaded.Error)));
            QVERIFY(!whole.Error);
            QCOMPARE(loaded.Bitmap.Width(), whole.Bitmap.Width());
            QCOMPARE(loaded.Bitmap.Height(), whole.Bitmap.Height());
            // The whole stride is compared, padding included: both bitmaps come from the same
            // decoder and pixels, so the bytes after the last pixel must agree too.
            for (int y = 0; y < whole.Bitmap.Height(); ++y)
                QVERIFY2(std::equal(loaded.Bitmap.ScanLine(y), loaded.Bitmap.ScanLine(y) + loaded.Bitmap.RowStride(),
                             whole.Bitmap.ScanLine(y)),
                    c.Name);
        }
    }

    // Colours of every alpha, from none to full, as the file holds them:
    // Qt's reader would multiply them by their alpha (a red of 200 at an
    // alpha of 6 came back as 212). Each TIFF against the pixels
    // ImageMagick reads from it.
    void tiffsWithUnassociatedAlphaKeepTheirColours()
    {
        if (ImageMagick("convert", { "-version" }).isNull())
            QSKIP("ImageMagick's convert is not installed");
        // 37 x 23 is no multiple of 16, so tiles stick out on the right and at the bottom, and
        // strips of 5 rows end with one of 3. Alpha wraps across the picture and takes low values
        // beside strong colours, where multiplying by it would do the most harm.
        QImage source(37, 23, QImage::Format_ARGB32);
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x)
                source.setPixel(x, y, qRgba((x * 7 + 200) % 256, (y * 11) % 256, (x * y) % 256, (x * 7 + y) % 256));
        Write(Path("alpha.png"), Encoded(source, "png"));
        Write(Path("codec-source-profile.png"), Fixture("codec-source-profile.png"));
        // Takes the colour profile out of the fixture and writes it as a file of its own, which
        // the case with a profile puts into its TIFF.
        ImageMagick("convert", { Path("codec-source-profile.png"), Path("profile.icc") });
        struct TCase {
            const char* Name;
            QStringList Options;
            int Frames;
        };
        // The options stand between the source picture and the output, so a second file name among
        // them simply adds another page. That is how the last case gets its two.
        const TCase cases[] = {
            { "in strips, uncompressed", { "-compress", "none" }, 1 },
            { "LZW with a predictor, 5 rows a strip",
                { "-compress", "lzw", "-define", "tiff:predictor=2", "-define", "tiff:rows-per-strip=5" }, 1 },
            { "deflated, in tiles of 16 x 16", { "-compress", "zip", "-define", "tiff:tile-geometry=16x16" }, 1 },
            { "in tiles of 256 x 256, larger than the picture",
                { "-compress", "zip", "-define", "tiff:tile-geometry=256x256" }, 1 },
            { "grey and alpha", { "-colorspace", "gray", "-type", "GrayscaleAlpha" }, 1 },
            { "with a colour profile", { "-profile", Path("profile.icc") }, 1 },
            { "of two pages", { Path("alpha.png") }, 2 },
        };
        for (const TCase& c : cases) {
            const QString tiff = Path("alpha.tif");
            ImageMagick("convert",
                QStringList { Path("alpha.png") } + c.Options
                    + QStringList { "-depth", "8", "-define", "tiff:alpha=unassociated", tiff });
            // [0] picks the first page, the one a load shows. Colour type 6 forces RGBA into the
            // PNG; without it the grey picture could be written in fewer channels and would be
            // compared in another layout.
            ImageMagick("convert", { tiff + "[0]", "-define", "png:color-type=6", Path("read-back.png") });
            const TLoadedPicture loaded = LoadPictureFile(tiff);
            const TLoadedPicture expected = LoadPictureFile(Path("read-back.png"));
            QVERIFY2(!loaded.Error, qPrintable(QString(c.Name) + ": " + DescribeFileError(loaded.Error)));
            QVERIFY(!expected.Error);
            QCOMPARE(loaded.Format, QByteArray("tiff"));
            QCOMPARE(loaded.Bitmap.PixelFormat(), pf32bit);
            QCOMPARE(loaded.Bitmap.Width(), source.width());
            QCOMPARE(loaded.Bitmap.Height(), source.height());
            for (int y = 0; y < source.height(); ++y)
                QVERIFY2(std::equal(loaded.Bitmap.ScanLine(y), loaded.Bitmap.ScanLine(y) + 4 * source.width(),
                             expected.Bitmap.ScanLine(y)),
                    qPrintable(QString(c.Name) + ", row " + QString::number(y)));
            QCOMPARE(loaded.Metadata.Frames, c.Frames);
            QImageReader qt(tiff);
            // Qt's reader still serves as the measure for the colour profile, although not for the
            // pixels. The next line makes sure that a profile is found where one was put in, so
            // two empty answers cannot pass there as equal.
            QCOMPARE(loaded.Metadata.ColorSpace, qt.read().colorSpace());
            QCOMPARE(loaded.Metadata.ColorSpace.isValid(), c.Options.contains(Path("profile.icc")));
        }
        // The decoder looks at the flag between its rows, and tells how far
        // it came; a TIFF of associated alpha it leaves to Qt's reader.
        for (const char* layout : { "-compress none", "-define tiff:tile-geometry=16x16" }) {
            // The same file name is written once in strips and once in tiles, because each layout
            // has a decoding loop in which the flag must be looked at.
            ImageMagick("convert",
                QStringList { Path("alpha.png") } + QString(layout).split(' ')
                    + QStringList { "-define", "tiff:alpha=unassociated", Path("alpha.tif") });
            QFile file(Path("alpha.tif"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            TLoadControl stopped;
            stopped.Cancelled = true;
            // An engaged result with Cancelled set means that the decoder took the file and was
            // stopped. An empty one would mean that it leaves the file to others, and the load
            // would then start over with another reader.
            const std::optional<TTiffDecoded> cancelled = DecodeUnassociatedTiff(file, &stopped);
            QVERIFY2(cancelled && cancelled->Cancelled && cancelled->Bitmap.Width() == 0, layout);
            QCOMPARE(stopped.Permille.load(), 0);
            TLoadControl running;
            // Runs on the same open file without setting it back, so the decoder has to find the
            // start by itself after a stopped run.
            const std::optional<TTiffDecoded> whole = DecodeUnassociatedTiff(file, &running);
            QVERIFY2(whole && !whole->Cancelled && whole->Bitmap.Width() == source.width(), layout);
            QCOMPARE(running.Permille.load(), 1000);
        }
        // A tile whose byte count the file gets wrong is refused, not read
        // from wherever its offset points.
        ImageMagick("convert",
            { Path("alpha.png"), "-compress", "none", "-endian", "LSB", "-define", "tiff:tile-geometry=16x16",
                "-define", "tiff:alpha=unassociated", Path("tiles.tif") });
        // The file was written little-endian on purpose, as SetTiffValue reads no other. A picture
        // of 37 x 23 takes 3 x 2 tiles of 16 x 16 pixels, and each has 16 * 16 * 4 = 1024 bytes;
        // index 5 is the last one.
        QFile tiles(Path("tiles.tif"));
        QVERIFY(tiles.open(QIODevice::ReadOnly));
        QByteArray miscounted = tiles.readAll();
        // TileByteCounts: 100 of the last of its 3 x 2 tiles' 1024 bytes (a
        // first count unlike the second would make libtiff count them all
        // afresh).
        SetTiffValue(miscounted, 325, 5, 100);
        Write(Path("miscounted.tif"), miscounted);
        QFile damaged(Path("miscounted.tif"));
        QVERIFY(damaged.open(QIODevice::ReadOnly));
        // The decoder gives nothing back, and the complete load then reports damage: it must not
        // present a picture with a tile made of other bytes.
        QVERIFY(!DecodeUnassociatedTiff(damaged, nullptr));
        QCOMPARE(LoadPictureFile(Path("miscounted.tif")).Error.Problem, TFileProblem::Damaged);
        ImageMagick("convert", { Path("alpha.png"), "-define", "tiff:alpha=associated", Path("associated.tif") });
        QFile associated(Path("associated.tif"));
        QVERIFY(associated.open(QIODevice::ReadOnly));
        QVERIFY(!DecodeUnassociatedTiff(associated, nullptr));
        QVERIFY(!LoadPictureFile(Path("associated.tif")).Error);
    }

    // Names that end in .png but are no regular files. Opening a pipe for reading waits until
    // somebody opens it for writing, so each load runs under LoadWithin with 5 seconds. Links are
    // followed: one to a pipe is refused, one to a picture opens.
    void onlyFilesAreOpenedAndNothingWaits()
    {
        const QString fifo = Path("pipe.png");
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QVERIFY(QFile::link(fifo, Path("link-to-pipe.png")));
        Write(Path("real.png"), Encoded(Gradient(5, 4), "png"));
        QVERIFY(QFile::link(Path("real.png"), Path("link-to-real.png")));
        // A socket: bound, so that it stands in the folder.
        const QByteArray socketPath = QFile::encodeName(Path("socket.png"));
        const int socketHandle = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // Strictly less, because the path has to leave room for its closing zero; the empty
        // initialiser above supplies it. The space is short, 108 bytes on Linux, so a deep
        // temporary folder fails here with a clear line instead of at bind.
        QVERIFY(static_cast<std::size_t>(socketPath.size()) < sizeof(address.sun_path));
        std::memcpy(address.sun_path, socketPath.constData(), static_cast<std::size_t>(socketPath.size()));
        QVERIFY(::bind(socketHandle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0);
        struct TCase {
            const char* Name;
            QString FileName;
            TFileProblem Problem;
        };
        const TCase cases[] = {
            { "a pipe", fifo, TFileProblem::NotAFile },
            { "a link to a pipe", Path("link-to-pipe.png"), TFileProblem::NotAFile },
            { "a device", QStringLiteral("/dev/null"), TFileProblem::NotAFile },
            { "a socket", Path("socket.png"), TFileProblem::NotAFile },
            { "a link to a file", Path("link-to-real.png"), TFileProblem::None },
        };
        for (const TCase& c : cases) {
            // A load that waits for a writer to the pipe is let go by one.
            const std::optional<TLoadedPicture> picture = LoadWithin(c.FileName, 5, [&] {
                // With O_NONBLOCK the open fails at once when nobody is reading the pipe, where a
                // plain open would wait and hang the test itself. If a load does wait, this open
                // lets it go on, and the close then shows it an end of file.
                const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0)
                    ::close(writer);
            });
            QVERIFY2(picture, qPrintable(QString(c.Name) + ": the load waited"));
            const QString message = DescribeFileError(picture->Error);
            QVERIFY2(picture->Error.Problem == c.Problem, qPrintable(QString(c.Name) + ": " + message));
            if (c.Problem != TFileProblem::None)
                QVERIFY2(message.contains(QDir::toNativeSeparators(c.FileName)) && message.contains("not a file"),
                    qPrintable(message));
        }
        ::close(socketHandle);
    }

    // Sparse files with a sound beginning and a size of 64 GiB. The load has to judge by the
    // header or the size of the file and answer with TooLarge; trying to read it all would end in
    // another problem or take very long.
    void hugeFilesAreRefusedBeforeTheyAreRead()
    {
        // Holes of 64 GiB: more than any machine this runs on could hold,
        // so that reading one whole cannot even start.
        constexpr qint64 huge = 64ll << 30;
        // 100000 x 100000 pixels of three bytes are 30,000,000,000 bytes, which 64 GiB would hold.
        // The refusal can therefore not come from the file being shorter than its header says, but
        // has to come from the size itself.
        QByteArray bmp = Encoded(Gradient(4, 4), "bmp");
        qToLittleEndian<qint32>(100000, bmp.data() + 18); // width and height in the header
        qToLittleEndian<qint32>(100000, bmp.data() + 22);
        struct TCase {
            const char* Name;
            QByteArray Head;
            QString Words;
        };
        const TCase cases[] = {
            { "BMP naming 100000 x 100000 pixels", bmp, "too large" },
            { "BMP of 4 x 4 pixels", Encoded(Gradient(4, 4), "bmp"), "too large" },
            { "JPEG", Encoded(Gradient(4, 4), "jpeg"), "too large" },
            { "GIF", Fixture("two-colours.gif"), "too large" },
        };
        for (const TCase& c : cases) {
            WriteSparse(Path("huge.pic"), c.Head, huge);
            const TLoadedPicture picture = LoadPictureFile(Path("huge.pic"));
            const QString message = DescribeFileError(picture.Error);
            QVERIFY2(picture.Error.Problem == TFileProblem::TooLarge, qPrintable(QString(c.Name) + ": " + message));
            QVERIFY2(message.contains(c.Words) && message.contains(QDir::toNativeSeparators(Path("huge.pic"))),
                qPrintable(message));
            QFile::remove(Path("huge.pic"));
        }
    }

    // A JPEG header may claim far more picture than its data can code (at
    // least a bit for every block): such a file is refused as cut short
    // before the picture's memory is taken, baseline or progressive. A
    // progressive file's coefficients, which libjpeg keeps whole until its
    // last scan, count towards the limit beside its pixels.
    void jpegClaimsAreHeldToTheirDataAndMemory()
    {
        auto claiming = [&](bool progressive, int side, qsizetype dataBytes) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "jpeg");
            writer.setProgressiveScanWrite(progressive);
            writer.write(Gradient(16, 16));
            const qsizetype frame = bytes.indexOf(progressive ? QByteArray("\xFF\xC2", 2) : QByteArray("\xFF\xC0", 2));
            qToBigEndian<quint16>(static_cast<quint16>(side), bytes.data() + frame + 5);
            qToBigEndian<quint16>(static_cast<quint16>(side), bytes.data() + frame + 7);
            // The first scan's header, then data of nothing but zeros.
            const qsizetype scan = bytes.indexOf(QByteArray("\xFF\xDA", 2));
            const qsizetype scanHeader = 2 + qFromBigEndian<quint16>(bytes.constData() + scan + 2);
            bytes.truncate(scan + scanHeader);
            bytes += QByteArray(dataBytes, '\0') + QByteArray("\xFF\xD9", 2);
            return bytes;
        };
        for (const bool progressive : { false, true }) {
            // 30000 x 30000 in 4:2:0 is 21 million blocks: 2.6 MB of data at the least.
            const QByteArray file = claiming(progressive, 30000, 30000);
            Write(Path("claiming.jpg"), file);
            const TLoadedPicture picture = LoadWithinMemory(Path("claiming.jpg"));
            QVERIFY2(picture.Error.Problem == TFileProblem::CutShort, qPrintable(DescribeFileError(picture.Error)));
            QCOMPARE(picture.Error.Bytes, quint64(file.size()));
            QVERIFY(picture.Error.BytesNeeded >= 30000ull * 30000 * 3 / 2 / 64 / 8);
            QVERIFY2(DescribeFileError(picture.Error).contains("cut short"), qPrintable(DescribeFileError(picture.Error)));
        }
        // A side whose pixels fit the limit and whose coefficients do not:
        // 4 bytes a pixel and 3 of coefficients (4:2:0, two bytes for each
        // of 1.5 x 64 a block of 64 pixels) against the limit.
        const std::uint64_t limit = PictureByteLimit();
        const int side = std::min(65528, static_cast<int>(std::sqrt(static_cast<double>(limit) / 5.5)) / 16 * 16);
        if (std::uint64_t(side) * side * 4 > limit || std::uint64_t(side) * side * 7 <= limit)
            QSKIP("no side fits this machine's limit with its pixels and not with its coefficients");
        const qsizetype enough = static_cast<qsizetype>(std::uint64_t(side) * side * 3 / 2 / 64 / 8 + 1024);
        Write(Path("progressive.jpg"), claiming(true, side, enough));
        const TLoadedPicture progressive = LoadWithinMemory(Path("progressive.jpg"));
        QVERIFY2(progressive.Error.Problem == TFileProblem::TooLarge, qPrintable(DescribeFileError(progressive.Error)));
        QVERIFY2(progressive.Error.BytesNeeded > limit, qPrintable(DescribeFileError(progressive.Error)));
    }

    // A HEIC of a few hundred bytes whose grid claims far more than its
    // header (27000 x 12 against a grid of 24950 x 26995 took 3.9 GB and
    // showed one tile on black), or whose tiles are not all there, is
    // refused before libheif takes memory for the grid.
    void heifGridsAreHeldToTheirHeaderAndTiles()
    {
        const QByteArray heic = Fixture("picture.heic");
        const std::uint64_t limit = PictureByteLimit();
        // A grid as large as its header, within the limit, of 256 MB.
        const auto side = static_cast<quint16>(std::min<double>(8000, std::sqrt(static_cast<double>(limit) / 4)));
        struct TCase {
            const char* Name;
            TGridChange Change;
            TFileProblem Problem;
            QString Words;
        };
        const TCase cases[] = {
            { "grid beyond its header", { 27000, 12, 24950, 26995 }, TFileProblem::Damaged, "24950 x 26995" },
            { "grid of 65535 x 65535", { 65535, 1, 65535, 65535 }, TFileProblem::Damaged, "65535 x 65535" },
            { "grid and header of 65535 x 65535", { 65535, 65535, 65535, 65535 }, TFileProblem::TooLarge,
                "65535 x 65535" },
            { "one tile for a large grid", { side, side, side, side }, TFileProblem::Damaged,
                QStringLiteral("64 x 64 of its grid's %1 x %1").arg(side) },
            { "one tile for four places", { 128, 128, 128, 128, 2, 2 }, TFileProblem::Damaged, "4 places and 1 tiles" },
            { "a tile that is no item", { 16, 12, 16, 12, 1, 1, 9 }, TFileProblem::Damaged,
                "tile of its grid is missing" },
        };
        for (const TCase& c : cases) {
            Write(Path("grid.heic"), WithHeifGrid(heic, c.Change));
            const TLoadedPicture picture = LoadWithinMemory(Path("grid.heic"));
            const QString message = DescribeFileError(picture.Error);
            QVERIFY2(picture.Error.Problem == c.Problem, qPrintable(QString(c.Name) + ": " + message));
            QVERIFY2(message.contains(c.Words), qPrintable(QString(c.Name) + ": " + message));
        }
        // The fixture as it is still opens.
        Write(Path("grid.heic"), heic);
        const TLoadedPicture plain = LoadWithinMemory(Path("grid.heic"));
        QVERIFY2(!plain.Error, qPrintable(DescribeFileError(plain.Error)));
        QCOMPARE(plain.Bitmap.Width(), 16);
    }

    // An animated WebP of a few hundred bytes whose canvas is 16777216 x 9
    // (found by the loader's fuzzer): libwebp's canvas and Qt's copies of it
    // took 4.7 GB. It is refused before it is read, with what it would take.
    void animatedWebpsCountTheirCanvas()
    {
        Write(Path("canvas.webp"), Fixture("huge-canvas.webp"));
        const TLoadedPicture picture = LoadWithinMemory(Path("canvas.webp"));
        QVERIFY2(picture.Error.Problem == TFileProblem::TooLarge, qPrintable(DescribeFileError(picture.Error)));
        QCOMPARE(picture.Error.Size, QSize(16777216, 9));
        QCOMPARE(picture.Error.BytesNeeded, std::uint64_t(16777216) * 9 * 4 * 8);
    }

    // A PNG of 16 bits a channel is read by Qt into 8 bytes a pixel, with
    // the bitmap's 4 beside them: a size whose bitmap alone would fit the
    // limit, and not with Qt's image, is refused before anything is read.
    void deepPngsCountWhatQtHolds()
    {
        QImage deep(8, 8, QImage::Format_RGBX64);
        deep.fill(QColor::fromRgba64(100, 20000, 60000));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(deep.save(&buffer, "png"));
        QCOMPARE(static_cast<int>(png[24]), 16); // the depth the header says
        const std::uint64_t limit = PictureByteLimit();
        const auto side = static_cast<quint32>(std::sqrt(static_cast<double>(limit) / 8));
        QVERIFY(std::uint64_t(side) * side * 4 <= limit && std::uint64_t(side) * side * 12 > limit);
        qToBigEndian<quint32>(side, png.data() + 16);
        qToBigEndian<quint32>(side, png.data() + 20);
        // The header's checksum over its type and data, as PNG's CRC-32 is made.
        quint32 crc = 0xFFFFFFFF;
        for (qsizetype i = 12; i < 12 + 4 + 13; ++i) {
            crc ^= static_cast<unsigned char>(png[i]);
            for (int bit = 0; bit < 8; ++bit)
                crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        qToBigEndian<quint32>(crc ^ 0xFFFFFFFF, png.data() + 29);
        Write(Path("deep.png"), png);
        const TLoadedPicture picture = LoadWithinMemory(Path("deep.png"));
        QVERIFY2(picture.Error.Problem == TFileProblem::TooLarge, qPrintable(DescribeFileError(picture.Error)));
        QCOMPARE(picture.Error.BytesNeeded, std::uint64_t(side) * side * 12);
    }

    // A JPEG of a few pixels behind 60 MB of comment segments took 327 MB to
    // open, Qt's reader keeping a copy of each: the file is read once, and
    // only its first comment kept.
    void jpegCommentsTakeNoMoreThanTheirFile()
    {
        QByteArray jpeg = Encoded(Gradient(8, 8), "jpeg");
        QByteArray comments;
        for (int i = 0; i < 920; ++i)
            comments += QByteArray("\xFF\xFE\xFF\xFF", 4) + QByteArray(65533, 'k');
        jpeg.insert(2, comments); // after the start of image
        Write(Path("comments.jpg"), jpeg);
        jpeg = QByteArray();
        comments = QByteArray();
        const TLoadedPicture picture = LoadWithinMemory(Path("comments.jpg"), 160ll << 20);
        QVERIFY2(!picture.Error, qPrintable(DescribeFileError(picture.Error)));
        QCOMPARE(picture.Bitmap.Width(), 8);
        QCOMPARE(picture.Metadata.Comment.size(), 65533);
    }

    // JPEGs the checks on their claims must not refuse: a grey one whose
    // single component's scan codes fewer blocks than its sampling rounds up
    // to, and one whose APP segment holds the bytes of many scan markers;
    // and a sampling a source may have that no interleaved scan holds is
    // written as 4:2:0.
    void legitimateJpegsPassTheChecks()
    {
        QTemporaryDir scratch;
        QProcess make;
        make.setWorkingDirectory(scratch.path());
        make.start(QStringLiteral("convert"),
            { "-size", "8x6000", "gradient:", "-colorspace", "Gray", "-sampling-factor", "4x4", "grey.jpg" });
        QVERIFY(make.waitForFinished(60000) && make.exitCode() == 0);
        const TLoadedPicture grey = LoadPictureFile(QDir(scratch.path()).filePath(QStringLiteral("grey.jpg")));
        QVERIFY2(!grey.Error, qPrintable(DescribeFileError(grey.Error)));
        QCOMPARE(grey.Bitmap.Height(), 6000);

        QByteArray jpeg = Encoded(Gradient(64, 64), "jpeg");
        QByteArray markers;
        for (int i = 0; i < 1001; ++i)
            markers += QByteArray("\\xFF\\xDA", 2);
        QByteArray segment("\\xFF\\xEF", 2); // APP15
        segment += static_cast<char>((markers.size() + 2) >> 8);
        segment += static_cast<char>((markers.size() + 2) & 0xFF);
        jpeg.insert(2, segment + markers);
        Write(Path("markers.jpg"), jpeg);
        const TLoadedPicture marked = LoadPictureFile(Path("markers.jpg"));
        QVERIFY2(!marked.Error, qPrintable(DescribeFileError(marked.Error)));

        TJpegEncoding encoding;
        encoding.ChromaSampling = QSize(3, 3); // 9 luma blocks and 2 chroma: past the 10 of an MCU
        QString problem;
        QVERIFY2(!EncodeJpeg(Gradient(48, 48), encoding, problem).isEmpty(), qPrintable(problem));
    }

    // A progressive JPEG of more scans than any encoder writes (its last
    // scan repeated) is refused before its scans are read; the file as its
    // encoder wrote it opens.
    // A progressive JPEG of more scans than any encoder writes is refused,
    // and one of many scans within that, which takes a while to read in
    // before its first row, stops between its scans when asked (as Esc and
    // closing the window ask).
    void jpegsOfThousandsOfScansAreRefused()
    {
        // The picture's own scans, then its DC refinement scan (a bit for
        // each block, whatever came before) again `repeats` times.
        auto manyScans = [](const QImage& image, int repeats) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "jpeg");
            writer.setProgressiveScanWrite(true);
            writer.write(image);
            const qsizetype end = bytes.lastIndexOf(QByteArray("\xFF\xD9", 2));
            QByteArray scan;
            for (qsizetype at = bytes.indexOf(QByteArray("\xFF\xDA", 2)); at >= 0 && scan.isEmpty();
                 at = bytes.indexOf(QByteArray("\xFF\xDA", 2), at + 2)) {
                const int components = static_cast<unsigned char>(bytes[at + 4]);
                const qsizetype spectrum = at + 5 + 2 * components; // Ss, Se, then Ah and Al
                if (bytes[spectrum] == 0 && (static_cast<unsigned char>(bytes[spectrum + 2]) >> 4) != 0) {
                    const qsizetype next = bytes.indexOf(QByteArray("\xFF\xDA", 2), at + 2);
                    scan = bytes.mid(at, (next < 0 ? end : next) - at);
                }
            }
            if (scan.isEmpty())
                qFatal("the progressive JPEG has no DC refinement scan");
            QByteArray many = bytes.left(end);
            for (int i = 0; i < repeats; ++i)
                many += scan;
            return many + QByteArray("\xFF\xD9", 2);
        };
        for (const int repeats : { 0, 1001 }) {
            Write(Path("scans.jpg"), manyScans(Gradient(64, 48), repeats));
            const TLoadedPicture picture = LoadPictureFile(Path("scans.jpg"));
            if (repeats < 100) {
                QVERIFY2(!picture.Error, qPrintable(DescribeFileError(picture.Error)));
                QCOMPARE(picture.Bitmap.Width(), 64);
            } else {
                QCOMPARE(picture.Error.Problem, TFileProblem::Damaged);
                QVERIFY2(DescribeFileError(picture.Error).contains("scans"), qPrintable(DescribeFileError(picture.Error)));
            }
        }
        const QByteArray many = manyScans(Gradient(256, 256), 980);
        const TFileBytes bytes(reinterpret_cast<const std::uint8_t*>(many.constData()), many.size());
        TLoadControl running;
        const TJpegDecoded whole = DecodeJpeg(bytes, 1, &running);
        QVERIFY2(whole.Problem == TFileProblem::None, qPrintable(whole.Detail));
        QVERIFY(whole.ScansRead > 980);
        // Asked to stop from the start, it ends in its first scan; a stop
        // seen only at the first row would come after every scan was read.
        TLoadControl stopped;
        stopped.Cancelled = true;
        const TJpegDecoded cancelled = DecodeJpeg(bytes, 1, &stopped);
        QCOMPARE(cancelled.Problem, TFileProblem::Cancelled);
        QVERIFY2(cancelled.ScansRead <= 1, qPrintable(QString::number(cancelled.ScansRead)));
    }

    // Lowers the limit on the process's address space, runs one load and one save that need more,
    // and expects an error value from both instead of an exception or a crash. The needed files
    // and pictures are made beforehand, while memory is still plentiful.
    void aLackOfMemoryComesBackAsData()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("a sanitizer's shadow memory does not live under an address space limit");
#endif
        // A JPEG followed by a hole of 1 GiB: within the limits, so it is
        // read whole, and that takes more than this process may have.
        WriteSparse(Path("padded.jpg"), Encoded(Gradient(8, 8), "jpeg"), 1ll << 30);
        // A premultiplied picture is converted whole before it is encoded;
        // the bitmap's own ARGB32 rows would be put over white a row at a
        // time, which takes too little memory to run out.
        QImage translucent(6000, 6000, QImage::Format_ARGB32_Premultiplied);
        // 6000 x 6000 pixels of four bytes take 144,000,000 bytes. A converted copy takes as many
        // again, nearly three times the 48 MiB left under the limit.
        translucent.fill(qRgba(10, 20, 30, 128));
        rlimit old {};
        QVERIFY(::getrlimit(RLIMIT_AS, &old) == 0);
        QFile status(QStringLiteral("/proc/self/statm"));
        QVERIFY(status.open(QIODevice::ReadOnly));
        // The first field of statm is the size of the process's address space in pages, which is
        // just what RLIMIT_AS limits.
        const qint64 used = status.readAll().split(' ').value(0).toLongLong() * ::sysconf(_SC_PAGESIZE);
        QVERIFY(used > 0);
        rlimit tight = old;
        // What is in use now plus 48 MiB for small allocations. Lowering the soft limit alone,
        // with the hard one kept, is what allows an ordinary user to raise it again afterwards.
        tight.rlim_cur = static_cast<rlim_t>(used + (48 << 20));
        QVERIFY(::setrlimit(RLIMIT_AS, &tight) == 0);
        // Nothing is checked between setting the limit and lifting it. A failed check would leave
        // the slot with the limit still in force, and even building its message might run out of
        // memory.
        const TLoadedPicture picture = LoadPictureFile(Path("padded.jpg"));
        const TFileError saved = SavePictureFile(translucent, Path("translucent.jpg"), "jpeg");
        ::setrlimit(RLIMIT_AS, &old);
        QVERIFY2(picture.Error.Problem == TFileProblem::NoMemory, qPrintable(DescribeFileError(picture.Error)));
        QVERIFY(DescribeFileError(picture.Error).contains("not enough memory"));
        QVERIFY2(saved.Problem == TFileProblem::NoMemory, qPrintable(DescribeFileError(saved)));
        QVERIFY(DescribeFileError(saved).contains("not enough memory to save"));
        QVERIFY(!QFile::exists(Path("translucent.jpg")));
    }

    // For each file the complete metadata is compared, not just the field the case is about, so a
    // value that turns up where it does not belong is found too. The files come from Qt's writer,
    // from segments put together here and, where installed, from ImageMagick, because writers
    // differ in how they store quality and comments.
    void whatAFileHeldBesideItsPixelsIsRead()
    {
        QImage profiled = Gradient(8, 6);
        profiled.setColorSpace(QColorSpace::DisplayP3);
        QImage commented = Gradient(8, 6);
        commented.setText("Comment", QStringLiteral("Kaffee mit Milch"));
        // ImageMagick writes its comment's keyword in lower case; a palette
        // PNG goes through Qt's reader.
        QImage lowerCase = Gradient(8, 6);
        lowerCase.setText("comment", QStringLiteral("Tee"));
        QImage palette = Gradient(8, 6).convertToFormat(QImage::Format_Indexed8);
        palette.setText("comment", QStringLiteral("Tee"));
        // Of two other spellings, both roads take the same one.
        QImage twoSpellings = Gradient(8, 6);
        twoSpellings.setText("comment", QStringLiteral("second"));
        twoSpellings.setText("COMMENT", QStringLiteral("first"));
        // The palette form goes through Qt's reader while the RGB form takes the quick road. The
        // texts are set once more after the conversion, so the case does not rely on their being
        // carried over.
        QImage twoSpellingsInPalette = twoSpellings.convertToFormat(QImage::Format_Indexed8);
        twoSpellingsInPalette.setText("comment", QStringLiteral("second"));
        twoSpellingsInPalette.setText("COMMENT", QStringLiteral("first"));
        QImage deep(4, 4, QImage::Format_RGBA64);
        deep.fill(QColor::fromRgba64(0x1234, 0x5678, 0x9ABC, 0xFFFF));
        const QByteArray exif = ExifWithOrientation(6);
        struct TCase {
            const char* Name;
            QByteArray Bytes;
            TPictureMetadata Expected;
        };
        // Starts from default metadata and changes what the case expects to differ. Fields that
        // are not named are thus expected at their defaults, and a new field is checked in all
        // cases without touching them.
        auto with = [](auto change) {
            TPictureMetadata metadata;
            change(metadata);
            return metadata;
        };
        // In the JPEG with EXIF the comment's literal is split after \xA4, since a hex escape
        // takes in all hex digits that follow and would swallow both letters f. Of the two
        // segments the EXIF one is added last and so stands first in the file.
        std::vector<TCase> cases = {
            { "plain PNG", Encoded(Gradient(8, 6), "png"), {} },
            { "PNG with a profile", Encoded(profiled, "png"),
                with([](TPictureMetadata& m) { m.ColorSpace = QColorSpace::DisplayP3; }) },
            { "PNG with a comment", Encoded(commented, "png"),
                with([](TPictureMetadata& m) { m.Comment = QStringLiteral("Kaffee mit Milch"); }) },
            { "PNG with a comment in lower case", Encoded(lowerCase, "png"),
                with([](TPictureMetadata& m) { m.Comment = QStringLiteral("Tee"); }) },
            { "palette PNG with a comment in lower case", Encoded(palette, "png"),
                with([](TPictureMetadata& m) { m.Comment = QStringLiteral("Tee"); }) },
            { "PNG with two spellings of the comment", Encoded(twoSpellings, "png"),
                with([](TPictureMetadata& m) { m.Comment = QStringLiteral("first"); }) },
            { "palette PNG with two spellings of the comment", Encoded(twoSpellingsInPalette, "png"),
                with([](TPictureMetadata& m) { m.Comment = QStringLiteral("first"); }) },
            { "16-bit PNG", Encoded(deep, "png"), with([](TPictureMetadata& m) { m.DeepChannels = true; }) },
            { "16-bit TIFF", Encoded(deep, "tiff"), with([](TPictureMetadata& m) { m.DeepChannels = true; }) },
            { "JPEG with a profile", Encoded(profiled, "jpeg", 80), with([](TPictureMetadata& m) {
                 m.ColorSpace = QColorSpace::DisplayP3;
                 m.Quality = 80;
             }) },
            { "JPEG with EXIF and a comment",
                WithSegment(WithSegment(Encoded(Gradient(8, 6), "jpeg", 70), '\xFE',
                                "K\xC3\xA4"
                                "ffchen"),
                    '\xE1', exif),
                with([&](TPictureMetadata& m) {
                    m.Quality = 70;
                    m.Exif = exif;
                    m.Comment = QStringLiteral("K\u00E4ffchen");
                }) },
            { "lossless WebP", Encoded(Gradient(8, 6), "webp", 100),
                with([](TPictureMetadata& m) { m.Lossless = true; }) },
            { "lossy WebP", Encoded(Gradient(8, 6), "webp", 80), {} },
        };
        // Qt encodes 4:2:0 JPEGs; each quality must come back as it was.
        for (int quality : { 50, 75, 90, 92, 100 })
            cases.push_back({ "Qt's JPEG", Encoded(Gradient(40, 30), "jpeg", quality),
                with([&](TPictureMetadata& m) { m.Quality = quality; }) });
        // ImageMagick's files: JPEG qualities, several frames, pages and images.
        Write(Path("source.png"), Encoded(Gradient(40, 30), "png"));
        // Mirrored, so that neighbouring frames and pages differ and cannot be merged into one by
        // the program that writes them.
        Write(Path("other.png"), Encoded(Gradient(40, 30).mirrored(), "png"));
        QStringList made;
        if (!ImageMagick("convert", { "-version" }).isNull()) {
            for (int quality : { 50, 75, 90, 92, 100 }) {
                const QString name = Path(QStringLiteral("magick%1.jpg").arg(quality));
                ImageMagick("convert", { Path("source.png"), "-quality", QString::number(quality), name });
                cases.push_back(
                    { "ImageMagick's JPEG", Read(name), with([&](TPictureMetadata& m) { m.Quality = quality; }) });
            }
            ImageMagick("convert", { Path("source.png"), "-quality", "85", "-set", "comment", "Tasse", Path("c.jpg") });
            cases.push_back({ "ImageMagick's JPEG with a comment", Read(Path("c.jpg")), with([](TPictureMetadata& m) {
                                 m.Quality = 85;
                                 m.Comment = QStringLiteral("Tasse");
                             }) });
            ImageMagick("convert", { Path("source.png"), Path("other.png"), Path("source.png"), Path("anim.gif") });
            cases.push_back(
                { "GIF of 3 frames", Read(Path("anim.gif")), with([](TPictureMetadata& m) { m.Frames = 3; }) });
            ImageMagick("convert", { Path("source.png"), Path("other.png"), Path("pages.tif") });
            cases.push_back(
                { "TIFF of 2 pages", Read(Path("pages.tif")), with([](TPictureMetadata& m) { m.Frames = 2; }) });
            // The clone in brackets is reduced to 16 x 12 and joins the first picture, which gives
            // an icon file with two images of different sizes.
            ImageMagick("convert", { Path("source.png"), "(", "+clone", "-resize", "16x12", ")", Path("two.ico") });
            cases.push_back(
                { "ICO of 2 images", Read(Path("two.ico")), with([](TPictureMetadata& m) { m.Frames = 2; }) });
        } else {
            qWarning("ImageMagick is not installed: its files are not tried");
        }
        int index = 0;
        for (const TCase& c : cases) {
            const QString fileName = Path(QStringLiteral("held%1.pic").arg(index++));
            Write(fileName, c.Bytes);
            const TLoadedPicture picture = LoadPictureFile(fileName);
            QVERIFY2(!picture.Error, qPrintable(QString(c.Name) + ": " + DescribeFileError(picture.Error)));
            const TPictureMetadata& m = picture.Metadata;
            // Several cases bear the same name and differ in quality alone, so the expected
            // quality goes into the failure text.
            const QString name = QStringLiteral("%1 (%2)").arg(c.Name).arg(c.Expected.Quality);
            QVERIFY2(m.ColorSpace == c.Expected.ColorSpace, qPrintable(name));
            QVERIFY2(m.Quality == c.Expected.Quality, qPrintable(name + QStringLiteral(": quality %1").arg(m.Quality)));
            QVERIFY2(m.Lossless == c.Expected.Lossless, qPrintable(name));
            QVERIFY2(m.Frames == c.Expected.Frames, qPrintable(name + QStringLiteral(": %1 frames").arg(m.Frames)));
            QVERIFY2(m.DeepChannels == c.Expected.DeepChannels, qPrintable(name));
            QVERIFY2(m.Exif == c.Expected.Exif, qPrintable(name));
            QVERIFY2(m.Comment == c.Expected.Comment, qPrintable(name + ": comment " + m.Comment));
        }
    }

    // Saves and loads a picture as PNG, once without and once with alpha, and compares all pixels.
    // Colours under a low alpha must come back as well, which fails as soon as any step on the way
    // multiplies by alpha. The checks at the end fix how formats are told from file names.
    void savedPicturesReadBackWithEveryPixelAndAlpha()
    {
        for (const QImage& image : { Gradient(33, 7), Gradient(33, 7, QImage::Format_ARGB32) }) {
            const TLoadedPicture original = PictureFromImage(image);
            QVERIFY(!original.Error);
            QVERIFY(!SavePictureFile(ImageView(original.Bitmap), Path("round.png"), FormatForFileName("round.png")));
            const TLoadedPicture back = LoadPictureFile(Path("round.png"));
            QVERIFY(!back.Error);
            QCOMPARE(back.Bitmap.PixelFormat(), original.Bitmap.PixelFormat());
            // The pixels' bytes: what pads a row is no part of the picture.
            const int rowBytes = 33 * (original.Bitmap.PixelFormat() == pf32bit ? 4 : 3);
            for (int y = 0; y < 7; ++y)
                QVERIFY(std::equal(
                    back.Bitmap.ScanLine(y), back.Bitmap.ScanLine(y) + rowBytes, original.Bitmap.ScanLine(y)));
        }
        // A name without an extension is saved as PNG, upper case makes no difference, and an
        // unknown extension gives an empty format, which a save then refuses.
        QCOMPARE(FormatForFileName("no-extension"), QByteArray("png"));
        QCOMPARE(FormatForFileName("photo.JPG"), QByteArray("jpg"));
        QCOMPARE(FormatForFileName("notes.xyz"), QByteArray());
        QVERIFY(FormatKeepsTransparency("png"));
        QVERIFY(!FormatKeepsTransparency("jpeg"));
    }

    // One picture with all kinds of metadata is saved in each format and read back, first by our
    // loader and then by ImageMagick as an independent witness. The table says what each format
    // keeps, and what it does not keep has to be gone, not merely changed.
    void savesKeepWhatTheFormatHolds()
    {
        // The top-left 16 x 16 pixels are transparent red: a format without
        // alpha must show them white, not red.
        QImage image = Gradient(40, 30, QImage::Format_ARGB32);
        // The area is 16 x 16 because JPEG codes in blocks, up to that size when its chroma is
        // halved. The pixel checked at (4, 4) is thus free of colours from beyond the area.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                image.setPixel(x, y, qRgba(255, 0, 0, 0));
        TPictureMetadata source;
        source.ColorSpace = QColorSpace::DisplayP3;
        source.Quality = 80;
        // The source claims a picture on its side, but the pixels given to the save are upright
        // already. The saved file must say orientation 1, or viewers would turn it a second time;
        // that is checked below.
        source.Exif = ExifWithOrientation(6);
        source.Comment = QStringLiteral("Tasse Kaffee");
        TPictureMetadata lossless = source;
        lossless.Lossless = true;
        struct TCase {
            QByteArray Format;
            TPictureMetadata Source;
            bool KeepsAlpha, KeepsProfile, KeepsComment;
        };
        // The .jpg case has a lossless source, which JPEG cannot honour; it falls back on the
        // source's quality of 80. For WebP the same flag decides between exact pixels and lossy
        // ones.
        const TCase cases[] = {
            { "png", source, true, true, true },
            { "jpeg", source, false, true, true },
            { "jpg", lossless, false, true, true },
            { "tiff", source, true, true, false },
            { "webp", lossless, true, true, false },
            { "webp", source, true, true, false },
            { "bmp", source, false, false, false },
            { "ico", source, true, false, false },
            { "ppm", source, false, false, false },
            { "xpm", source, false, false, false },
        };
        const bool magick = !ImageMagick("identify", { "-version" }).isNull();
        if (!magick)
            qWarning("ImageMagick is not installed: the saved files are read back with Qt alone");
        int index = 0;
        for (const TCase& c : cases) {
            const QString fileName = Path(QStringLiteral("kept%1.%2").arg(index++).arg(QString::fromLatin1(c.Format)));
            const QString name = QString::fromLatin1(c.Format) + (c.Source.Lossless ? " (lossless source)" : "");
            const TFileError error = SavePictureFile(image, fileName, c.Format, c.Source);
            QVERIFY2(!error, qPrintable(name + ": " + DescribeFileError(error)));
            const TLoadedPicture back = LoadPictureFile(fileName);
            QVERIFY2(!back.Error, qPrintable(name + ": " + DescribeFileError(back.Error)));
            QCOMPARE(QSize(back.Bitmap.Width(), back.Bitmap.Height()), image.size());
            const QRgb corner = PixelOf(back.Bitmap, 4, 4), inside = PixelOf(back.Bitmap, 30, 20);
            // "jp" covers both jpeg and jpg. Lossy formats may be 12 steps off and the others not
            // at all, apart from one step of rounding allowed further down.
            const int slack = c.Format.startsWith("jp") || (c.Format == "webp" && !c.Source.Lossless) ? 12 : 0;
            if (c.KeepsAlpha)
                QVERIFY2(qAlpha(corner) == 0, qPrintable(name));
            else
                QVERIFY2(Near(corner, qRgb(255, 255, 255), slack), qPrintable(name + QString::number(corner, 16)));
            // A translucent pixel keeps its alpha, or is put over white.
            const QRgb original = image.pixel(30, 20);
            const int alpha = qAlpha(original);
            // Mixes a channel with white by its alpha, with 127 added for rounding. At (30, 20)
            // the pixel is 210, 100, 50 with alpha 130, so red becomes (210 * 130 + 255 * 125 +
            // 127) / 255 = 232, green 176 and blue 150.
            auto overWhite = [&](int channel) { return (channel * alpha + 255 * (255 - alpha) + 127) / 255; };
            const QRgb expected = c.KeepsAlpha
                ? original
                : qRgb(overWhite(qRed(original)), overWhite(qGreen(original)), overWhite(qBlue(original)));
            QVERIFY2(Near(inside, expected, std::max(slack, 1)),
                qPrintable(QStringLiteral("%1: %2 for %3").arg(name).arg(inside, 8, 16).arg(expected, 8, 16)));
            // Comparing two truth values demands both directions at once: a profile that should be
            // kept must be there, and one that the format drops must not turn up.
            QVERIFY2((back.Metadata.ColorSpace == source.ColorSpace) == c.KeepsProfile, qPrintable(name));
            QVERIFY2((back.Metadata.Comment == source.Comment) == c.KeepsComment,
                qPrintable(name + ": " + back.Metadata.Comment));
            if (c.Format.startsWith("jp")) {
                QCOMPARE(back.Metadata.Quality, 80);
                const TFileBytes exif(
                    reinterpret_cast<const std::uint8_t*>(back.Metadata.Exif.constData()), back.Metadata.Exif.size());
                QCOMPARE(ExifOrientation(exif), std::optional<int>(1));
            }
            if (c.Format == "webp")
                QVERIFY2(back.Metadata.Lossless == c.Source.Lossless, qPrintable(name));
            if (!magick)
                continue;
            // Asks about the first image in the file, so that a format able to hold several gives
            // a single answer.
            const QString first = fileName + QStringLiteral("[0]");
            QCOMPARE(ImageMagick("identify", { "-format", "%w x %h", first }), QStringLiteral("40 x 30"));
            // ImageMagick gives alpha, red, green and blue of pixel (4, 4) as fractions from 0 to
            // 1, parted by blanks.
            const QStringList corners = ImageMagick(
                "identify", { "-format", "%[fx:p{4,4}.a] %[fx:p{4,4}.r] %[fx:p{4,4}.g] %[fx:p{4,4}.b]", first })
                                            .split(' ');
            QCOMPARE(corners.size(), 4);
            if (c.KeepsAlpha)
                QVERIFY2(corners[0].toDouble() < 0.01, qPrintable(name + ": " + corners.join(' ')));
            else
                QVERIFY2(corners[0].toDouble() > 0.99 && corners[1].toDouble() > 0.95 && corners[2].toDouble() > 0.95
                        && corners[3].toDouble() > 0.95,
                    qPrintable(name + ": " + corners.join(' ')));
            const QString verbose = ImageMagick("identify", { "-verbose", first });
            QVERIFY2(verbose.contains("Profile-icc") == c.KeepsProfile, qPrintable(name));
            if (c.Format.startsWith("jp")) {
                QCOMPARE(ImageMagick("identify", { "-format", "%Q|%[EXIF:Orientation]|%c", first }),
                    QStringLiteral("80|1|Tasse Kaffee"));
            }
        }
    }

    // Four memory layouts of the same picture are saved as JPEG and read back. Each must give the
    // same pixels, so a layout read with the wrong step or order of channels shows at once, and so
    // does an output cut off where its first buffer ended.
    void jpegsOfEveryRowLayoutAreWrittenWhole()
    {
        // Grey noise at quality 100 codes to more bytes than its pixels
        // promise, so the encoder's first room overflows; grey, so that the
        // halved chroma loses nothing and every pixel must come back.
        QImage noise(256, 256, QImage::Format_RGB32);
        std::uint32_t seed = 12345;
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x) {
                // The same fixed sequence on each run, so the coded size checked below does not
                // vary. The top eight bits are used because the low ones of such a generator
                // repeat quickly.
                seed = seed * 1103515245 + 12345;
                const int grey = static_cast<int>(seed >> 24);
                noise.setPixel(x, y, qRgb(grey, grey, grey));
            }
        struct TCase {
            const char* Name;
            QImage Image;
        };
        const TCase cases[] = {
            { "RGB32", noise },
            { "BGR888", noise.convertToFormat(QImage::Format_BGR888) },
            { "opaque ARGB32", noise.convertToFormat(QImage::Format_ARGB32) },
            { "grey", noise.convertToFormat(QImage::Format_Grayscale8) },
        };
        for (const TCase& c : cases) {
            const QString fileName = Path("noise.jpg");
            const TFileError error = SavePictureFile(c.Image, fileName, "jpeg", {}, 100);
            QVERIFY2(!error, qPrintable(QString(c.Name) + ": " + DescribeFileError(error)));
            // More than 65536 bytes, one for each pixel. Should the noise ever code to less, the
            // case would no longer make the buffer grow, and this line says so.
            QVERIFY2(QFileInfo(fileName).size() > 256 * 256, c.Name);
            const TLoadedPicture back = LoadPictureFile(fileName);
            QVERIFY2(!back.Error, qPrintable(QString(c.Name) + ": " + DescribeFileError(back.Error)));
            QCOMPARE(back.Metadata.Quality, 100);
            for (int y = 0; y < noise.height(); ++y)
                for (int x = 0; x < noise.width(); ++x)
                    if (!Near(PixelOf(back.Bitmap, x, y), noise.pixel(x, y), 4))
                        QFAIL(qPrintable(QStringLiteral("%1: (%2, %3) is %4 for %5")
                                             .arg(c.Name)
                                             .arg(x)
                                             .arg(y)
                                             .arg(PixelOf(back.Bitmap, x, y), 8, 16)
                                             .arg(noise.pixel(x, y), 8, 16)));
        }
    }

    // What can be known before any pixel is coded: which formats can be written, which patterns
    // the dialogs offer, and whether the picture fits the format. GIF, PBM and PGM are offered for
    // opening but not for saving, so neither the save filters nor FormatForFileName may lead to
    // them.
    void checksBeforeASave()
    {
        struct TWritable {
            QByteArray Format;
            bool Writable;
        };
        const TWritable formats[] = { { "png", true }, { "jpeg", true }, { "jpg", true }, { "bmp", true },
            { "tiff", true }, { "webp", true }, { "ico", true }, { "ppm", true }, { "xpm", true }, { "avif", true },
            { "heic", true }, { "heif", true }, { "jxl", true }, { "gif", false }, { "pbm", false }, { "pgm", false },
            { "icns", false }, { "xyz", false } };
        for (const TWritable& f : formats)
            QVERIFY2(FormatIsWritable(f.Format) == f.Writable, f.Format.constData());
        const QString saving = SaveFilters().join(' '), opening = OpenFilters().join(' ');
        for (const char* pattern : { "*.pbm", "*.pgm", "*.gif" }) {
            QVERIFY2(!saving.contains(pattern), pattern);
            QVERIFY2(opening.contains(pattern), pattern);
        }
        for (const char* pattern : { "*.avif", "*.heic", "*.heif", "*.jxl" }) {
            QVERIFY2(saving.contains(pattern), pattern);
            QVERIFY2(opening.contains(pattern), pattern);
        }
        QCOMPARE(FormatForFileName("photo.HEIC"), QByteArray("heic"));
        QCOMPARE(FormatForFileName("scan.pbm"), QByteArray());

        struct TSavable {
            QSize Size;
            QByteArray Format;
            TFileProblem Problem;
            QStringList Words;
        };
        // 256 x 256 is the largest icon and still allowed, so 257 in one direction is enough for a
        // refusal. The message must name the picture's size, the limit and the format, as the user
        // needs all three to decide what to do.
        const TSavable cases[] = {
            { { 256, 256 }, "ico", TFileProblem::None, {} },
            { { 257, 10 }, "ico", TFileProblem::TooLargeForFormat, { "257 x 10", "256 x 256", "ICO" } },
            { { 10, 300 }, "cur", TFileProblem::TooLargeForFormat, { "10 x 300", "256 x 256", "CUR" } },
            { { 5000, 5000 }, "png", TFileProblem::None, {} },
            { { 10, 10 }, "gif", TFileProblem::UnknownFormat, { "gif" } },
            { { 10, 10 }, "pgm", TFileProblem::UnknownFormat, { "pgm" } },
        };
        for (const TSavable& c : cases) {
            const QString fileName = Path(QStringLiteral("checked.") + QString::fromLatin1(c.Format));
            // Works from size, format and name alone. No file is written for these cases, and the
            // 5000 x 5000 one never exists as a picture.
            const TFileError error = CheckSavable(c.Size, c.Format, fileName);
            const QString message = DescribeFileError(error);
            QVERIFY2(error.Problem == c.Problem, qPrintable(QString::fromLatin1(c.Format) + ": " + message));
            for (const QString& words : c.Words)
                QVERIFY2(message.contains(words) && message.contains(QDir::toNativeSeparators(fileName)),
                    qPrintable(message));
        }
        // The save itself asks too, and leaves no file behind.
        QCOMPARE(SavePictureFile(Gradient(300, 300), Path("big.ico"), "ico").Problem, TFileProblem::TooLargeForFormat);
        QVERIFY(!QFile::exists(Path("big.ico")));
    }

    // Puts one pixel that is not opaque in the last and in the first place, so a search that stops
    // a pixel or a row early, or starts late, is caught. The value 254 tests that anything below
    // 255 counts, not just full transparency.
    void transparencyIsFoundWhereverItIs()
    {
        struct TCase {
            const char* Name;
            QImage Image;
            bool Transparent;
        };
        QImage lastPixel = Gradient(33, 7, QImage::Format_ARGB32);
        lastPixel.fill(qRgba(1, 2, 3, 255));
        // Copied while the picture is still all opaque. QImage copies share their pixels until one
        // is written to, so the change on the next line leaves this one as it was.
        QImage opaque = lastPixel;
        lastPixel.setPixel(32, 6, qRgba(1, 2, 3, 254));
        QImage firstPixel = opaque;
        firstPixel.setPixel(0, 0, qRgba(1, 2, 3, 0));
        const TCase cases[] = {
            { "24-bit", Gradient(33, 7), false },
            { "32-bit, all opaque", opaque, false },
            { "32-bit, the last pixel 254", lastPixel, true },
            { "32-bit, the first pixel 0", firstPixel, true },
        };
        for (const TCase& c : cases) {
            const TLoadedPicture picture = PictureFromImage(c.Image);
            QVERIFY(!picture.Error);
            QVERIFY2(HasTransparency(picture.Bitmap) == c.Transparent, c.Name);
        }
        // A bitmap without pixels has nothing transparent in it, and asking must not read a first
        // row that is not there.
        QVERIFY(!HasTransparency(TBitmap(0, 0, pf32bit)));
    }

    void savesSayWhatTheyDrop()
    {
        QImage translucent = Gradient(8, 8, QImage::Format_ARGB32);
        const TLoadedPicture clear = PictureFromImage(translucent);
        translucent.fill(qRgba(9, 9, 9, 255));
        const TLoadedPicture solid = PictureFromImage(translucent);
        TPictureMetadata deep, frames, profile, srgb, exif, comment, everything, largeXmp, smallXmp;
        exif.Exif = QByteArray("Exif\0\0II*\0", 10);
        largeXmp.Xmp = QByteArray(100000, 'x'); // more than one JPEG segment holds
        smallXmp.Xmp = QByteArray(1000, 'x');
        comment.Comment = QStringLiteral("Tasse Kaffee");
        deep.DeepChannels = true;
        frames.Frames = 3;
        profile.ColorSpace = QColorSpace::DisplayP3;
        srgb.ColorSpace = QColorSpace::SRgb;
        everything = profile;
        everything.DeepChannels = true;
        everything.Frames = 12;
        struct TCase {
            const char* Name;
            const TBitmap& Bitmap;
            TPictureMetadata Source;
            QByteArray Format;
            QStringList Words; // one for each loss
        };
        const TCase cases[] = {
            { "opaque to PNG", solid.Bitmap, {}, "png", {} },
            { "transparent to PNG", clear.Bitmap, {}, "png", {} },
            { "transparent to JPEG", clear.Bitmap, {}, "jpeg", { "The JPEG format keeps no transparency" } },
            { "transparent to .jpg", clear.Bitmap, {}, "jpg", { "The JPEG format keeps no transparency" } },
            { "opaque to JPEG", solid.Bitmap, {}, "jpeg", {} },
            { "16 bits to PNG", solid.Bitmap, deep, "png", { "8 bits" } },
            { "3 frames to PNG", solid.Bitmap, frames, "png", { "only the shown image" } },
            { "a profile to BMP", solid.Bitmap, profile, "bmp", { "colour profile" } },
            { "a profile to PNG", solid.Bitmap, profile, "png", {} },
            { "sRGB to BMP", solid.Bitmap, srgb, "bmp", {} },
            { "EXIF to JPEG", solid.Bitmap, exif, "jpg", {} },
            { "EXIF to PNG", solid.Bitmap, exif, "png", {} },
            { "a large XMP packet to JPEG", solid.Bitmap, largeXmp, "jpeg", { "XMP" } },
            { "a large XMP packet to PNG", solid.Bitmap, largeXmp, "png", {} },
            { "an XMP packet to JPEG", solid.Bitmap, smallXmp, "jpeg", {} },
            { "EXIF to BMP", solid.Bitmap, exif, "bmp", { "EXIF" } },
            { "EXIF to HEIC", solid.Bitmap, exif, "heic", {} },
            { "EXIF to TIFF", solid.Bitmap, exif, "tiff", {} },
            { "a comment to PNG", solid.Bitmap, comment, "png", {} },
            { "a comment to JPEG", solid.Bitmap, comment, "jpeg", {} },
            { "a comment to TIFF", solid.Bitmap, comment, "tiff", { "comment" } },
            { "a comment to .tif", solid.Bitmap, comment, "tif", { "The TIFF format is written without" } },
            { "EXIF to .jxl", solid.Bitmap, exif, "jxl", {} },
            { "a comment to .jxl", solid.Bitmap, comment, "jxl", { "The JPEG XL format is written without" } },
            { "a comment to WebP", solid.Bitmap, comment, "webp", { "comment" } },
            { "everything to PPM", clear.Bitmap, everything, "ppm",
                { "over white", "8 bits", "12 images", "colour profile" } },
        };
        for (const TCase& c : cases) {
            const QStringList losses = SaveLosses(c.Bitmap, c.Source, c.Format);
            QVERIFY2(losses.size() == c.Words.size(), qPrintable(QString(c.Name) + ": " + losses.join(' ')));
            for (int i = 0; i < losses.size(); ++i)
                QVERIFY2(losses[i].contains(c.Words[i]), qPrintable(QString(c.Name) + ": " + losses[i]));
        }
    }

    // A PNG of three channels that Qt's reader takes (one with a gamma of
    // its own) comes from it as four bytes a pixel and is made three in
    // place: the quarter its rows no longer use is no longer resident
    // (mincore's count of resident pages across it).
    void aPngHeldInThreeBytesGivesItsFourthBack()
    {
        Write(Path("wide.png"), WithPngChunk(Encoded(Gradient(1500, 1000), "png"), "gAMA", SrgbGammaChunk()));
        const TLoadedPicture photo = LoadPictureFile(Path("wide.png"));
        QVERIFY(!photo.Error);
        QCOMPARE(photo.Bitmap.PixelFormat(), pf24bit);
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto start = reinterpret_cast<std::uintptr_t>(photo.Bitmap.ScanLine(0));
        // Rounded up to the first page that no longer holds any of the picture's rows; the end is
        // rounded down in turn. Pages shared with something in use would still be resident and
        // spoil the count.
        const std::uintptr_t from = (start + photo.Bitmap.ByteCount() + page - 1) / page * page;
        const std::uintptr_t to = (start + photo.Bitmap.HeldBytes() - 64) / page * page;
        // Four bytes a pixel make 6,000,000 and three make 4,500,000, so about 1.5 MB are free.
        // The check makes sure that a range worth testing is left; with an empty one the count
        // below would be 0 without proving anything.
        QVERIFY(to > from + 100 * page); // the unused quarter: 1.5 MB
        std::vector<unsigned char> resident((to - from) / page);
        QCOMPARE(mincore(reinterpret_cast<void*>(from), to - from, resident.data()), 0);
        // mincore sets the lowest bit of a page's byte when the page is in memory; the other bits
        // carry no promise and are masked out.
        QCOMPARE(std::count_if(resident.begin(), resident.end(), [](unsigned char page) { return page & 1; }), 0);
        // And the rows are the picture's.
        const QImage read = QImage(Path("wide.png")).convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < read.height(); y += 97)
            for (int x = 0; x < read.width(); x += 89)
                QCOMPARE(PixelOf(photo.Bitmap, x, y), read.pixel(x, y));
    }

    void openedPhotosCountTheBytesTheyReallyHold()
    {
        // A JPEG is decoded into rows of three bytes a pixel, padded only to
        // whole words: nothing more is held, upright or turned.
        for (int orientation : { 1, 6 }) {
            const QString fileName = Path(QStringLiteral("held-%1.jpg").arg(orientation));
            Write(fileName, WithSegment(Encoded(Gradient(33, 7), "jpeg"), '\xE1', ExifWithOrientation(orientation)));
            const TLoadedPicture photo = LoadPictureFile(fileName);
            QVERIFY(!photo.Error);
            const std::size_t stride = (static_cast<std::size_t>(photo.Bitmap.Width()) * 3 + 3) / 4 * 4;
            QCOMPARE(photo.Bitmap.RowStride(), stride);
            QCOMPARE(photo.Bitmap.HeldBytes(), stride * static_cast<std::size_t>(photo.Bitmap.Height()));
        }
        // A large one, whose pages are faulted in ahead of the decoder, holds
        // just as little, and every row is where Qt's reader puts it.
        const QImage large = Gradient(1803, 1700);
        Write(Path("large.jpg"), Encoded(large, "jpeg"));
        const TLoadedPicture photo = LoadPictureFile(Path("large.jpg"));
        QVERIFY(!photo.Error);
        QCOMPARE(photo.Bitmap.RowStride(), std::size_t(1803 * 3 + 3) / 4 * 4);
        QCOMPARE(photo.Bitmap.HeldBytes(), photo.Bitmap.ByteCount());
        const QImage read = QImage(Path("large.jpg")).convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < read.height(); y += 7) {
            const std::uint8_t* row = photo.Bitmap.ScanLine(y);
            for (int x = 0; x < read.width(); x += 5)
                if (!Near(PixelOf(photo.Bitmap, x, y), read.pixel(x, y), 2))
                    QFAIL(qPrintable(QStringLiteral("(%1, %2)").arg(x).arg(y)));
            QVERIFY(row[1803 * 3] == 0); // the padding after the last pixel
        }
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

    // Three saves that cannot succeed, each for another reason. Afterwards the file in the locked
    // folder must be the same byte for byte, and no file may have been begun under the unknown
    // extension.
    void failedSavesLeaveTheOldFileAsItWas()
    {
        const QImage image = Gradient(64, 64);
        const QByteArray old = Encoded(Gradient(2, 2), "png");
        QDir(FFolder.path()).mkpath("locked");
        Write(Path("locked/old.png"), old);
        // Done after the old file has been written. Without write permission on the folder no file
        // in it can be created, renamed or removed, while reading the old one still works, as the
        // comparison below needs.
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
        // Write permission is given back so that the temporary folder can be emptied and removed
        // at the end.
        QFile::setPermissions(Path("locked"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // For each format an old file is put on the small disk, the rest of the disk is filled, and a
    // save over the old file is tried. It must report a full disk, leave the old bytes in place
    // and clean up whatever it began.
    void aFullDiskLeavesTheOldFileAsItWas()
    {
        const QString disk = qEnvironmentVariable("FUELLFARBE_SMALL_DISK");
        if (disk.isEmpty())
            QSKIP("no small disk to fill (FUELLFARBE_SMALL_DISK)");
        // Every format the program saves: some writers seek back and write
        // again, which hides a failed flush from the next call.
        for (const char* name : { "png", "jpeg", "jpg", "tif", "tiff", "webp", "bmp", "ico", "cur", "ppm", "xpm",
                 "avif", "heic", "heif", "jxl" }) {
            const QByteArray format(name);
            QVERIFY2(FormatIsWritable(format), format.constData());
            const QString fileName = disk + QStringLiteral("/coffee.") + QString::fromLatin1(format);
            // The old file's bytes only have to stay as they were: Qt writes
            // none of the formats our libraries write, so those get a PNG's.
            const bool qtWrites = QImageWriter::supportedImageFormats().contains(format) || format == "cur";
            // Qt has no writer named cur, so that file gets an icon's bytes. The content does not
            // matter to the save, which just has to leave it alone.
            const QByteArray old = Encoded(Gradient(3, 3), format == "cur" ? "ico" : qtWrites ? name : "png");
            Write(fileName, old);
            // Fill the disk to its last byte.
            QFile filler(disk + QStringLiteral("/filler"));
            // Unbuffered, so each write reaches the file system at once and its result tells the
            // truth. With a buffer the last blocks would seem to fit and fail at closing, and the
            // disk would end up less full than thought.
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'x');
            // Whole blocks until one does not fit, then single bytes until not even one does. A
            // few free bytes could otherwise be enough for a very small part of the save and blur
            // where it fails.
            while (filler.write(block) == block.size()) { }
            while (filler.write(block.left(1)) == 1) { }
            filler.close();

            const TFileError error = SavePictureFile(Gradient(200, 200), fileName, format);
            const QString message = DescribeFileError(error);
            QVERIFY2(error.Problem == TFileProblem::DiskFull, qPrintable(QString::fromLatin1(format) + ": " + message));
            QVERIFY2(message.contains("disk is full"), qPrintable(message));
            QVERIFY2(Read(fileName) == old, format.constData());
            // Nothing is left behind but the two files.
            QCOMPARE(QDir(disk).entryList(QDir::Files | QDir::Hidden).size(), 2);
            // Both files go, so that the next format starts with an empty disk and the count of
            // two files holds for it as well.
            QFile::remove(filler.fileName());
            QFile::remove(fileName);
        }
    }

    // Each coded fixture is compared with the PNG it was made from, pixel by pixel, with the worst
    // channel difference measured instead of a mere yes or no. That number goes into the message,
    // so a decoder that became a little worse can be told from one that is plainly wrong.
    void heifAndJpegXlOpenUpright()
    {
        // Each fixture was made by the format's own encoder from one of the
        // codec-source PNGs (tests/picturefiles/make-codec-pictures), which
        // gives the expected pixels and colour profile.
        struct TCase {
            const char* Name;
            const char* File;
            const char* Source;
            QByteArray Format;
            int Slack; // how far a lossy coder may take a channel
            bool Deep, Lossless;
            int Frames = 1;
            int Turn = 0; // degrees clockwise the source is turned for showing
            bool InSrgb = false; // opens in sRGB, not in its source's profile
        };
        const TCase cases[] = {
            { "HEIC", "picture.heic", "codec-source.png", "heic", 16, false, false },
            { "HEIC with alpha", "alpha.heic", "codec-source-alpha.png", "heic", 16, false, false },
            { "10-bit HEIC", "deep.heic", "codec-source.png", "heic", 16, true, false },
            { "HEIC with a profile", "profile.heic", "codec-source-profile.png", "heic", 16, false, false },
            { "HEIC of two images", "two.heic", "codec-source.png", "heic", 16, false, false, 2 },
            { "AVIF", "picture.avif", "codec-source.png", "avif", 12, false, false },
            { "AVIF with alpha", "alpha.avif", "codec-source-alpha.png", "avif", 12, false, false },
            { "10-bit AVIF", "deep.avif", "codec-source.png", "avif", 12, true, false },
            { "AVIF with a profile", "profile.avif", "codec-source-profile.png", "avif", 12, false, false },
            { "lossless AVIF", "lossless.avif", "codec-source.png", "avif", 0, false, true },
            { "AVIF turned a quarter anticlockwise", "turned.avif", "codec-source-corner.png", "avif", 0, false, true,
                1, 270 },
            { "JPEG XL", "picture.jxl", "codec-source.png", "jxl", 24, false, false },
            { "JPEG XL with alpha", "alpha.jxl", "codec-source-alpha.png", "jxl", 24, false, false },
            { "16-bit JPEG XL", "deep.jxl", "codec-source.png", "jxl", 24, true, false },
            { "lossless JPEG XL with a profile", "profile.jxl", "codec-source-profile.png", "jxl", 0, false, true },
            { "lossless JPEG XL", "lossless.jxl", "codec-source.png", "jxl", 0, false, true },
            // Lossy coding keeps no RGB of the source's own to give back: the
            // Adobe RGB picture opens in sRGB, not in linear light.
            { "lossy JPEG XL with a profile", "lossy-profile.jxl", "codec-source-profile.png", "jxl", 24, false, false,
                1, 0, true },
            // Its grey's own colours (linear, of another white) the decoder
            // refuses to give: it opens in sRGB all the same.
            { "lossy grey JPEG XL with a profile", "lossy-grey-profile.jxl", "codec-source-grey-profile.png", "jxl", 24,
                false, false, 1, 0, true },
            // djxl, libjxl's own decoder, is as far off at distance 1 on these
            // few sharp pixels. The turned one comes from a JPEG of its source,
            // whose coding moved the colours a little.
            { "JPEG XL turned a quarter clockwise", "turned.jxl", "codec-source-corner.png", "jxl", 16, false, true, 1,
                90 },
        };
        for (const TCase& c : cases) {
            Write(Path(c.File), Fixture(c.File));
            Write(Path(c.Source), Fixture(c.Source));
            const TLoadedPicture picture = LoadPictureFile(Path(c.File));
            QVERIFY2(!picture.Error, qPrintable(QString(c.Name) + ": " + DescribeFileError(picture.Error)));
            const TLoadedPicture source = LoadPictureFile(Path(c.Source));
            QVERIFY2(!source.Error, c.Source);
            // The source is turned as the coded file says it should be shown. The fast way moves
            // pixels without blending them, so an exact comparison stays possible; 270 degrees
            // clockwise are the quarter turn anticlockwise of the AVIF.
            QImage expected = ImageCopy(source.Bitmap).transformed(QTransform().rotate(c.Turn), Qt::FastTransformation);
            const QColorSpace expectedSpace = c.InSrgb ? QColorSpace(QColorSpace::SRgb) : source.Metadata.ColorSpace;
            // Where the file is expected in sRGB, the source's pixels are converted from their own
            // profile first. Compared as they are, the same colours would have different numbers.
            if (c.InSrgb)
                expected.applyColorTransform(source.Metadata.ColorSpace.transformationToColorSpace(expectedSpace));
            QCOMPARE(picture.Format, c.Format);
            QCOMPARE(picture.Bitmap.PixelFormat(), source.Bitmap.PixelFormat());
            QCOMPARE(QSize(picture.Bitmap.Width(), picture.Bitmap.Height()), expected.size());
            int worst = 0;
            for (int y = 0; y < expected.height(); ++y)
                for (int x = 0; x < expected.width(); ++x) {
                    const QRgb got = PixelOf(picture.Bitmap, x, y), want = expected.pixel(x, y);
                    worst = std::max({ worst, qAbs(qRed(got) - qRed(want)), qAbs(qGreen(got) - qGreen(want)),
                        qAbs(qBlue(got) - qBlue(want)), qAbs(qAlpha(got) - qAlpha(want)) });
                }
            QVERIFY2(worst <= c.Slack, qPrintable(QStringLiteral("%1: a channel %2 steps off").arg(c.Name).arg(worst)));
            const TPictureMetadata& m = picture.Metadata;
            QVERIFY2(m.DeepChannels == c.Deep, c.Name);
            QVERIFY2(m.Lossless == c.Lossless, c.Name);
            QVERIFY2(m.Frames == c.Frames, qPrintable(QStringLiteral("%1: %2 frames").arg(c.Name).arg(m.Frames)));
            QVERIFY2(SameColours(m.ColorSpace, expectedSpace), c.Name);
            // Bytes 16 to 19 of an ICC profile name the kind of colours it is for, filled up to
            // four letters with a blank.
            if (c.InSrgb) // and no grey profile, which a colour file cannot hold
                QVERIFY2(m.ColorSpace.iccProfile().mid(16, 4) == "RGB ", c.Name);
            // SameColours would also be content if loader and source had both lost the profile.
            // This demands that a real one arrived.
            if (QByteArray(c.Source).contains("profile") && !c.InSrgb)
                QVERIFY2(m.ColorSpace.isValid() && m.ColorSpace != QColorSpace::SRgb, c.Name);
        }
    }

    // A phone's HEIC carries its EXIF (here the camera's make, "Tasse"):
    // read with the picture, kept by a JPEG (or HEIC) saved from it, and
    // named as dropped by the formats that are written without it.
    void theExifOfAHeicIsKeptInAJpeg()
    {
        Write(Path("exif.heic"), Fixture("exif.heic"));
        const TLoadedPicture photo = LoadPictureFile(Path("exif.heic"));
        QVERIFY2(!photo.Error, qPrintable(DescribeFileError(photo.Error)));
        QVERIFY(photo.Metadata.Exif.startsWith(QByteArray("Exif\0\0II*\0", 10)));
        QVERIFY(photo.Metadata.Exif.contains("Tasse"));
        QVERIFY(SaveLosses(photo.Bitmap, photo.Metadata, "jpeg").isEmpty());
        QVERIFY(SaveLosses(photo.Bitmap, photo.Metadata, "heic").isEmpty());
        QVERIFY(SaveLosses(photo.Bitmap, photo.Metadata, "bmp").join(' ').contains("EXIF"));
        QVERIFY(!SavePictureFile(ImageView(photo.Bitmap), Path("from-heic.jpg"), "jpeg", photo.Metadata));
        const TLoadedPicture again = LoadPictureFile(Path("from-heic.jpg"));
        QVERIFY(!again.Error);
        QVERIFY(again.Metadata.Exif.contains("Tasse"));
    }

    void heifAndJpegXlLoadsStopWhenAsked()
    {
        // A load asked to stop before it decodes ends with Cancelled and
        // no picture; one left alone tells it has come to the end.
        for (const char* name : { "picture.heic", "alpha.avif", "picture.jxl" }) {
            Write(Path(name), Fixture(name));
            // The flag is up before the load begins. Should a decoder have no place to look at it
            // while it works, the load still has to end as stopped rather than hand out the
            // finished picture.
            TLoadControl stopped;
            stopped.Cancelled = true;
            const TLoadedPicture refused = LoadPictureFile(Path(name), &stopped);
            QVERIFY2(refused.Error.Problem == TFileProblem::Cancelled, name);
            QVERIFY2(DescribeFileError(refused.Error).contains("was stopped"), name);
            QCOMPARE(refused.Bitmap.Width(), 0);
            TLoadControl running;
            const TLoadedPicture loaded = LoadPictureFile(Path(name), &running);
            QVERIFY2(!loaded.Error, name);
            QCOMPARE(running.Permille.load(), 1000);
        }
    }

    void heifAndJpegXlSaveAndReadBack()
    {
        // Lossless saves give back every byte of a picture that lossy
        // coders would blur (the gradient wraps every few pixels); lossy
        // ones are tried on a smooth picture. Each carries its colour space
        // (Display P3 unless told) back.
        struct TCase {
            QByteArray Format;
            bool LosslessSource, Alpha;
            int Quality, Slack;
            QColorSpace::NamedColorSpace Space = QColorSpace::DisplayP3;
        };
        const TCase cases[] = {
            { "avif", true, true, -1, 0 },
            { "avif", true, false, -1, 0 },
            { "jxl", true, true, -1, 0 },
            { "jxl", true, false, -1, 0 },
            { "jxl", false, false, 100, 0 }, // asked for 100: lossless
            { "avif", false, true, -1, 12 },
            { "heic", false, true, -1, 12 },
            { "heif", false, false, -1, 12 },
            { "heic", false, true, 100, 0 }, // asked for 100: lossless
            { "jxl", false, true, -1, 12 },
            { "jxl", false, false, 40, 40 },
            { "jxl", false, false, -1, 12, QColorSpace::AdobeRgb },
            { "jxl", false, true, 60, 24, QColorSpace::AdobeRgb },
            { "jxl", true, false, -1, 0, QColorSpace::AdobeRgb },
        };
        int index = 0;
        for (const TCase& c : cases) {
            const bool exact = c.Slack == 0;
            const QImage image = exact ? Gradient(33, 7, c.Alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32)
                                       : Smooth(33, 17, c.Alpha);
            const TLoadedPicture original = PictureFromImage(image);
            TPictureMetadata source;
            source.ColorSpace = c.Space;
            source.Lossless = c.LosslessSource;
            const QString name = QStringLiteral("%1 %2 (quality %3, %4, %5)")
                                     .arg(QString::fromLatin1(c.Format), c.LosslessSource ? "lossless" : "lossy")
                                     .arg(c.Quality)
                                     .arg(c.Alpha ? "alpha" : "opaque", source.ColorSpace.description());
            const QString fileName = Path(QStringLiteral("saved%1.%2").arg(index++).arg(QString::fromLatin1(c.Format)));
            const TFileError error = SavePictureFile(ImageView(original.Bitmap), fileName, c.Format, source, c.Quality);
            QVERIFY2(!error, qPrintable(name + ": " + DescribeFileError(error)));
            const TLoadedPicture back = LoadPictureFile(fileName);
            QVERIFY2(!back.Error, qPrintable(name + ": " + DescribeFileError(back.Error)));
            QCOMPARE(back.Bitmap.PixelFormat(), original.Bitmap.PixelFormat());
            QCOMPARE(QSize(back.Bitmap.Width(), back.Bitmap.Height()), image.size());
            int worst = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb got = PixelOf(back.Bitmap, x, y), want = PixelOf(original.Bitmap, x, y);
                    worst = std::max({ worst, qAbs(qRed(got) - qRed(want)), qAbs(qGreen(got) - qGreen(want)),
                        qAbs(qBlue(got) - qBlue(want)), qAbs(qAlpha(got) - qAlpha(want)) });
                }
            QVERIFY2(worst <= c.Slack, qPrintable(QStringLiteral("%1: a channel %2 steps off").arg(name).arg(worst)));
            QVERIFY2(back.Metadata.ColorSpace == source.ColorSpace, qPrintable(name));
            if (c.Format != "heic" && c.Format != "heif")
                QVERIFY2(back.Metadata.Lossless == exact, qPrintable(name));
        }
    }
};

// Starts the tests with a core application alone, so they run without a display. The include after
// it brings in the code generated for Q_OBJECT, which is needed here because the class is declared
// in a source file and not in a header.
QTEST_GUILESS_MAIN(TPictureFileTest)
#include "picture_file_test.moc"
