/*
 * Picks a codec for a picture that is read or written a strip of rows at a time, and joins the
 * codec's encoder to the place its bytes go. Reading looks at the file's first bytes and hands the
 * name to the matching opener. Writing builds a writer first, then an encoder whose sinks call
 * back into that writer: rows go from WriteRows to the encoder, and encoded bytes come back
 * through the sink to a file or descriptor. A null result with no error set tells the caller to
 * save the picture whole.
 */
#include "picturefiles/PictureStreams.h"

#include "picturefiles/BitmapImage.h"
#include "picturefiles/FileLanding.h"
#include "picturefiles/FileNames.h"
#include "picturefiles/JpegFile.h"
#include "picturefiles/PlainStrips.h"
#include "picturefiles/PngFile.h"
#include "picturefiles/QuickPng.h"
#include "picturefiles/TiffFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <exception>

#include <unistd.h>

namespace {

// The rows of a strip as an image of those rows alone, without a copy.
QImage RowsOf(const TBitmap& strip, int rows)
{
    // The image borrows the strip's memory, so it must not outlive the strip; the stride is passed
    // along so that any row padding is stepped over.
    return QImage(strip.ScanLine(0), strip.Width(), rows, static_cast<qsizetype>(strip.RowStride()),
        ImageFormatOf(strip.PixelFormat()));
}

// Writes what its encoder makes into a file that takes its name once
// whole, or straight to an open descriptor (standard output).
class TEncodedStripWriter final : public TStripWriter {
public:
    TEncodedStripWriter(const QString& fileName, TReplace replace)
        : FFileName(fileName)
        , FLanding(std::make_unique<TFileLanding>(fileName, replace))
    {
    }

    TEncodedStripWriter(int descriptor, const QString& shownName)
        : FFileName(shownName)
        , FDescriptor(descriptor)
    {
    }

    // A file's errors are kept by its landing, a descriptor's in FError; FLanding being null is
    // what marks a descriptor throughout this class.
    const TFileError& Error() const { return FLanding ? FLanding->Error() : FError; }
    TByteSink Sink()
    {
        // The sink holds this writer's address, so the object must stay where it is; handing on
        // the unique_ptr that owns it does not move it.
        return [this](const QByteArray& bytes) { return Write(bytes); };
    }
    // Writes at any place of the file: a file's, none for a descriptor's.
    TPlacedSink PlacedSink()
    {
        if (!FLanding)
            return {};
        return [this](std::uint64_t offset, const QByteArray& bytes) {
            FStarted = FStarted || !bytes.isEmpty();
            return FLanding->WriteAt(offset, bytes);
        };
    }
    // Must be called before WriteRows or Finish, which use the encoder without checking for one.
    void Encode(std::unique_ptr<TRowEncoder> encoder) { FEncoder = std::move(encoder); }

    bool WriteRows(const TBitmap& strip, int rows) override
    {
        // The inner assignment remembers the failure: after one failed strip the encoder is given
        // no more rows, and Finish does not ask it to end the file.
        return !FFailed && (FFailed = !FEncoder->Add(RowsOf(strip, rows))) == false;
    }

    bool Started() const override { return FStarted; }

    TFileError Finish() override
    {
        // The encoder may still hold rows or encoded bytes, so it ends before the landing does;
        // its last bytes come through the sink during this call.
        if (!FFailed)
            FFailed = !FEncoder->Finish();
        FEncoder.reset();
        // A failed sink makes the encoder fail too, so the file's own error is looked at first;
        // otherwise a full disk would be reported as lack of memory.
        if (Error())
            return Error();
        if (FFailed) {
            // Not the file's fault: the encoder's memory ran out.
            TFileError error;
            error.Problem = TFileProblem::NoMemory;
            error.FileName = FFileName;
            error.Writing = true;
            return error;
        }
        return FLanding ? FLanding->Finish() : TFileError();
    }

private:
    bool Write(const QByteArray& bytes)
    {
        // Set before the write is tried, so an attempt that fails still counts as started; an
        // empty array does not.
        FStarted = FStarted || !bytes.isEmpty();
        if (FLanding)
            return FLanding->Write(bytes);
        // After one failure nothing more goes out, so the output never continues past a gap.
        if (FError)
            return false;
        // A write may take only part of the bytes: of 10000, if 4096 go out, the next turn offers
        // the remaining 5904. An interrupted call is repeated from the same place.
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t wrote
                = ::write(FDescriptor, bytes.constData() + at, static_cast<std::size_t>(bytes.size() - at));
            if (wrote < 0 && errno == EINTR)
                continue;
            // A result of 0 sets no errno, so EPIPE stands in for it in the message below.
            if (wrote <= 0) {
                FError.Problem = wrote < 0 && errno == ENOSPC ? TFileProblem::DiskFull : TFileProblem::WriteFailed;
                FError.FileName = FFileName;
                FError.Detail = QString::fromLocal8Bit(std::strerror(wrote < 0 ? errno : EPIPE));
                FError.Writing = true;
                return false;
            }
            at += wrote;
        }
        return true;
    }

    QString FFileName;
    std::unique_ptr<TFileLanding> FLanding;
    int FDescriptor = -1;
    TFileError FError;
    // Declared after the landing and the error, so it is destroyed before them: its sink reaches
    // both.
    std::unique_ptr<TRowEncoder> FEncoder;
    bool FFailed = false;
    bool FStarted = false;
};

// Whether pictures of `format` in `pixelFormat` are written a strip at a
// time at all.
bool FormatStreams(const QByteArray& format, TPixelFormat pixelFormat)
{
    // Letter case does not matter. A 32-bit picture passes here as "png" but not as "bmp".
    const QByteArray lower = format.toLower();
    // A JPEG, PPM or BMP keeps no alpha: a picture with some is put over white, which
    // only the whole picture tells.
    return lower == "png" || lower == "tiff" || lower == "tif"
        || ((lower == "jpeg" || lower == "jpg" || lower == "ppm" || lower == "bmp") && pixelFormat == pf24bit);
}

