// The batch road of the built program: command lines against the pictures
// they write, read back; the refusals; no display and no platform plugin;
// progress only on a terminal; failures in the order of the inputs.

#include "colouring/colour.h"
#include "imagefiles/jpeg_metadata.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <optional>
#include <utility>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What one finished run left behind, for the tests to compare: the exit code and everything
// written to the two output streams. The streams are kept apart because refusals and failures are
// checked on standard error.
struct TOutcome {
    // -1 stands for a run that did not end normally. The program's own codes tested here are 0, 1
    // and 2, so -1 can never pass for one of them.
    int ExitCode = -1;
    QString Errors;
    QString Output;
};

// The environment every run gets: no display of any kind, and a Qt platform
// plugin that does not exist, which any GUI application object would fail
// to load.
QProcessEnvironment NoDisplay(const QString& language = QStringLiteral("C.UTF-8"))
{
    // Starts from the tests' own environment and changes just what matters, so that the rest, such
    // as the search path, stays as it is for the program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The language variables go because LC_ALL and LC_MESSAGES take precedence over LANG, and
    // LANGUAGE over the choice of translation. With one of them left set on the machine running
    // the tests, `language` would have no effect and the comparisons with English or German texts
    // would fail.
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES", "LANGUAGE" })
        environment.remove(QString::fromLatin1(name));
    // Has to come after the loop, which removes this very variable along with the others.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    environment.insert(QStringLiteral("LANG"), language);
    return environment;
}

// Starts `program` directly, without a shell, so arguments such as #f80 or 0x1FFFFFFF need no
// quoting. `folder` becomes the working directory: relative names in the arguments are looked up
// there, and the same relative names come back in the program's messages. Blocks until the program
// has ended.
TOutcome Run(const QString& program, const QStringList& arguments, const QString& folder,
    const QProcessEnvironment& environment = NoDisplay())
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // Two minutes in milliseconds, instead of the 30 seconds waitForFinished takes by default, so
    // that a slow run on a loaded machine is not mistaken for one that hangs.
    if (!process.waitForFinished(120000))
        qWarning("%s did not finish", qPrintable(program));
    // The exit code means something only after a normal end, so a crash is turned into -1 here.
    // Both streams are decoded as UTF-8, which the German messages with their umlauts and
    // typographic quotes depend on.
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardError()), QString::fromUtf8(process.readAllStandardOutput()) };
}

// Runs the program with `input` on its standard input; what it wrote to
// standard output comes back as bytes.
struct TStreamOutcome {
    int ExitCode = -1;
    QString Errors;
    QByteArray Output;
};

TStreamOutcome RunWithInput(const QStringList& arguments, const QString& folder, const QByteArray& input)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(NoDisplay());
    process.start(QStringLiteral(PROGRAM_FILE), arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000))
        qWarning("the program did not finish");
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardError()), process.readAllStandardOutput() };
}

// Runs the program with arguments of any bytes: QProcess hands a program
// only what it can write as UTF-8, so each argument is made by the shell's
// printf from octal escapes.
TOutcome RunWithBytes(const QList<QByteArray>& arguments, const QString& folder)
{
    QString script = QStringLiteral("exec \"$0\"");
    for (const QByteArray& argument : arguments) {
        QString escaped;
        for (const char byte : argument)
            escaped += QStringLiteral("\\%1").arg(static_cast<unsigned char>(byte), 3, 8, QLatin1Char('0'));
        script += QStringLiteral(" \"$(printf '%1')\"").arg(escaped);
    }
    return Run(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script, QStringLiteral(PROGRAM_FILE) }, folder);
}

// A file under a name of any bytes, in `folder`, which Qt's own file
// classes would not reach.
void WriteNamed(const QString& folder, const QByteArray& name, const QByteArray& bytes)
{
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int descriptor = ::open(path.constData(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0640);
    QVERIFY(descriptor >= 0);
    QCOMPARE(::write(descriptor, bytes.constData(), static_cast<std::size_t>(bytes.size())), bytes.size());
    ::close(descriptor);
}

QByteArray ReadNamed(const QString& folder, const QByteArray& name)
{
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int descriptor = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    QFile file;
    return file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle) ? file.readAll() : QByteArray();
}

// The usual way to run the program under test, with the C.UTF-8 environment of NoDisplay. Tests
// that need another language, or a helper program around it, call Run themselves.
TOutcome RunProgram(const QStringList& arguments, const QString& folder)
{
    return Run(QStringLiteral(PROGRAM_FILE), arguments, folder);
}

// Runs a tool that makes or reads the fixtures (ImageMagick's convert,
// exiftool) in `folder`; what it wrote, or nullopt, with what it said,
// where it failed.
std::optional<QString> RunTool(const QString& folder, const char* tool, const QStringList& arguments)
{
    const TOutcome outcome
        = Run(QString::fromLatin1(tool), arguments, folder, QProcessEnvironment::systemEnvironment());
    if (outcome.ExitCode != 0) {
        qWarning("%s failed: %s", tool, qPrintable(outcome.Errors));
        return std::nullopt;
    }
    return outcome.Output;
}

// A picture of one colour: 24-bit (RGB888) or with alpha (ARGB32).
void WritePicture(const QString& fileName, QRgb colour, bool alpha, const char* format = "png", int size = 37)
{
    // The default size gives 37 x 29 pixels, which commandLines expects back. A 24-bit row of 37
    // pixels is 111 bytes, no multiple of 4, so rows carry padding in formats that align them, and
    // a mix-up of row length and padding shows in the pixels.
    QImage image(size, size - 8, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888);
    image.fill(QColor::fromRgba(colour));
    // QVERIFY leaves a function by a plain return, so the helpers using it return void.
    QVERIFY(image.save(fileName, format));
}

void WriteCutPicture(const QString& fileName, int size)
{
    // Noise, so that the file is large and its rows are not all alike.
    QImage image(size, size, QImage::Format_RGB888);
    // Each channel follows a different formula of x and y, taken modulo 256, so PNG's compression
    // finds little to shorten.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y) & 255, (x ^ y) & 255, (x * y) & 255));
    QVERIFY(image.save(fileName, "png"));
    QFile file(fileName);
    // Half the file is left, beginning included: it is still recognised as a PNG and decoding
    // starts, then runs out of data on the way.
    QVERIFY(file.resize(file.size() / 2));
}

// A missing or unreadable file gives an empty array. A picture read before a run and compared
// after it therefore counts as changed if the run deleted it.
QByteArray FileBytes(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the file or replaces its whole content. The file is closed, and so flushed, when `file`
// goes out of scope, before any program run that follows.
void WriteFile(const QString& fileName, const QByteArray& bytes)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
}

// A picture whose rows differ, so that a codec's quality shows in its size
// and in its tables.
QImage Gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    // Red rises from left to right and green from top to bottom, while blue jumps about. For a
    // width of 64, red goes from 0 to 63 * 255 / 64 = 251. The result depends on nothing but the
    // size, so a test can call this again to get the expected pixels.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 255) / width, (y * 255) / height, (x * y * 13 + x * 5) & 255));
    return image;
}

// Encodes in memory, so that a test can change the bytes before they reach a file. A quality of -1
// leaves the choice to the codec's default.
QByteArray Encoded(const QImage& image, const char* format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    // A QVERIFY cannot stand here, since its plain return does not fit a function with a result. A
    // codec that is not installed ends the whole test program with its reason instead.
    if (!writer.write(image))
        qFatal("%s does not encode: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

// A JPEG with an EXIF block, little-endian, whose only entry is the
// orientation, spliced in after its start marker.
QByteArray WithOrientation(QByteArray jpeg, int orientation)
{
    // The length is given because the block contains zero bytes: without it the array would end at
    // the first one, right after "Exif".
    QByteArray exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
    // The value goes in low byte first, as the block is little-endian. It fits one byte, the
    // orientations being 1 to 8.
    exif += static_cast<char>(orientation);
    // Completes the entry's four-byte value field with three zeros, and adds four more as the
    // offset of a next directory, where zero means there is none.
    exif += QByteArray(7, '\0');
    QByteArray segment("\xFF\xE1");
    // The segment's length is big-endian, whatever the byte order inside the EXIF block, and
    // counts its own two bytes but not the marker. Here the block is 24 + 1 + 7 = 32 bytes, so 34
    // is written, as 0x00 0x22.
    segment += static_cast<char>((exif.size() + 2) >> 8);
    segment += static_cast<char>((exif.size() + 2) & 0xFF);
    jpeg.insert(2, segment + exif);
    return jpeg;
}

// QByteArray hands out plain char while the metadata functions take unsigned bytes, hence the
// cast. Callers pass an array they hold in a variable of their own for the whole call.
TFileBytes BytesOf(const QByteArray& bytes)
{
    return TFileBytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size());
}

// Compares alpha, red, green and blue one by one, and each may differ by up to `tolerance`. With
// 3, a channel of 0x43 still matches 0x40 and 0x44 does not; with 0 the pixels must be equal.
bool Near(QRgb a, QRgb b, int tolerance)
{
    // Both channels become int before the subtraction. QRgb is unsigned, so 0x10 - 0x12 would
    // otherwise wrap round to a huge number instead of giving -2.
    for (const int shift : { 24, 16, 8, 0 })
        if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > tolerance)
            return false;
    return true;
}

// The eight EXIF orientations of a stored 40 x 24 picture with a red
// block at its top left: the upright size, and the corner of the result
// (0 or 1 in each direction) the block is seen in.
void AddOrientationRows()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("corner");
    QTest::newRow("1 as stored") << 1 << QSize(40, 24) << QPoint(0, 0);
    QTest::newRow("2 mirrored") << 2 << QSize(40, 24) << QPoint(1, 0);
    QTest::newRow("3 turned 180") << 3 << QSize(40, 24) << QPoint(1, 1);
    QTest::newRow("4 flipped") << 4 << QSize(40, 24) << QPoint(0, 1);
    QTest::newRow("5 transposed") << 5 << QSize(24, 40) << QPoint(0, 0);
    QTest::newRow("6 turned right") << 6 << QSize(24, 40) << QPoint(1, 0);
    QTest::newRow("7 transversed") << 7 << QSize(24, 40) << QPoint(1, 1);
    QTest::newRow("8 turned left") << 8 << QSize(24, 40) << QPoint(0, 1);
}

// The red block (mixed with #000010) in `corner` of the result, grey in
// the other three, each within `tolerance` a channel.
void CheckCorners(const QImage& result, QSize size, QPoint corner, int tolerance)
{
    const QRgb red = qRgb(200, 0, 16), grey = qRgb(40, 40, 56);
    for (const QPoint at : { QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1) }) {
        const QRgb pixel = result.pixel(at.x() ? size.width() - 3 : 2, at.y() ? size.height() - 3 : 2);
        QVERIFY2(Near(pixel, at == corner ? red : grey, tolerance),
            qPrintable(QStringLiteral("%1 at the corner %2,%3").arg(pixel, 8, 16).arg(at.x()).arg(at.y())));
    }
}

// The colour a system colour code stands for, as a Qt pixel. It is asked of ResolveColor rather
// than written out, so the rows using it hold whatever values the system colours have. The code
// must be one that resolves, as the result is dereferenced unchecked.
QRgb SystemColour(TColor code)
{
    // TColor keeps red in its low byte and QRgb keeps blue there, so the channels are taken out
    // one by one and put together again instead of copying the number.
    const TColor resolved = *ResolveColor(code);
    return qRgb(RedOf(resolved), GreenOf(resolved), BlueOf(resolved));
}

// Runs the program with FUELLFARBE_STRIPS set to `strips` (0: the whole
// road; N: strips of N rows, and a picture that does not stream fails),
// and with the memory the system has set where `memory` is given.
QProcessEnvironment StripsEnvironment(std::optional<int> strips, const char* memory = nullptr)
{
    QProcessEnvironment environment = NoDisplay();
    if (strips)
        environment.insert(QStringLiteral("FUELLFARBE_STRIPS"), QString::number(*strips));
    if (memory)
        environment.insert(QStringLiteral("FUELLFARBE_MEMORY_AVAILABLE"), QString::fromLatin1(memory));
    return environment;
}

TOutcome RunWithStrips(
    const QStringList& arguments, const QString& folder, std::optional<int> strips, const char* memory = nullptr)
{
    return Run(QStringLiteral(PROGRAM_FILE), arguments, folder, StripsEnvironment(strips, memory));
}

// A picture of noise, each pixel's bytes from its place, with an alpha
// channel that varies where asked.
QImage Noise(int width, int height, bool alpha = false)
{
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                qRgba((x * 7 + y * 3) & 255, (x ^ (y * 5)) & 255, (x * y + 11) & 255, alpha ? (x * 9 + y) & 255 : 255));
    return image;
}

// A PNG chunk of `type` and `data`, length and checksum around them.
QByteArray PngChunk(const char* type, const QByteArray& data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian(static_cast<quint32>(data.size()), chunk.data());
    const QByteArray body = QByteArray(type, 4) + data;
    chunk += body;
    QByteArray sum(4, '\0');
    qToBigEndian(static_cast<quint32>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.constData()), static_cast<uInt>(body.size()))),
        sum.data());
    return chunk + sum;
}

// A large 8-bit RGB PNG made in the memory of a row: flat rows of a shade
// that changes every 97 rows, and a row of noise every 64.
void WriteLargePng(const QString& fileName, int width, int height)
{
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray header(13, '\0');
    qToBigEndian(static_cast<quint32>(width), header.data());
    qToBigEndian(static_cast<quint32>(height), header.data() + 4);
    header[8] = 8;
    header[9] = 2;
    file.write("\x89PNG\r\n\x1a\n", 8);
    file.write(PngChunk("IHDR", header));
    z_stream stream {};
    QCOMPARE(deflateInit(&stream, 1), Z_OK);
    QByteArray row(1 + 3 * width, '\0'), packed(1 << 20, '\0');
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        if (!last) {
            row.fill('\0');
            row[0] = 1; // Sub: a flat row is its first pixel and zeros
            const int shade = (y / 97) % 256;
            row[1] = static_cast<char>(shade);
            row[2] = static_cast<char>(255 - shade);
            row[3] = static_cast<char>(shade * 7);
            if (y % 64 == 63)
                for (int i = 1; i < row.size(); ++i)
                    row[i] = static_cast<char>((i * 131 + y * 17) ^ (i >> 3));
        }
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
        int result = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(packed.data());
            stream.avail_out = static_cast<uInt>(packed.size());
            result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            const qsizetype made = packed.size() - static_cast<qsizetype>(stream.avail_out);
            if (made > 0)
                file.write(PngChunk("IDAT", packed.left(made)));
        } while (stream.avail_out == 0 || (last && result != Z_STREAM_END));
    }
    deflateEnd(&stream);
    file.write(PngChunk("IEND", {}));
    QVERIFY(file.flush());
}

} // namespace

class BatchTest : public QObject {
    Q_OBJECT

private slots:
    // Each row: one input picture (PNG, 24-bit or with alpha) colour ->
    // command line -> what the result holds.
    void commandLines_data()
    {
        QTest::addColumn<QRgb>("input");
        QTest::addColumn<bool>("alpha");
        QTest::addColumn<QStringList>("arguments"); // IN stands for the input, OUT for the output folder
        QTest::addColumn<QString>("result"); // the file written, in the scratch folder
        QTest::addColumn<QByteArray>("format"); // the result's format by its content
        QTest::addColumn<QRgb>("expected"); // its pixels, alpha included
        QTest::addColumn<int>("tolerance"); // for lossy formats
        QTest::addColumn<QString>("said"); // what standard error holds

        const QRgb dark = qRgb(0x10, 0x20, 0x30);
        const QRgb halfClear = qRgba(0x10, 0x20, 0x30, 0x80);
        auto row = [](const char* name, QRgb input, bool alpha, const QStringList& arguments, const char* result,
                       const char* format, QRgb expected, int tolerance = 0, const char* said = "") {
            QTest::newRow(name) << input << alpha << arguments << QString::fromLatin1(result) << QByteArray(format)
                                << expected << tolerance << QString::fromLatin1(said);
        };
        row("fill #rgb", dark, false, { "--fill", "#f80", "-o", "out.png", "IN" }, "out.png", "png",
            qRgb(0xFF, 0x88, 0x00));
        row("fill #rrggbb", dark, false, { "--fill", "#123456", "-o", "out.png", "IN" }, "out.png", "png",
            qRgb(0x12, 0x34, 0x56));
        row("fill colour name", dark, false, { "--fill", "cornflowerblue", "-o", "out.png", "IN" }, "out.png", "png",
            qRgb(100, 149, 237));
        row("fill=code, red in the low byte", dark, false, { "--fill=0x000000FF", "-o", "out.png", "IN" }, "out.png",
            "png", qRgb(0xFF, 0, 0));
        row("fill code with a stray top byte", dark, false, { "--fill", "0x01FF0000", "-o", "out.png", "IN" },
            "out.png", "png", qRgb(0, 0, 0xFF));
        row("fill system colour code", dark, false, { "--fill", "0x8000000F", "-o", "out.png", "IN" }, "out.png", "png",
            SystemColour(clBtnFace));
        row("fill system colour by name", dark, false, { "--fill", "clWindowText", "-o", "out.png", "IN" }, "out.png",
            "png", SystemColour(clWindowText));
        row("mix", dark, false, { "--mix", "#0f0", "-o", "out.png", "IN" }, "out.png", "png", qRgb(0x10, 0xFF, 0x30));
        row("fill then mix", dark, false, { "--fill", "#100", "--mix", "#020", "-o", "out.png", "IN" }, "out.png",
            "png", qRgb(0x11, 0x22, 0x00));
        row("mix then fill", dark, false, { "--mix", "#020", "--fill", "#100", "-o", "out.png", "IN" }, "out.png",
            "png", qRgb(0x11, 0x00, 0x00));
        row("mix twice", dark, false, { "--mix", "#400000", "--mix", "0x00000800", "-o", "out.png", "IN" }, "out.png",
            "png", qRgb(0x50, 0x28, 0x30));
        row("fill keeps alpha", halfClear, true, { "--fill", "#ffffff", "-o", "out.png", "IN" }, "out.png", "png",
            qRgba(0xFF, 0xFF, 0xFF, 0x80));
        row("mix keeps alpha", halfClear, true, { "--mix", "#000080", "-o", "out.png", "IN" }, "out.png", "png",
            qRgba(0x10, 0x20, 0xB0, 0x80));
        row("extension of -o gives the format", dark, false, { "--fill", "#abcdef", "-o", "out.bmp", "IN" }, "out.bmp",
            "bmp", qRgb(0xAB, 0xCD, 0xEF));
        row("--format with -o of its own extension", dark, false,
            { "--fill", "#abcdef", "--format", "jpeg", "-o", "out.jpg", "IN" }, "out.jpg", "jpeg",
            qRgb(0xAB, 0xCD, 0xEF), 3);
        row("--format names -o without an extension", dark, false,
            { "--fill", "#abcdef", "--format", "bmp", "-o", "result", "IN" }, "result", "bmp",
            qRgb(0xAB, 0xCD, 0xEF));
        row("a classic colour by name, any case", dark, false, { "--fill", "CLNAVY", "-o", "out.png", "IN" },
            "out.png", "png", qRgb(0, 0, 0x80));
        row("a system colour by name, any case", dark, false, { "--fill", "clhighlight", "-o", "out.png", "IN" },
            "out.png", "png", SystemColour(static_cast<TColor>(0x8000000D)));
        row("output dir keeps name and format", dark, false, { "--fill", "#abcdef", "--output-dir", "OUT", "IN" },
            "out/in.png", "png", qRgb(0xAB, 0xCD, 0xEF));
        row("output dir with --format", dark, false,
            { "--fill", "#abcdef", "--output-dir", "OUT", "--format", "tif", "IN" }, "out/in.tif", "tiff",
            qRgb(0xAB, 0xCD, 0xEF));
        row("jpeg result with --quality", dark, false,
            { "--fill", "#406080", "--quality", "95", "-o", "out.jpg", "IN" }, "out.jpg", "jpeg",
            qRgb(0x40, 0x60, 0x80), 3);
        row("tiff keeps alpha", halfClear, true,
            { "--mix", "#000080", "--output-dir", "OUT", "--format", "tiff", "IN" }, "out/in.tiff", "tiff",
            qRgba(0x10, 0x20, 0xB0, 0x80), 1);
        row("lossless webp keeps alpha", halfClear, true,
            { "--fill", "#ffffff", "--quality", "100", "-o", "out.webp", "IN" }, "out.webp", "webp",
            qRgba(0xFF, 0xFF, 0xFF, 0x80));
        row("lossy webp keeps alpha", halfClear, true,
            { "--mix", "#000080", "--quality", "80", "-o", "out.webp", "IN" }, "out.webp", "webp",
            qRgba(0x10, 0x20, 0xB0, 0x80), 4);
        row("alpha over white in a format without it", halfClear, true, { "--fill", "#000000", "-o", "out.bmp", "IN" },
            "out.bmp", "bmp", qRgb(0x7F, 0x7F, 0x7F), 1,
            "fuellfarbe: in.png: the BMP format keeps no transparency: the transparent parts are written over white\n");
        row("an input named as its own result", dark, false, { "--fill", "#0000ff", "-o", "in.png", "IN" }, "in.png",
            "png", qRgb(0, 0, 0xFF));
    }

