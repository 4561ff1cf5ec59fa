// Whole pictures of 6000 x 4000, each against its baseline in the same run:
//   click to screen: fill or mix plus bringing the shown preview up to date
//     (the real image widget, as a click drives it), against the operation
//     alone;
//   the clipboard's PNG of a 24-bit and a 32-bit picture, against what Qt's
//     clipboard would make of the image (QImage::save as PNG, its default
//     level) and Qt's writer at quality 80 (zlib level 1);
//   opening a PNG and a JPEG (quality 90) of 24 megapixels, against
//     QImageReader::read of the same file, and the JPEG against libjpeg-
//     turbo's own djpeg (started for each run, writing PPM to /dev/null);
//     the counter "held" is the memory the picture keeps, over its
//     width x height x 3 bytes;
//   saving them, against QImageWriter::write of the same picture, and the
//     JPEG against cjpeg -quality 90 from a PPM file.
//
//   picture_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// Compare rows of one run only.

#include "colouring/pixel_operations.h"
#include "picturefiles/BitmapImage.h"
#include "picturefiles/QuickPng.h"
#include "picturefiles/TPictureFile.h"
#include "ui/TImage.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

namespace {

constexpr int Width = 6000, Height = 4000;
constexpr int JpegQuality = 90;

// A photograph-like picture: smooth gradients with noise, so that PNG and
// JPEG have realistic work to do.
QImage Photo(bool alpha)
{
    QImage image(Width, Height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < Height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < Width; ++x) {
            const int noise = static_cast<int>(random() % 16);
            row[x] = qRgba((x / 24 + noise) & 0xFF, (y / 16 + noise) & 0xFF, ((x + y) / 40) & 0xFF,
                alpha ? (x / 24) & 0xFF : 0xFF);
        }
    }
    return image;
}

QTemporaryDir& Folder()
{
    static QTemporaryDir folder;
    return folder;
}

// The picture files, written once for all runs.
QString PictureFile(const char* format)
{
    const QString fileName = Folder().filePath(QStringLiteral("photo.") + format);
    if (!QFile::exists(fileName)) {
        QImageWriter writer(fileName, format);
        if (std::strcmp(format, "jpeg") == 0)
            writer.setQuality(JpegQuality);
        writer.write(Photo(false));
    }
    return fileName;
}

// The memory a picture keeps, over its bytes at three a pixel.
double HeldRatio(std::size_t held, int width, int height)
{
    return static_cast<double>(held) / (3.0 * width * height);
}

