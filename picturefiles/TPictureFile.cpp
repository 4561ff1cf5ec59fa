#include "picturefiles/TPictureFile.h"

#include "imagefiles/jpeg_metadata.h"
#include "imagefiles/picture_checks.h"
#include "imagefiles/plain_bmp.h"
#include "imagefiles/tiff_tags.h"
#include "picturefiles/BitmapImage.h"
#include "picturefiles/FileFormats.h"
#include "picturefiles/FileLanding.h"
#include "picturefiles/FileNames.h"
#include "picturefiles/HeifCodec.h"
#include "picturefiles/JpegFile.h"
#include "picturefiles/JxlCodec.h"
#include "picturefiles/PngFile.h"
#include "picturefiles/QuickPng.h"
#include "picturefiles/TiffFile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QLocale>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTransform>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The context of the texts here in the translations.
struct TPictureFileTexts {
    Q_DECLARE_TR_FUNCTIONS(TPictureFile)
};

// Whether the entry of `format` keeps what `keeps` asks of it.
bool FormatKeeps(const QByteArray& format, bool TFormatKeeps::*keeps)
{
    const TFileFormat* entry = FindFileFormat(format);
    return entry && entry->Keeps.*keeps;
}

// The most bytes of EXIF data a save keeps: what one JPEG segment holds.
constexpr qsizetype ExifBlockLimit = 0xFFFF - 2;

// The keyword a PNG's XMP packet stands under, among its texts.
const QString PngXmpKeyword = QStringLiteral("XML:com.adobe.xmp");

// A PNG's XMP packet taken out of its texts, into its own place.
void SeparateXmp(TPictureMetadata& metadata)
{
    for (qsizetype i = 0; i < metadata.Texts.size(); ++i)
        if (metadata.Texts[i].first == PngXmpKeyword) {
            if (metadata.Xmp.isEmpty())
                metadata.Xmp = metadata.Texts[i].second.toUtf8();
            metadata.Texts.removeAt(i--);
        }
}

TFileError Failure(TFileProblem problem, const QString& fileName, const QString& detail = {})
{
    TFileError error;
    error.Problem = problem;
    error.FileName = fileName;
    error.Detail = detail;
    return error;
}

TLoadedPicture Refused(TFileError error)
{
    TLoadedPicture picture;
    picture.Error = std::move(error);
    return picture;
}

TFileError TooLarge(const QString& fileName, QSize size)
{
    TFileError error = Failure(TFileProblem::TooLarge, fileName);
    error.Size = size;
    error.Limit = PictureByteLimit();
    return error;
}

TLoadedPicture FromImage(QImage image, const QString& fileName, const QByteArray& format)
{
    if (!PictureFitsLimit(image.width(), image.height(), PictureByteLimit()))
        return Refused(TooLarge(fileName, image.size()));
    TLoadedPicture picture;
    const QSize size = image.size();
    try {
        picture.Bitmap = BitmapFromImage(std::move(image));
    } catch (const std::length_error&) {
        TFileError error = Failure(TFileProblem::NoMemory, fileName);
        error.Size = size;
        return Refused(error);
    }
    picture.Format = format;
    return picture;
}

bool HasDeepChannels(QImage::Format format)
{
    switch (format) {
    case QImage::Format_BGR30:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_A2RGB30_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return true;
    case QImage::Format_Invalid:
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
    case QImage::Format_Indexed8:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGB16:
    case QImage::Format_ARGB8565_Premultiplied:
    case QImage::Format_RGB666:
    case QImage::Format_ARGB6666_Premultiplied:
    case QImage::Format_RGB555:
    case QImage::Format_ARGB8555_Premultiplied:
    case QImage::Format_RGB888:
    case QImage::Format_RGB444:
    case QImage::Format_ARGB4444_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_Alpha8:
    case QImage::Format_Grayscale8:
    case QImage::Format_BGR888:
    case QImage::NImageFormats:
        return false;
    }
    return false;
}

// Whether a WebP file's first image is coded losslessly (a VP8L chunk)
// rather than lossily (VP8). The chunks are walked by their headers from
// the start of the file, frames of an animation included.
bool WebpIsLossless(QIODevice& device)
{
    if (!device.seek(0))
        return false;
    const QByteArray header = device.read(12);
    if (header.size() != 12 || !header.startsWith("RIFF") || header.mid(8, 4) != "WEBP")
        return false;
    qint64 at = 12;
    for (int chunk = 0; chunk < 64 && device.seek(at); ++chunk) {
        const QByteArray chunkHeader = device.read(8);
        if (chunkHeader.size() != 8)
            return false;
        const QByteArray kind = chunkHeader.left(4);
        if (kind == "VP8L")
            return true;
        if (kind == "VP8 ")
            return false;
        const auto size = qFromLittleEndian<quint32>(chunkHeader.constData() + 4);
        // A frame's own chunks follow its 16 bytes of position and timing.
        at += kind == "ANMF" ? 8 + 16 : 8 + static_cast<qint64>(size) + (size & 1);
    }
    return false;
}

// A WebP's chunk of this kind (its first), or nothing; one of more than
// `largest` bytes is left out.
QByteArray WebpChunk(QIODevice& device, const char* kind, quint32 largest)
{
    if (!device.seek(0))
        return {};
    const QByteArray header = device.read(12);
    if (header.size() != 12 || !header.startsWith("RIFF") || header.mid(8, 4) != "WEBP")
        return {};
    const qint64 end = std::min<qint64>(device.size(), 8 + qint64 { qFromLittleEndian<quint32>(header.constData() + 4) });
    qint64 at = 12;
    for (int chunk = 0; chunk < 4096 && at + 8 <= end && device.seek(at); ++chunk) {
        const QByteArray chunkHeader = device.read(8);
        if (chunkHeader.size() != 8)
            return {};
        const auto size = qFromLittleEndian<quint32>(chunkHeader.constData() + 4);
        if (chunkHeader.startsWith(kind)) {
            if (size > largest)
                return {};
            QByteArray data = device.read(size);
            return data.size() == static_cast<qsizetype>(size) ? data : QByteArray();
        }
        at += 8 + static_cast<qint64>(size) + (size & 1);
    }
    return {};
}

// A WebP's EXIF chunk, as a JPEG's APP1 holds it ("Exif\0\0" first, which
// some writers put in the chunk and others leave out); empty where it has
// none, or one larger than an APP1 holds.
QByteArray WebpExif(QIODevice& device)
{
    const QByteArray data = WebpChunk(device, "EXIF", 0xFFFF - 8);
    if (data.size() < 8)
        return {};
    return data.startsWith(QByteArray("Exif\0\0", 6)) ? data : QByteArray("Exif\0\0", 6) + data;
}

// A WebP file with EXIF data (the TIFF data alone, as libwebp's own tools
// write it) and an XMP packet in chunks of their own: the extended header
// (VP8X) says they are there, made where the file has none, and the chunks
// come last, where the format puts them.
QByteArray WithWebpMetadata(const QByteArray& webp, const QByteArray& exif, const QByteArray& xmp, QSize size)
{
    if (webp.size() < 20 || !webp.startsWith("RIFF") || webp.mid(8, 4) != "WEBP")
        return webp;
    QByteArray body = webp.mid(12);
    auto chunk = [](const char* kind, const QByteArray& data) {
        QByteArray bytes(kind, 4);
        QByteArray length(4, '\0');
        qToLittleEndian<quint32>(static_cast<quint32>(data.size()), length.data());
        bytes += length + data;
        if (data.size() & 1)
            bytes += '\0';
        return bytes;
    };
    const char flagExif = 0x08, flagXmp = 0x04, flagAlpha = 0x10;
    char flags = (exif.isEmpty() ? 0 : flagExif) | (xmp.isEmpty() ? 0 : flagXmp);
    if (body.startsWith("VP8X") && body.size() >= 18) {
        body[8] = static_cast<char>(body[8] | flags);
    } else {
        // A simple file: lossy (no alpha) or lossless, whose header says
        // whether it uses its alpha.
        if (body.startsWith("VP8L") && body.size() >= 13) {
            const quint32 bits = qFromLittleEndian<quint32>(body.constData() + 9);
            if ((bits >> 28) & 1)
                flags |= flagAlpha;
        }
        QByteArray extended(10, '\0');
        extended[0] = flags;
        const quint32 width = static_cast<quint32>(size.width() - 1), height = static_cast<quint32>(size.height() - 1);
        for (int i = 0; i < 3; ++i) {
            extended[4 + i] = static_cast<char>(width >> (8 * i));
            extended[7 + i] = static_cast<char>(height >> (8 * i));
        }
        body = chunk("VP8X", extended) + body;
    }
    if (!exif.isEmpty())
        body += chunk("EXIF", exif);
    if (!xmp.isEmpty())
        body += chunk("XMP ", xmp);
    QByteArray file("RIFF");
    QByteArray length(4, '\0');
    qToLittleEndian<quint32>(static_cast<quint32>(body.size() + 4), length.data());
    return file + length + "WEBP" + body;
}