    void commandLines()
    {
        QFETCH(QRgb, input);
        QFETCH(bool, alpha);
        QFETCH(QStringList, arguments);
        QFETCH(QString, result);
        QFETCH(QByteArray, format);
        QFETCH(QRgb, expected);
        QFETCH(int, tolerance);
        QFETCH(QString, said);
        QTemporaryDir scratch;
        QVERIFY(QDir(scratch.path()).mkdir(QStringLiteral("out")));
        WritePicture(scratch.filePath(QStringLiteral("in.png")), input, alpha);
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^IN$")), QStringLiteral("in.png"));
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^OUT$")), QStringLiteral("out"));

        const TOutcome outcome = RunProgram(arguments, scratch.path());
        QCOMPARE(outcome.Errors, said);
        QCOMPARE(outcome.ExitCode, 0);
        QImageReader reader(scratch.filePath(result));
        QCOMPARE(reader.format(), format);
        const QImage read = reader.read();
        QCOMPARE(read.size(), QSize(37, 29));
        QCOMPARE(read.hasAlphaChannel(), alpha && (format == "png" || format == "tiff" || format == "webp"));
        // Qt reads some of them premultiplied: the pixels are compared as they are.
        const QImage image = read.convertToFormat(QImage::Format_ARGB32);
        for (const QPoint point : { QPoint(0, 0), QPoint(36, 28), QPoint(17, 11) }) {
            const QRgb pixel = image.pixel(point);
            QVERIFY2(Near(pixel, expected, tolerance),
                qPrintable(QStringLiteral("%1 where %2 was expected")
                               .arg(pixel, 8, 16, QLatin1Char('0'))
                               .arg(expected, 8, 16, QLatin1Char('0'))));
        }
        // Nothing is written beside the result: no temporary file is left.
        QStringList written
            = QDir(scratch.path()).entryList(QDir::Files) + QDir(scratch.filePath("out")).entryList(QDir::Files);
        written.removeAll(QStringLiteral("in.png"));
        written.removeAll(QFileInfo(result).fileName());
        QCOMPARE(written, QStringList());
    }

    // Names of bytes that are no UTF-8 (a Latin-1 "é" is \xE9) are read and
    // written under those bytes, their results' names made of them, and
    // shown with U+FFFD in their place.
    void namesThatAreNoUtf8_data()
    {
        QTest::addColumn<QList<QByteArray>>("arguments");
        QTest::addColumn<QByteArray>("result"); // the file that must come out red; empty for none
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said");
        const QString shown = QStringLiteral("lat\uFFFDn.png");
        QTest::newRow("-o") << QList<QByteArray> { "--fill", "red", "-o", "out\xe9.png", "lat\xe9n.png" }
                            << QByteArray("out\xe9.png") << 0 << QString();
        QTest::newRow("--output-dir") << QList<QByteArray> { "--fill", "red", "--output-dir", "out", "lat\xe9n.png" }
                                      << QByteArray("out/lat\xe9n.png") << 0 << QString();
        QTest::newRow("into a folder of such a name")
            << QList<QByteArray> { "--fill", "red", "--output-dir", "f\xfcr", "--format", "bmp", "lat\xe9n.png" }
            << QByteArray("f\xfcr/lat\xe9n.bmp") << 0 << QString();
        QTest::newRow("--keep-folders") << QList<QByteArray> { "--fill", "red", "--output-dir", "out", "--keep-folders",
            "f\xfcr/lat\xe9n.png" } << QByteArray("out/f\xfcr/lat\xe9n.png")
                                        << 0 << QString();
        QTest::newRow("written over itself")
            << QList<QByteArray> { "--fill", "red", "-o", "lat\xe9n.png", "lat\xe9n.png" } << QByteArray("lat\xe9n.png")
            << 0 << QString();
        QTest::newRow("written over itself into its folder")
            << QList<QByteArray> { "--fill", "red", "--output-dir", ".", "lat\xe9n.png" } << QByteArray() << 2
            << QStringLiteral("fuellfarbe: ") + shown
                + QStringLiteral(" would be written over itself: name a picture as its own result with -o\n"
                                 "Try 'fuellfarbe --help' for more information.\n");
        QTest::newRow("a link to it") << QList<QByteArray> { "--fill", "red", "-o", "link\xff.png", "lat\xe9n.png" }
                                      << QByteArray() << 1
                                      << QStringLiteral("fuellfarbe: %1: link\uFFFD.png leads to this picture, which "
                                                        "would be written over: name the picture itself as its own "
                                                        "result\n")
                                             .arg(shown);
        QTest::newRow("no picture in it")
            << QList<QByteArray> { "--fill", "red", "-o", "out.png", "no\xe9.png" } << QByteArray() << 1
            << QStringLiteral("fuellfarbe: no\uFFFD.png holds no picture in a format "
                              "this program opens.\n");
    }

