#include "picturefiles/PictureStreams.h"

#include "picturefiles/BitmapImage.h"
#include "picturefiles/FileLanding.h"
#include "picturefiles/FileNames.h"
#include "picturefiles/JpegFile.h"
#include "picturefiles/PngFile.h"
#include "picturefiles/QuickPng.h"

#include <QFile>

#include <exception>

namespace {

// The rows of a strip as an image of those rows alone, without a copy.
QImage RowsOf(const TBitmap& strip, int rows)
{
    return QImage(strip.ScanLine(0), strip.Width(), rows, static_cast<qsizetype>(strip.RowStride()),
        ImageFormatOf(strip.PixelFormat()));
}

class TEncodedStripWriter final : public TStripWriter {
public:
    TEncodedStripWriter(const QString& fileName, TReplace replace)
        : FFileName(fileName)
        , FLanding(fileName, replace)
    {
    }

    TFileLanding& Landing() { return FLanding; }
    void Encode(std::unique_ptr<TRowEncoder> encoder) { FEncoder = std::move(encoder); }

    bool WriteRows(const TBitmap& strip, int rows) override
    {
        return !FFailed && (FFailed = !FEncoder->Add(RowsOf(strip, rows))) == false;
    }

    TFileError Finish() override
    {
        if (!FFailed)
            FFailed = !FEncoder->Finish();
        FEncoder.reset();
        if (FLanding.Error())
            return FLanding.Error();
        if (FFailed) {
            // Not the file's fault: the encoder's memory ran out.
            TFileError error;
            error.Problem = TFileProblem::NoMemory;
            error.FileName = FFileName;
            error.Writing = true;
            return error;
        }
        return FLanding.Finish();
    }

private:
    QString FFileName;
    TFileLanding FLanding;
    std::unique_ptr<TRowEncoder> FEncoder;
    bool FFailed = false;
};

} // namespace

std::unique_ptr<TStripReader> OpenStripReader(const QString& fileName)
{
    try {
        QFile file;
        if (OpenRegularFile(fileName, file))
            return nullptr;
        const QByteArray head = file.peek(8);
        file.close();
        if (head.startsWith("\x89PNG\r\n\x1a\n"))
            return OpenPngStrips(fileName);
        if (head.startsWith("\xFF\xD8\xFF"))
            return OpenJpegStrips(fileName);
    } catch (const std::exception&) {
    }
    return nullptr;
}

std::unique_ptr<TStripWriter> CreateStripWriter(const QString& fileName, const QByteArray& format, int width,
    int height, TPixelFormat pixelFormat, const TPictureMetadata& source, int quality, TReplace replace,
    TFileError& error)
{
    error = {};
    const QByteArray lower = format.toLower();
    const bool png = lower == "png";
    const bool jpeg = lower == "jpeg" || lower == "jpg";
    if ((!png && !jpeg) || width <= 0 || height <= 0)
        return nullptr;
    // A JPEG keeps no alpha: a picture with some is put over white, which
    // only the whole picture tells.
    if (jpeg && pixelFormat != pf24bit)
        return nullptr;
    try {
        if (NameIsFolder(fileName)) {
            error.Problem = TFileProblem::IsFolder;
            error.FileName = fileName;
            error.Writing = true;
            return nullptr;
        }
        if ((error = CheckSavable(QSize(width, height), format, fileName)))
            return nullptr;
        auto writer = std::make_unique<TEncodedStripWriter>(fileName, replace);
        if (writer->Landing().Error()) {
            error = writer->Landing().Error();
            return nullptr;
        }
        TFileLanding& landing = writer->Landing();
        const TByteSink sink = [&landing](const QByteArray& bytes) { return landing.Write(bytes); };
        const QImage::Format rowFormat = ImageFormatOf(pixelFormat);
        const auto rowBytes = static_cast<qsizetype>(TBitmap(width, 1, pixelFormat).RowStride());
        std::unique_ptr<TRowEncoder> encoder;
        if (png)
            encoder = std::make_unique<TPngStripEncoder>(
                width, height, rowFormat, rowBytes, PngExtrasToSave(QImage(), source), sink);
        else
            encoder = JpegRowEncoder(width, height, rowFormat, source, quality, sink);
        if (!encoder)
            return nullptr;
        writer->Encode(std::move(encoder));
        return writer;
    } catch (const std::exception&) {
        error.Problem = TFileProblem::NoMemory;
        error.FileName = fileName;
        error.Writing = true;
        return nullptr;
    }
}