// The image a photo's EXIF orientation (2 to 8) asks to be shown as.
QImage Upright(const QImage& image, int orientation)
{
    const bool turned = orientation >= 5;
    QImage upright = turned ? image.transformed(QTransform().rotate(90)) : image;
    switch (orientation) {
    case 2: // mirrored
    case 5: // turned right, then mirrored: the rows become the columns
        return upright.mirrored(true, false);
    case 3: // upside down
        return upright.mirrored(true, true);
    case 4: // flipped
    case 7: // turned right, then flipped
        return upright.mirrored(false, true);
    case 8: // turned left
        return upright.mirrored(true, true);
    default: // 6, turned right
        return upright;
    }
}

// A PNG's text for this keyword, chosen as the libpng road chooses it.
QString TextOf(const QImage& image, QLatin1String keyword)
{
    QMap<QString, QString> texts;
    const QStringList keys = image.textKeys();
    for (const QString& key : keys)
        texts.insert(key, image.text(key));
    return PngText(texts, keyword);
}

// A TIFF's XMP packet and IPTC block, from its first directory, which
// Qt's reader does not give: the file mapped where it can be, else read.
void ReadTiffBlobs(QIODevice& file, TPictureMetadata& metadata)
{
    auto* const plain = qobject_cast<QFile*>(&file);
    uchar* const mapped = plain ? plain->map(0, plain->size()) : nullptr;
    const auto unmap = qScopeGuard([&] {
        if (mapped)
            plain->unmap(mapped);
    });
    QByteArray read;
    if (!mapped) {
        auto* const buffer = qobject_cast<QBuffer*>(&file);
        if (buffer)
            read = buffer->data();
        else if (file.seek(0))
            read = file.readAll();
    }
    const TFileBytes bytes = mapped
        ? TFileBytes(mapped, static_cast<std::size_t>(plain->size()))
        : TFileBytes(reinterpret_cast<const std::uint8_t*>(read.constData()), static_cast<std::size_t>(read.size()));
    if (const std::optional<TTiffTagBlobs> blobs = ReadTiffTagBlobs(bytes)) {
        metadata.Xmp
            = QByteArray(reinterpret_cast<const char*>(blobs->Xmp.data()), static_cast<qsizetype>(blobs->Xmp.size()));
        if (!blobs->Exif.empty())
            metadata.Exif = QByteArray("Exif\0\0", 6)
                + QByteArray(
                    reinterpret_cast<const char*>(blobs->Exif.data()), static_cast<qsizetype>(blobs->Exif.size()));
        // Held as a JPEG's APP13 holds it.
        const std::vector<std::uint8_t> app13 = App13Holding(blobs->Iptc);
        metadata.Iptc = QByteArray(reinterpret_cast<const char*>(app13.data()), static_cast<qsizetype>(app13.size()));
    }
}

// The picture's first image is read; what the file holds beside it is
// taken from the reader, the image before it is converted, and the bytes.
void ReadMetadata(const QImage& image, const QByteArray& format, QIODevice& file, TPictureMetadata& metadata)
{
    metadata.ColorSpace = image.colorSpace();
    metadata.DeepChannels = HasDeepChannels(image.format());
    // A reader of its own from the start counts the images: the one that
    // read the first may stand anywhere in the file now.
    if (file.seek(0)) {
        QImageReader counter(&file, format);
        counter.setAutoDetectImageFormat(false);
        metadata.Frames = std::max(1, counter.imageCount());
    }
    if (format == "png") {
        metadata.Comment = TextOf(image, QLatin1String("Comment"));
        if (metadata.Comment.isEmpty())
            metadata.Comment = TextOf(image, QLatin1String("Description"));
        const QStringList keys = image.textKeys();
        for (const QString& key : keys)
            metadata.Texts.append({ key, image.text(key) });
        SeparateXmp(metadata);
        metadata.DotsPerMeter = file.seek(0) ? PngResolution(file) : QSize();
        metadata.Exif = file.seek(0) ? PngExif(file) : QByteArray();
    } else {
        if (format == "tiff")
            ReadTiffBlobs(file, metadata);
        if (format == "webp") {
            metadata.Lossless = WebpIsLossless(file);
            metadata.Exif = WebpExif(file);
            metadata.Xmp = WebpChunk(file, "XMP ", 16 << 20);
        }
        // Qt's readers leave an image of a file without a resolution at
        // the resolution every new image has.
        const QImage plain(1, 1, QImage::Format_RGB32);
        if (image.dotsPerMeterX() != plain.dotsPerMeterX() || image.dotsPerMeterY() != plain.dotsPerMeterY())
            metadata.DotsPerMeter = QSize(image.dotsPerMeterX(), image.dotsPerMeterY());
    }
}

// A file read whole, as the checks and our own readers take it.
TFileBytes FileBytesOf(const QByteArray& bytes)
{
    return { reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()) };
}

// The picture of a plain BMP (ReadPlainBmp) that `file`, one of the
// program's own, holds whole; nothing for any other file, and for one whose
// reading fails or that was asked to stop, which the general road then
// tells of. A picture stored uncompressed is read where it lies in memory
// rather than copied.
std::optional<TBitmap> LoadWholePlainBmp(QFile& file, TLoadControl* control)
{
    const qint64 size = file.size();
    const uchar* mapped = file.map(0, size);
    QByteArray read;
    TFileBytes bytes;
    if (mapped) {
        bytes = TFileBytes(mapped, static_cast<std::size_t>(size));
    } else {
        if (!file.seek(0))
            return std::nullopt;
        read = file.readAll();
        if (file.error() != QFileDevice::NoError || read.size() != size)
            return std::nullopt;
        bytes = FileBytesOf(read);
    }
    const TWholeness verdict = CheckPictureIsWhole(bytes).Verdict;
    if ((verdict != TWholeness::Whole && verdict != TWholeness::OtherFormat) || WasCancelled(control))
        return std::nullopt;
    return ReadPlainBmp(bytes, PictureByteLimit());
}