// Runs one of libjpeg-turbo's programs to its end.
bool RunTool(const char* program, const QStringList& arguments)
{
    QProcess process;
    process.start(QString::fromLatin1(program), arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool HaveTool(benchmark::State& state, const char* program)
{
    if (!QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
        return true;
    state.SkipWithError("not installed (libjpeg-turbo-progs)");
    return false;
}

TPixelFormat FormatOf(const benchmark::State& state)
{
    return state.range(0) == 24 ? pf24bit : pf32bit;
}

void Operation(benchmark::State& state, bool toScreen, bool mix)
{
    TImage image;
    image.resize(256, 192);
    TBitmap bitmap(Width, Height, FormatOf(state));
    std::memset(bitmap.ScanLine(0), 0x21, bitmap.ByteCount());
    if (toScreen)
        image.Picture().Assign(std::move(bitmap)); // its changes now update the preview
    TBitmap& target = toScreen ? image.Picture().Bitmap() : bitmap;
    for (auto _ : state) {
        // As the window's handlers do it, up to the preview the next paint shows.
        if (mix) {
            // Through the image, which makes its preview in the same pass.
            benchmark::DoNotOptimize(
                toScreen ? image.MixShown(target, target, 0x00123456) : MixBitmap(target, 0x00123456));
        } else {
            benchmark::DoNotOptimize(FillBitmap(target, 0x00123456));
            if (toScreen)
                image.PictureFilled(0x00123456);
        }
        if (toScreen)
            benchmark::DoNotOptimize(image.Shown().ScanLine(0));
        benchmark::ClobberMemory();
    }
    if (toScreen && image.Shown().Width() != 256)
        state.SkipWithError("the picture was not shown through its preview");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * target.ByteCount()));
}

void BM_FillAlone(benchmark::State& state)
{
    Operation(state, false, false);
}

void BM_FillToScreen(benchmark::State& state)
{
    Operation(state, true, false);
}

void BM_MixAlone(benchmark::State& state)
{
    Operation(state, false, true);
}

void BM_MixToScreen(benchmark::State& state)
{
    Operation(state, true, true);
}

const char* FileFormat(const benchmark::State& state)
{
    return state.range(0) == 0 ? "png" : "jpeg";
}

void BM_OpenPicture(benchmark::State& state)
{
    const QString fileName = PictureFile(FileFormat(state));
    std::size_t held = 0;
    for (auto _ : state) {
        TLoadedPicture picture = LoadPictureFile(fileName);
        if (picture.Error) {
            state.SkipWithError("the picture did not open");
            break;
        }
        benchmark::DoNotOptimize(picture.Bitmap.ScanLine(0));
        held = picture.Bitmap.HeldBytes();
    }
    state.counters["held"] = HeldRatio(held, Width, Height);
}

void BM_DjpegPicture(benchmark::State& state)
{
    const QString fileName = PictureFile("jpeg");
    if (!HaveTool(state, "djpeg"))
        return;
    for (auto _ : state)
        if (!RunTool("djpeg", { "-outfile", "/dev/null", fileName }))
            state.SkipWithError("djpeg failed");
}

void BM_QtReadPicture(benchmark::State& state)
{
    const QString fileName = PictureFile(FileFormat(state));
    std::size_t held = 0;
    for (auto _ : state) {
        QImageReader reader(fileName);
        reader.setAllocationLimit(1024);
        QImage image;
        if (!reader.read(&image)) {
            state.SkipWithError("Qt did not read the picture");
            break;
        }
        benchmark::DoNotOptimize(image.constBits());
        held = static_cast<std::size_t>(image.sizeInBytes());
    }
    state.counters["held"] = HeldRatio(held, Width, Height);
}

void BM_SavePicture(benchmark::State& state)
{
    const TLoadedPicture picture = LoadPictureFile(PictureFile(FileFormat(state)));
    const QString fileName = Folder().filePath(QStringLiteral("saved.") + FileFormat(state));
    for (auto _ : state)
        if (SavePictureFile(ImageView(picture.Bitmap), fileName, FileFormat(state)))
            state.SkipWithError("the picture was not saved");
}

void BM_QtWritePicture(benchmark::State& state)
{
    const TLoadedPicture picture = LoadPictureFile(PictureFile(FileFormat(state)));
    const QString fileName = Folder().filePath(QStringLiteral("written.") + FileFormat(state));
    for (auto _ : state) {
        QImageWriter writer(fileName, FileFormat(state));
        writer.setQuality(state.range(0) == 0 ? -1 : JpegQuality);
        if (!writer.write(ImageView(picture.Bitmap)))
            state.SkipWithError("Qt did not write the picture");
    }
}

void BM_CjpegPicture(benchmark::State& state)
{
    const QString source = Folder().filePath(QStringLiteral("photo.ppm"));
    if (!QFile::exists(source))
        QImageWriter(source, "ppm").write(Photo(false));
    const QString fileName = Folder().filePath(QStringLiteral("cjpeg.jpeg"));
    if (!HaveTool(state, "cjpeg"))
        return;
    for (auto _ : state)
        if (!RunTool("cjpeg", { "-quality", QString::number(JpegQuality), "-outfile", fileName, source }))
            state.SkipWithError("cjpeg failed");
}

const QImage& ClipboardPhoto(const benchmark::State& state)
{
    static const QImage opaque = ImageCopy(BitmapFromImage(Photo(false)));
    static const QImage transparent = ImageCopy(BitmapFromImage(Photo(true)));
    return state.range(0) == 24 ? opaque : transparent;
}

void BM_ClipboardPng(benchmark::State& state)
{
    const QImage& image = ClipboardPhoto(state);
    for (auto _ : state) {
        const QByteArray png = QuickPng(image);
        if (png.isEmpty())
            state.SkipWithError("no PNG");
        state.counters["bytes"] = static_cast<double>(png.size());
    }
}

// quality -1: what QImage::save, and so Qt's clipboard, uses.
void BM_QtPng(benchmark::State& state)
{
    const QImage& image = ClipboardPhoto(state);
    for (auto _ : state) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        writer.setQuality(static_cast<int>(state.range(1)));
        if (!writer.write(image))
            state.SkipWithError("Qt did not write the PNG");
        state.counters["bytes"] = static_cast<double>(png.size());
    }
}

} // namespace

BENCHMARK(BM_ClipboardPng)->Arg(24)->Arg(32)->ArgName("bits")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtPng)
    ->ArgsProduct({ { 24, 32 }, { -1, 80 } })
    ->ArgNames({ "bits", "quality" })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillAlone)->Arg(24)->Arg(32)->ArgName("bits")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillToScreen)->Arg(24)->Arg(32)->ArgName("bits")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixAlone)->Arg(24)->Arg(32)->ArgName("bits")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixToScreen)->Arg(24)->Arg(32)->ArgName("bits")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPicture)->Arg(0)->Arg(1)->ArgName("png0_jpeg1")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtReadPicture)->Arg(0)->Arg(1)->ArgName("png0_jpeg1")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DjpegPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePicture)->Arg(0)->Arg(1)->ArgName("png0_jpeg1")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtWritePicture)->Arg(0)->Arg(1)->ArgName("png0_jpeg1")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CjpegPicture)->Unit(benchmark::kMillisecond);

int main(int argc, char* argv[])
{
    // The image widget needs an application object, not a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
