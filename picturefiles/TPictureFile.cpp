#include "picturefiles/TPictureFile.h"

#include "imagefiles/picture_checks.h"
#include "picturefiles/BitmapImage.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QLocale>
#include <QSaveFile>

#include <algorithm>
#include <stdexcept>

namespace {

// The context of the texts here in the translations.
struct TPictureFileTexts {
    Q_DECLARE_TR_FUNCTIONS(TPictureFile)
};

// The formats opened, each one whose decoder refuses a file cut short or
// whose cut the checks below the window find (BMP, JPEG, GIF). XBM, MNG and
// WBMP decoders make up missing pixels or cannot be told by content, and
// Qt's TGA decoder reads too few of the files out there to offer.
const QList<QByteArray>& CheckedReadFormats()
{
    static const QList<QByteArray> formats
        = { "bmp", "cur", "gif", "ico", "jpeg", "jpg", "pbm", "pgm", "png", "ppm", "tif", "tiff", "webp", "xpm" };
    return formats;
}

// The formats written, by extension: all but the 1-bit ones and ICNS.
const QList<QByteArray>& WriteFormats()
{
    static const QList<QByteArray> formats
        = { "bmp", "cur", "ico", "jpeg", "jpg", "pbm", "pgm", "png", "ppm", "tif", "tiff", "webp", "xpm" };
    return formats;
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

} // namespace

TLoadedPicture LoadPictureFile(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists())
        return Refused(Failure(TFileProblem::Missing, fileName));
    if (info.isDir())
        return Refused(Failure(TFileProblem::IsFolder, fileName));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return Refused(Failure(file.error() == QFileDevice::OpenError && !info.isReadable() ? TFileProblem::NoPermission
                                                                                            : TFileProblem::ReadFailed,
            fileName, file.errorString()));
    if (file.size() == 0)
        return Refused(Failure(TFileProblem::Empty, fileName));
    // Files of the formats whose cut the checks find are read whole for
    // them; the decoders of all others read straight from the file.
    const QByteArray head = file.peek(4);
    const bool checked = head.startsWith("BM") || head.startsWith("\xFF\xD8") || head.startsWith("GIF8");
    QByteArray bytes;
    QBuffer buffer;
    if (checked) {
        bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return Refused(Failure(TFileProblem::ReadFailed, fileName, file.errorString()));
        const TWholenessCheck whole = CheckPictureIsWhole(TFileBytes(
            reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
        switch (whole.Verdict) {
        case TWholeness::Whole:
        case TWholeness::OtherFormat:
            break;
        case TWholeness::CutShort: {
            TFileError error = Failure(TFileProblem::CutShort, fileName);
            error.Bytes = static_cast<std::uint64_t>(bytes.size());
            error.BytesNeeded = whole.BytesNeeded;
            return Refused(error);
        }
        case TWholeness::Malformed:
            return Refused(Failure(TFileProblem::Damaged, fileName, QString::fromStdString(whole.Problem)));
        }
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
    }
    QImageReader reader(checked ? static_cast<QIODevice*>(&buffer) : &file);
    reader.setDecideFormatFromContent(true); // not from the file's name
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    if (format.isEmpty())
        return Refused(Failure(TFileProblem::NotAPicture, fileName));
    if (!CheckedReadFormats().contains(format))
        return Refused(Failure(TFileProblem::NotAPicture, fileName, QString::fromLatin1(format.toUpper())));
    // The header's size decides before any pixel memory is taken.
    const QSize size = reader.size();
    if (size.isValid() && !PictureFitsLimit(size.width(), size.height(), PictureByteLimit()))
        return Refused(TooLarge(fileName, size));
    reader.setAllocationLimit(static_cast<int>(PictureByteLimit() >> 20) + 1);
    QImage image;
    if (!reader.read(&image))
        return Refused(Failure(TFileProblem::Damaged, fileName, reader.errorString()));
    return FromImage(std::move(image), fileName, format);
}

TLoadedPicture PictureFromImage(const QImage& image)
{
    return FromImage(image, QString(), QByteArray());
}

TFileError CheckSavable(QSize, const QByteArray& format, const QString& fileName)
{
    if (FormatIsWritable(format))
        return {};
    TFileError error = Failure(TFileProblem::UnknownFormat, fileName, QFileInfo(fileName).suffix());
    error.Writing = true;
    return error;
}

QStringList SaveLosses(const TBitmap& bitmap, const TPictureMetadata&, const QByteArray& format)
{
    if (bitmap.PixelFormat() == pf32bit && !FormatKeepsTransparency(format))
        return { TPictureFileTexts::tr("its transparency: the transparent parts are saved opaque") };
    return {};
}

TFileError SavePictureFile(
    const QImage& image, const QString& fileName, const QByteArray& format, const TPictureMetadata&)
{
    auto failure = [&](TFileProblem problem, const QString& detail = {}) {
        TFileError error = Failure(problem, fileName, detail);
        error.Writing = true;
        return error;
    };
    const QFileInfo info(fileName);
    if (info.isDir())
        return failure(TFileProblem::IsFolder);
    if (!WriteFormats().contains(format))
        return failure(TFileProblem::UnknownFormat, info.suffix());
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        const QFileInfo folder(info.absolutePath());
        const bool forbidden = (info.exists() && !info.isWritable()) || (folder.exists() && !folder.isWritable());
        return failure(forbidden ? TFileProblem::NoPermission : TFileProblem::WriteFailed, file.errorString());
    }
    QImageWriter writer(&file, format);
    const bool written = writer.write(image);
    // The writer's data may still sit in the file's buffer, and commit()
    // does not report a write that fails as it flushes (a full disk then
    // leaves an empty file in place of the old one): flush and look first.
    const bool flushed = written && file.flush();
    if (!written || !flushed || file.error() != QFileDevice::NoError) {
        const bool full = file.error() == QFileDevice::ResourceError;
        const QString detail = file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        file.cancelWriting();
        return failure(full ? TFileProblem::DiskFull : TFileProblem::WriteFailed, detail);
    }
    if (!file.commit())
        return failure(file.error() == QFileDevice::ResourceError ? TFileProblem::DiskFull : TFileProblem::WriteFailed,
            file.errorString());
    return {};
}

QByteArray FormatForFileName(const QString& fileName)
{
    const QByteArray suffix = QFileInfo(fileName).suffix().toLower().toLatin1();
    if (suffix.isEmpty())
        return "png";
    return WriteFormats().contains(suffix) ? suffix : QByteArray();
}

bool FormatIsWritable(const QByteArray& format)
{
    return WriteFormats().contains(format) && QImageWriter::supportedImageFormats().contains(format);
}

bool FormatKeepsTransparency(const QByteArray& format)
{
    static const QList<QByteArray> keeping = { "png", "tif", "tiff", "webp", "ico", "cur" };
    return keeping.contains(format.toLower());
}

namespace {

// Those of our formats that this machine's Qt has a plugin for.
QList<QByteArray> Available(const QList<QByteArray>& ours, const QList<QByteArray>& qts)
{
    QList<QByteArray> formats;
    for (const QByteArray& format : ours)
        if (qts.contains(format))
            formats << format;
    return formats;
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
    return Available(CheckedReadFormats(), QImageReader::supportedImageFormats());
}

QStringList OpenFilters()
{
    return Filters(OpenableFormats());
}

QStringList SaveFilters()
{
    return Filters(Available(WriteFormats(), QImageWriter::supportedImageFormats()));
}

QString DescribeFileError(const TFileError& error)
{
    const QString name = QDir::toNativeSeparators(error.FileName);
    const QString unchanged = TPictureFileTexts::tr("An existing file of that name is unchanged.");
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
        return error.Writing ? TPictureFileTexts::tr("You may not write %1 (%2). %3").arg(name, error.Detail, unchanged)
                             : TPictureFileTexts::tr("You may not read %1 (%2).").arg(name, error.Detail);
    case TFileProblem::Empty:
        return TPictureFileTexts::tr("%1 is empty: it holds no picture.").arg(name);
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
        return TPictureFileTexts::tr(
            "%1 is too large to open: its picture of %2 x %3 pixels would take %4 of memory, and this "
            "program opens pictures of up to %5.")
            .arg(name)
            .arg(error.Size.width())
            .arg(error.Size.height())
            .arg(locale.formattedDataSize(static_cast<qint64>(error.Size.width()) * error.Size.height() * 4),
                locale.formattedDataSize(static_cast<qint64>(error.Limit)));
    case TFileProblem::NoMemory:
        return TPictureFileTexts::tr("There is not enough memory to open %1 (%2 x %3 pixels).")
            .arg(name)
            .arg(error.Size.width())
            .arg(error.Size.height());
    case TFileProblem::UnknownFormat:
        return TPictureFileTexts::tr(
            "%1 cannot be saved: \"%2\" names no picture format this program writes. Use an extension "
            "such as .png or .jpg. %3")
            .arg(name, error.Detail, unchanged);
    case TFileProblem::DiskFull:
        return TPictureFileTexts::tr("%1 could not be saved: the disk is full. %2").arg(name, unchanged);
    case TFileProblem::ReadFailed:
        return TPictureFileTexts::tr("%1 cannot be read (%2).").arg(name, error.Detail);
    case TFileProblem::WriteFailed:
        return TPictureFileTexts::tr("%1 could not be saved (%2). %3").arg(name, error.Detail, unchanged);
    }
    return {};
}
