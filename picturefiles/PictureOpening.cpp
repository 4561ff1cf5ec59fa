#include "picturefiles/TPictureFile.h"

#include "imagefiles/jpeg_metadata.h"
#include "imagefiles/picture_checks.h"
#include "imagefiles/plain_bmp.h"
#include "picturefiles/BitmapImage.h"
#include "picturefiles/FileFormats.h"
#include "picturefiles/FileNames.h"
#include "picturefiles/JpegFile.h"
#include "picturefiles/PictureFileParts.h"
#include "picturefiles/PngFile.h"
#include "picturefiles/TiffFile.h"
#include "picturefiles/WebpFile.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QScopeGuard>
#include <QTransform>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Opening picture files, and the pictures of other programs (the
// clipboard, a drop) as files of them would be.

using namespace PictureFileParts;

namespace {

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
    picture.Metadata = JpegPictureMetadata(jpeg, decoded);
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
                return 1
                    + (std::uint64_t(static_cast<unsigned char>(webp[at]))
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
    QImageReader reader(
        &buffer, QImageReader::supportedMimeTypes().contains(mimeType.toLatin1()) ? subtype : QByteArray());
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
