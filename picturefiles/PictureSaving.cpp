#include "picturefiles/TPictureFile.h"

#include "imagefiles/jpeg_metadata.h"
#include "imagefiles/tiff_tags.h"
#include "picturefiles/FileFormats.h"
#include "picturefiles/FileLanding.h"
#include "picturefiles/FileNames.h"
#include "picturefiles/JpegFile.h"
#include "picturefiles/PictureFileParts.h"
#include "picturefiles/PlainStrips.h"
#include "picturefiles/QuickPng.h"
#include "picturefiles/TiffFile.h"
#include "picturefiles/WebpFile.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QStorageInfo>

#include <algorithm>
#include <new>
#include <stdexcept>

// Saving pictures: each format's encoder, and the file that replaces an old
// one only once it is whole.

using namespace PictureFileParts;

namespace {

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
    if (std::optional<QByteArray> plain = PlainPictureFile(image, entry.Key))
        return *plain; // the stream's encoder, as one strip
    // TIFF through our own encoder, in one strip: the streamed file's bytes.
    if (entry.Key == "tiff")
        if (std::optional<QByteArray> own = EncodeTiff(image, metadata))
            return std::move(*own);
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
        // directory after.
        const std::optional<std::vector<std::uint8_t>> tagged
            = WithTiffTagBlobs(FileBytesOf(bytes), TiffExtrasToSave(image, metadata).Blobs);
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
            exif.size() > 6
                ? QByteArray(reinterpret_cast<const char*>(exif.data()) + 6, static_cast<qsizetype>(exif.size() - 6))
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
    return EncodeJpeg(image, JpegEncodingToSave(metadata, quality, image.colorSpace()), problem);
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