// A JPEG read whole and found whole: decoded by libjpeg-turbo straight into
// the bitmap's rows, turned upright by its EXIF orientation.
TLoadedPicture LoadJpeg(const QString& fileName, const QByteArray& bytes, TLoadControl* control, TFileError cut = {})
{
    const TFileBytes data = FileBytesOf(bytes);
    const TJpegMetadata jpeg = ReadJpegMetadata(data);
    const int orientation = ExifOrientation(TFileBytes(jpeg.Exif.data(), jpeg.Exif.size())).value_or(1);
    TJpegDecoded decoded = DecodeJpeg(data, orientation, control);
    switch (decoded.Problem) {
    case TFileProblem::None:
        break;
    case TFileProblem::TooLarge: {
        TFileError error = TooLarge(fileName, decoded.Size);
        error.BytesNeeded = decoded.BytesNeeded;
        return Refused(error);
    }
    case TFileProblem::NoMemory: {
        TFileError error = Failure(TFileProblem::NoMemory, fileName);
        error.Size = decoded.Size;
        return Refused(error);
    }
    case TFileProblem::CutShort: {
        TFileError error = Failure(TFileProblem::CutShort, fileName);
        error.Bytes = decoded.Bytes;
        error.BytesNeeded = decoded.BytesNeeded;
        return Refused(error);
    }
    case TFileProblem::Missing:
    case TFileProblem::IsFolder:
    case TFileProblem::NoPermission:
    case TFileProblem::Empty:
    case TFileProblem::NotAFile:
    case TFileProblem::NotAPicture:
    case TFileProblem::Damaged:
    case TFileProblem::UnknownFormat:
    case TFileProblem::TooLargeForFormat:
    case TFileProblem::DiskFull:
    case TFileProblem::ReadFailed:
    case TFileProblem::WriteFailed:
    case TFileProblem::Cancelled:
    case TFileProblem::Exists:
        return Refused(Failure(decoded.Problem, fileName, decoded.Detail));
    }
    TLoadedPicture picture;
    picture.Bitmap = std::move(decoded.Bitmap);
    picture.Format = "jpeg";
    picture.Incomplete = cut;
    if (!picture.Incomplete && !decoded.BrokenOff.isEmpty())
        picture.Incomplete = Failure(TFileProblem::Damaged, fileName, decoded.BrokenOff);
    TPictureMetadata& metadata = picture.Metadata;
    metadata.ColorSpace = decoded.ColorSpace;
    metadata.Quality = EstimateJpegQuality(jpeg.QuantTables);
    metadata.ChromaSampling = decoded.ChromaSampling;
    metadata.DotsPerMeter = decoded.DotsPerMeter;
    metadata.Xmp = QByteArray(reinterpret_cast<const char*>(jpeg.Xmp.data()), static_cast<qsizetype>(jpeg.Xmp.size()));
    metadata.Iptc
        = QByteArray(reinterpret_cast<const char*>(jpeg.Iptc.data()), static_cast<qsizetype>(jpeg.Iptc.size()));
    metadata.Exif
        = QByteArray(reinterpret_cast<const char*>(jpeg.Exif.data()), static_cast<qsizetype>(jpeg.Exif.size()));
    if (jpeg.Comment)
        metadata.Comment = QString::fromUtf8(jpeg.Comment->data(), static_cast<qsizetype>(jpeg.Comment->size()));
    return picture;
}

// A HEIF or JPEG XL file, told by its content, is read whole (within the
// limit) and handed to its library; nothing for any other file.
std::optional<TLoadedPicture> LoadThroughLibrary(QFile& file, const QString& fileName, TLoadControl* control)
{
    const TFileFormat* library = LibraryFormatOf(file.peek(4096));
    if (!library)
        return std::nullopt;
    if (static_cast<std::uint64_t>(file.size()) > PictureByteLimit()) {
        TFileError error = Failure(TFileProblem::TooLarge, fileName);
        error.Bytes = static_cast<std::uint64_t>(file.size());
        error.Limit = PictureByteLimit();
        return Refused(error);
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || bytes.size() != file.size())
        return Refused(Failure(TFileProblem::ReadFailed, fileName, file.errorString()));
    if (WasCancelled(control))
        return Refused(Failure(TFileProblem::Cancelled, fileName));
    return library->LibraryDecode(bytes, fileName, control);
}

// What a decoder of our own that reads a file straight into the bitmap's
// rows gave (a PNG's, a TIFF's): the picture, or the stop it was asked for.
template <typename TDecoded>
TLoadedPicture FromOwnDecoder(TDecoded& decoded, const QByteArray& format, const QString& fileName)
{
    if (decoded.Cancelled)
        return Refused(Failure(TFileProblem::Cancelled, fileName));
    TLoadedPicture picture;
    picture.Bitmap = std::move(decoded.Bitmap);
    picture.Format = format;
    picture.Metadata = std::move(decoded.Metadata);
    return picture;
}

// The refusal a check on a file's structure calls for; nullopt for a whole
// file.
std::optional<TLoadedPicture> RefusalOf(const TWholenessCheck& whole, const QString& fileName, std::uint64_t bytes)
{
    switch (whole.Verdict) {
    case TWholeness::Whole:
    case TWholeness::OtherFormat:
        return std::nullopt;
    case TWholeness::CutShort: {
        TFileError error = Failure(TFileProblem::CutShort, fileName);
        error.Bytes = bytes;
        error.BytesNeeded = whole.BytesNeeded;
        return Refused(error);
    }
    case TWholeness::Malformed:
        break;
    }
    return Refused(Failure(TFileProblem::Damaged, fileName, QString::fromStdString(whole.Problem)));
}

// A PNG's chunks walked before any reader sees them, which take a chunk's
// declared length in memory before its bytes are read (a file of 1 KB
// claiming a text of 2 GB). Only the chunks' headers are read, from the
// file itself: a mapping would end the program with SIGBUS were the file
// cut while it is walked.
std::optional<TLoadedPicture> PngRefusal(QFile& file, const QString& fileName)
{
    const auto size = static_cast<std::uint64_t>(file.size());
    // One read of 8 bytes a chunk from the file itself where it has a
    // descriptor (a seek and a read through QFile's buffer would copy some
    // kilobytes each); a resource is read through QFile.
    const int handle = file.handle();
    bool failed = false;
    const TWholenessCheck whole = CheckPngChunks(size, [&](std::uint64_t at, std::uint8_t* eight) {
        if (handle < 0) {
            failed = !file.seek(static_cast<qint64>(at)) || file.read(reinterpret_cast<char*>(eight), 8) != 8;
            return !failed;
        }
        ssize_t got = 0;
        do
            got = ::pread(handle, eight, 8, static_cast<off_t>(at));
        while (got < 0 && errno == EINTR);
        failed = got != 8;
        return !failed;
    });
    // A read that fails is no cut.
    if (failed || !file.seek(0))
        return Refused(Failure(TFileProblem::ReadFailed, fileName, file.errorString()));
    return RefusalOf(whole, fileName, size);
}