// The encoder of `format`'s rows into `sink`; nothing where it does not
// stream such a picture.
std::unique_ptr<TRowEncoder> MakeEncoder(const QByteArray& format, int width, int height, TPixelFormat pixelFormat,
    const TPictureMetadata& source, int quality, const TByteSink& sink, const TPlacedSink& placed)
{
    const QByteArray lower = format.toLower();
    const QImage::Format rowFormat = ImageFormatOf(pixelFormat);
    // A bitmap of one row is made only to learn the stride that strips of this width will have.
    const auto rowBytes = static_cast<qsizetype>(TBitmap(width, 1, pixelFormat).RowStride());
    if (lower == "png")
        return std::make_unique<TPngStripEncoder>(
            width, height, rowFormat, rowBytes, PngExtrasToSave(QImage(), source), sink);
    if (lower == "jpeg" || lower == "jpg")
        return JpegRowEncoder(width, height, rowFormat, source, quality, sink);
    if (lower == "ppm")
        return std::make_unique<TPpmStripEncoder>(width, height, sink);
    // A BMP's rows are stored bottom-up: only a file takes them at their places.
    if (lower == "bmp" && placed && TBmpStripEncoder::Holds(width, height))
        return std::make_unique<TBmpStripEncoder>(width, height, BmpDotsPerMeter(source), placed);
    if (lower == "tiff" || lower == "tif")
        return TiffRowEncoder(width, height, rowFormat, TiffExtrasToSave(QImage(1, 1, rowFormat), source), sink);
    return nullptr;
}

// The writer with its encoder, where the picture streams.
std::unique_ptr<TStripWriter> Encoding(std::unique_ptr<TEncodedStripWriter> writer, const QByteArray& format, int width,
    int height, TPixelFormat pixelFormat, const TPictureMetadata& source, int quality, TFileError& error)
{
    // Making the landing can already fail; the error is copied out because the writer is destroyed
    // on return.
    if (writer->Error()) {
        error = writer->Error();
        return nullptr;
    }
    std::unique_ptr<TRowEncoder> encoder
        = MakeEncoder(format, width, height, pixelFormat, source, quality, writer->Sink(), writer->PlacedSink());
    // The error stays clear here, which sends the caller to the whole save.
    if (!encoder)
        return nullptr;
    writer->Encode(std::move(encoder));
    return writer;
}

TFileError NoMemoryFor(const QString& fileName)
{
    TFileError error;
    error.Problem = TFileProblem::NoMemory;
    error.FileName = fileName;
    error.Writing = true;
    return error;
}

} // namespace

std::unique_ptr<TStripReader> OpenStripReader(const QString& fileName)
{
    try {
        QFile file;
        // A true result is an error; it is dropped, since the whole read reports it.
        if (OpenRegularFile(fileName, file))
            return nullptr;
        // Eight bytes cover the longest signature below, PNG's. A shorter file gives a shorter
        // head, which simply fails to match.
        const QByteArray head = file.peek(8);
        file.close();
        if (head.startsWith("\x89PNG\r\n\x1a\n"))
            return OpenPngStrips(fileName);
        if (head.startsWith("\xFF\xD8\xFF"))
            return OpenJpegStrips(fileName);
        if (head.startsWith("P5") || head.startsWith("P6"))
            return OpenPortableMapStrips(fileName);
        if (head.startsWith("BM"))
            return OpenBmpStrips(fileName);
        // The length is given because each signature holds a zero byte: read as a C string, the
        // second would end after "MM" and match far more files.
        if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
            return OpenTiffStrips(fileName);
    } catch (const std::exception&) {
    }
    return nullptr;
}

std::unique_ptr<TStripWriter> CreateStripWriter(const QString& fileName, const QByteArray& format, int width,
    int height, TPixelFormat pixelFormat, const TPictureMetadata& source, int quality, TReplace replace,
    TFileError& error)
{
    error = {};
    if (!FormatStreams(format, pixelFormat) || width <= 0 || height <= 0)
        return nullptr;
    try {
        if (NameIsFolder(fileName)) {
            error.Problem = TFileProblem::IsFolder;
            error.FileName = fileName;
            error.Writing = true;
            return nullptr;
        }
        // The assignment is intended: a refusal stays in the caller's error, and a pass leaves it
        // clear.
        if ((error = CheckSavable(QSize(width, height), format, fileName)))
            return nullptr;
        return Encoding(std::make_unique<TEncodedStripWriter>(fileName, replace), format, width, height, pixelFormat,
            source, quality, error);
    } catch (const std::exception&) {
        error = NoMemoryFor(fileName);
        return nullptr;
    }
}

std::unique_ptr<TStripWriter> CreateStripWriterTo(int descriptor, const QString& shownName, const QByteArray& format,
    int width, int height, TPixelFormat pixelFormat, const TPictureMetadata& source, int quality, TFileError& error)
{
    error = {};
    if (!FormatStreams(format, pixelFormat) || width <= 0 || height <= 0)
        return nullptr;
    try {
        // No folder check or replace rule applies, as no name is taken; the descriptor stays the
        // caller's to close.
        if ((error = CheckSavable(QSize(width, height), format, shownName)))
            return nullptr;
        return Encoding(std::make_unique<TEncodedStripWriter>(descriptor, shownName), format, width, height,
            pixelFormat, source, quality, error);
    } catch (const std::exception&) {
        error = NoMemoryFor(shownName);
        return nullptr;
    }
}