    void namesThatAreNoUtf8()
    {
        QFETCH(QList<QByteArray>, arguments);
        QFETCH(QByteArray, result);
        QFETCH(int, exitCode);
        QFETCH(QString, said);
        QTemporaryDir scratch;
        // Qt's own removal does not reach such names either.
        const auto removed = qScopeGuard([&] {
            QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), scratch.path() });
        });
        QVERIFY(QDir(scratch.path()).mkdir(QStringLiteral("out")));
        const QByteArray folder = QFile::encodeName(scratch.path());
        QVERIFY(::mkdir((folder + "/f\xfcr").constData(), 0755) == 0);
        QImage blue(9, 7, QImage::Format_RGB888);
        blue.fill(Qt::blue);
        const QByteArray picture = Encoded(blue, "png");
        WriteNamed(scratch.path(), "lat\xe9n.png", picture);
        WriteNamed(scratch.path(), "f\xfcr/lat\xe9n.png", picture);
        WriteNamed(scratch.path(), "no\xe9.png", "no picture");
        QVERIFY(::symlink("lat\xe9n.png", (folder + "/link\xff.png").constData()) == 0);

        const TOutcome outcome = RunWithBytes(arguments, scratch.path());
        QCOMPARE(outcome.Errors, said);
        QCOMPARE(outcome.ExitCode, exitCode);
        if (!result.isEmpty()) {
            const QImage written = QImage::fromData(ReadNamed(scratch.path(), result));
            QCOMPARE(written.size(), QSize(9, 7));
            QCOMPARE(written.pixel(4, 3), qRgb(0xFF, 0, 0));
        }
        if (result != "lat\xe9n.png") {
            QCOMPARE(ReadNamed(scratch.path(), "lat\xe9n.png"), picture);
        } else {
            // Replaced as QSaveFile replaces a file: its permissions stay.
            struct stat status { };
            QVERIFY(::stat((folder + "/lat\xe9n.png").constData(), &status) == 0);
            QCOMPARE(status.st_mode & 0777, 0640u);
        }
    }

    // Region options on a 12 x 8 picture: background (16, 32, 48), a white
    // square at columns and rows 2 to 5 whose pixel (4, 4) is a near white
    // (250, 250, 250), and a white square at 6 to 7 that touches it at a
    // corner only. Each row: the command line and pixels of the result.
    void regionSteps_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QList<QPoint>>("points");
        QTest::addColumn<QList<QRgb>>("colours");
        const QRgb background = qRgb(16, 32, 48), white = qRgb(255, 255, 255), red = qRgb(255, 0, 0);
        auto row = [](const char* name, const QStringList& options, const QList<std::pair<QPoint, QRgb>>& pixels) {
            QList<QPoint> points;
            QList<QRgb> colours;
            for (const auto& [point, colour] : pixels) {
                points << point;
                colours << colour;
            }
            QTest::newRow(name) << options + QStringList { "-o", "out.png", "in.png" } << points << colours;
        };
        row("--at fills the square with the near white in it", { "--at", "3,3", "--fill", "red" },
            { { { 3, 3 }, red }, { { 4, 4 }, red }, { { 6, 6 }, white }, { { 1, 1 }, background } });
        row("--diagonal reaches the square at the corner", { "--diagonal", "--at", "3,3", "--fill", "red" },
            { { { 6, 6 }, red }, { { 1, 1 }, background } });
        row("--tolerance 0 leaves the near white", { "--at", "3,3", "--fill", "red", "--tolerance", "0" },
            { { { 3, 3 }, red }, { { 4, 4 }, qRgb(250, 250, 250) } });
        row("--grow 1 takes the fringe", { "--grow", "1", "--at", "3,3", "--fill", "red" },
            { { { 1, 1 }, red }, { { 6, 6 }, red }, { { 7, 7 }, white }, { { 0, 0 }, background } });
        row("--whole goes back to every pixel",
            { "--region", "2x2+0+0", "--fill", "red", "--whole", "--mix", "#000080" },
            { { { 1, 1 }, qRgb(255, 0, 128) }, { { 2, 0 }, qRgb(16, 32, 176) } });
        row("a region with negative offsets is clipped", { "--region", "3x3-1-1", "--fill", "red" },
            { { { 1, 1 }, red }, { { 2, 2 }, white }, { { 2, 0 }, background } });
        row("the ellipse leaves the corners", { "--ellipse", "12x8+0+0", "--fill", "red" },
            { { { 0, 0 }, background }, { { 11, 7 }, background }, { { 6, 4 }, red }, { { 0, 4 }, red } });
        // Found again before the second fill, the region at 0, 0 (white by
        // then) would take both squares.
        row("--at is found once for the steps after it", { "--at", "0,0", "--fill", "white", "--fill", "red" },
            { { { 0, 0 }, red }, { { 3, 3 }, white }, { { 6, 6 }, white } });
        // Grown before it is cut to the picture: a rectangle beside it reaches in.
        row("a region grows into the picture from beside it",
            { "--grow", "5", "--region", "10x10-12+0", "--fill", "red" },
            { { { 0, 0 }, red }, { { 2, 3 }, red }, { { 3, 3 }, white }, { { 3, 0 }, background } });
        // The largest rectangle the command line takes, grown: the whole picture.
        row("the largest region grows too", { "--grow", "100", "--region", "2147483600x5+0+0", "--fill", "red" },
            { { { 0, 0 }, red }, { { 11, 7 }, red } });
        row("each region its own steps",
            { "--region", "1x1+0+0", "--fill", "red", "--at", "3,3", "--mix", "#00ff00", "--fill", "#0000ff" },
            { { { 0, 0 }, red }, { { 3, 3 }, qRgb(0, 0, 255) }, { { 1, 1 }, background } });
    }

    void regionSteps()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QList<QPoint>, points);
        QFETCH(QList<QRgb>, colours);
        QTemporaryDir scratch;
        QImage picture(12, 8, QImage::Format_RGB888);
        picture.fill(qRgb(16, 32, 48));
        for (int y = 2; y <= 5; ++y)
            for (int x = 2; x <= 5; ++x)
                picture.setPixel(x, y, qRgb(255, 255, 255));
        picture.setPixel(4, 4, qRgb(250, 250, 250));
        for (const QPoint corner : { QPoint(6, 6), QPoint(7, 6), QPoint(6, 7), QPoint(7, 7) })
            picture.setPixel(corner, qRgb(255, 255, 255));
        QVERIFY(picture.save(scratch.filePath(QStringLiteral("in.png"))));

        const TOutcome outcome = RunProgram(arguments, scratch.path());
        QCOMPARE(outcome.Errors, QString());
        QCOMPARE(outcome.ExitCode, 0);
        const QImage result(scratch.filePath(QStringLiteral("out.png")));
        QCOMPARE(result.size(), QSize(12, 8));
        for (qsizetype i = 0; i < points.size(); ++i)
            QVERIFY2(result.pixel(points[i]) == colours[i],
                qPrintable(QStringLiteral("%1, %2 is %3 where %4 was expected")
                               .arg(points[i].x())
                               .arg(points[i].y())
                               .arg(result.pixel(points[i]) & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                               .arg(colours[i] & 0xFFFFFF, 6, 16, QLatin1Char('0'))));
    }

    // A region's coordinates are those of the picture as it opens: a JPEG
    // stored 40 x 24 with a red block at its top left, turned a quarter to
    // the right by its EXIF orientation, shows the block at its top right.
    void regionsFollowTheOrientation()
    {
        QTemporaryDir scratch;
        QImage stored(40, 24, QImage::Format_RGB888);
        stored.fill(qRgb(0, 0, 200));
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x)
                stored.setPixel(x, y, qRgb(220, 0, 0));
        WriteFile(scratch.filePath(QStringLiteral("turned.jpg")), WithOrientation(Encoded(stored, "jpeg", 95), 6));
        const TOutcome outcome
            = RunProgram({ "--at", "20,2", "--fill", "#00ff00", "-o", "out.png", "turned.jpg" }, scratch.path());
        QCOMPARE(outcome.Errors, QString());
        QCOMPARE(outcome.ExitCode, 0);
        const QImage result(scratch.filePath(QStringLiteral("out.png")));
        QCOMPARE(result.size(), QSize(24, 40));
        QCOMPARE(result.pixel(20, 2), qRgb(0, 255, 0));
        QCOMPARE(result.pixel(16, 10), qRgb(0, 255, 0));
        QVERIFY(result.pixel(2, 2) != qRgb(0, 255, 0));
        QVERIFY(result.pixel(20, 30) != qRgb(0, 255, 0));
    }

    // A region that holds no pixel of a picture fails that picture alone:
    // one line names it and the reason, the others are written.
    void regionsOutsideAPictureFailIt()
    {
        QTemporaryDir scratch;
        QDir folder(scratch.path());
        QVERIFY(folder.mkdir(QStringLiteral("out")));
        WritePicture(folder.filePath(QStringLiteral("small.png")), qRgb(1, 2, 3), false, "png", 10); // 10 x 2
        WritePicture(folder.filePath(QStringLiteral("large.png")), qRgb(1, 2, 3), false, "png", 40); // 40 x 32
        // The ellipse's rectangle meets the small picture, but no pixel's
        // centre lies in the ellipse.
        for (const QStringList& region : { QStringList { "--at", "20,20" }, QStringList { "--region", "5x5+20+20" },
                 QStringList { "--ellipse", "30x30+5-28" } }) {
            const TOutcome outcome = RunProgram(region
                    + QStringList { "--fill", "red", "--output-dir", "out", "--overwrite", "small.png", "large.png" },
                scratch.path());
            QCOMPARE(outcome.ExitCode, 1);
            const QString expected = region[0] == u"--at"
                ? QStringLiteral("fuellfarbe: small.png: --at 20,20 lies outside its 10 x 2 pixels\n")
                : QStringLiteral("fuellfarbe: small.png: %1 %2 holds no pixel of its 10 x 2 pixels\n")
                      .arg(region[0], region[1]);
            QCOMPARE(outcome.Errors, expected);
            QCOMPARE(QDir(folder.filePath(QStringLiteral("out"))).entryList(QDir::Files),
                QStringList { QStringLiteral("large.png") });
            const QPoint inside = region[0] == u"--ellipse" ? QPoint(20, 1) : QPoint(22, 22);
            QCOMPARE(QImage(folder.filePath(QStringLiteral("out/large.png"))).pixel(inside), qRgb(255, 0, 0));
            QVERIFY(QFile::remove(folder.filePath(QStringLiteral("out/large.png"))));
        }
    }

    // "-" reads the picture from standard input and, as -o, writes the
    // result to standard output in the format --format names; pipes and
    // process substitutions are read as inputs too.
    void standardInputAndOutput()
    {
        QTemporaryDir scratch;
        QDir folder(scratch.path());
        WritePicture(folder.filePath(QStringLiteral("in.png")), qRgb(1, 2, 3), false);
        const QByteArray png = FileBytes(folder.filePath(QStringLiteral("in.png")));
        const auto redPng = [](const QByteArray& bytes) {
            QImage image;
            return image.loadFromData(bytes, "PNG") && image.size() == QSize(37, 29)
                && image.pixel(5, 5) == qRgb(255, 0, 0);
        };

        // In a pipe and out of one.
        TStreamOutcome piped
            = RunWithInput({ "--fill", "red", "--format", "png", "-o", "-", "-" }, scratch.path(), png);
        QCOMPARE(piped.Errors, QString());
        QCOMPARE(piped.ExitCode, 0);
        QVERIFY(redPng(piped.Output));
        QCOMPARE(folder.entryList(QDir::Files), QStringList { QStringLiteral("in.png") }); // no file named "-"
        // Standard input into a file, a file onto standard output.
        piped = RunWithInput({ "--fill", "red", "-o", "out.png", "-" }, scratch.path(), png);
        QCOMPARE(piped.ExitCode, 0);
        QVERIFY(redPng(FileBytes(folder.filePath(QStringLiteral("out.png")))));
        piped = RunWithInput({ "--fill", "red", "--format", "png", "-o", "-", "in.png" }, scratch.path(), {});
        QCOMPARE(piped.ExitCode, 0);
        QVERIFY(redPng(piped.Output));
        // A named pipe, with another process writing into it.
        const QString fifo = folder.filePath(QStringLiteral("fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        QProcess writer;
        writer.setWorkingDirectory(scratch.path());
        writer.start(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("cat in.png > fifo") });
        piped = RunWithInput({ "--fill", "red", "--format", "png", "-o", "-", "fifo" }, scratch.path(), {});
        QVERIFY(writer.waitForFinished(20000));
        QCOMPARE(piped.Errors, QString());
        QCOMPARE(piped.ExitCode, 0);
        QVERIFY(redPng(piped.Output));
        // What is no picture, and a picture cut short, fail with nothing written.
        for (const QByteArray& bad : { QByteArray("no picture here\n"), png.left(png.size() / 2) }) {
            piped = RunWithInput({ "--fill", "red", "--format", "png", "-o", "-", "-" }, scratch.path(), bad);
            QCOMPARE(piped.ExitCode, 1);
            QVERIFY2(piped.Errors.startsWith(QStringLiteral("fuellfarbe: standard input ")), qPrintable(piped.Errors));
            QCOMPARE(piped.Output, QByteArray());
        }
        // Wrong command lines: exit 2, nothing read or written.
        struct TRefusal {
            QStringList Arguments;
            const char* Reason;
        };
        const TRefusal refusals[] = {
            { { "--fill", "red", "-o", "-", "in.png" }, "name its format with --format" },
            { { "--fill", "red", "--output-dir", ".", "-" }, "has no name for --output-dir" },
            { { "--fill", "red", "--output-dir", ".", "-", "-" }, "is read once" },
        };
        for (const TRefusal& refusal : refusals) {
            piped = RunWithInput(refusal.Arguments, scratch.path(), png);
            QCOMPARE(piped.ExitCode, 2);
            QVERIFY2(piped.Errors.contains(QString::fromLatin1(refusal.Reason)), qPrintable(piped.Errors));
        }
        // A terminal as standard output is refused (script gives one).
        const std::optional<QString> said = RunTool(scratch.path(), "script",
            { "-qec", QStringLiteral("%1 --fill red --format png -o - in.png; echo status $?").arg(PROGRAM_FILE),
                "/dev/null" });
        QVERIFY(said);
        QVERIFY2(said->contains(QStringLiteral("which is a terminal here")), qPrintable(*said));
        QVERIFY2(said->contains(QStringLiteral("status 2")), qPrintable(*said));
    }

    // A picture read, coloured and written a strip at a time is, byte for
    // byte, the file the whole road writes: at every strip size, filled and
    // mixed, on every pixel or a region's, grown across the strips' edges;
    // odd widths, one row, one column, alpha, texts (after the pixels too),
    // a profile, a gamma and chromaticities, a resolution, and a picture of
    // several bands.
    void stripsWriteTheWholeRoadsFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("result"); // its name's extension asks for its format
        QImage tagged = Noise(1001, 37);
        tagged.setText(QStringLiteral("Author"), QStringLiteral("Zoë"));
        tagged.setText(QStringLiteral("Description"), QStringLiteral("a test"));
        tagged.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        tagged.setDotsPerMeterX(3937);
        tagged.setDotsPerMeterY(2000);
        // ImageMagick's PNGs: a gamma and chromaticities, a background, a
        // time, and its dates as texts after the pixels.
        QTemporaryDir made;
        QVERIFY(Noise(301, 203, true).save(made.filePath(QStringLiteral("plain.png"))));
        QVERIFY(RunTool(made.path(), "convert", { "plain.png", "magick.png" }));
        QVERIFY(RunTool(made.path(), "convert",
            { "magick.png", "-alpha", "off", "-sampling-factor", "1x1", "-quality", "93", "magick.jpg" }));
        QByteArray textAfter = Encoded(Noise(41, 23), "png");
        textAfter.insert(textAfter.size() - 12, PngChunk("tEXt", QByteArray("Comment\0late", 12)));
        const QList<std::pair<const char*, QByteArray>> pictures { { "odd width, texts, profile",
                                                                       Encoded(tagged, "png") },
            { "alpha", Encoded(Noise(33, 17, true), "png") }, { "one column", Encoded(Noise(1, 50), "png") },
            { "one row", Encoded(Noise(50, 1), "png") }, { "bands", Encoded(Noise(1500, 1000), "png") },
            { "ImageMagick's", FileBytes(made.filePath(QStringLiteral("magick.png"))) },
            { "a text after the pixels", textAfter }, { "JPEG", Encoded(Noise(1001, 37), "jpeg", 85) },
            { "grey JPEG", Encoded(Noise(33, 17).convertToFormat(QImage::Format_Grayscale8), "jpeg") },
            { "JPEG of 4:4:4, ImageMagick's", FileBytes(made.filePath(QStringLiteral("magick.jpg"))) } };
        const QList<std::pair<const char*, QStringList>> commands { { "mix", { "--mix", "#123456" } },
            { "fill", { "--fill", "#abcdef" } },
            { "rectangle, two steps", { "--region", "10x5+3-2", "--fill", "red", "--mix", "blue" } },
            { "grown ellipse", { "--grow", "3", "--ellipse", "20x30-4+5", "--mix", "#00ff00" } } };
        // Into PNG and into JPEG, where JPEG keeps what the picture holds
        // (the pictures with alpha do not stream into JPEG).
        for (const auto& [pictureName, picture] : pictures)
            for (const auto& [commandName, command] : commands)
                for (const char* result : { "out.png", "out.jpg" })
                    if (QByteArray(result) == "out.png"
                        || (QByteArray(pictureName) != "alpha" && QByteArray(pictureName) != "ImageMagick's"))
                        QTest::addRow("%s, %s, %s", pictureName, commandName, result)
                            << picture << command << QString::fromLatin1(result);
    }

    void stripsWriteTheWholeRoadsFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, arguments);
        QFETCH(QString, result);
        QTemporaryDir scratch;
        WriteFile(scratch.filePath(QStringLiteral("in.pic")), file);
        arguments << QStringLiteral("-o") << result << QStringLiteral("in.pic");
        // A region that holds no pixel of the picture is refused alike.
        const TOutcome whole = RunWithStrips(arguments, scratch.path(), 0);
        QVERIFY2(
            whole.ExitCode == 0 || whole.Errors.contains(QStringLiteral("holds no pixel")), qPrintable(whole.Errors));
        const QByteArray expected = FileBytes(scratch.filePath(result));
        QCOMPARE(expected.isEmpty(), whole.ExitCode != 0);
        for (const int rows : { 1, 7, 64 }) {
            QFile::remove(scratch.filePath(result));
            const TOutcome streamed = RunWithStrips(arguments, scratch.path(), rows);
            QCOMPARE(streamed.ExitCode, whole.ExitCode);
            QCOMPARE(streamed.Errors, whole.Errors);
            QVERIFY2(FileBytes(scratch.filePath(result)) == expected,
                qPrintable(QStringLiteral("strips of %1 rows").arg(rows)));
        }
    }

    // What does not stream (an interlaced, 16-bit, palette or grey PNG, a
    // transparent colour, a progressive JPEG or one its EXIF turns,
    // transparency into a format without it, a contiguous region) is not read in strips, and the run writes it
    // whole as before.
    void whatDoesNotStreamGoesWhole_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("arguments");
        const QImage noise = Noise(41, 23);
        QTemporaryDir made;
        QVERIFY(noise.save(made.filePath(QStringLiteral("plain.png"))));
        QVERIFY(RunTool(made.path(), "convert", { "plain.png", "-interlace", "PNG", "interlaced.png" }));
        const QByteArray interlaced = FileBytes(made.filePath(QStringLiteral("interlaced.png")));
        QVERIFY(interlaced.mid(28, 1) == QByteArray(1, '\1')); // IHDR's interlace method: Adam7
        QByteArray transparentColour = Encoded(noise, "png");
        transparentColour.insert(33, PngChunk("tRNS", QByteArray("\0\0\0\0\0\0", 6)));
        const QStringList mix { "--mix", "#123456" };
        QTest::newRow("interlaced") << interlaced << mix;
        QTest::newRow("16 bits a channel") << Encoded(noise.convertToFormat(QImage::Format_RGBX64), "png") << mix;
        QTest::newRow("palette") << Encoded(noise.convertToFormat(QImage::Format_Indexed8), "png") << mix;
        QTest::newRow("grey") << Encoded(noise.convertToFormat(QImage::Format_Grayscale8), "png") << mix;
        QTest::newRow("a transparent colour") << transparentColour << mix;
        QByteArray progressive;
        {
            QBuffer buffer(&progressive);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "jpeg");
            writer.setProgressiveScanWrite(true);
            QVERIFY(writer.write(noise));
        }
        QTest::newRow("progressive JPEG") << progressive << mix;
        QTest::newRow("JPEG turned by its EXIF") << WithOrientation(Encoded(noise, "jpeg"), 6) << mix;
        QTest::newRow("transparency into JPEG")
            << Encoded(Noise(41, 23, true), "png") << QStringList { "--mix", "#123456", "--format", "jpeg" };
        QTest::newRow("contiguous region") << Encoded(noise, "png") << QStringList { "--at", "3,4", "--fill", "red" };
    }

    void whatDoesNotStreamGoesWhole()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, arguments);
        QTemporaryDir scratch;
        WriteFile(scratch.filePath(QStringLiteral("in.png")), file);
        arguments << QStringLiteral("-o") << QStringLiteral("out.pic") << QStringLiteral("in.png");
        if (!arguments.contains(QStringLiteral("--format")))
            arguments.prepend(QStringLiteral("--format=png"));
        const TOutcome forced = RunWithStrips(arguments, scratch.path(), 5);
        QCOMPARE(forced.ExitCode, 1);
        QVERIFY2(forced.Errors.contains(QStringLiteral("not streamed")), qPrintable(forced.Errors));
        QVERIFY(!QFile::exists(scratch.filePath(QStringLiteral("out.pic"))));
        const TOutcome whole = RunWithStrips(arguments, scratch.path(), 0);
        QVERIFY2(whole.ExitCode == 0, qPrintable(whole.Errors));
        const QByteArray expected = FileBytes(scratch.filePath(QStringLiteral("out.pic")));
        QVERIFY(QFile::remove(scratch.filePath(QStringLiteral("out.pic"))));
        const TOutcome chosen = RunWithStrips(arguments, scratch.path(), std::nullopt);
        QVERIFY2(chosen.ExitCode == 0, qPrintable(chosen.Errors));
        QCOMPARE(chosen.Errors, whole.Errors);
        QVERIFY(FileBytes(scratch.filePath(QStringLiteral("out.pic"))) == expected);
    }

    // A stream whose file fails part way (a chunk's checksum wrong, found
    // once rows have been written) leaves no result: an existing file of
    // the name is as it was, and nothing else is left in its folder. The
    // run then says what the whole read says of that file, also where the
    // run's own strips (about 4 MiB of rows) had handed rows of the result
    // on before the fault.
    void aStreamThatFailsLeavesNothing_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("one strip") << QSize(600, 400);
        QTest::newRow("several strips") << QSize(2000, 2100);
    }

    void aStreamThatFailsLeavesNothing()
    {
        QFETCH(QSize, size);
        QTemporaryDir scratch;
        QByteArray png = Encoded(Noise(size.width(), size.height()), "png");
        // A byte three quarters into the file, inside some IDAT chunk's data.
        const qsizetype at = png.size() * 3 / 4;
        png[at] = static_cast<char>(png[at] ^ 0x55);
        WriteFile(scratch.filePath(QStringLiteral("in.png")), png);
        const QByteArray before("the file that was there");
        WriteFile(scratch.filePath(QStringLiteral("out.png")), before);
        const QStringList arguments { "--mix", "#123456", "-o", "out.png", "in.png" };
        const TOutcome whole = RunWithStrips(arguments, scratch.path(), 0);
        QCOMPARE(whole.ExitCode, 1);
        for (const std::optional<int> strips : { std::optional<int>(5), std::optional<int>() }) {
            const TOutcome streamed = RunWithStrips(arguments, scratch.path(), strips);
            QCOMPARE(streamed.ExitCode, 1);
            if (!strips)
                QCOMPARE(streamed.Errors, whole.Errors);
            QCOMPARE(FileBytes(scratch.filePath(QStringLiteral("out.png"))), before);
            QCOMPARE(QDir(scratch.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                (QStringList { QStringLiteral("in.png"), QStringLiteral("out.png") }));
        }
    }

    // A region that holds no pixel of a picture whose file fails to read:
    // the whole road reads the picture before it looks at its regions, and
    // says what is wrong with the file; a stream says the same.
    void aDamagedFileIsToldOfBeforeItsRegions()
    {
        QTemporaryDir scratch;
        QByteArray png = Encoded(Noise(600, 400), "png");
        const qsizetype at = png.size() * 3 / 4;
        png[at] = static_cast<char>(png[at] ^ 0x55);
        WriteFile(scratch.filePath(QStringLiteral("in.png")), png);
        const QStringList arguments { "--region", "5x5+700+0", "--fill", "red", "-o", "out.png", "in.png" };
        const TOutcome whole = RunWithStrips(arguments, scratch.path(), 0);
        QCOMPARE(whole.ExitCode, 1);
        QVERIFY2(whole.Errors.contains(QStringLiteral("damaged")), qPrintable(whole.Errors));
        const TOutcome streamed = RunWithStrips(arguments, scratch.path(), std::nullopt);
        QCOMPARE(streamed.ExitCode, 1);
        QCOMPARE(streamed.Errors, whole.Errors);
        QVERIFY(!QFile::exists(scratch.filePath(QStringLiteral("out.png"))));
    }

    // Standard input and output stream as files do: a picture piped in
    // and out in strips is the whole road's file; one whose file fails part
    // way has given standard output the part before, and says so.
    void pipesStreamToo()
    {
        QTemporaryDir scratch;
        const QByteArray png = Encoded(Noise(600, 400), "png");
        const QStringList arguments { "--mix", "#123456", "--format", "png", "-o", "-", "-" };
        const auto piped = [&](const QByteArray& input, std::optional<int> strips) {
            QProcess process;
            QProcessEnvironment environment = NoDisplay();
            if (strips)
                environment.insert(QStringLiteral("FUELLFARBE_STRIPS"), QString::number(*strips));
            process.setProcessEnvironment(environment);
            process.setWorkingDirectory(scratch.path());
            process.start(QStringLiteral(PROGRAM_FILE), arguments);
            process.write(input);
            process.closeWriteChannel();
            process.waitForFinished(120000);
            return TStreamOutcome { process.exitCode(), QString::fromUtf8(process.readAllStandardError()),
                process.readAllStandardOutput() };
        };
        const TStreamOutcome whole = piped(png, 0);
        QVERIFY2(whole.ExitCode == 0, qPrintable(whole.Errors));
        const TStreamOutcome streamed = piped(png, 7);
        QVERIFY2(streamed.ExitCode == 0, qPrintable(streamed.Errors));
        QVERIFY(streamed.Output == whole.Output);

        QByteArray damaged = png;
        const qsizetype at = damaged.size() * 3 / 4;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
        const TStreamOutcome failed = piped(damaged, 5);
        QCOMPARE(failed.ExitCode, 1);
        QVERIFY2(failed.Errors.contains(QStringLiteral("standard input: its picture fails part way: standard output "
                                                       "took the part before")),
            qPrintable(failed.Errors));
        QVERIFY(failed.Output.startsWith("\x89PNG"));
        QVERIFY(whole.Output.size() > failed.Output.size());
    }

    // A streamed picture takes the memory of a few strips: one the whole
    // road could not hold in the memory the system has (here set) is
    // coloured all the same, into the file the whole road writes.
    void aLargePictureStreamsInLittleMemory()
    {
        QTemporaryDir scratch;
        WriteLargePng(scratch.filePath(QStringLiteral("large.png")), 8000, 6000);
        const QStringList arguments { "--mix", "#123456", "--region", "5000x3000+1000+1000", "--fill", "red", "-o",
            "out.png", "large.png" };
        // 48 MP take some 340 MB whole, and a few strips take some 160 MB.
        const char* memory = "250000000";
        const TOutcome refused = RunWithStrips(arguments, scratch.path(), 0, memory);
        QCOMPARE(refused.ExitCode, 1);
        QVERIFY2(refused.Errors.contains(QStringLiteral("it is not read")), qPrintable(refused.Errors));
        const TOutcome streamed = RunWithStrips(arguments, scratch.path(), std::nullopt, memory);
        QVERIFY2(streamed.ExitCode == 0, qPrintable(streamed.Errors));
        const QByteArray result = FileBytes(scratch.filePath(QStringLiteral("out.png")));
        const TOutcome whole = RunWithStrips(arguments, scratch.path(), 0);
        QVERIFY2(whole.ExitCode == 0, qPrintable(whole.Errors));
        QVERIFY(FileBytes(scratch.filePath(QStringLiteral("out.png"))) == result);
    }

    // PPM, PGM and BMP stream in and out as PNG does, into the whole road's
    // file byte for byte: between each other and PNG, filled and mixed in
    // a region, odd widths (a BMP's padded rows), one row, one column, a
    // PNG's resolution carried into a BMP.
    void plainFilesStreamIntoTheWholeRoadsFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("result");
        QImage withResolution = Noise(37, 29);
        withResolution.setDotsPerMeterX(3937);
        withResolution.setDotsPerMeterY(2000);
        const QList<std::pair<const char*, QByteArray>> pictures { { "PPM", Encoded(Noise(37, 29), "ppm") },
            { "PGM", Encoded(Noise(37, 29).convertToFormat(QImage::Format_Grayscale8), "pgm") },
            { "BMP", Encoded(Noise(37, 29), "bmp") }, { "one-column BMP", Encoded(Noise(1, 50), "bmp") },
            { "one-row PPM", Encoded(Noise(50, 1), "ppm") },
            { "PNG with a resolution", Encoded(withResolution, "png") } };
        const QList<std::pair<const char*, QStringList>> commands { { "mix", { "--mix", "#123456" } },
            { "rectangle, two steps", { "--region", "20x40-3-5", "--fill", "red", "--mix", "blue" } } };
        for (const auto& [pictureName, picture] : pictures)
            for (const char* output : { "out.bmp", "out.ppm", "out.png" }) {
                // PNG into PNG streams in the tests above.
                if (picture.startsWith("\x89PNG") && QByteArray(output).endsWith(".png"))
                    continue;
                for (const auto& [commandName, command] : commands)
                    QTest::addRow("%s into %s, %s", pictureName, output, commandName)
                        << picture << command << QString::fromLatin1(output);
            }
    }

    void plainFilesStreamIntoTheWholeRoadsFile() { stripsWriteTheWholeRoadsFile(); }

    // The PPMs, PGMs and BMPs that do not stream (ASCII, 16 bits a
    // channel, run-length coded, a palette), and transparency into PPM or
    // BMP, are written whole as before.
    void plainFilesThatDoNotStreamGoWhole_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("arguments");
        QTemporaryDir made;
        QVERIFY(Noise(41, 23).save(made.filePath(QStringLiteral("plain.png"))));
        // ImageMagick's output, as "format:name".
        const auto converted = [&](const QStringList& options, const QString& output) {
            RunTool(made.path(), "convert", QStringList { "plain.png" } + options + QStringList { output });
            return FileBytes(made.filePath(output.section(QLatin1Char(':'), 1)));
        };
        const QByteArray ascii = converted({ "-depth", "8", "-compress", "none" }, QStringLiteral("ppm:ascii.ppm"));
        QVERIFY(ascii.startsWith("P3\n41 23\n255\n"));
        const QByteArray deep = converted({ "-depth", "16" }, QStringLiteral("ppm:deep.ppm"));
        QVERIFY(deep.startsWith("P6\n41 23\n65535\n"));
        const QByteArray runs
            = converted({ "-colors", "200", "-type", "Palette", "-compress", "RLE" }, QStringLiteral("bmp3:runs.bmp"));
        QVERIFY(runs.size() > 34 && runs[30] == 1); // RLE8
        const QStringList mix { "--mix", "#123456" };
        QTest::newRow("ASCII PPM") << ascii << mix;
        QTest::newRow("PPM of 16 bits a channel") << deep << mix;
        QTest::newRow("run-length coded BMP") << runs << mix;
        QTest::newRow("BMP with a palette")
            << Encoded(Noise(41, 23).convertToFormat(QImage::Format_Indexed8), "bmp") << mix;
        for (const char* format : { "bmp", "ppm" })
            QTest::addRow("transparency into %s", format)
                << Encoded(Noise(41, 23, true), "png") << QStringList { "--mix", "#123456", "--format", format };
    }

    void plainFilesThatDoNotStreamGoWhole() { whatDoesNotStreamGoesWhole(); }

    // Standard output takes a PPM as it is made; a BMP, whose rows are
    // stored bottom-up, it takes whole, as it took it before, a file it is
    // redirected into too.
    void standardOutputTakesABmpWhole()
    {
        QTemporaryDir scratch;
        WriteFile(scratch.filePath(QStringLiteral("in.ppm")), Encoded(Noise(37, 29), "ppm"));
        const auto redirected = [&](const char* format, std::optional<int> strips) {
            QProcessEnvironment environment = NoDisplay();
            if (strips)
                environment.insert(QStringLiteral("FUELLFARBE_STRIPS"), QString::number(*strips));
            QFile::remove(scratch.filePath(QStringLiteral("out")));
            const TOutcome outcome = Run(QStringLiteral("sh"),
                { QStringLiteral("-c"),
                    QStringLiteral("exec \"$0\" --mix '#123456' --format %1 -o - in.ppm > out").arg(format),
                    QStringLiteral(PROGRAM_FILE) },
                scratch.path(), environment);
            return std::pair(outcome, FileBytes(scratch.filePath(QStringLiteral("out"))));
        };
        for (const char* format : { "ppm", "bmp" }) {
            const auto [whole, wholeBytes] = redirected(format, 0);
            QVERIFY2(whole.ExitCode == 0 && !wholeBytes.isEmpty(), qPrintable(whole.Errors));
            const auto [forced, forcedBytes] = redirected(format, 7);
            if (format == QByteArrayLiteral("ppm")) {
                QVERIFY2(forced.ExitCode == 0, qPrintable(forced.Errors));
                QVERIFY(forcedBytes == wholeBytes);
            } else {
                QCOMPARE(forced.ExitCode, 1);
                QVERIFY2(forced.Errors.contains(QStringLiteral("not streamed")), qPrintable(forced.Errors));
            }
            const auto [chosen, chosenBytes] = redirected(format, std::nullopt);
            QVERIFY2(chosen.ExitCode == 0, qPrintable(chosen.Errors));
            QVERIFY(chosenBytes == wholeBytes);
        }
    }

    // A run killed while it writes its result leaves no part of it beside
    // the result's name, whether a file there was to be replaced or not.
    void aRunKilledWhileWritingLeavesNothing_data()
    {
        QTest::addColumn<bool>("replacing");
        QTest::newRow("a new name") << false;
        QTest::newRow("replacing a file") << true;
    }

    void aRunKilledWhileWritingLeavesNothing()
    {
        QFETCH(bool, replacing);
        QTemporaryDir scratch;
        WriteLargePng(scratch.filePath(QStringLiteral("large.png")), 8000, 6000);
        const QByteArray before("the file that was there");
        if (replacing)
            WriteFile(scratch.filePath(QStringLiteral("out.png")), before);
        QProcess process;
        process.setProcessEnvironment(NoDisplay());
        process.setWorkingDirectory(scratch.path());
        process.start(QStringLiteral(PROGRAM_FILE), { "--mix", "#123456", "-o", "out.png", "large.png" });
        QVERIFY(process.waitForStarted());
        // The result's file is open once a descriptor of the program's
        // leads into the folder to anything but the picture.
        const QString descriptors = QStringLiteral("/proc/%1/fd").arg(process.processId());
        const auto writing = [&] {
            const QStringList open
                = QDir(descriptors).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
            return std::any_of(open.begin(), open.end(), [&](const QString& descriptor) {
                char target[4096];
                const ssize_t size = ::readlink(
                    QFile::encodeName(descriptors + u'/' + descriptor).constData(), target, sizeof target - 1);
                const QString path = QFile::decodeName(QByteArray(target, size > 0 ? size : 0));
                return path.startsWith(scratch.path() + u'/') && !path.endsWith(u"/large.png");
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(writing() || process.state() == QProcess::NotRunning, 60000);
        QVERIFY2(process.state() == QProcess::Running, "the run ended before its result was seen open");
        process.kill();
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QStringList left { QStringLiteral("large.png") };
        if (replacing)
            left << QStringLiteral("out.png");
        QCOMPARE(QDir(scratch.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), left);
        if (replacing)
            QCOMPARE(FileBytes(scratch.filePath(QStringLiteral("out.png"))), before);
    }

    // Standard output that takes no more bytes (a full device) fails the
    // picture with the same line on either road: what went out before is
    // all there is.
    void aFailingStandardOutputSaysSoAlike()
    {
        QTemporaryDir scratch;
        WriteFile(scratch.filePath(QStringLiteral("in.png")), Encoded(Noise(600, 400), "png"));
        const auto toFull = [&](std::optional<int> strips) {
            QProcess process;
            process.setProcessEnvironment(StripsEnvironment(strips));
            process.setWorkingDirectory(scratch.path());
            process.setStandardOutputFile(QStringLiteral("/dev/full"));
            process.start(QStringLiteral(PROGRAM_FILE), { "--mix", "#123456", "--format", "png", "-o", "-", "in.png" });
            process.waitForFinished(120000);
            return TOutcome { process.exitCode(), QString::fromUtf8(process.readAllStandardError()), {} };
        };
        const TOutcome whole = toFull(0);
        QCOMPARE(whole.ExitCode, 1);
        QVERIFY2(whole.Errors.contains(QStringLiteral("standard output took only part of the result")),
            qPrintable(whole.Errors));
        for (const std::optional<int> strips : { std::optional<int>(7), std::optional<int>() }) {
            const TOutcome streamed = toFull(strips);
            QCOMPARE(streamed.ExitCode, 1);
            QCOMPARE(streamed.Errors, whole.Errors);
        }
    }

    // A picture from standard input is held in memory, its file's bytes
    // beside what colouring it takes: both count. A PNG of 4000 x 2500
    // stored without compression (30 MB) takes about 71 MB to colour,
    // 101 MB with its bytes, against a run's 86 MB.
    void aStreamsBytesCountInItsMemory()
    {
        QTemporaryDir scratch;
        const int width = 4000, height = 2500;
        QByteArray header(13, '\0');
        qToBigEndian(static_cast<quint32>(width), header.data());
        qToBigEndian(static_cast<quint32>(height), header.data() + 4);
        header[8] = 8; // bits a channel
        header[9] = 2; // RGB
        QByteArray row(1 + width * 3, '\7');
        row[0] = '\0'; // filtered by none
        const QByteArray rows = row.repeated(height);
        QByteArray stored(static_cast<qsizetype>(compressBound(static_cast<uLong>(rows.size()))), '\0');
        uLongf size = static_cast<uLongf>(stored.size());
        QCOMPARE(compress2(reinterpret_cast<Bytef*>(stored.data()), &size,
                     reinterpret_cast<const Bytef*>(rows.constData()), static_cast<uLong>(rows.size()), 0),
            Z_OK);
        stored.resize(static_cast<qsizetype>(size));
        const QString file = scratch.filePath(QStringLiteral("stored.png"));
        WriteFile(file,
            QByteArray("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", stored)
                + PngChunk("IEND", {}));
        for (const std::optional<int> strips : { std::optional<int>(0), std::optional<int>() }) {
            QProcess process;
            process.setProcessEnvironment(StripsEnvironment(strips, "100000000"));
            process.setWorkingDirectory(scratch.path());
            process.setStandardInputFile(file);
            process.start(QStringLiteral(PROGRAM_FILE), { "--fill", "red", "-o", "piped.png", "-" });
            QVERIFY(process.waitForFinished(120000));
            const QString said = QString::fromUtf8(process.readAllStandardError());
            QCOMPARE(process.exitCode(), 1);
            QVERIFY2(said.startsWith(QStringLiteral("fuellfarbe: standard input: it needs about ")), qPrintable(said));
            QVERIFY(!QFile::exists(scratch.filePath(QStringLiteral("piped.png"))));
        }
    }

    // The pictures at once are held within the memory the system has
    // (here set through FUELLFARBE_MEMORY_AVAILABLE): one that alone would
    // not fit is refused before it is read, and one that must wait for the
    // others says so where --jobs was given; the others are written.
    void memoryBoundsThePictures()
    {
        QTemporaryDir scratch;
        QDir folder(scratch.path());
        QVERIFY(folder.mkdir(QStringLiteral("out")));
        const auto write = [&](const char* name, int width, int height) {
            QImage image(width, height, QImage::Format_RGB888);
            image.fill(qRgb(9, 8, 7));
            QVERIFY(image.save(folder.filePath(QString::fromLatin1(name))));
        };
        // About 43 MB each to colour (6 MP from PNG into PNG), against 45 MB.
        write("first.png", 3000, 2000);
        write("second.png", 3000, 2000);
        write("large.png", 4000, 3000);
        QProcessEnvironment environment = NoDisplay();
        environment.insert(QStringLiteral("FUELLFARBE_MEMORY_AVAILABLE"), QStringLiteral("50000000"));
        const auto run = [&](const QStringList& arguments) {
            QProcess process;
            process.setWorkingDirectory(scratch.path());
            process.setProcessEnvironment(environment);
            process.start(QStringLiteral(PROGRAM_FILE), arguments);
            process.waitForFinished(120000);
            return TOutcome { process.exitCode(), QString::fromUtf8(process.readAllStandardError()), {} };
        };

        TOutcome outcome = run({ "--fill", "red", "--output-dir", "out", "large.png", "first.png" });
        QCOMPARE(outcome.ExitCode, 1);
        QVERIFY2(outcome.Errors.startsWith(QStringLiteral("fuellfarbe: large.png: it needs about ")),
            qPrintable(outcome.Errors));
        QVERIFY2(outcome.Errors.contains(QStringLiteral("it is not read")), qPrintable(outcome.Errors));
        QCOMPARE(QDir(folder.filePath(QStringLiteral("out"))).entryList(QDir::Files),
            QStringList { QStringLiteral("first.png") });

        // Read from standard input, the picture is held to the same bound
        // once it is read whole.
        {
            QProcess process;
            process.setWorkingDirectory(scratch.path());
            process.setProcessEnvironment(environment);
            process.setStandardInputFile(folder.filePath(QStringLiteral("large.png")));
            process.start(QStringLiteral(PROGRAM_FILE), { "--fill", "red", "-o", "piped.png", "-" });
            QVERIFY(process.waitForFinished(120000));
            QCOMPARE(process.exitCode(), 1);
            const QString said = QString::fromUtf8(process.readAllStandardError());
            QVERIFY2(said.startsWith(QStringLiteral("fuellfarbe: standard input: it needs about ")), qPrintable(said));
            QVERIFY(!folder.exists(QStringLiteral("piped.png")));
        }

        // Two that fit one at a time: both written, one after the other.
        outcome
            = run({ "--fill", "red", "--jobs", "2", "--output-dir", "out", "--overwrite", "first.png", "second.png" });
        QCOMPARE(outcome.ExitCode, 0);
        QVERIFY2(outcome.Errors.contains(QStringLiteral("waited for memory")), qPrintable(outcome.Errors));
        QCOMPARE(QDir(folder.filePath(QStringLiteral("out"))).entryList(QDir::Files),
            QStringList({ QStringLiteral("first.png"), QStringLiteral("second.png") }));
        QCOMPARE(QImage(folder.filePath(QStringLiteral("out/second.png"))).pixel(5, 5), qRgb(255, 0, 0));
    }

    // TIFFs in and out of strips are, byte for byte, the whole road's
    // files: ImageMagick's in strips of a few rows and tiles, LZW, deflate
    // and none, both kinds of alpha, three pages, Qt's own with a profile
    // and a resolution; odd widths, one row, one column; into TIFF, PNG
    // and JPEG, and from PNG and JPEG into TIFF.
    void tiffStripsWriteTheWholeRoadsFile_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("result");
        QTemporaryDir made;
        const auto magick = [&](const QImage& image, const QStringList& options) {
            const QString plain = made.filePath(QStringLiteral("plain.png"));
            if (!image.save(plain))
                qFatal("the fixture is not saved");
            QStringList arguments { QStringLiteral("plain.png"), QStringLiteral("-depth"), QStringLiteral("8") };
            arguments << options << QStringLiteral("made.tif");
            if (!RunTool(made.path(), "convert", arguments))
                qFatal("convert fails");
            return FileBytes(made.filePath(QStringLiteral("made.tif")));
        };
        QImage tagged = Noise(203, 31);
        tagged.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        tagged.setDotsPerMeterX(3937);
        tagged.setDotsPerMeterY(2000);
        QVERIFY(Noise(17, 13).save(made.filePath(QStringLiteral("page.png"))));
        QVERIFY(RunTool(made.path(), "convert", { "page.png", "page.png", "page.png", "-depth", "8", "pages.tif" }));
        const QList<std::tuple<const char*, QByteArray, bool>> tiffs { // whether it has alpha
            { "LZW strips of 5 rows, odd width",
                magick(Noise(1001, 37), { "-compress", "LZW", "-define", "tiff:rows-per-strip=5" }), false },
            { "deflate", magick(Noise(301, 203), { "-compress", "Zip" }), false },
            { "one row", magick(Noise(50, 1), { "-compress", "None" }), false },
            { "one column", magick(Noise(1, 50), { "-compress", "None" }), false },
            { "unassociated alpha in tiles", magick(Noise(33, 17, true), { "-define", "tiff:tile-geometry=16x16" }),
                true },
            { "associated alpha", magick(Noise(33, 17, true), { "-define", "tiff:alpha=associated" }), true },
            { "three pages", FileBytes(made.filePath(QStringLiteral("pages.tif"))), false },
            { "Qt's, a profile and a resolution", Encoded(tagged, "tiff"), false }
        };
        const QList<std::pair<const char*, QStringList>> commands { { "mix", { "--mix", "#123456" } },
            { "grown ellipse", { "--grow", "3", "--ellipse", "20x30-4+5", "--mix", "#00ff00" } } };
        for (const auto& [pictureName, picture, alpha] : tiffs)
            for (const auto& [commandName, command] : commands)
                for (const char* result : { "out.tif", "out.png", "out.jpg" })
                    if (!alpha || QByteArray(result) != "out.jpg")
                        QTest::addRow("%s, %s, %s", pictureName, commandName, result)
                            << picture << command << QString::fromLatin1(result);
        const QList<std::pair<const char*, QByteArray>> into { { "PNG", Encoded(Noise(1001, 37), "png") },
            { "PNG with alpha", Encoded(Noise(33, 17, true), "png") },
            { "PNG, several strips", Encoded(Noise(1500, 1000), "png") },
            { "JPEG", Encoded(Noise(301, 203), "jpeg", 85) } };
        for (const auto& [pictureName, picture] : into)
            for (const auto& [commandName, command] : commands)
                QTest::addRow("%s, %s, out.tif", pictureName, commandName)
                    << picture << command << QStringLiteral("out.tif");
    }

    void tiffStripsWriteTheWholeRoadsFile() { stripsWriteTheWholeRoadsFile(); }

    // The TIFFs that do not stream (16 bits a sample, a palette, grey,
    // planes apart, turned by their orientation, CMYK, RGB in tiles) are
    // read whole, as before.
    void tiffThatDoesNotStreamGoesWhole_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("arguments");
        QTemporaryDir made;
        QVERIFY(Noise(41, 23).save(made.filePath(QStringLiteral("plain.png"))));
        const QStringList mix { "--mix", "#123456" };
        const QList<std::pair<const char*, QStringList>> options { { "16 bits a sample", { "-depth", "16" } },
            { "palette", { "-depth", "8", "-type", "Palette" } }, { "grey", { "-depth", "8", "-type", "Grayscale" } },
            { "planes apart", { "-depth", "8", "-interlace", "Plane" } },
            { "upside down", { "-depth", "8", "-orient", "BottomLeft" } },
            { "CMYK", { "-depth", "8", "-colorspace", "CMYK" } },
            { "RGB in tiles", { "-depth", "8", "-define", "tiff:tile-geometry=16x16" } } };
        for (const auto& [name, option] : options) {
            QStringList arguments { QStringLiteral("plain.png") };
            arguments << option << QStringLiteral("made.tif");
            QVERIFY(RunTool(made.path(), "convert", arguments));
            QTest::newRow(name) << FileBytes(made.filePath(QStringLiteral("made.tif"))) << mix;
        }
    }

    void tiffThatDoesNotStreamGoesWhole() { whatDoesNotStreamGoesWhole(); }

    // The README's recipes for many files, as written (GNU parallel on
    // this machine alone, -S :), give the very files a direct run gives.
    void manyFileRecipesGiveTheFilesOfADirectRun()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("parallel")).isEmpty())
            QSKIP("GNU parallel is not installed (tools/install-deps test installs it)");
        QTemporaryDir scratch;
        QDir folder(scratch.path());
        QVERIFY(folder.mkpath(QStringLiteral("photos/a")) && folder.mkpath(QStringLiteral("photos/b"))
            && folder.mkdir(QStringLiteral("washed")) && folder.mkdir(QStringLiteral("direct")));
        QStringList pictures;
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("photos/%1/p%2.png").arg(i % 2 ? "a" : "b").arg(i % 3);
            QImage image(20 + i, 10, QImage::Format_RGB888);
            image.fill(qRgb(10 * i, 20, 30));
            QVERIFY(image.save(folder.filePath(name)));
            pictures << name;
        }
        const QString program = QStringLiteral(PROGRAM_FILE);
        // xargs, two processes of two files each, every result under its own path.
        QVERIFY(RunTool(scratch.path(), "sh",
            { "-c",
                QStringLiteral("find photos -name '*.png' -print0 | xargs -0 -n 2 -P 2 %1 --jobs 1 --quiet --mix "
                               "'#204060' --output-dir washed --keep-folders")
                    .arg(program) }));
        const TOutcome direct = RunProgram(
            QStringList { "--mix", "#204060", "--output-dir", "direct", "--keep-folders" } + pictures, scratch.path());
        QCOMPARE(direct.ExitCode, 0);
        for (const QString& picture : std::as_const(pictures))
            QCOMPARE(FileBytes(folder.filePath(QStringLiteral("washed/") + picture)),
                FileBytes(folder.filePath(QStringLiteral("direct/") + picture)));
        // GNU parallel with the README's options, on this machine.
        QVERIFY(RunTool(scratch.path(), "sh",
            { "-c",
                QStringLiteral("cd photos/a && parallel --will-cite -S : --transferfile {} --return {.}-red.png "
                               "--cleanup %1 --jobs 1 --quiet --fill red -o {.}-red.png {} ::: *.png")
                    .arg(program) }));
        for (const QString& name : QDir(folder.filePath(QStringLiteral("photos/a"))).entryList({ "p?.png" })) {
            const QString base = QFileInfo(name).completeBaseName();
            const TOutcome one = RunProgram({ "--fill", "red", "-o", QStringLiteral("direct/%1-red.png").arg(base),
                                                QStringLiteral("photos/a/") + name },
                scratch.path());
            QCOMPARE(one.ExitCode, 0);
            QCOMPARE(FileBytes(folder.filePath(QStringLiteral("photos/a/%1-red.png").arg(base))),
                FileBytes(folder.filePath(QStringLiteral("direct/%1-red.png").arg(base))));
        }
    }

    // Command lines refused before any picture is read or written: exit 2,
    // the reason, and the input and the outputs as they were.
    void refusals_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("reason");
        auto row = [](const char* name, const QStringList& arguments, int exitCode, const char* reason) {
            QTest::newRow(name) << arguments << exitCode << QString::fromUtf8(reason);
        };
        row("no colour at all", { "--fill", "bogus", "-o", "out.png", "in.png" }, 2,
            "fuellfarbe: --fill bogus: \"bogus\" is no colour");
        row("colour with alpha", { "--fill", "#80ff0000", "-o", "out.png", "in.png" }, 2, "is no colour");
        row("transparent", { "--mix", "transparent", "-o", "out.png", "in.png" }, 2, "is no colour");
        row("clNone", { "--fill", "0x1FFFFFFF", "-o", "out.png", "in.png" }, 2,
            "--fill 0x1FFFFFFF: the code 0x1FFFFFFF (clNone) is no colour: fill and mix refuse it\n");
        row("clDefault after a good step", { "--fill", "red", "--mix", "0x20000000", "-o", "out.png", "in.png" }, 2,
            "--mix 0x20000000: the code 0x20000000 (clDefault) is no colour: fill and mix refuse it\n");
        row("clNone by name", { "--fill", "clnone", "-o", "out.png", "in.png" }, 2, "(clNone) is no colour");
        row("--format against the name of -o", { "--fill", "red", "--format", "jpg", "-o", "out.png", "in.png" }, 2,
            "-o out.png names the PNG format, and --format jpg the JPEG format");
        row("no picture", { "--fill", "red", "-o", "out.png" }, 2, "no picture file to colour");
        row("no output", { "--fill", "red", "in.png" }, 2, "-o FILE");
        row("-o and --output-dir", { "--fill", "red", "-o", "out.png", "--output-dir", "out", "in.png" }, 2, "-o FILE");
        row("-o with two pictures", { "--fill", "red", "-o", "out.png", "in.png", "in.png" }, 2, "--output-dir DIR");
        row("output dir that is no folder", { "--fill", "red", "--output-dir", "nowhere", "in.png" }, 2,
            "nowhere is no folder");
        row("output dir holding the input", { "--fill", "red", "--output-dir", ".", "in.png" }, 2,
            "in.png would be written over itself");
        // A link at the result's name is written through, into its file.
        row("output dir with a link to the input", { "--fill", "red", "--output-dir", "linked", "in.png" }, 2,
            "in.png would be written over itself");
        row("output dir with a link to another input",
            { "--fill", "red", "--output-dir", "crossed", "in.png", "sub/in.png" }, 2,
            "in.png would be written over sub/in.png, a picture this run reads");
        row("output dir with a chain of 45 links to the input",
            { "--fill", "red", "--output-dir", "chained", "in.png" }, 2, "in.png would be written over itself");
        row("--keep-folders without --output-dir", { "--fill", "red", "--keep-folders", "-o", "out.png", "in.png" }, 2,
            "--keep-folders goes with --output-dir");
        row("--overwrite without --output-dir", { "--fill", "red", "--overwrite", "-o", "out.png", "in.png" }, 2,
            "--overwrite goes with --output-dir");
        row("--keep-folders with a path out of the folder",
            { "--fill", "red", "--output-dir", "out", "--keep-folders", "in.png", "../in.png" }, 2,
            "../in.png climbs out of the current folder");
        row("--keep-folders still refuses a result over its input",
            { "--fill", "red", "--output-dir", ".", "--keep-folders", "sub/in.png" }, 2,
            "sub/in.png would be written over itself");
        row("unknown format", { "--fill", "red", "--format", "xyz", "--output-dir", "out", "in.png" }, 2,
            "--format xyz");
        row("unknown extension of -o", { "--fill", "red", "-o", "out.xyz", "in.png" }, 2, "\"xyz\"");
        row("quality out of range", { "--fill", "red", "--quality", "0", "-o", "out.jpg", "in.png" }, 2, "--quality 0");
        row("jobs not a number", { "--fill", "red", "--jobs", "many", "-o", "out.png", "in.png" }, 2, "--jobs many");
        row("batch option without a colour", { "-o", "out.png", "in.png" }, 2, "--output goes with --fill or --mix");
        row("unknown option", { "--fil", "red", "in.png" }, 2, "Unknown option 'fil'");
        // Found by the command line's fuzzer: "--o" is -o too, and its value
        // "--" ends no options; the colour after --fill is then read.
        row("-o as --o with the value --", { "--o", "--", "in.png", "--fill", "--" }, 2,
            "--fill --: \"--\" is no colour");
        row("-j as --j", { "--fill", "red", "--j", "--mix", "-o", "out.png", "in.png" }, 2, "--jobs --mix");
        row("a point of three numbers", { "--at", "1,2,3", "--fill", "red", "-o", "out.png", "in.png" }, 2,
            "--at 1,2,3: give X,Y");
        row("a tolerance past 255", { "--tolerance", "256", "--fill", "red", "-o", "out.png", "in.png" }, 2,
            "--tolerance 256: give a number from 0 to 255");
        row("a region without width", { "--region", "0x10+1+1", "--fill", "red", "-o", "out.png", "in.png" }, 2,
            "--region 0x10+1+1: give WIDTHxHEIGHT+X+Y");
        row("an ellipse without offsets", { "--ellipse", "10x10", "--fill", "red", "-o", "out.png", "in.png" }, 2,
            "--ellipse 10x10: give WIDTHxHEIGHT+X+Y");
        row("a negative growth", { "--grow", "-2", "--fill", "red", "-o", "out.png", "in.png" }, 2,
            "--grow -2: give a number from 0 to 100");
        row("a region after the last step", { "--fill", "red", "--region", "2x2+0+0", "-o", "out.png", "in.png" }, 2,
            "--region 2x2+0+0 comes after the last step");
        row("a region replaced before any step",
            { "--region", "2x2+0+0", "--at", "1,1", "--fill", "red", "-o", "out.png", "in.png" }, 2,
            "--region 2x2+0+0 is followed by --at 1,1 before any step");
        row("a region without a step", { "--at", "1,1", "-o", "out.png", "in.png" }, 2,
            "--at goes with --fill or --mix");
    }

    void refusals()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, reason);
        QTemporaryDir scratch;
        QDir folder(scratch.path());
        // Every row gets the same folders, links and pictures, whether it uses them or not, so the
        // checks at the end hold for all rows alike.
        QVERIFY(folder.mkdir(QStringLiteral("out")) && folder.mkdir(QStringLiteral("sub")));
        WritePicture(folder.filePath(QStringLiteral("in.png")), qRgb(1, 2, 3), false);
        WritePicture(folder.filePath(QStringLiteral("sub/in.png")), qRgb(1, 2, 3), false);
        QVERIFY(folder.mkdir(QStringLiteral("linked")) && folder.mkdir(QStringLiteral("crossed")));
        QVERIFY(QFile::link(QStringLiteral("../in.png"), folder.filePath(QStringLiteral("linked/in.png"))));
        QVERIFY(QFile::link(QStringLiteral("../sub/in.png"), folder.filePath(QStringLiteral("crossed/in.png"))));
        // More links than the system follows in one lookup, and a link to
        // a file not there yet: another picture's result.
        QVERIFY(folder.mkdir(QStringLiteral("chained")) && folder.mkdir(QStringLiteral("dangling")));
        // Builds chained/in.png -> link1 -> link2 and so on to link44 -> ../in.png. Pass 0 makes
        // the entry that bears the result's name and pass 44 the one that leaves the folder, 45
        // links in all.
        for (int link = 0; link < 45; ++link)
            QVERIFY(QFile::link(link == 44 ? QStringLiteral("../in.png") : QStringLiteral("link%1").arg(link + 1),
                folder.filePath(
                    link == 0 ? QStringLiteral("chained/in.png") : QStringLiteral("chained/link%1").arg(link))));
        WritePicture(folder.filePath(QStringLiteral("sub/other.png")), qRgb(4, 5, 6), false);
        QVERIFY(QFile::link(QStringLiteral("other.png"), folder.filePath(QStringLiteral("dangling/in.png"))));
        // Read before the run: both pictures are inputs or link targets in some rows and have to
        // come out byte for byte the same.
        const QByteArray before = FileBytes(folder.filePath(QStringLiteral("in.png")));
        const QByteArray beforeInSub = FileBytes(folder.filePath(QStringLiteral("sub/in.png")));

        const TOutcome outcome = RunProgram(arguments, scratch.path());
        QCOMPARE(outcome.ExitCode, exitCode);
        QVERIFY2(outcome.Errors.contains(reason), qPrintable(outcome.Errors));
        // Every refusal ends with this hint, as its last line, whatever the reason before it.
        QVERIFY(outcome.Errors.endsWith(QStringLiteral("Try 'fuellfarbe --help' for more information.\n")));
        QCOMPARE(FileBytes(folder.filePath(QStringLiteral("in.png"))), before);
        QCOMPARE(FileBytes(folder.filePath(QStringLiteral("sub/in.png"))), beforeInSub);
        // Lists the files directly in the folder, so an out.png or out.jpg written despite the
        // refusal shows up here, while the prepared subfolders do not count.
        QCOMPARE(folder.entryList(QDir::Files), QStringList { QStringLiteral("in.png") });
        QCOMPARE(QDir(folder.filePath(QStringLiteral("out"))).entryList(QDir::Files), QStringList());
    }

    // Pictures of a format that is opened and not written (GIF, PGM), given
    // to --output-dir without --format, are written as PNGs beside the
    // others, as the window saves them; by their content, whatever their
    // names say.
    void unwrittenFormatsBecomePngs()
    {
        QTemporaryDir scratch;
        QDir folder(scratch.path());
        QVERIFY(folder.mkdir(QStringLiteral("out")));
        WritePicture(folder.filePath(QStringLiteral("grey.pgm")), qRgb(80, 80, 80), false, "pgm");
        QVERIFY(RunTool(scratch.path(), "convert", { "-size", "9x7", "xc:blue", "moving.gif" }));
        QVERIFY(QFile::copy(folder.filePath(QStringLiteral("moving.gif")), folder.filePath(QStringLiteral("named.jpg"))));
        WritePicture(folder.filePath(QStringLiteral("plain.bmp")), qRgb(1, 2, 3), false, "bmp");

        const TOutcome outcome = RunProgram(
            { "--mix", "#00ff00", "--output-dir", "out", "grey.pgm", "moving.gif", "named.jpg", "plain.bmp" },
            scratch.path());
        QCOMPARE(outcome.Errors, QString());
        QCOMPARE(outcome.ExitCode, 0);
        QCOMPARE(QDir(folder.filePath(QStringLiteral("out"))).entryList(QDir::Files),
            QStringList({ "grey.png", "moving.png", "named.png", "plain.bmp" }));
        for (const char* name : { "grey.png", "moving.png", "named.png" }) {
            QImageReader reader(folder.filePath(QStringLiteral("out/") + QString::fromLatin1(name)));
            QCOMPARE(reader.format(), QByteArray("png"));
            QCOMPARE(qGreen(reader.read().pixel(0, 0)), 255);
        }
    }

    // Results that would replace a file nobody asked to replace: each such
    // picture fails with its line (exit 1), the file stays as it was, and
    // the others are written. Both ways a new file takes its name are
    // tried: an unnamed file linked to it, and a hidden temporary renamed.
    void resultsReplaceNothingUnasked_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("unnamedFiles");
        QTest::addColumn<QStringList>("refused"); // the lines of the refused pictures, in order
        QTest::addColumn<QStringList>("kept"); // files that must hold their bytes from before
        QTest::addColumn<QStringList>("written"); // files that must hold a red result
        auto row = [](const char* name, const QStringList& arguments, const QStringList& refused,
                       const QStringList& kept, const QStringList& written) {
            for (const bool unnamed : { true, false })
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(
                    QString::fromLatin1(name), unnamed ? QStringLiteral("unnamed") : QStringLiteral("named"))))
                    << arguments << unnamed << refused << kept << written;
        };
        row("a link at -o to the input", { "--fill", "red", "-o", "latest.png", "in.png" },
            { "fuellfarbe: in.png: latest.png leads to this picture, which would be written over" }, { "in.png" },
            {});
        row("a chain of links at -o to the input", { "--fill", "red", "-o", "chain.png", "in.png" },
            { "fuellfarbe: in.png: chain.png leads to this picture" }, { "in.png" }, {});
        row("the input through a link at its own name", { "--fill", "red", "-o", "latest.png", "latest.png" }, {}, {},
            { "in.png" });
        row("the input's own file, named through a link", { "--fill", "red", "-o", "in.png", "latest.png" }, {}, {},
            { "in.png" });
        row("a file in the output folder",
            { "--fill", "red", "--jobs", "1", "--output-dir", "out", "in.png", "sub/new.png" },
            { "fuellfarbe: in.png: out/in.png is there already and is left as it is (--overwrite replaces it)" },
            { "out/in.png" }, { "out/new.png" });
        row("a file in the output folder, --overwrite",
            { "--fill", "red", "--overwrite", "--output-dir", "out", "in.png", "sub/new.png" }, {}, {},
            { "out/in.png", "out/new.png" });
        row("a link to nowhere in the output folder", { "--fill", "red", "--output-dir", "dangling", "in.png" },
            { "fuellfarbe: in.png: dangling/in.png is there already" }, {}, {});
        row("two inputs of one name", { "--fill", "red", "--output-dir", "fresh", "sub/new.png", "new.png" },
            { "fuellfarbe: new.png: its result fresh/new.png is that of sub/new.png, which comes first" }, {},
            { "fresh/new.png" });
        row("two inputs of one name, --overwrite",
            { "--fill", "red", "--overwrite", "--output-dir", "fresh", "sub/new.png", "new.png" },
            { "fuellfarbe: new.png: its result fresh/new.png is that of sub/new.png" }, {}, { "fresh/new.png" });
        row("two inputs of one name, --keep-folders",
            { "--fill", "red", "--keep-folders", "--output-dir", "fresh", "sub/new.png", "new.png" }, {}, {},
            { "fresh/sub/new.png", "fresh/new.png" });
    }

    void resultsReplaceNothingUnasked()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, unnamedFiles);
        QFETCH(QStringList, refused);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, written);
        QTemporaryDir scratch;
        QDir folder(scratch.path());
        for (const char* name : { "out", "sub", "dangling", "fresh" })
            QVERIFY(folder.mkdir(QString::fromLatin1(name)));
        WritePicture(folder.filePath(QStringLiteral("in.png")), qRgb(1, 2, 3), false);
        WritePicture(folder.filePath(QStringLiteral("new.png")), qRgb(1, 2, 3), false);
        WritePicture(folder.filePath(QStringLiteral("sub/new.png")), qRgb(4, 5, 6), false);
        WritePicture(folder.filePath(QStringLiteral("out/in.png")), qRgb(7, 8, 9), false);
        QVERIFY(QFile::link(QStringLiteral("in.png"), folder.filePath(QStringLiteral("latest.png"))));
        QVERIFY(QFile::link(QStringLiteral("latest.png"), folder.filePath(QStringLiteral("chain.png"))));
        QVERIFY(QFile::link(QStringLiteral("nowhere.png"), folder.filePath(QStringLiteral("dangling/in.png"))));
        QHash<QString, QByteArray> before;
        for (const QString& name : std::as_const(kept))
            before.insert(name, FileBytes(folder.filePath(name)));

        QProcessEnvironment environment = NoDisplay();
        if (!unnamedFiles)
            environment.insert(QStringLiteral("FUELLFARBE_NO_UNNAMED_FILES"), QStringLiteral("1"));
        const TOutcome outcome = Run(QStringLiteral(PROGRAM_FILE), arguments, scratch.path(), environment);
        QCOMPARE(outcome.ExitCode, refused.isEmpty() ? 0 : 1);
        const QStringList lines = outcome.Errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), refused.size());
        for (qsizetype i = 0; i < lines.size(); ++i)
            QVERIFY2(lines[i].startsWith(refused[i]), qPrintable(lines[i]));
        for (const QString& name : std::as_const(kept))
            QVERIFY2(FileBytes(folder.filePath(name)) == before.value(name), qPrintable(name));
        for (const QString& name : std::as_const(written)) {
            const QImage image(folder.filePath(name));
            QVERIFY2(!image.isNull() && image.pixel(0, 0) == qRgb(255, 0, 0), qPrintable(name));
        }
        QVERIFY(QFileInfo(folder.filePath(QStringLiteral("latest.png"))).isSymLink());
        QCOMPARE(QFileInfo(folder.filePath(QStringLiteral("dangling/in.png"))).symLinkTarget(),
            folder.filePath(QStringLiteral("dangling/nowhere.png")));
        // No temporary file is left in any folder.
        for (const char* name : { ".", "out", "sub", "dangling", "fresh" })
            for (const QString& entry : QDir(folder.filePath(QString::fromLatin1(name))).entryList(QDir::Hidden | QDir::Files))
                QVERIFY2(!entry.startsWith(QLatin1Char('.')), qPrintable(entry));
    }

    // A result whose name its content chooses (a GIF named .jpg goes to a
    // PNG) never lands on another picture's result of this run, even with
    // --overwrite; and a picture whose name looks like an unwritten format
    // but whose content is not is judged by its content.
    void resultsNamedByContentCollideWithNothing()
    {
        QTemporaryDir scratch;
        QDir folder(scratch.path());
        QVERIFY(folder.mkdir(QStringLiteral("out")));
        QVERIFY(RunTool(scratch.path(), "convert", { "-size", "9x7", "xc:blue", "gif:c.jpg" }));
        WritePicture(folder.filePath(QStringLiteral("c.png")), qRgb(1, 2, 3), false);
        const TOutcome outcome = RunProgram({ "--fill", "#00ff00", "--jobs", "1", "--overwrite", "--output-dir", "out",
                                                "c.jpg", "c.png" },
            scratch.path());
        QCOMPARE(outcome.ExitCode, 1);
        QVERIFY2(outcome.Errors.startsWith(
                     QStringLiteral("fuellfarbe: c.png: its result out/c.png is that of c.jpg, which this run writes")),
            qPrintable(outcome.Errors));
        QCOMPARE(QImage(folder.filePath(QStringLiteral("out/c.png"))).size(), QSize(9, 7));

        // A PNG named .gif is written as the PNG it is, under its own name,
        // whatever is at the name a GIF's result would take.
        WritePicture(folder.filePath(QStringLiteral("x.gif")), qRgb(1, 2, 3), false);
        WritePicture(folder.filePath(QStringLiteral("out/x.png")), qRgb(4, 5, 6), false);
        const TOutcome named = RunProgram({ "--fill", "#00ff00", "--output-dir", "out", "x.gif" }, scratch.path());
        QCOMPARE(named.Errors, QString());
        QCOMPARE(named.ExitCode, 0);
        QCOMPARE(QImageReader(folder.filePath(QStringLiteral("out/x.gif"))).format(), QByteArray("png"));
        QCOMPARE(QImage(folder.filePath(QStringLiteral("out/x.png"))).pixel(0, 0), qRgb(4, 5, 6));
    }

    // The README's recipe for many files, run as it stands (with the
    // program found on PATH) over a tree whose folders repeat file names:
    // every picture's result lands under its own path, none is lost, and a
    // second run replaces none of them.
    void theReadmeRecipeKeepsEveryResult()
    {
        QFile readme(QStringLiteral(README_FILE));
        QVERIFY(readme.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString text = QString::fromUtf8(readme.readAll());
        const qsizetype start = text.indexOf(QLatin1String("find photos"));
        QVERIFY2(start >= 0, "the README shows no recipe starting with 'find photos'");
        QString recipe;
        for (const QString& line : text.mid(start).split(QLatin1Char('\n'))) {
            recipe += line + QLatin1Char('\n');
            if (!line.trimmed().endsWith(QLatin1Char('\\')) && !line.trimmed().endsWith(QLatin1Char('|')))
                break;
        }
        QVERIFY2(recipe.contains(QLatin1String("--output-dir washed")), qPrintable(recipe));

        QTemporaryDir scratch;
        QDir folder(scratch.path());
        QStringList pictures;
        for (int branch = 0; branch < 6; ++branch)
            for (int leaf = 0; leaf < 5; ++leaf)
                pictures << QStringLiteral("photos/%1/%2/picture%3.jpg").arg(branch % 2).arg(branch).arg(leaf);
        for (const QString& picture : std::as_const(pictures)) {
            QVERIFY(folder.mkpath(QFileInfo(picture).path()));
            WritePicture(folder.filePath(picture), qRgb(8, 8, 8), false, "jpeg", 24);
        }
        QVERIFY(folder.mkdir(QStringLiteral("washed")));
        QProcessEnvironment environment = NoDisplay();
        environment.insert(QStringLiteral("PATH"),
            QFileInfo(QStringLiteral(PROGRAM_FILE)).absolutePath() + QLatin1Char(':')
                + environment.value(QStringLiteral("PATH")));
        // Batches of two, so that names repeat inside a batch and across.
        recipe.replace(QLatin1String("-n 20"), QLatin1String("-n 2"));
        const TOutcome outcome = Run(QStringLiteral("/bin/sh"), { "-c", recipe }, scratch.path(), environment);
        QCOMPARE(outcome.Errors, QString());
        QCOMPARE(outcome.ExitCode, 0);
        for (const QString& picture : std::as_const(pictures)) {
            const QImage image(folder.filePath(QStringLiteral("washed/") + picture));
            QVERIFY2(!image.isNull(), qPrintable(picture));
        }
        const TOutcome again = Run(QStringLiteral("/bin/sh"), { "-c", recipe }, scratch.path(), environment);
        QVERIFY(again.ExitCode != 0);
        QCOMPARE(again.Errors.count(QLatin1String("is there already")), pictures.size());
    }

    // What a save drops of its file is said, a line each, where the window
    // would ask; over the picture itself it is refused unless --force.
    void lossesAreSaid_data()
    {
        QTest::addColumn<QString>("source"); // a file the test makes
        QTest::addColumn<QStringList>("arguments"); // IN stands for the source
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("sourceKept");
        auto row = [](const char* name, const char* source, const QStringList& arguments, int exitCode,
                       const QStringList& lines, bool kept) {
            QTest::newRow(name) << QString::fromLatin1(source) << arguments << exitCode << lines << kept;
        };
        row("pages into another file", "pages.tif", { "--mix", "red", "-o", "out.png", "IN" }, 0,
            { "fuellfarbe: pages.tif: only the first of 3 pages is written" }, true);
        row("pages over themselves", "pages.tif", { "--mix", "red", "-o", "pages.tif", "IN" }, 1,
            { "fuellfarbe: pages.tif: not written over itself, which would lose part of it (only the first of 3 pages "
              "is written); --force writes it all the same" },
            true);
        row("pages over themselves, --force", "pages.tif", { "--mix", "red", "--force", "-o", "pages.tif", "IN" }, 0,
            { "fuellfarbe: pages.tif: only the first of 3 pages is written" }, false);
        row("frames of a GIF", "frames.gif", { "--fill", "red", "--output-dir", "out", "--format", "png", "IN" }, 0,
            { "fuellfarbe: frames.gif: only the first of 2 frames is written" }, true);
        row("transparency into JPEG", "clear.png", { "--fill", "red", "-o", "out.jpg", "IN" }, 0,
            { "fuellfarbe: clear.png: the JPEG format keeps no transparency: the transparent parts are written over "
              "white" },
            true);
        row("transparency kept", "clear.png", { "--fill", "red", "-o", "out.webp", "IN" }, 0, {}, true);
        row("16 bits over themselves", "deep.png", { "--mix", "red", "-o", "deep.png", "IN" }, 1,
            { "fuellfarbe: deep.png: not written over itself, which would lose part of it (its file has more than 8 "
              "bits a channel: it is written with 8); --force writes it all the same" },
            true);
        row("a plain picture over itself", "plain.png", { "--mix", "red", "-o", "plain.png", "IN" }, 0, {}, false);
    }

    void lossesAreSaid()
    {
        QFETCH(QString, source);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lines);
        QFETCH(bool, sourceKept);
        QTemporaryDir scratch;
        QDir folder(scratch.path());
        QVERIFY(folder.mkdir(QStringLiteral("out")));
        const QString path = folder.filePath(source);
        if (source == u"pages.tif" || source == u"frames.gif") {
            // Qt writes one image a file: ImageMagick puts several in one.
            const QStringList images = source == u"pages.tif" ? QStringList { "xc:blue", "xc:blue", "xc:blue" }
                                                               : QStringList { "xc:blue", "xc:green" };
            QVERIFY(RunTool(scratch.path(), "convert",
                QStringList { "-size", "20x10" } + images + QStringList { "-depth", "8", path }));
        } else if (source == u"deep.png") {
            QImage deep(9, 7, QImage::Format_RGBX64);
            deep.fill(QColor::fromRgba64(1000, 20000, 40000));
            QVERIFY(deep.save(path, "png"));
        } else {
            WritePicture(path, qRgba(10, 20, 30, source == u"clear.png" ? 128 : 255), source == u"clear.png");
        }
        const QByteArray before = FileBytes(path);
        arguments.replaceInStrings(QRegularExpression(QStringLiteral("^IN$")), source);

        const TOutcome outcome = RunProgram(arguments, scratch.path());
        QCOMPARE(outcome.ExitCode, exitCode);
        QCOMPARE(outcome.Errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts), lines);
        QCOMPARE(FileBytes(path) == before, sourceKept);
    }

    // A JPEG is written back at its own chroma sampling, turned with the
    // picture where its orientation turns it; a picture from elsewhere at
    // 4:2:0. On one-pixel stripes of red and blue a 4:4:4 file's colours
    // survive, which 4:2:0 would wash out.
    void jpegKeepsItsChromaSampling_data()
    {
        QTest::addColumn<QString>("sampling"); // ImageMagick's -sampling-factor of the source; empty: a PNG
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("written"); // the luma's factors in the result
        QTest::newRow("4:4:4") << "1x1" << 1 << QSize(1, 1);
        QTest::newRow("4:2:2") << "2x1" << 1 << QSize(2, 1);
        QTest::newRow("4:2:0") << "2x2" << 1 << QSize(2, 2);
        QTest::newRow("4:4:0") << "1x2" << 1 << QSize(1, 2);
        QTest::newRow("4:2:2 turned right") << "2x1" << 6 << QSize(1, 2);
        QTest::newRow("a PNG") << "" << 1 << QSize(2, 2);
    }

    void jpegKeepsItsChromaSampling()
    {
        QFETCH(QString, sampling);
        QFETCH(int, orientation);
        QFETCH(QSize, written);
        QTemporaryDir scratch;
        QDir folder(scratch.path());
        QImage stripes(48, 32, QImage::Format_RGB888);
        for (int y = 0; y < stripes.height(); ++y)
            for (int x = 0; x < stripes.width(); ++x)
                stripes.setPixel(x, y, x % 2 ? qRgb(220, 30, 30) : qRgb(30, 30, 220));
        QVERIFY(stripes.save(folder.filePath(QStringLiteral("stripes.png"))));
        QString source = QStringLiteral("stripes.png");
        if (!sampling.isEmpty()) {
            source = QStringLiteral("stripes.jpg");
            QVERIFY(RunTool(scratch.path(), "convert",
                { "stripes.png", "-sampling-factor", sampling, "-quality", "95", "stripes.jpg" }));
            if (orientation != 1)
                WriteFile(folder.filePath(source), WithOrientation(FileBytes(folder.filePath(source)), orientation));
        }

        const TOutcome outcome = RunProgram({ "--mix", "#000000", "-o", "out.jpg", source }, scratch.path());
        QCOMPARE(outcome.Errors, QString());
        QCOMPARE(outcome.ExitCode, 0);
        const QByteArray bytes = FileBytes(folder.filePath(QStringLiteral("out.jpg")));
        // The frame header (SOF0): the luma's factors, then each chroma's 1 x 1.
        const qsizetype frame = bytes.indexOf(QByteArray("\xFF\xC0", 2));
        QVERIFY(frame > 0 && bytes.size() > frame + 19);
        QCOMPARE(static_cast<unsigned char>(bytes[frame + 9]), 3); // components
        const auto factors = [&](int component) {
            const auto packed = static_cast<unsigned char>(bytes[frame + 11 + 3 * component]);
            return QSize(packed >> 4, packed & 15);
        };
        QCOMPARE(factors(0), written);
        QCOMPARE(factors(1), QSize(1, 1));
        QCOMPARE(factors(2), QSize(1, 1));
        if (written == QSize(1, 1)) {
            const QImage image = QImage(folder.filePath(QStringLiteral("out.jpg"))).convertToFormat(QImage::Format_RGB888);
            double squares = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    for (const auto& [a, b] : { std::pair(qRed(image.pixel(x, y)), qRed(stripes.pixel(x, y))),
                             std::pair(qBlue(image.pixel(x, y)), qBlue(stripes.pixel(x, y))) })
                        squares += double(a - b) * (a - b);
            const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / (2.0 * image.width() * image.height())));
            QVERIFY2(psnr > 35, qPrintable(QString::number(psnr)));
        }
    }

    // What a file holds beside its pixels, kept where the result's format
    // holds it: a PNG's texts under their own keywords (both PNG roads: an
    // RGB file libpng reads, a palette one Qt reads), the resolution it
    // gives and none where it gives none, a JPEG's JFIF density. The texts
    // a JPEG cannot hold are named. The sources are made by ImageMagick.
    void metadataKept_data()
    {
        QTest::addColumn<QStringList>("make"); // convert's arguments, the last the source's name
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("texts"); // keyword=text the result must hold
        QTest::addColumn<QStringList>("notTexts"); // keywords it must not hold
        QTest::addColumn<QSize>("dotsPerMeter"); // invalid: no pHYs (PNG) / no density (JPEG)
        QTest::addColumn<QString>("said");
        const QStringList tagged = { "-set", "Author", "Ann", "-set", "Copyright", "CC0", "-set", "Description",
            "a red square", "-define", "png:exclude-chunks=date,time" };
        QTest::newRow("RGB PNG to PNG") << (QStringList { "-size", "16x16", "xc:red" } + tagged
            + QStringList { "-density", "96", "-units", "PixelsPerInch", "in.png" })
                                        << "out.png"
                                        << QStringList { "Author=Ann", "Copyright=CC0", "Description=a red square" }
                                        << QStringList { "Comment" } << QSize(3779, 3779) << ""; // as ImageMagick rounds
        QTest::newRow("palette PNG to PNG") << (QStringList { "-size", "16x16", "xc:red" } + tagged
            + QStringList { "-density", "72", "-units", "PixelsPerInch", "PNG8:in.png" })
                                            << "out.png"
                                            << QStringList { "Author=Ann", "Copyright=CC0", "Description=a red square" }
                                            << QStringList { "Comment" } << QSize(2834, 2834) << "";
        QTest::newRow("PNG without a resolution")
            << QStringList { "-size", "16x16", "xc:red", "-define", "png:exclude-chunks=date,time", "in.png" }
            << "out.png" << QStringList {} << QStringList {} << QSize() << "";
        QTest::newRow("PNG texts into JPEG") << (QStringList { "-size", "16x16", "xc:red" } + tagged
            + QStringList { "-density", "96", "-units", "PixelsPerInch", "in.png" })
                                             << "out.jpg" << QStringList {} << QStringList {} << QSize(3780, 3780)
                                             << "fuellfarbe: in.png: the JPEG format is written without the texts of "
                                                "its file (Author, Copyright): they are dropped\n";
        QTest::newRow("JPEG at 96 dpi to JPEG")
            << QStringList { "-size", "16x16", "xc:red", "-density", "96", "-units", "PixelsPerInch", "in.jpg" }
            << "out.jpg" << QStringList {} << QStringList {} << QSize(3780, 3780) << "";
        QTest::newRow("JPEG at 300 dpi to PNG")
            << QStringList { "-size", "16x16", "xc:red", "-density", "300", "-units", "PixelsPerInch", "in.jpg" }
            << "out.png" << QStringList {} << QStringList {} << QSize(11811, 11811) << "";
        QTest::newRow("JPEG of an aspect alone") << QStringList { "-size", "16x16", "xc:red", "in.jpg" } << "out.jpg"
                                                 << QStringList {} << QStringList {} << QSize() << "";
    }

    void metadataKept()
    {
        QFETCH(QStringList, make);
        QFETCH(QString, result);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, notTexts);
        QFETCH(QSize, dotsPerMeter);
        QFETCH(QString, said);
        QTemporaryDir scratch;
        QVERIFY(RunTool(scratch.path(), "convert", make));
        const QString source = make.last().section(QLatin1Char(':'), -1);

        const TOutcome outcome = RunProgram({ "--mix", "#000001", "-o", result, source }, scratch.path());
        QCOMPARE(outcome.Errors, said);
        QCOMPARE(outcome.ExitCode, 0);
        const QByteArray bytes = FileBytes(QDir(scratch.path()).filePath(result));
        if (result.endsWith(QLatin1String(".png"))) {
            // The chunks as written: each text under its keyword, the pHYs.
            QStringList found;
            QSize resolution;
            for (qsizetype at = 8; at + 12 <= bytes.size();) {
                const auto length = qFromBigEndian<quint32>(bytes.constData() + at);
                const QByteArray type = bytes.mid(at + 4, 4), data = bytes.mid(at + 8, length);
                if (type == "tEXt")
                    found << QString::fromLatin1(data).replace(QLatin1Char('\0'), QLatin1Char('='));
                if (type == "pHYs" && data.size() == 9 && data[8] == 1)
                    resolution = QSize(static_cast<int>(qFromBigEndian<quint32>(data.constData())),
                        static_cast<int>(qFromBigEndian<quint32>(data.constData() + 4)));
                at += 12 + length;
            }
            for (const QString& text : std::as_const(texts))
                QVERIFY2(found.contains(text), qPrintable(found.join(QLatin1Char('|'))));
            for (const QString& keyword : std::as_const(notTexts))
                QVERIFY2(found.filter(QRegularExpression(QLatin1Char('^') + keyword + QLatin1Char('='))).isEmpty(),
                    qPrintable(found.join(QLatin1Char('|'))));
            QCOMPARE(resolution, dotsPerMeter);
        } else {
            // The JFIF header after the start marker: its unit and densities.
            QVERIFY(bytes.mid(6, 5) == QByteArray("JFIF\0", 5));
            const int unit = bytes[13];
            const int across = static_cast<unsigned char>(bytes[14]) << 8 | static_cast<unsigned char>(bytes[15]);
            const int down = static_cast<unsigned char>(bytes[16]) << 8 | static_cast<unsigned char>(bytes[17]);
            if (dotsPerMeter.isValid()) {
                QCOMPARE(unit, 1);
                QCOMPARE(QSize(across, down), QSize(qRound(dotsPerMeter.width() * 0.0254),
                    qRound(dotsPerMeter.height() * 0.0254)));
            } else {
                QCOMPARE(unit, 0);
            }
        }
    }

    // A photo's XMP, IPTC and EXIF data, as exiftool writes and reads
    // them: kept where the result's format holds them (XMP and EXIF in JPEG
    // and PNG, IPTC in JPEG, all three in TIFF), the loss named where it
    // does not, the EXIF orientation set upright since the pixels were
    // turned.
    void photoDataKept_data()
    {
        QTest::addColumn<QString>("source"); // made from the tagged JPEG: "tag.jpg" itself, or a PNG of it
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("held"); // exiftool's -s -G1 lines the result holds
        QTest::addColumn<QStringList>("lacks"); // tags it must not hold
        QTest::addColumn<QString>("said");
        const QStringList xmp = { "[XMP-dc] Title : Orange", "[XMP-dc] Creator : Ann" };
        const QStringList exif = { "[IFD0] Make : Acme", "[IFD0] Orientation : Horizontal (normal)" };
        const QStringList iptc = { "[IPTC] Caption-Abstract : An orange", "[IPTC] Keywords : fruit" };
        QTest::newRow("JPEG to JPEG") << "tag.jpg" << "out.jpg" << xmp + exif + iptc << QStringList {} << "";
        QTest::newRow("JPEG to PNG") << "tag.jpg" << "out.png" << xmp + exif << QStringList { "Caption-Abstract" }
                                     << "fuellfarbe: tag.jpg: the PNG format is written without the photo's IPTC "
                                        "data: it is dropped\n";
        QTest::newRow("PNG to PNG") << "tag.png" << "out.png" << xmp + exif << QStringList {} << "";
        auto dropsIptc = [](const char* name) {
            return QStringLiteral("fuellfarbe: tag.jpg: the %1 format is written without the photo's IPTC data: it is "
                                  "dropped\n")
                .arg(QString::fromLatin1(name));
        };
        QTest::newRow("JPEG to WebP") << "tag.jpg" << "out.webp" << xmp + exif << QStringList {} << dropsIptc("WebP");
        QTest::newRow("JPEG to lossless WebP")
            << "tag.jpg" << "out.webp:100" << xmp + exif << QStringList {} << dropsIptc("WebP");
        QTest::newRow("JPEG to AVIF") << "tag.jpg" << "out.avif" << xmp + exif << QStringList {} << dropsIptc("AVIF");
        QTest::newRow("JPEG to JPEG XL") << "tag.jpg" << "out.jxl" << xmp + exif << QStringList {}
                                         << dropsIptc("JPEG XL");
        QTest::newRow("WebP to JPEG") << "tag.webp" << "out.jpg" << xmp + exif << QStringList {} << "";
        QTest::newRow("AVIF to JPEG") << "tag.avif" << "out.jpg" << xmp + exif << QStringList {} << "";
        QTest::newRow("JPEG XL to JPEG") << "tag.jxl" << "out.jpg" << xmp + exif << QStringList {} << "";
        // TIFF holds all three in tags and directories of its own.
        QTest::newRow("JPEG to TIFF") << "tag.jpg"
                                      << "out.tif" << xmp + exif + iptc << QStringList {} << "";
        QTest::newRow("TIFF to TIFF") << "tag.tif"
                                      << "out.tif" << xmp + exif + iptc << QStringList {} << "";
        QTest::newRow("TIFF to JPEG") << "tag.tif"
                                      << "out.jpg" << xmp + exif + iptc << QStringList {} << "";
        QTest::newRow("JPEG to BMP") << "tag.jpg" << "out.bmp" << QStringList {} << QStringList { "Title", "Make" }
                                     << "fuellfarbe: tag.jpg: the BMP format is written without the photo's EXIF "
                                        "data: it is dropped\n"
                                        "fuellfarbe: tag.jpg: the BMP format is written without the picture's XMP "
                                        "data: it is dropped\n"
                                        "fuellfarbe: tag.jpg: the BMP format is written without the photo's IPTC "
                                        "data: it is dropped\n";
    }

    void photoDataKept()
    {
        QFETCH(QString, source);
        QFETCH(QString, result);
        QFETCH(QStringList, held);
        QFETCH(QStringList, lacks);
        QFETCH(QString, said);
        QTemporaryDir scratch;
        QVERIFY(RunTool(scratch.path(), "convert", { "-size", "32x24", "xc:orange", "-quality", "90", "tag.jpg" }));
        QVERIFY(RunTool(scratch.path(), "exiftool",
            { "-q", "-overwrite_original", "-XMP-dc:Title=Orange", "-XMP-dc:Creator=Ann",
                "-IPTC:Caption-Abstract=An orange", "-IPTC:Keywords=fruit", "-EXIF:Make=Acme", "-EXIF:Orientation#=6",
                "tag.jpg" }));
        if (source != u"tag.jpg") {
            // The file of another format this program makes of it, by the
            // road the rows above test.
            const TOutcome made = RunProgram({ "--mix", "#000000", "-o", source, "tag.jpg" }, scratch.path());
            QCOMPARE(made.ExitCode, 0);
        }
        // "name:quality" asks for a quality.
        QStringList arguments = { "--mix", "#000001", "-o", result.section(QLatin1Char(':'), 0, 0), source };
        if (result.contains(QLatin1Char(':')))
            arguments << "--quality" << result.section(QLatin1Char(':'), 1);
        result = result.section(QLatin1Char(':'), 0, 0);
        const TOutcome outcome = RunProgram(arguments, scratch.path());
        QCOMPARE(outcome.Errors, said);
        QCOMPARE(outcome.ExitCode, 0);
        const std::optional<QString> read = RunTool(scratch.path(), "exiftool", { "-s", "-G1", result });
        QVERIFY(read);
        QString tags = *read;
        tags.replace(QRegularExpression(QStringLiteral("[ ]+")), QStringLiteral(" "));
        for (const QString& line : std::as_const(held))
            QVERIFY2(tags.contains(line), qPrintable(line + QStringLiteral(" in\n") + tags));
        for (const QString& tag : std::as_const(lacks))
            QVERIFY2(!tags.contains(QLatin1Char(' ') + tag + QLatin1String(" :")), qPrintable(tag + QStringLiteral(" in\n") + tags));
        // Stored upright now: the 32 x 24 picture turned to 24 x 32, as this
        // program reads it back (Qt reads neither AVIF nor JPEG XL).
        QCOMPARE(RunProgram({ "--mix", "#000000", "-o", "check.png", result }, scratch.path()).ExitCode, 0);
        QCOMPARE(QImageReader(QDir(scratch.path()).filePath(QStringLiteral("check.png"))).size(), QSize(24, 32));
    }

    // libtiff's warnings on a TIFF that reads well (its strips' byte counts
    // bogus, which the library works out itself) stay off the terminal: the
    // result is written, and standard error holds nothing.
    void tiffWarningsAreNotPrinted()
    {
        QTemporaryDir scratch;
        QVERIFY(RunTool(
            scratch.path(), "convert", { "-size", "16x16", "xc:blue", "-depth", "8", "-compress", "none", "b.tif" }));
        QByteArray tiff = FileBytes(QDir(scratch.path()).filePath(QStringLiteral("b.tif")));
        QVERIFY(tiff.startsWith(QByteArray("II*\0", 4)));
        const quint32 directory = qFromLittleEndian<quint32>(tiff.constData() + 4);
        const quint16 entries = qFromLittleEndian<quint16>(tiff.constData() + directory);
        bool patched = false;
        for (quint16 i = 0; i < entries; ++i) {
            char* entry = tiff.data() + directory + 2 + 12 * i;
            if (qFromLittleEndian<quint16>(entry) == 279 && qFromLittleEndian<quint32>(entry + 4) == 1) {
                qToLittleEndian<quint32>(0, entry + 8); // StripByteCounts: 0, which libtiff calls bogus
                patched = true;
            }
        }
        QVERIFY(patched);
        WriteFile(QDir(scratch.path()).filePath(QStringLiteral("bogus.tif")), tiff);

        const TOutcome outcome = RunProgram({ "--mix", "#ff0000", "-o", "out.png", "bogus.tif" }, scratch.path());
        QCOMPARE(outcome.Errors, QString());
        QCOMPARE(outcome.ExitCode, 0);
        QCOMPARE(QImage(QDir(scratch.path()).filePath(QStringLiteral("out.png"))).pixel(3, 3), qRgb(255, 0, 255));
    }

    // Pictures that cannot be read among good ones: one line each, in the
    // order of the inputs, the good ones still written, and the exit 1. The
    // first failure is a large cut file, which takes longest: with four
    // jobs the others are done first, yet reported after it.
    void failuresInTheOrderOfTheInputs()
    {
        QTemporaryDir scratch;
        QDir folder(scratch.path());
        QVERIFY(folder.mkdir(QStringLiteral("out")));
        // 3000 x 3000 pixels make this input far more work than the others, which are 37 x 29.
        WriteCutPicture(folder.filePath(QStringLiteral("cut.png")), 3000);
        QFile notAPicture(folder.filePath(QStringLiteral("text.png")));
        QVERIFY(notAPicture.open(QIODevice::WriteOnly) && notAPicture.write("no picture\n") > 0);
        // Closed here so that the text is on disk before the program reads it; the object itself
        // lives until the end of the test.
        notAPicture.close();
        QStringList inputs;
        QStringList failing;
        // The inputs become good0, good1, cut, good2, good3, good4, text, good5, good6, missing6,
        // good7, and `failing` holds the three bad ones in that same order. missing6.png is never
        // created.
        for (int i = 0; i < 8; ++i) {
            const QString good = QStringLiteral("good%1.png").arg(i);
            WritePicture(folder.filePath(good), qRgb(i, i, i), i % 2 == 1);
            inputs << good;
            const QString bad = i == 1 ? QStringLiteral("cut.png")
                : i == 4               ? QStringLiteral("text.png")
                                       : QStringLiteral("missing%1.png").arg(i);
            if (i == 1 || i == 4 || i == 6) {
                inputs << bad;
                failing << bad;
            }
        }
        const TOutcome outcome = RunProgram(
            QStringList { "--mix", "#808080", "--jobs", "4", "--output-dir", "out" } + inputs, scratch.path());
        // Distinct from the 2 of a refused command line: here the run took place and some of its
        // pictures failed.
        QCOMPARE(outcome.ExitCode, 1);
        const QStringList lines = outcome.Errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The number of lines is checked first, since the loop and the checks below index both
        // lists by the same position.
        QVERIFY2(lines.size() == failing.size(), qPrintable(outcome.Errors));
        // Each line names its file once: the reason names it already.
        for (qsizetype i = 0; i < lines.size(); ++i)
            QVERIFY2(lines[i].startsWith(QStringLiteral("fuellfarbe: %1 ").arg(failing[i]))
                    && lines[i].count(failing[i]) == 1,
                qPrintable(lines[i]));
        QVERIFY(lines[0].contains(QStringLiteral("cut short")));
        QVERIFY(lines[2].contains(QStringLiteral("does not exist")));
        for (int i = 0; i < 8; ++i) {
            const QImage result(folder.filePath(QStringLiteral("out/good%1.png").arg(i)));
            // Each good picture has its own grey, so a result written under the wrong name is
            // noticed: good5 must hold 05 OR 80 = 85. The alpha byte is masked out, as it is not
            // the point here.
            QCOMPARE(result.pixel(3, 3) & 0xFFFFFF, qRgb(i | 0x80, i | 0x80, i | 0x80) & 0xFFFFFF);
        }
        QCOMPARE(QDir(folder.filePath(QStringLiteral("out"))).entryList(QDir::Files).size(), 8);
    }

    // A folder the results may not be written into: each picture's line
    // with the saver's words, exit 1, nothing written. Root may write
    // anywhere, so as root the program runs as the user nobody, from a copy
    // nobody may run.
    void unwritableOutputFolder()
    {
        QTemporaryDir scratch;
        QDir folder(scratch.path());
        // QTemporaryDir makes a folder that its owner alone may enter. The user nobody has to get
        // in and read the pictures, so reading and entering are opened to all, and writing stays
        // with the owner.
        QVERIFY(QFile::setPermissions(scratch.path(),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                | QFile::ReadGroup | QFile::ExeGroup));
        QVERIFY(folder.mkdir(QStringLiteral("locked")));
        // One picture without alpha and one with, so both kinds of input are seen to fail in the
        // same way.
        WritePicture(folder.filePath(QStringLiteral("a.png")), qRgb(1, 2, 3), false);
        WritePicture(folder.filePath(QStringLiteral("b.png")), qRgb(1, 2, 3), true);
        QVERIFY(QFile::setPermissions(folder.filePath(QStringLiteral("locked")),
            QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        // Root passes by permissions: run-as-user runs a copy of the program
        // as nobody, with what else it reads (a sanitizer's suppressions
        // file) copied where nobody may read it, whatever folder holds the
        // checkout.
        const QStringList arguments
            = { QStringLiteral(PROGRAM_FILE), "--fill", "red", "--output-dir", "locked", "a.png", "b.png" };
        // The helper comes first and the program's path is the first of its arguments, followed by
        // the program's own.
        const TOutcome outcome = Run(QStringLiteral(RUN_AS_USER), arguments, scratch.path());
        QCOMPARE(outcome.ExitCode, 1);
        const QStringList lines = outcome.Errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QStringLiteral("fuellfarbe: a.png: You may not write locked/a.png")),
            qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(QStringLiteral("fuellfarbe: b.png: You may not write locked/b.png")),
            qPrintable(lines[1]));
        QCOMPARE(QDir(folder.filePath(QStringLiteral("locked"))).entryList(QDir::Files), QStringList());
    }

    // A photo's EXIF orientation, each of the eight: the result stands as a
    // viewer shows the input, and says so (orientation 1) where it keeps
    // the EXIF block. The stored picture is 40 x 24 with a red block at its
    // top left; the row says in which corner of the result it is seen.
    void photosStandUpright_data()
    {
        AddOrientationRows();
    }

    void photosStandUpright()
    {
        QFETCH(int, orientation);
        QFETCH(QSize, size);
        QFETCH(QPoint, corner);
        QTemporaryDir scratch;
        QImage stored(40, 24, QImage::Format_RGB888);
        stored.fill(qRgb(40, 40, 40));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x)
                stored.setPixel(x, y, qRgb(200, 0, 0));
        WriteFile(
            scratch.filePath(QStringLiteral("photo.jpg")), WithOrientation(Encoded(stored, "jpeg", 95), orientation));

        const TOutcome outcome
            = RunProgram({ "--mix", "#000010", "--quality", "95", "-o", "out.jpg", "photo.jpg" }, scratch.path());
        QCOMPARE(outcome.Errors, QString());
        QCOMPARE(outcome.ExitCode, 0);
        const QByteArray written = FileBytes(scratch.filePath(QStringLiteral("out.jpg")));
        const std::vector<std::uint8_t> exif = ReadJpegMetadata(BytesOf(written)).Exif;
        QCOMPARE(ExifOrientation(TFileBytes(exif)), std::optional<int>(1));
        QImageReader reader(scratch.filePath(QStringLiteral("out.jpg")));
        reader.setAutoTransform(false); // the pixels as stored
        const QImage result = reader.read();
        QCOMPARE(result.size(), size);
        CheckCorners(result, size, corner, 12);
    }

    // A WebP's EXIF orientation (written by exiftool) is applied as a
    // JPEG's is, and its EXIF block is kept, upright, in a PNG result. The
    // stored picture is 40 x 24 with a red block at its top left.
    void webpStandsUpright_data()
    {
        AddOrientationRows();
    }

    void webpStandsUpright()
    {
        QFETCH(int, orientation);
        QFETCH(QSize, size);
        QFETCH(QPoint, corner);
        QTemporaryDir scratch;
        QVERIFY(RunTool(scratch.path(), "convert",
            { "-size", "40x24", "xc:rgb(40,40,40)", "-fill", "rgb(200,0,0)", "-draw", "rectangle 0,0 11,7", "-define",
                "webp:lossless=true", "photo.webp" }));
        QVERIFY(RunTool(scratch.path(), "exiftool",
            { "-q", "-overwrite_original", QStringLiteral("-EXIF:Orientation#=%1").arg(orientation), "photo.webp" }));

        const TOutcome outcome = RunProgram({ "--mix", "#000010", "-o", "out.png", "photo.webp" }, scratch.path());
        QCOMPARE(outcome.Errors, QString());
        QCOMPARE(outcome.ExitCode, 0);
        QImageReader reader(QDir(scratch.path()).filePath(QStringLiteral("out.png")));
        reader.setAutoTransform(false); // the pixels as stored
        const QImage result = reader.read();
        QCOMPARE(result.size(), size);
        CheckCorners(result, size, corner, 0);
        // The EXIF block went with it, set upright.
        const QByteArray png = FileBytes(QDir(scratch.path()).filePath(QStringLiteral("out.png")));
        const qsizetype exif = png.indexOf("eXIf");
        QVERIFY(exif > 0);
        const QByteArray block = QByteArray("Exif\0\0", 6)
            + png.mid(exif + 4, qFromBigEndian<quint32>(png.constData() + exif - 4));
        QCOMPARE(ExifOrientation(BytesOf(block)), std::optional<int>(1));
    }

    // --quality for the two formats that have one: JPEG's tables show it
    // (over the source's own quality, which is kept without it), WebP is
    // lossless at 100 and lossy below.
    void qualityTakesEffect_data()
    {
        QTest::addColumn<QByteArray>("source"); // the input's format, "jpeg" at quality 50
        QTest::addColumn<QStringList>("quality"); // the --quality option, if any
        QTest::addColumn<QString>("result");
        QTest::addColumn<int>("jpegQuality"); // as its tables show
        QTest::addColumn<QByteArray>("webpChunk"); // the chunk its picture is in
        // An empty chunk name means the result is no WebP, just as a jpegQuality of -1 means it is
        // no JPEG; the test then skips that check.
        auto row = [](const char* name, const char* source, const QStringList& quality, const char* result,
                       int jpegQuality, const char* webpChunk) {
            QTest::newRow(name) << QByteArray(source) << quality << QString::fromLatin1(result) << jpegQuality
                                << QByteArray(webpChunk);
        };
        row("jpeg at 30", "png", { "--quality", "30" }, "out.jpg", 30, "");
        row("jpeg at 75", "png", { "--quality", "75" }, "out.jpg", 75, "");
        row("jpeg at 100", "png", { "--quality", "100" }, "out.jpg", 100, "");
        // With neither the option nor a JPEG source to take a quality from, the program writes 90.
        row("jpeg without, from png", "png", {}, "out.jpg", 90, "");
        row("jpeg without, from a jpeg of 50", "jpeg", {}, "out.jpg", 50, "");
        row("jpeg at 95 over a jpeg of 50", "jpeg", { "--quality=95" }, "out.jpg", 95, "");
        row("webp at 100", "png", { "--quality", "100" }, "out.webp", -1, "VP8L");
        // The blank belongs to the name: chunk names have four characters, "VP8 " for lossy and
        // "VP8L" for lossless pictures.
        row("webp at 60", "png", { "--quality", "60" }, "out.webp", -1, "VP8 ");
        // The highest value that is still lossy, next to the 100 that switches to lossless.
        row("webp at 99", "png", { "--quality", "99" }, "out.webp", -1, "VP8 ");
    }

    void qualityTakesEffect()
    {
        QFETCH(QByteArray, source);
        QFETCH(QStringList, quality);
        QFETCH(QString, result);
        QFETCH(int, jpegQuality);
        QFETCH(QByteArray, webpChunk);
        QTemporaryDir scratch;
        const QString input = QStringLiteral("in.") + QString::fromLatin1(source);
        // Just a JPEG source gets a set quality, the 50 that the rows without --quality expect to
        // find again in the result.
        WriteFile(scratch.filePath(input), Encoded(Gradient(64, 48), source.constData(), source == "jpeg" ? 50 : -1));

        // Mixing with black changes no bit of any pixel. The run does nothing but encode again, so
        // the result can be compared with the source gradient.
        const TOutcome outcome = RunProgram(
            QStringList { "--mix", "#000000" } + quality + QStringList { "-o", result, input }, scratch.path());
        QCOMPARE(outcome.Errors, QString());
        QCOMPARE(outcome.ExitCode, 0);
        const QByteArray written = FileBytes(scratch.filePath(result));
        // The quality is worked out from the quantisation tables in the file, so this tests what
        // was really used for encoding, not what was asked for.
        if (jpegQuality > 0)
            QCOMPARE(EstimateJpegQuality(ReadJpegMetadata(BytesOf(written)).QuantTables), jpegQuality);
        if (!webpChunk.isEmpty()) {
            // A WebP file begins with RIFF, four bytes of size, WEBP, and then the name of the
            // first chunk at byte 12. That chunk is the picture itself because the input has no
            // alpha; a lossy WebP with alpha begins with another chunk.
            QVERIFY(written.startsWith("RIFF") && written.mid(8, 4) == "WEBP");
            QCOMPARE(written.mid(12, 4), webpChunk);
            // Lossless keeps every pixel.
            if (webpChunk == "VP8L")
                QCOMPARE(QImage(scratch.filePath(result)).convertToFormat(QImage::Format_RGB888), Gradient(64, 48));
        }
    }

    // A lower WebP quality writes fewer bytes of the same picture.
    void webpQualityChangesTheSize()
    {
        QTemporaryDir scratch;
        WriteFile(scratch.filePath(QStringLiteral("in.png")), Encoded(Gradient(64, 48), "png"));
        qint64 sizes[2] = {};
        int index = 0;
        // The lower quality comes first, so sizes[0] belongs to 20 and sizes[1] to 95.
        for (const char* quality : { "20", "95" }) {
            const QString result = QStringLiteral("at%1.webp").arg(QString::fromLatin1(quality));
            const TOutcome outcome
                = RunProgram({ "--mix", "#000000", "--quality", quality, "-o", result, "in.png" }, scratch.path());
            QCOMPARE(outcome.ExitCode, 0);
            sizes[index++] = QFileInfo(scratch.filePath(result)).size();
        }
        // QFileInfo gives 0 for a file that does not exist, so the first condition keeps a missing
        // result from passing as a small one.
        QVERIFY2(sizes[0] > 0 && sizes[0] < sizes[1],
            qPrintable(QStringLiteral("%1 and %2 bytes").arg(sizes[0]).arg(sizes[1])));
    }

    // A disk that fills up under the results: each picture's line with the
    // saver's words, exit 1, an old result as it was and nothing left
    // beside it. FUELLFARBE_SMALL_DISK names a small file system to fill
    // (tests/ui/with-small-disk).
    void aFullDiskLeavesTheOldResults()
    {
        const QString disk = qEnvironmentVariable("FUELLFARBE_SMALL_DISK");
        if (disk.isEmpty())
            QSKIP("no small disk to fill (FUELLFARBE_SMALL_DISK)");
        QTemporaryDir scratch;
        QDir folder(scratch.path());
        WriteFile(folder.filePath(QStringLiteral("a.png")), Encoded(Gradient(300, 200), "png"));
        WriteFile(folder.filePath(QStringLiteral("b.png")), Encoded(Gradient(200, 300), "png"));
        const QByteArray old = Encoded(Gradient(3, 3), "png");
        WriteFile(disk + QStringLiteral("/a.png"), old);
        // Fill the disk to its last byte.
        QFile filler(disk + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) { }
        while (filler.write(block.left(1)) == 1) { }
        filler.close();

        const TOutcome outcome
            = RunProgram({ "--fill", "red", "--jobs", "2", "--overwrite", "--output-dir", disk, "a.png", "b.png" },
                scratch.path());
        QFile::remove(filler.fileName());
        QCOMPARE(outcome.ExitCode, 1);
        const QStringList lines = outcome.Errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // Only a.png was there to stay unchanged.
        QCOMPARE(lines[0],
            QStringLiteral("fuellfarbe: a.png: %1/a.png could not be saved: the disk is full. An existing file of "
                           "that name is unchanged.")
                .arg(disk));
        QCOMPARE(lines[1], QStringLiteral("fuellfarbe: b.png: %1/b.png could not be saved: the disk is full.").arg(disk));
        QCOMPARE(FileBytes(disk + QStringLiteral("/a.png")), old);
        QCOMPARE(QDir(disk).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("a.png") });

        // A new result, which replaces nothing, takes the other road to its
        // name, and leaves nothing behind either: by either way of naming it.
        for (const char* unnamed : { "0", "1" }) {
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            while (filler.write(block) == block.size()) { }
            while (filler.write(block.left(1)) == 1) { }
            filler.close();
            QProcessEnvironment environment = NoDisplay();
            environment.insert(QStringLiteral("FUELLFARBE_NO_UNNAMED_FILES"), QString::fromLatin1(unnamed));
            const TOutcome fresh = Run(QStringLiteral(PROGRAM_FILE), { "--fill", "red", "--output-dir", disk, "b.png" },
                scratch.path(), environment);
            QFile::remove(filler.fileName());
            QCOMPARE(fresh.ExitCode, 1);
            QVERIFY2(fresh.Errors.startsWith(
                         QStringLiteral("fuellfarbe: b.png: %1/b.png could not be saved: the disk is full.").arg(disk)),
                qPrintable(fresh.Errors));
            QCOMPARE(QDir(disk).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("a.png") });
        }
        QFile::remove(disk + QStringLiteral("/a.png"));
    }

    // The progress line is written, in place, only where standard error is
    // a terminal (a pseudo-terminal made by script), and never with --quiet.
    void progressOnlyOnATerminal_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<bool>("shown");
        QTest::newRow("terminal") << true << false << true;
        QTest::newRow("terminal, --quiet") << true << true << false;
        QTest::newRow("pipe") << false << false << false;
    }

    void progressOnlyOnATerminal()
    {
        QFETCH(bool, terminal);
        QFETCH(bool, quiet);
        QFETCH(bool, shown);
        QTemporaryDir scratch;
        QDir folder(scratch.path());
        QVERIFY(folder.mkdir(QStringLiteral("out")));
        // The program's path heads the list: for a terminal the list is joined into the one
        // command line that script takes, so no argument may contain a blank; for a pipe the path
        // is taken off again and the rest passed as arguments.
        QStringList arguments = { QStringLiteral(PROGRAM_FILE), "--fill", "red", "--output-dir", "out" };
        if (quiet)
            arguments << QStringLiteral("--quiet");
        for (const char* name : { "a.png", "b.png", "c.png" }) {
            WritePicture(folder.filePath(QString::fromLatin1(name)), qRgb(1, 2, 3), false);
            arguments << QString::fromLatin1(name);
        }
        // script gives the program a terminal and copies what it writes there
        // to its own standard output.
        const TOutcome outcome = terminal
            ? Run(QStringLiteral("script"), { "-qec", arguments.join(QLatin1Char(' ')), "/dev/null" }, scratch.path())
            : Run(arguments.takeFirst(), arguments, scratch.path());
        // Holds for the terminal too, as script's -e option passes on the exit code of the command
        // it ran.
        QCOMPARE(outcome.ExitCode, 0);
        QCOMPARE(QDir(folder.filePath(QStringLiteral("out"))).entryList(QDir::Files).size(), 3);
        // On a terminal the program's messages arrive in script's standard output, through a pipe
        // in the program's own standard error. Joined, they can be checked alike.
        const QString seen = outcome.Errors + outcome.Output;
        QCOMPARE(seen.contains(QStringLiteral("3 of 3 done")), shown);
        // Carriage return and the terminal's sequence for erasing to the end of the line: each
        // update starts over at the left and leaves nothing of a longer one before it.
        QCOMPARE(seen.contains(QStringLiteral("\r\033[K")), shown);
        // Updated in place: no progress line ends in a new line.
        QVERIFY(!seen.contains(QRegularExpression(QStringLiteral("done, at [^\r\n]*\r?\n"))));
        // Where no progress is due, the run must print nothing at all, not merely no progress.
        if (!shown)
            QCOMPARE(seen, QString());
    }

    // On a narrow terminal the progress line stays within its width, a long
    // name shortened in its middle, so that it is written over in place
    // rather than wrapping into new lines.
    void progressFitsTheTerminal_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("Latin") << QString(120, QLatin1Char('n')) + QStringLiteral("-end.png");
        // Each of these takes two columns of a terminal.
        QTest::newRow("wide characters") << QString(60, QChar(0x5199)) + QStringLiteral("-end.png");
    }

    void progressFitsTheTerminal()
    {
        QFETCH(QString, name);
        QTemporaryDir scratch;
        QDir folder(scratch.path());
        QVERIFY(folder.mkdir(QStringLiteral("out")));
        WritePicture(folder.filePath(name), qRgb(1, 2, 3), false);
        WritePicture(folder.filePath(QStringLiteral("b.png")), qRgb(1, 2, 3), false);
        const QString command = QStringLiteral("stty cols 50; %1 --fill red --jobs 1 --output-dir out %2 b.png")
                                    .arg(QStringLiteral(PROGRAM_FILE), name);
        const TOutcome outcome = Run(QStringLiteral("script"), { "-qec", command, "/dev/null" }, scratch.path());
        QCOMPARE(outcome.ExitCode, 0);
        const QStringList lines = outcome.Output.split(QStringLiteral("\r\033[K"), Qt::SkipEmptyParts);
        QVERIFY2(lines.size() >= 2, qPrintable(outcome.Output));
        bool shortened = false;
        for (const QString& line : lines) {
            const qsizetype columns = line.size() + line.count(QChar(0x5199));
            QVERIFY2(columns <= 49, qPrintable(line));
            shortened = shortened || (line.contains(QChar(0x2026)) && line.endsWith(QLatin1String("-end.png")));
        }
        QVERIFY2(shortened, qPrintable(lines.join(QLatin1Char('|'))));
    }

    // The help and the complaints in the user's language; --help-all adds
    // Qt's options for the window, which --help leaves out.
    void helpAndComplaints_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("contains");
        QTest::addColumn<QString>("lacks");
        auto row = [](const char* name, const char* language, const QStringList& arguments, int exitCode,
                       const char* contains, const char* lacks) {
            QTest::newRow(name) << QString::fromLatin1(language) << arguments << exitCode << QString::fromUtf8(contains)
                                << QString::fromUtf8(lacks);
        };
        row("help, English", "en_US.UTF-8", { "--help" }, 0, "--fill <COLOUR>", "--platform");
        row("help, German", "de_DE.UTF-8", { "--help" }, 0, "--fill <FARBE>", "--platform");
        row("help, German placeholders", "de_DE.UTF-8", { "--help" }, 0, "Füllt die Pixel mit FARBE", "COLOUR");
        row("help-all, English", "en_US.UTF-8", { "--help-all" }, 0, "--platform <name>", "");
        row("help-all, German", "de_DE.UTF-8", { "--help-all" }, 0, "Qts Optionen für das Fenster", "");
        row("bad colour, German", "de_DE.UTF-8", { "--fill", "bogus", "-o", "x.png", "a.png" }, 2,
            "„bogus“ ist keine Farbe", "is no colour");
        row("unknown option, German", "de_DE.UTF-8", { "--fil", "red" }, 2, "Unbekannte Option", "Unknown");
        row("hint, German", "de_DE.UTF-8", { "--jobs", "2", "a.png" }, 2, "„fuellfarbe --help“ gibt weitere Auskunft.",
            "Try");
        row("no picture, French falls back to English", "fr_FR.UTF-8", { "--mix", "red", "-o", "x.png" }, 2,
            "no picture file to colour", "");
    }

    void helpAndComplaints()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, contains);
        QFETCH(QString, lacks);
        QTemporaryDir scratch;
        // The language reaches the program through LANG alone, the variables that take precedence
        // having been removed by NoDisplay.
        const TOutcome outcome = Run(QStringLiteral(PROGRAM_FILE), arguments, scratch.path(), NoDisplay(language));
        QCOMPARE(outcome.ExitCode, exitCode);
        // Both streams together, so that a row need not say whether its text is help or a
        // complaint.
        const QString text = outcome.Output + outcome.Errors;
        QVERIFY2(text.contains(contains), qPrintable(text));
        if (!lacks.isEmpty())
            QVERIFY2(!text.contains(lacks), qPrintable(text));
    }
};

// Gives the tests a QCoreApplication instead of a GUI application, so they too run without a
// display; QImage and its readers and writers work without one.
QTEST_GUILESS_MAIN(BatchTest)
#include "batch_test.moc"