TLoadedPicture Load(const QString& fileName, TLoadControl* control)
{
    QFile file;
    if (TFileError error = OpenRegularFile(fileName, file))
        return Refused(error);
    if (file.size() == 0)
        return Refused(Failure(TFileProblem::Empty, fileName));
    if (std::optional<TLoadedPicture> picture = LoadThroughLibrary(file, fileName, control))
        return std::move(*picture);
    // Files of the formats whose cut the checks find are read whole for
    // them; the decoders of all others read straight from the file. No
    // more is read whole than a picture may take in memory.
    const QByteArray head = file.peek(9);
    const TFileFormat* byContent = FormatNamedBy(head);
    const auto& formats = FileFormats();
    const bool checked = std::any_of(formats.begin(), formats.end(),
        [&](const TFileFormat& format) { return format.CheckedWhole && format.HasContent(head); });
    if (checked && static_cast<std::uint64_t>(file.size()) > PictureByteLimit()) {
        TFileError error = Failure(TFileProblem::TooLarge, fileName);
        error.Bytes = static_cast<std::uint64_t>(file.size());
        error.Limit = PictureByteLimit();
        return Refused(error);
    }
    // The program's own plain BMP (the start's picture is one) is told by
    // its own header: Qt's reader, whose first use in a run reads the
    // metadata of every image plugin installed, is not asked. Qt's reader
    // named "bmp" takes every file that begins so, and a plain one's rows
    // are then copied just as below; every other file, and every BMP of the
    // user's, whose header size decides before it is read whole, goes on to
    // what it always met.
    if (head.startsWith("BM") && fileName.startsWith(QLatin1Char(':'))) {
        if (std::optional<TBitmap> plain = LoadWholePlainBmp(file, control)) {
            TLoadedPicture picture;
            picture.Bitmap = std::move(*plain);
            picture.Format = "bmp";
            return picture;
        }
        if (!file.seek(0))
            return Refused(Failure(TFileProblem::ReadFailed, fileName, file.errorString()));
    }
    // The header's size decides before any pixel memory is taken, and
    // before a file is read whole.
    QByteArray format;
    if (byContent && byContent->Key == "jpeg") {
        // libjpeg-turbo's road reads the header itself, under its limits;
        // Qt's reader would keep a copy of every comment and application
        // segment first (a 60 MB file of comments took 327 MB to open).
        format = "jpeg";
    } else {
        // Where the first bytes tell the format for certain, the reader is
        // told it: when content decides, Qt asks every image plugin before
        // its own handlers, and loading them all (TIFF, WebP, MNG and the
        // rest, with their libraries) costs every open, the program's start
        // with its built-in picture too, some tens of milliseconds.
        const QByteArray known = byContent ? byContent->Key : QByteArray();
        if (known == "png")
            if (std::optional<TLoadedPicture> refused = PngRefusal(file, fileName))
                return std::move(*refused);
        if (FindFileFormat("tiff")->HasContent(head))
            QuietTiffWarnings(); // before Qt's reader looks at the header
        QImageReader headerReader(&file, known);
        if (known.isEmpty())
            headerReader.setDecideFormatFromContent(true); // not from the file's name
        else
            headerReader.setAutoDetectImageFormat(false); // a named format still asks every plugin otherwise
        format = headerReader.format();
        if (format.isEmpty())
            return Refused(Failure(TFileProblem::NotAPicture, fileName));
        const TFileFormat* read = FindFileFormat(format);
        if (!read || !read->QtReads)
            return Refused(Failure(TFileProblem::NotAPicture, fileName, FormatName(format)));
        const QSize size = headerReader.size();
        if (size.isValid() && !PictureFitsLimit(size.width(), size.height(), PictureByteLimit()))
            return Refused(TooLarge(fileName, size));
        // Qt reads a PNG of 16 bits a channel into 8 bytes a pixel (2 for
        // grey), and the bitmap made of it takes 4 more while that image is
        // still held.
        const QByteArray pngHead = file.seek(0) ? file.peek(26) : QByteArray();
        // An animated WebP is read by libwebp onto a canvas of its own,
        // which Qt's reader copies as it goes: some 8 times the canvas's 4
        // bytes a pixel at the peak (measured: 4.7 GB for a canvas of 151
        // million pixels), whatever size its frames have.
        const QByteArray webp = file.seek(0) ? file.peek(30) : QByteArray();
        if (format == "webp" && webp.size() == 30 && webp.mid(12, 4) == "VP8X" && (webp[20] & 0x02)) {
            auto side = [&](int at) {
                return 1 + (std::uint64_t(static_cast<unsigned char>(webp[at]))
                    | std::uint64_t(static_cast<unsigned char>(webp[at + 1])) << 8
                    | std::uint64_t(static_cast<unsigned char>(webp[at + 2])) << 16);
            };
            const std::uint64_t needed = side(24) * side(27) * 4 * 8;
            if (needed > PictureByteLimit()) {
                TFileError error = TooLarge(fileName, QSize(static_cast<int>(side(24)), static_cast<int>(side(27))));
                error.BytesNeeded = needed;
                return Refused(error);
            }
        }
        if (format == "png" && size.isValid() && pngHead.size() == 26 && pngHead.mid(12, 4) == "IHDR"
            && pngHead[24] == 16) {
            // Grey comes as 2 bytes a pixel, every other kind as 8.
            const std::uint64_t qts = pngHead[25] == 0 ? 2 : 8;
            const std::uint64_t needed = std::uint64_t(size.width()) * std::uint64_t(size.height()) * (qts + 4);
            if (needed > PictureByteLimit()) {
                TFileError error = TooLarge(fileName, size);
                error.BytesNeeded = needed;
                return Refused(error);
            }
        }
    }

    QByteArray bytes;
    QBuffer buffer;
    TFileError cut;
    if (checked) {
        if (!file.seek(0))
            return Refused(Failure(TFileProblem::ReadFailed, fileName, file.errorString()));
        bytes = file.readAll();
        if (file.error() != QFileDevice::NoError || bytes.size() != file.size())
            return Refused(Failure(TFileProblem::ReadFailed, fileName, file.errorString()));
        const TWholenessCheck whole = CheckPictureIsWhole(FileBytesOf(bytes));
        std::optional<TLoadedPicture> refused = RefusalOf(whole, fileName, static_cast<std::uint64_t>(bytes.size()));
        // A JPEG cut short is decoded as far as it goes where that is asked.
        if (refused && format == "jpeg" && whole.Verdict == TWholeness::CutShort && control
            && control->TakeWhatIsThere) {
            cut = refused->Error;
            refused.reset();
        }
        if (refused)
            return std::move(*refused);
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
    } else if (!file.seek(0)) {
        return Refused(Failure(TFileProblem::ReadFailed, fileName, file.errorString()));
    }
    if (WasCancelled(control))
        return Refused(Failure(TFileProblem::Cancelled, fileName));
    if (format == "jpeg" && checked)
        return LoadJpeg(fileName, bytes, control, cut);
    if (format == "bmp" && checked) {
        // The rows of a plain 24-bit BMP are the bitmap's own: copied, not
        // decoded into 4-byte pixels first (the start's own picture is one).
        if (std::optional<TBitmap> plain = ReadPlainBmp(FileBytesOf(bytes), PictureByteLimit())) {
            TLoadedPicture picture;
            picture.Bitmap = std::move(*plain);
            picture.Format = format;
            return picture;
        }
    }
    if (format == "png") {
        // The PNGs most files are go straight into the bitmap's rows; Qt's
        // reader takes every other one from the start.
        if (std::optional<TPngDecoded> png = DecodePlainPng(file, control))
            return FromOwnDecoder(*png, format, fileName);
        if (!file.seek(0))
            return Refused(Failure(TFileProblem::ReadFailed, fileName, file.errorString()));
    }
    if (format == "tiff") {
        QuietTiffWarnings();
        // A TIFF with unassociated alpha keeps the colours it holds; Qt's
        // reader takes every other one from the start.
        if (std::optional<TTiffDecoded> tiff = DecodeUnassociatedTiff(file, control)) {
            ReadTiffBlobs(file, tiff->Metadata);
            return FromOwnDecoder(*tiff, format, fileName);
        }
        if (!file.seek(0))
            return Refused(Failure(TFileProblem::ReadFailed, fileName, file.errorString()));
    }
    QImageReader reader(checked ? static_cast<QIODevice*>(&buffer) : &file, format);
    reader.setAutoDetectImageFormat(false); // the format is known: no plugin but its own is loaded
    reader.setAutoTransform(true);
    reader.setAllocationLimit(static_cast<int>(PictureByteLimit() >> 20) + 1);
    QImage image;
    if (!reader.read(&image))
        return Refused(Failure(TFileProblem::Damaged, fileName, reader.errorString()));
    if (WasCancelled(control))
        return Refused(Failure(TFileProblem::Cancelled, fileName));
    TPictureMetadata metadata;
    ReadMetadata(image, format, checked ? static_cast<QIODevice&>(buffer) : file, metadata);
    // Qt's WebP reader turns nothing by the photo's orientation.
    if (format == "webp" && reader.transformation() == QImageIOHandler::TransformationNone) {
        const std::optional<int> orientation = ExifOrientation(
            TFileBytes(reinterpret_cast<const std::uint8_t*>(metadata.Exif.constData()), metadata.Exif.size()));
        if (orientation && *orientation >= 2 && *orientation <= 8) {
            image = Upright(image, *orientation);
            if (image.isNull())
                return Refused(Failure(TFileProblem::NoMemory, fileName));
        }
    }
    TLoadedPicture picture = FromImage(std::move(image), fileName, format);
    if (!picture.Error)
        picture.Metadata = std::move(metadata);
    return picture;
}

// The image as the format will hold it: over white where the format keeps
// no alpha and some pixel is not opaque (a decoder would otherwise show
// whatever colours the transparent pixels hold), with the colour profile
// and the comment of its source where the format holds them.
QImage ImageToWrite(const QImage& image, const QByteArray& format, const TPictureMetadata& metadata)
{
    QImage written = image;
    if (image.hasAlphaChannel() && !FormatKeepsTransparency(format)) {
        const QImage source = image.convertToFormat(QImage::Format_ARGB32);
        if (source.isNull())
            throw std::bad_alloc();
        bool opaque = true;
        for (int y = 0; y < source.height() && opaque; ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(y));
            opaque = std::all_of(row, row + source.width(), [](QRgb pixel) { return qAlpha(pixel) == 255; });
        }
        if (!opaque) {
            written = QImage(source.size(), QImage::Format_RGB32);
            if (written.isNull())
                throw std::bad_alloc();
            for (int y = 0; y < source.height(); ++y) {
                const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y));
                auto* to = reinterpret_cast<QRgb*>(written.scanLine(y));
                for (int x = 0; x < source.width(); ++x) {
                    const int alpha = qAlpha(from[x]), white = 255 * (255 - alpha);
                    to[x] = qRgb((qRed(from[x]) * alpha + white + 127) / 255,
                        (qGreen(from[x]) * alpha + white + 127) / 255, (qBlue(from[x]) * alpha + white + 127) / 255);
                }
            }
        } else {
            written = source.convertToFormat(QImage::Format_RGB32);
        }
    }
    if (metadata.ColorSpace.isValid() && FormatKeeps(format, &TFormatKeeps::ColourProfile))
        written.setColorSpace(metadata.ColorSpace);
    if (metadata.DotsPerMeter.isValid()) {
        written.setDotsPerMeterX(metadata.DotsPerMeter.width());
        written.setDotsPerMeterY(metadata.DotsPerMeter.height());
    }
    return written;
}

// A PNG through our own writer: Qt's (libpng's default deflate, every
// filter tried on each row) takes five to eight times as long for a
// photograph, for files a few per cent smaller. The source's profile and
// comment go to the writer beside the image, which is not copied to carry
// them. It fails only where the memory for its rows or the file is not
// there (zlib's own streams included).
QByteArrayList EncodePng(const QImage& image, const TPictureMetadata& metadata)
{
    const TPngExtras extras = PngExtrasToSave(image, metadata);
    QByteArrayList pieces = FilePngPieces(image, extras);
    if (pieces.isEmpty())
        throw std::bad_alloc();
    return pieces;
}

// The encoded picture, in memory, made whole before the file is opened: the
// file is written from it, every write looked at, so that whatever the disk
// says about those writes decides.
QByteArray Encode(
    const QImage& image, const QByteArray& format, const TPictureMetadata& metadata, int quality, QString& problem)
{
    const TFileFormat& entry = *FindFileFormat(format);
    if (entry.LibraryEncode)
        return entry.LibraryEncode(image, entry.Key, metadata, quality, problem);
    const bool asked = quality >= 1 && quality <= 100;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (entry.Key == "webp")
        writer.setQuality(asked ? quality : metadata.Lossless ? 100 : 90); // Qt's WebP writer is lossless at 100
    if (!writer.write(image)) {
        problem = writer.errorString();
        return {};
    }
    buffer.close();
    if (entry.Key == "tiff" && (!metadata.Xmp.isEmpty() || !metadata.Iptc.isEmpty() || !metadata.Exif.isEmpty())) {
        // Qt's writer puts none of them in: they go into the file's first
        // directory, the EXIF data upright, as the pixels are, and without
        // its thumbnail.
        const auto blob = [](const QByteArray& held) { return std::vector<std::uint8_t>(held.begin(), held.end()); };
        std::vector<std::uint8_t> exif;
        if (metadata.Exif.size() > 6) {
            exif = ExifForNewPixels(blob(metadata.Exif));
            exif.erase(exif.begin(), exif.begin() + 6); // the TIFF data after "Exif\0\0"
        }
        const std::optional<std::vector<std::uint8_t>> tagged = WithTiffTagBlobs(FileBytesOf(bytes),
            TTiffTagBlobs { blob(metadata.Xmp), IptcRecordsOf(FileBytesOf(metadata.Iptc)), std::move(exif) });
        if (!tagged) {
            problem = TPictureFileTexts::tr("the TIFF written has no room for its EXIF, XMP and IPTC data");
            return {};
        }
        return QByteArray(reinterpret_cast<const char*>(tagged->data()), static_cast<qsizetype>(tagged->size()));
    }
    if (entry.Key == "webp" && (!metadata.Exif.isEmpty() || !metadata.Xmp.isEmpty())) {
        // Upright, as the pixels are: the TIFF data after "Exif\0\0".
        const std::vector<std::uint8_t> exif = metadata.Exif.size() > 6
            ? ExifForNewPixels(std::vector<std::uint8_t>(metadata.Exif.begin(), metadata.Exif.end()))
            : std::vector<std::uint8_t>();
        return WithWebpMetadata(bytes,
            exif.size() > 6 ? QByteArray(reinterpret_cast<const char*>(exif.data()) + 6, static_cast<qsizetype>(exif.size() - 6))
                            : QByteArray(),
            metadata.Xmp, image.size());
    }
    return bytes;
}

// JPEG through libjpeg-turbo, from the image's own rows: at the quality
// asked, else the source's, else 90, at the source's chroma sampling (else
// 4:2:0, as libjpeg's own cjpeg chooses at every quality); with the source's EXIF (its
// orientation set upright: the pixels were turned upright when read), its
// colour profile and its comment.
QByteArray EncodeJpegPicture(const QImage& image, const TPictureMetadata& metadata, int quality, QString& problem)
{
    TJpegEncoding encoding;
    encoding.Quality = quality >= 1 && quality <= 100      ? quality
        : metadata.Quality >= 1 && metadata.Quality <= 100 ? metadata.Quality
                                                           : 90;
    const std::vector<std::uint8_t> exif
        = ExifForNewPixels(std::vector<std::uint8_t>(metadata.Exif.begin(), metadata.Exif.end()));
    encoding.Exif = QByteArray(reinterpret_cast<const char*>(exif.data()), static_cast<qsizetype>(exif.size()));
    const QColorSpace colourSpace = metadata.ColorSpace.isValid() ? metadata.ColorSpace : image.colorSpace();
    if (colourSpace.isValid())
        encoding.IccProfile = colourSpace.iccProfile();
    encoding.Comment = metadata.Comment.toUtf8();
    if (metadata.ChromaSampling.isValid())
        encoding.ChromaSampling = metadata.ChromaSampling;
    encoding.DotsPerMeter = metadata.DotsPerMeter;
    encoding.Xmp = metadata.Xmp;
    encoding.Iptc = metadata.Iptc;
    return EncodeJpeg(image, encoding, problem);
}

// Writes the pieces into a file that is given the name only once it is
// whole (TFileLanding), each piece given back once it is written.
TFileError WriteFile(const QString& fileName, QByteArrayList& pieces, TReplace replace)
{
    TFileLanding landing(fileName, replace);
    for (QByteArray& piece : pieces) {
        if (!landing.Write(piece))
            break;
        piece = QByteArray();
    }
    return landing.Finish();
}

TFileError Save(const QImage& image, const QString& fileName, const QByteArray& format,
    const TPictureMetadata& metadata, int quality, TReplace replace)
{
    auto failure = [&](TFileProblem problem, const QString& detail = {}) {
        TFileError error = Failure(problem, fileName, detail);
        error.Writing = true;
        return error;
    };
    const QFileInfo info(fileName);
    if (NameIsFolder(fileName))
        return failure(TFileProblem::IsFolder);
    if (TFileError error = CheckSavable(image.size(), format, fileName))
        return error;
    QString problem;
    // The file's bytes, in pieces written one after the other.
    QByteArrayList pieces;
    const QByteArray key = FindFileFormat(format)->Key;
    if (key == "jpeg")
        pieces.append(EncodeJpegPicture(image, metadata, quality, problem));
    else if (key == "png")
        pieces = EncodePng(image, metadata);
    else
        pieces.append(Encode(ImageToWrite(image, format, metadata), format, metadata, quality, problem));
    qsizetype total = 0;
    for (const QByteArray& piece : pieces)
        total += piece.size();
    if (total == 0)
        return failure(TFileProblem::WriteFailed, problem);
    if (replace == TReplace::Never || HasEscapedBytes(fileName))
        return WriteFile(fileName, pieces, replace);

    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        const QFileInfo folder(info.absolutePath());
        const bool forbidden = (info.exists() && !info.isWritable()) || (folder.exists() && !folder.isWritable());
        return failure(forbidden                             ? TFileProblem::NoPermission
                : file.error() == QFileDevice::ResourceError ? TFileProblem::DiskFull
                                                             : TFileProblem::WriteFailed,
            file.errorString());
    }
    // commit() does not report a write that fails as it flushes (a full
    // disk then leaves an empty file in place of the old one), and a file
    // can take fewer bytes than it was given: every step is looked at, and
    // the file must be as long as the picture before it replaces the old one.
    bool written = true;
    for (QByteArray& piece : pieces) {
        written = written && file.write(piece) == piece.size();
        piece = QByteArray(); // given back once it is written
    }
    const bool flushed = written && file.flush();
    const bool complete = flushed && file.size() == total;
    if (!complete || file.error() != QFileDevice::NoError) {
        // A write the system took only in part, without an error, ran out
        // of room: the rest would not fit in what the disk has left.
        const qint64 missing = total - file.size();
        const bool full = file.error() == QFileDevice::ResourceError
            || (file.error() == QFileDevice::NoError && missing > 0
                && QStorageInfo(info.absolutePath()).bytesAvailable() < missing);
        const QString detail = file.error() != QFileDevice::NoError
            ? file.errorString()
            : TPictureFileTexts::tr("the file took %1 of %2 bytes").arg(file.size()).arg(total);
        file.cancelWriting();
        return failure(full ? TFileProblem::DiskFull : TFileProblem::WriteFailed, detail);
    }
    if (!file.commit())
        return failure(file.error() == QFileDevice::ResourceError ? TFileProblem::DiskFull : TFileProblem::WriteFailed,
            file.errorString());
    return {};
}

} // namespace

TLoadedPicture LoadPictureFile(const QString& fileName, TLoadControl* control)
{
    try {
        return Load(fileName, control);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return Refused(Failure(TFileProblem::NoMemory, fileName));
}

std::optional<TFirstLook> FirstLookAt(const QString& fileName, QSize area, TLoadControl* control)
{
    try {
        QFile file;
        // A file so large that a second copy of it in memory beside the
        // whole read's would count gets no first look.
        if (OpenRegularFile(fileName, file) || !file.peek(2).startsWith("\xFF\xD8")
            || static_cast<std::uint64_t>(file.size()) > PictureByteLimit() / 16)
            return std::nullopt;
        // Read, not mapped: a file cut while a mapping of it is decoded ends
        // the program with SIGBUS.
        const QByteArray read = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return std::nullopt;
        const TFileBytes bytes = FileBytesOf(read);
        const TJpegMetadata jpeg = ReadJpegMetadata(bytes);
        const int orientation = ExifOrientation(TFileBytes(jpeg.Exif.data(), jpeg.Exif.size())).value_or(1);
        const QSize whole = JpegPictureSize(bytes, orientation);
        std::optional<TFirstLook> look;
        if (whole.isValid() && (whole.width() > area.width() || whole.height() > area.height())) {
            // Shrunk to fit, the picture takes no more than the area, nor
            // more than its own size; each side comes at eighths/8 of the
            // whole, rounded up, as libjpeg scales.
            const auto covers = [&](int eighths) {
                return (std::int64_t { whole.width() } * eighths + 7) / 8 >= std::min(area.width(), whole.width())
                    && (std::int64_t { whole.height() } * eighths + 7) / 8 >= std::min(area.height(), whole.height());
            };
            int eighths = 1;
            while (eighths < 8 && !covers(eighths))
                ++eighths;
            TJpegDecoded decoded = DecodeJpeg(bytes, orientation, control, eighths);
            if (decoded.Problem == TFileProblem::None)
                look = TFirstLook { std::move(decoded.Bitmap), eighths, whole, decoded.ColorSpace };
        }
        return look;
    } catch (const std::exception&) {
        return std::nullopt; // a first look is no more than that
    }
}

TLoadedPicture PictureFromImage(const QImage& image)
{
    return FromImage(image, QString(), QByteArray());
}

void AllowPicturesUpToTheLimit()
{
    QImageReader::setAllocationLimit(static_cast<int>(PictureByteLimit() >> 20) + 1);
}

TFileError EncodedPictureProblem(const QByteArray& bytes, const QString& mimeType, const QString& name)
{
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray subtype = mimeType.section(QLatin1Char('/'), 1).toLatin1();
    QImageReader reader(&buffer, QImageReader::supportedMimeTypes().contains(mimeType.toLatin1()) ? subtype : QByteArray());
    if (!reader.canRead())
        return Failure(TFileProblem::NotAPicture, name);
    const QSize size = reader.size();
    if (size.isValid() && !PictureFitsLimit(size.width(), size.height(), PictureByteLimit()))
        return TooLarge(name, size);
    QImage image;
    if (!reader.read(&image))
        return Failure(TFileProblem::Damaged, name, reader.errorString());
    return {};
}

std::optional<QSize> PictureSizeOf(const QString& fileName, QByteArray* format)
{
    QFile file;
    if (OpenRegularFile(fileName, file))
        return std::nullopt;
    if (const TFileFormat* library = LibraryFormatOf(file.peek(4096))) {
        // Their headers lie anywhere in the boxes: the whole file, which
        // is small beside its pixels, within the bytes a file may be read.
        if (static_cast<std::uint64_t>(file.size()) > PictureByteLimit())
            return std::nullopt;
        const QByteArray bytes = file.readAll();
        if (format)
            *format = library->Key;
        return library->LibrarySize(bytes);
    }
    // Qt's readers of the formats whose headers they read quietly: its TIFF
    // reader would say libtiff's warnings on a damaged file's directory.
    QImageReader reader(&file);
    const TFileFormat* read = FindFileFormat(reader.format());
    if (!read || !read->HeaderReadQuietly)
        return std::nullopt;
    if (format)
        *format = reader.format();
    const QSize size = reader.size();
    return size.isValid() ? std::optional(size) : std::nullopt;
}

QImage ImageFromEncoded(const QByteArray& bytes, const QString& mimeType, const QString& name, TFileError& problem)
{
    // The bytes are opened as a file in memory by the loader itself, with
    // every check and limit a file gets; a failure names the picture as
    // `name`, not that file.
    const int descriptor = ::memfd_create("pasted picture", MFD_CLOEXEC);
    const auto closed = qScopeGuard([descriptor] {
        if (descriptor >= 0)
            ::close(descriptor);
    });
    if (descriptor >= 0) {
        bool written = true;
        for (qsizetype at = 0; written && at < bytes.size();) {
            const ssize_t wrote
                = ::write(descriptor, bytes.constData() + at, static_cast<std::size_t>(bytes.size() - at));
            written = wrote > 0 || (wrote < 0 && errno == EINTR);
            at += std::max<ssize_t>(wrote, 0);
        }
        TLoadedPicture picture;
        if (written)
            picture = LoadPictureFile(QStringLiteral("/proc/self/fd/%1").arg(descriptor));
        // Where the loader knows no such picture (an SVG, say), or the file
        // in memory cannot be opened by its name (no /proc), Qt's readers
        // below may.
        const TFileProblem problemOf = picture.Error.Problem;
        const bool opened = problemOf != TFileProblem::Missing && problemOf != TFileProblem::NotAFile
            && problemOf != TFileProblem::NoPermission && problemOf != TFileProblem::ReadFailed
            && problemOf != TFileProblem::IsFolder;
        if (written && opened && problemOf != TFileProblem::NotAPicture) {
            if (picture.Error) {
                problem = picture.Error;
                problem.FileName = name;
                return {};
            }
            QImage image = ImageView(picture.Bitmap).copy();
            image.setColorSpace(picture.Metadata.ColorSpace);
            return image;
        }
    }
    if (std::optional<TLoadedPicture> refused
        = RefusalOf(CheckPictureIsWhole(FileBytesOf(bytes)), name, static_cast<std::uint64_t>(bytes.size()))) {
        problem = refused->Error;
        return {};
    }
    QImage image = QImage::fromData(bytes);
    if (image.isNull()) {
        problem = EncodedPictureProblem(bytes, mimeType, name);
        if (!problem)
            problem = Failure(TFileProblem::NotAPicture, name);
    }
    return image;
}

TFileError SavePictureFile(const QImage& image, const QString& fileName, const QByteArray& format,
    const TPictureMetadata& metadata, int quality, TReplace replace)
{
    try {
        return Save(image, fileName, format, metadata, quality, replace);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    TFileError error = Failure(TFileProblem::NoMemory, fileName);
    error.Size = image.size();
    error.Writing = true;
    return error;
}

bool FormatIsWritable(const QByteArray& format)
{
    const TFileFormat* entry = FindFileFormat(format);
    return entry && entry->WritesHere(format);
}

TFileError CheckSavable(QSize size, const QByteArray& format, const QString& fileName)
{
    TFileError error;
    error.FileName = fileName;
    error.Writing = true;
    if (!FormatIsWritable(format)) {
        error.Problem = TFileProblem::UnknownFormat;
        const QString suffix = ShownName(QFileInfo(fileName).suffix());
        error.Detail = suffix.isEmpty() ? QString::fromLatin1(format) : suffix;
    } else if (const int largest = FindFileFormat(format)->LargestSide;
               largest > 0 && (size.width() > largest || size.height() > largest)) {
        error.Problem = TFileProblem::TooLargeForFormat;
        error.Size = size;
        error.Limit = static_cast<std::uint64_t>(largest);
        error.Detail = FormatName(format);
    }
    return error;
}

bool HasTransparency(const TBitmap& bitmap)
{
    if (bitmap.PixelFormat() != pf32bit)
        return false;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x)
            if (row[4 * x + 3] != 255)
                return true;
    }
    return false;
}

// The name a format goes by, whichever of its extensions named it.
QString FormatName(const QByteArray& format)
{
    const TFileFormat* entry = FindFileFormat(format);
    return entry ? entry->Name : QString::fromLatin1(format.toUpper());
}

std::vector<TSaveLoss> SaveLossesOf(const TBitmap& bitmap, const TPictureMetadata& source, const QByteArray& format)
{
    const TFileFormat* entry = FindFileFormat(format);
    const TFormatKeeps keeps = entry ? entry->Keeps : TFormatKeeps {};
    // One segment's room, where the format has segments.
    const qsizetype segment = entry && entry->SegmentBytes > 0 ? entry->SegmentBytes : -1;
    std::vector<TSaveLoss> losses;
    if (HasTransparency(bitmap) && !keeps.Transparency)
        losses.push_back(TSaveLoss::Transparency);
    if (source.DeepChannels)
        losses.push_back(TSaveLoss::DeepChannels);
    if (source.Frames > 1)
        losses.push_back(TSaveLoss::Frames);
    // The EXIF block is carried as a JPEG's APP1 holds it, whatever the format.
    if (!source.Exif.isEmpty() && (!keeps.Exif || source.Exif.size() > ExifBlockLimit))
        losses.push_back(TSaveLoss::Exif);
    if (!source.Comment.isEmpty() && !keeps.Comment)
        losses.push_back(TSaveLoss::Comment);
    if (!DroppedTexts(source, format).isEmpty())
        losses.push_back(TSaveLoss::Texts);
    // XMP's namespace takes 29 bytes of its segment.
    if (!source.Xmp.isEmpty() && (!keeps.Xmp || (segment >= 0 && source.Xmp.size() + 29 > segment)))
        losses.push_back(TSaveLoss::Xmp);
    if (!source.Iptc.isEmpty() && (!keeps.Iptc || (segment >= 0 && source.Iptc.size() > segment)))
        losses.push_back(TSaveLoss::Iptc);
    if (source.ColorSpace.isValid() && source.ColorSpace != QColorSpace(QColorSpace::SRgb) && !keeps.ColourProfile)
        losses.push_back(TSaveLoss::ColourProfile);
    return losses;
}

QStringList SaveLosses(const TBitmap& bitmap, const TPictureMetadata& source, const QByteArray& format)
{
    const QString name = FormatName(format);
    QStringList sentences;
    for (const TSaveLoss loss : SaveLossesOf(bitmap, source, format))
        switch (loss) {
        case TSaveLoss::Transparency:
            sentences << TPictureFileTexts::tr(
                "The %1 format keeps no transparency: its transparent parts are saved over white.")
                             .arg(name);
            break;
        case TSaveLoss::DeepChannels:
            sentences << TPictureFileTexts::tr("Its file had more than 8 bits a channel: it is saved with 8.");
            break;
        case TSaveLoss::Frames:
            sentences << TPictureFileTexts::tr(
                "Its file held %n images: only the shown image is written.", nullptr, source.Frames);
            break;
        case TSaveLoss::Exif:
            sentences << TPictureFileTexts::tr("The %1 format is written without the photo's EXIF data (camera, "
                                               "time, place): it is dropped.")
                             .arg(name);
            break;
        case TSaveLoss::Comment:
            sentences << TPictureFileTexts::tr(
                "The %1 format is written without the picture's comment: it is dropped.")
                             .arg(name);
            break;
        case TSaveLoss::Texts:
            sentences << TPictureFileTexts::tr("The %1 format is written without the texts of its file (%2): they "
                                               "are dropped.")
                             .arg(name, DroppedTexts(source, format).join(QStringLiteral(", ")));
            break;
        case TSaveLoss::Xmp:
            sentences << TPictureFileTexts::tr("The %1 format is written without the picture's XMP data (title, "
                                               "author, rights, keywords): it is dropped.")
                             .arg(name);
            break;
        case TSaveLoss::Iptc:
            sentences << TPictureFileTexts::tr("The %1 format is written without the photo's IPTC data (caption, "
                                               "credit, keywords): it is dropped.")
                             .arg(name);
            break;
        case TSaveLoss::ColourProfile:
            sentences << TPictureFileTexts::tr("The %1 format holds no colour profile: the picture's profile is "
                                               "dropped, and its colours may look different.")
                             .arg(name);
            break;
        }
    return sentences;
}

QByteArray FormatForFileName(const QString& fileName)
{
    const QByteArray suffix = QFileInfo(fileName).suffix().toLower().toLatin1();
    if (suffix.isEmpty())
        return "png";
    const TFileFormat* entry = FindFileFormat(suffix);
    return entry && entry->IsWritten() ? suffix : QByteArray();
}

bool FormatKeepsTransparency(const QByteArray& format)
{
    return FormatKeeps(format, &TFormatKeeps::Transparency);
}

QStringList DroppedTexts(const TPictureMetadata& source, const QByteArray& format)
{
    QStringList keywords;
    if (FormatKeeps(format, &TFormatKeeps::Texts))
        return keywords;
    const bool comment = FormatKeeps(format, &TFormatKeeps::Comment);
    for (const auto& [keyword, text] : source.Texts) {
        if (comment && text == source.Comment)
            continue; // written as the format's comment
        if (!text.isEmpty() && !keywords.contains(keyword))
            keywords << keyword;
    }
    return keywords;
}

TPictureMetadata WrittenMetadata(const TPictureMetadata& source, const QByteArray& format)
{
    const TFileFormat* entry = FindFileFormat(format);
    const TFormatKeeps keeps = entry ? entry->Keeps : TFormatKeeps {};
    TPictureMetadata written = source;
    if (!keeps.Texts)
        written.Texts.clear();
    if (!keeps.Xmp)
        written.Xmp.clear();
    if (!keeps.Iptc)
        written.Iptc.clear();
    if (!keeps.Exif)
        written.Exif.clear();
    if (!keeps.Comment)
        written.Comment.clear();
    return written;
}

namespace {

// The extensions of the formats this machine reads (writes): those of Qt's
// readers in the order of their names, then those of our own libraries.
QList<QByteArray> ExtensionsHere(bool (TFileFormat::*here)(const QByteArray&) const)
{
    QList<QByteArray> throughQt, throughLibraries;
    for (const TFileFormat& format : FileFormats())
        for (const QByteArray& extension : format.Extensions)
            if ((format.*here)(extension))
                (format.IsLibraryFormat() ? throughLibraries : throughQt) << extension;
    std::sort(throughQt.begin(), throughQt.end());
    return throughQt + throughLibraries;
}

// A file dialog's filters: the pictures of these formats, and all files.
QStringList Filters(const QList<QByteArray>& formats)
{
    QStringList patterns;
    for (const QByteArray& format : formats)
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    return { TPictureFileTexts::tr("Pictures (%1)").arg(patterns.join(QLatin1Char(' '))),
        TPictureFileTexts::tr("All files (*)") };
}

} // namespace

QList<QByteArray> OpenableFormats()
{
    return ExtensionsHere(&TFileFormat::ReadsHere);
}

QStringList OpenFilters()
{
    return Filters(OpenableFormats());
}

QStringList SaveFilters()
{
    return Filters(ExtensionsHere(&TFileFormat::WritesHere));
}

QString DescribeFileError(const TFileError& error)
{
    const QString name = QDir::toNativeSeparators(ShownName(error.FileName));
    // Said only where a file of that name is there to be unchanged.
    const QString unchanged
        = error.Writing && !error.FileName.isEmpty() && (NameExists(error.FileName) || NameIsLink(error.FileName))
        ? TPictureFileTexts::tr("An existing file of that name is unchanged.")
        : QString();
    const QLocale locale;
    switch (error.Problem) {
    case TFileProblem::None:
        return {};
    case TFileProblem::Missing:
        return TPictureFileTexts::tr("%1 does not exist.").arg(name);
    case TFileProblem::IsFolder:
        return error.Writing
            ? TPictureFileTexts::tr("%1 is a folder: a picture cannot be saved under its name.").arg(name)
            : TPictureFileTexts::tr("%1 is a folder, not a picture file.").arg(name);
    case TFileProblem::NoPermission:
        return error.Writing ? TPictureFileTexts::tr("You may not write %1 (%2). %3").arg(name, error.Detail, unchanged).trimmed()
                             : TPictureFileTexts::tr("You may not read %1 (%2).").arg(name, error.Detail);
    case TFileProblem::Empty:
        return TPictureFileTexts::tr("%1 is empty: it holds no picture.").arg(name);
    case TFileProblem::NotAFile:
        return TPictureFileTexts::tr("%1 is not a file but a device, pipe or socket: only files hold pictures to open.")
            .arg(name);
    case TFileProblem::NotAPicture:
        return error.Detail.isEmpty()
            ? TPictureFileTexts::tr("%1 holds no picture in a format this program opens.").arg(name)
            : TPictureFileTexts::tr("%1 holds a picture in the %2 format, which this program does not open.")
                  .arg(name, error.Detail);
    case TFileProblem::CutShort:
        return error.BytesNeeded > error.Bytes
            ? TPictureFileTexts::tr("%1 is cut short: it has %2 bytes, and its picture needs %3.")
                  .arg(name, locale.toString(error.Bytes), locale.toString(error.BytesNeeded))
            : TPictureFileTexts::tr("%1 is cut short: the file ends before its picture does.").arg(name);
    case TFileProblem::Damaged:
        return TPictureFileTexts::tr("%1 is damaged or cut short and cannot be read (%2).").arg(name, error.Detail);
    case TFileProblem::TooLarge:
        if (!error.Size.isValid())
            return TPictureFileTexts::tr(
                "%1 is too large to open: the file has %2, and this program reads files of this format of up to %3.")
                .arg(name, locale.formattedDataSize(static_cast<qint64>(error.Bytes)),
                    locale.formattedDataSize(static_cast<qint64>(error.Limit)));
        return TPictureFileTexts::tr(
            "%1 is too large to open: its picture of %2 x %3 pixels would take %4 of memory, and this "
            "program opens pictures of up to %5.")
            .arg(name)
            .arg(error.Size.width())
            .arg(error.Size.height())
            .arg(locale.formattedDataSize(error.BytesNeeded > 0
                         ? static_cast<qint64>(error.BytesNeeded)
                         : static_cast<qint64>(error.Size.width()) * error.Size.height() * 4),
                locale.formattedDataSize(static_cast<qint64>(error.Limit)));
    case TFileProblem::NoMemory:
        if (error.Writing)
            return TPictureFileTexts::tr("There is not enough memory to save %1. %2").arg(name, unchanged).trimmed();
        if (!error.Size.isValid())
            return TPictureFileTexts::tr("There is not enough memory to open %1.").arg(name);
        return TPictureFileTexts::tr("There is not enough memory to open %1 (%2 x %3 pixels).")
            .arg(name)
            .arg(error.Size.width())
            .arg(error.Size.height());
    case TFileProblem::TooLargeForFormat:
        return TPictureFileTexts::tr(
            "%1 cannot be saved: the %2 format holds pictures of up to %3 x %3 pixels, and this "
            "one is %4 x %5. %6")
            .arg(name, error.Detail)
            .arg(error.Limit)
            .arg(error.Size.width())
            .arg(error.Size.height())
            .arg(unchanged)
            .trimmed();
    case TFileProblem::UnknownFormat:
        return TPictureFileTexts::tr(
            "%1 cannot be saved: \"%2\" names no picture format this program writes. Use an extension "
            "such as .png or .jpg. %3")
            .arg(name, error.Detail, unchanged)
            .trimmed();
    case TFileProblem::DiskFull:
        return TPictureFileTexts::tr("%1 could not be saved: the disk is full. %2").arg(name, unchanged).trimmed();
    case TFileProblem::ReadFailed:
        return TPictureFileTexts::tr("%1 cannot be read (%2).").arg(name, error.Detail);
    case TFileProblem::WriteFailed:
        return TPictureFileTexts::tr("%1 could not be saved (%2). %3").arg(name, error.Detail, unchanged).trimmed();
    case TFileProblem::Cancelled:
        return TPictureFileTexts::tr("Opening %1 was stopped.").arg(name);
    case TFileProblem::Exists:
        return TPictureFileTexts::tr("%1 exists already and is left as it is.").arg(name);
    }
    return {};
}

// Opens a regular file for reading, or a link to one. A pipe, device or
// socket is refused before it is opened for reading: opening a pipe waits
// for a writer, and reading a device may never end. The file is opened
// without waiting and looked at again, in case it was swapped meanwhile.
TFileError OpenRegularFile(const QString& fileName, QFile& file)
{
    // The program's own resources are in memory, never a special file; Qt
    // opens them by such names as it opens every other file.
    if (fileName.startsWith(QLatin1Char(':'))) {
        file.setFileName(fileName);
        if (!file.open(QIODevice::ReadOnly))
            return Failure(
                file.exists() ? TFileProblem::ReadFailed : TFileProblem::Missing, fileName, file.errorString());
        return {};
    }
    // Asked by the name's bytes: Qt's own file classes reach no name that
    // is not UTF-8.
    const QByteArray path = FileNameBytes(fileName);
    struct stat named { };
    if (path.isEmpty() || ::stat(path.constData(), &named) != 0)
        return Failure(TFileProblem::Missing, fileName);
    if (S_ISDIR(named.st_mode))
        return Failure(TFileProblem::IsFolder, fileName);
    if (!S_ISREG(named.st_mode))
        return Failure(TFileProblem::NotAFile, fileName);
    const int handle = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0) {
        const int cause = errno;
        return Failure(cause == EACCES || cause == EPERM ? TFileProblem::NoPermission : TFileProblem::ReadFailed,
            fileName, qt_error_string(cause));
    }
    struct stat status { };
    if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(handle);
        return Failure(TFileProblem::NotAFile, fileName);
    }
    ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(handle);
        return Failure(TFileProblem::ReadFailed, fileName, file.errorString());
    }
    return {};
}
