// Whole pictures of 6000 x 4000, each against its baseline in the same run:
//   click to screen: fill or mix plus bringing the shown preview up to date
//     (the real image widget, as a click drives it), against the operation
//     alone; with the view open at fit, the same plus the view brought up to
//     date and repainted (both windows' screens), against the operation
//     alone;
//   the view's whole paint event (renderer, painter, backing store) for a
//     1920 x 1080 viewport at fit, 1/4, 2^(-5/4), 1/2, 100 %, 4x and 32x on
//     24 MP and 100 MP pictures of 24 and 32 bits, panned at every repaint,
//     against the 4 ms budget a repaint has;
//   the memory the view adds (resident bytes around opening it at fit,
//     painting, and closing it), against the picture's bytes;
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
// Compare rows of one run only. The operations report real time and the CPU
// time of all the process's threads: on a machine busy with other work the
// CPU times compare more steadily.

#include "colouring/pixel_operations.h"
#include "picturefiles/BitmapImage.h"
#include "picturefiles/PictureStreams.h"
#include "picturefiles/QuickPng.h"
#include "picturefiles/TPictureFile.h"
#include "regions/region_finder.h"
#include "ui/TImage.h"
#include "ui/TPictureView.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <random>
#include <string>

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

// The picture files, written once for all runs; the TIFF with alpha
// (unassociated, as Qt writes it).
QString PictureFile(const char* format)
{
    const QString fileName = Folder().filePath(QStringLiteral("photo.") + format);
    if (!QFile::exists(fileName)) {
        QImageWriter writer(fileName, format);
        if (std::strcmp(format, "jpeg") == 0)
            writer.setQuality(JpegQuality);
        writer.write(Photo(std::strcmp(format, "tiff") == 0));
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

TPixelFormat FormatOf(std::int64_t bits)
{
    return bits == 24 ? pf24bit : pf32bit;
}

TPixelFormat FormatOf(const benchmark::State& state)
{
    return FormatOf(state.range(0));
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
            // Through the picture, which has the image's preview made in
            // the same pass.
            benchmark::DoNotOptimize(toScreen ? image.Picture().Mix(0x00123456) : MixBitmap(target, 0x00123456));
        } else {
            // Through the picture, whose notice has the preview take the fill.
            benchmark::DoNotOptimize(toScreen ? image.Picture().Fill(0x00123456) : FillBitmap(target, 0x00123456));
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

// The view as the window opens it: its own window, its viewport sized to
// `width` x `height` device pixels whatever scroll bars it shows.
void SizeViewport(TPictureView& view, int width, int height)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        view.resize(
            view.width() + width - view.viewport()->width(), view.height() + height - view.viewport()->height());
        QApplication::processEvents();
    }
}

// Counts the paints of a widget, so that a benchmark can tell that its
// repaints really painted.
class TPaintCounter : public QObject {
public:
    int Paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++Paints;
        return false;
    }
};

// Tells a view of each change of the picture, offering a mix nothing.
class TToldOnly : public TPictureListener {
public:
    explicit TToldOnly(TPictureView& view)
        : FView(view)
    {
    }
    void PictureChanged(const TPictureChange& change) override { FView.PictureChanged(change); }

private:
    TPictureView& FView;
};

// Fill or mix with the image and the view open at fit, up to both windows'
// screens, as the window's handlers and the view's paint do it. range(1) 1
// for a mix leaves the view's pyramid to its paint, as a mix without the
// view's pyramid does (a rebuild after the mix and the preview's pass).
// The counters split the time into the operation's part (up to both
// previews made) and the view's paint.
void OperationToBothScreens(benchmark::State& state, bool mix)
{
    const bool pyramidInPass = state.range(1) == 0;
    TImage image;
    image.resize(256, 192);
    TBitmap bitmap(Width, Height, FormatOf(state));
    std::memset(bitmap.ScanLine(0), 0x21, bitmap.ByteCount());
    image.Picture().Assign(std::move(bitmap));
    TBitmap& target = image.Picture().Bitmap();
    TPictureView view;
    // Without the pyramid in the pass, the view is told of each change
    // but offers the mix nothing.
    TToldOnly toldOnly(view);
    if (pyramidInPass)
        image.Picture().AddListener(&view);
    else
        image.Picture().AddListener(&toldOnly);
    view.SetPicture(&target, QStringLiteral("photo"));
    view.show();
    SizeViewport(view, 1920, 1080);
    view.FitToWindow();
    TPaintCounter paints;
    view.viewport()->installEventFilter(&paints);
    view.viewport()->repaint(); // the pyramid, as the view was opened
    // The two parts' times, to tell which one a change moved.
    std::chrono::duration<double, std::milli> operation {}, paint {};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(mix ? image.Picture().Mix(0x00123456) : image.Picture().Fill(0x00123456));
        benchmark::DoNotOptimize(image.Shown().ScanLine(0));
        const auto operated = std::chrono::steady_clock::now();
        view.viewport()->repaint();
        benchmark::ClobberMemory();
        operation += operated - start;
        paint += std::chrono::steady_clock::now() - operated;
    }
    state.counters["operation_ms"] = operation.count() / static_cast<double>(state.iterations());
    state.counters["paint_ms"] = paint.count() / static_cast<double>(state.iterations());
    if (image.Shown().Width() != 256 || !view.PyramidCurrent() || paints.Paints < 1 + state.iterations())
        state.SkipWithError("the picture was not shown through its preview and the view's pyramid");
}

// A bucket click on a 24 MP picture: a disc of a quarter of it, of one grey
// on another, found at its centre and filled in turn with two colours near
// its own (so that every click finds the same disc). Alone: the flood and
// the fill. To both screens: with the window's picture and the view open
// at fit, up to the preview and the view's repaint, as the window's
// handlers and the view's paint do it for a change of part of the picture.
void Bucket(benchmark::State& state, bool toScreens)
{
    TImage image;
    image.resize(256, 192);
    TBitmap bitmap(Width, Height, FormatOf(state));
    const int bytes = bitmap.PixelFormat() == pf32bit ? 4 : 3;
    for (int y = 0; y < Height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < Width; ++x) {
            const long dx = x - Width / 2, dy = y - Height / 2;
            std::memset(row + x * bytes, dx * dx + dy * dy < 1700L * 1700L ? 0x80 : 0x20, bytes);
        }
    }
    image.Picture().Assign(std::move(bitmap));
    TBitmap& target = image.Picture().Bitmap();
    TPictureView view;
    if (toScreens) {
        image.Picture().AddListener(&view);
        view.SetPicture(&target, QStringLiteral("photo"));
        view.show();
        SizeViewport(view, 1920, 1080);
        view.FitToWindow();
        view.viewport()->repaint();
        benchmark::DoNotOptimize(image.Shown().ScanLine(0));
    }
    std::uint64_t filled = 0;
    int turn = 0;
    for (auto _ : state) {
        const TRegionMask disc = ContiguousRegion(target, Width / 2, Height / 2, { 16, false });
        filled = disc.PixelCount();
        const TColor colour = ++turn % 2 ? 0x00818181 : 0x00808080;
        // To the screens through the picture, which tells the preview and
        // the view the disc's rows.
        benchmark::DoNotOptimize(toScreens ? image.Picture().Fill(colour, &disc) : FillBitmapIn(target, disc, colour));
        if (toScreens) {
            benchmark::DoNotOptimize(image.Shown().ScanLine(0));
            view.viewport()->repaint();
        }
        benchmark::ClobberMemory();
    }
    state.counters["pixels"] = static_cast<double>(filled);
    if (toScreens && (image.Shown().Width() != 256 || !view.PyramidCurrent()))
        state.SkipWithError("the picture was not shown through its preview and the view's pyramid");
}

void BM_BucketAlone(benchmark::State& state)
{
    Bucket(state, false);
}

void BM_BucketToBothScreens(benchmark::State& state)
{
    Bucket(state, true);
}

void BM_FillToBothScreens(benchmark::State& state)
{
    OperationToBothScreens(state, false);
}

void BM_MixToBothScreens(benchmark::State& state)
{
    OperationToBothScreens(state, true);
}

// A photograph-like bitmap (as Photo), made once for all paint runs of
// that size and format.
const TBitmap& PaintSubject(int sizeIndex, TPixelFormat format)
{
    static std::pair<int, int> made { -1, -1 };
    static std::unique_ptr<TBitmap> subject;
    if (made != std::pair<int, int> { sizeIndex, format }) {
        subject.reset(); // one at a time: 100 MP of 32 bits is 400 MB
        made = { sizeIndex, format };
        const int width = sizeIndex == 0 ? 6000 : 12248, height = sizeIndex == 0 ? 4000 : 8165;
        subject = std::make_unique<TBitmap>(width, height, format);
        const int bytesPerPixel = format == pf32bit ? 4 : 3;
        std::mt19937 random(7);
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = subject->ScanLine(y);
            for (int x = 0; x < width; ++x) {
                const int noise = static_cast<int>(random() % 16);
                std::uint8_t* pixel = row + x * bytesPerPixel;
                pixel[0] = static_cast<std::uint8_t>(x / 24 + noise);
                pixel[1] = static_cast<std::uint8_t>(y / 16 + noise);
                pixel[2] = static_cast<std::uint8_t>((x + y) / 40);
                if (bytesPerPixel == 4)
                    pixel[3] = static_cast<std::uint8_t>(x / 24);
            }
        }
    }
    return *subject;
}

// range(0): 0 for 24 MP, 1 for 100 MP; range(1): bits; range(2): zoom in
// 1/1024 (0 for fit). The "budget" counter is the time over 4 ms.
void BM_ViewPaint(benchmark::State& state)
{
    const TBitmap& picture = PaintSubject(static_cast<int>(state.range(0)), FormatOf(state.range(1)));
    TPictureView view;
    view.SetPicture(&picture, QStringLiteral("photo"));
    view.show();
    SizeViewport(view, 1920, 1080);
    if (state.range(2) == 0)
        view.FitToWindow();
    else
        view.SetZoom(static_cast<double>(state.range(2)) / 1024, view.viewport()->rect().center());
    TPaintCounter paints;
    view.viewport()->installEventFilter(&paints);
    view.viewport()->repaint(); // the pyramid, as the view was opened
    int step = 0;
    double seconds = 0;
    for (auto _ : state) {
        // A pan of a few pixels at every repaint, back and forth.
        const bool back = (step++ / 8) % 2 != 0;
        view.PanBy(back ? -3 : 3, back ? -1 : 1);
        const auto start = std::chrono::steady_clock::now();
        view.viewport()->repaint();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (paints.Paints < 1 + state.iterations() || view.viewport()->width() != 1920 || view.viewport()->height() != 1080)
        state.SkipWithError("the view did not paint a 1920 x 1080 viewport at every repaint");
    state.counters["budget"] = seconds / static_cast<double>(state.iterations()) / 0.004;
    state.SetLabel(std::to_string(picture.Width()) + " x " + std::to_string(picture.Height()) + " at "
        + std::to_string(view.Zoom()));
}

// Resident bytes of this process now.
double ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) * 1024;
    return 0;
}

// Bytes the allocator has handed out and not had back.
double AllocatedBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// The memory the view adds to a 24 MP picture at fit, and what of it
// closing gives back, as parts of the picture's bytes: resident ("open",
// "after_close") and handed out by the allocator ("allocated_..."), the
// largest of three openings, so that memory kept from one opening to the
// next shows. Not a timing.
void BM_ViewMemory(benchmark::State& state)
{
    const TBitmap& picture = PaintSubject(0, FormatOf(state));
    const double pictureBytes = static_cast<double>(picture.ByteCount());
    double opened = 0, afterClose = 0, allocatedOpen = 0, allocatedAfterClose = 0;
    for (auto _ : state) {
        TPictureView view;
        view.SetPicture(&picture, QStringLiteral("photo"));
        const double before = ResidentBytes(), allocatedBefore = AllocatedBytes();
        for (int time = 0; time < 3; ++time) {
            view.show();
            SizeViewport(view, 1920, 1080);
            view.FitToWindow();
            view.viewport()->repaint();
            opened = std::max(opened, (ResidentBytes() - before) / pictureBytes);
            allocatedOpen = std::max(allocatedOpen, (AllocatedBytes() - allocatedBefore) / pictureBytes);
            view.close();
            QApplication::processEvents();
            afterClose = std::max(afterClose, (ResidentBytes() - before) / pictureBytes);
            allocatedAfterClose = std::max(allocatedAfterClose, (AllocatedBytes() - allocatedBefore) / pictureBytes);
        }
    }
    state.counters["open"] = opened;
    state.counters["after_close"] = afterClose;
    state.counters["allocated_open"] = allocatedOpen;
    state.counters["allocated_after_close"] = allocatedAfterClose;
    // The frame the renderer fills and Qt's backing store, 1920 x 1080 x 4 each.
    const double windowBuffers = 1920.0 * 1080 * 4 * 2;
    state.counters["window_buffers_MB"] = windowBuffers / 1e6;
    state.counters["allocated_beyond_window_buffers"] = allocatedOpen - windowBuffers / pictureBytes;
}

const char* FileFormat(const benchmark::State& state)
{
    const char* formats[] = { "png", "jpeg", "tiff" };
    return formats[state.range(0)];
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

// The rows a stream takes at a time in the strip benchmarks.
constexpr int StripRows = 64;

// The JPEG read a strip at a time, against BM_OpenPicture's whole read of
// the same file; `held` is the strip's bytes over the picture's.
void BM_StreamPicture(benchmark::State& state)
{
    const QString fileName = PictureFile("jpeg");
    TBitmap strip(Width, StripRows, pf24bit);
    for (auto _ : state) {
        const std::unique_ptr<TStripReader> reader = OpenStripReader(fileName);
        if (!reader) {
            state.SkipWithError("the picture does not stream");
            break;
        }
        for (int first = 0; first < reader->Height; first += StripRows)
            if (!reader->ReadRows(strip, std::min(StripRows, reader->Height - first))) {
                state.SkipWithError("a strip failed");
                break;
            }
        benchmark::DoNotOptimize(strip.ScanLine(0));
    }
    state.counters["held"] = HeldRatio(strip.HeldBytes(), Width, Height);
}

// The JPEG written a strip at a time, against BM_SavePicture's whole save
// of the same picture.
void BM_StreamSavePicture(benchmark::State& state)
{
    const TLoadedPicture picture = LoadPictureFile(PictureFile("jpeg"));
    const QString fileName = Folder().filePath(QStringLiteral("streamed.jpeg"));
    TBitmap strip(Width, StripRows, pf24bit);
    for (auto _ : state) {
        TFileError error;
        const std::unique_ptr<TStripWriter> writer
            = CreateStripWriter(fileName, "jpeg", Width, Height, pf24bit, {}, -1, TReplace::Allowed, error);
        if (!writer) {
            state.SkipWithError("the picture does not stream");
            break;
        }
        for (int first = 0; first < Height; first += StripRows) {
            const int rows = std::min(StripRows, Height - first);
            for (int y = 0; y < rows; ++y)
                std::memcpy(strip.ScanLine(y), picture.Bitmap.ScanLine(first + y), std::size_t { Width } * 3);
            writer->WriteRows(strip, rows);
        }
        if (writer->Finish())
            state.SkipWithError("the picture was not saved");
    }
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

// The PNG a save writes, filters chosen row by row; its bytes against Qt's.
void BM_FilePng(benchmark::State& state)
{
    const QImage& image = ClipboardPhoto(state);
    for (auto _ : state) {
        const QByteArray png = FilePng(image);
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
BENCHMARK(BM_FilePng)->Arg(24)->Arg(32)->ArgName("bits")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtPng)
    ->ArgsProduct({ { 24, 32 }, { -1, 80 } })
    ->ArgNames({ "bits", "quality" })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillAlone)
    ->Arg(24)
    ->Arg(32)
    ->ArgName("bits")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillToScreen)
    ->Arg(24)
    ->Arg(32)
    ->ArgName("bits")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixAlone)
    ->Arg(24)
    ->Arg(32)
    ->ArgName("bits")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixToScreen)
    ->Arg(24)
    ->Arg(32)
    ->ArgName("bits")
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillToBothScreens)
    ->Args({ 24, 0 })
    ->Args({ 32, 0 })
    ->ArgNames({ "bits", "rebuild" })
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixToBothScreens)
    ->ArgsProduct({ { 24, 32 }, { 0, 1 } })
    ->ArgNames({ "bits", "rebuild" })
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BucketAlone)->Arg(24)->Arg(32)->ArgName("bits")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BucketToBothScreens)->Arg(24)->Arg(32)->ArgName("bits")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewPaint)
    ->ArgsProduct({ { 0, 1 }, { 24, 32 }, { 0, 256, 431, 512, 1024, 4096, 32768 } })
    ->ArgNames({ "size", "bits", "zoom" })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewMemory)->Arg(24)->Arg(32)->ArgName("bits")->Iterations(1);
BENCHMARK(BM_OpenPicture)->DenseRange(0, 2)->ArgName("png0_jpeg1_tiff2")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtReadPicture)->DenseRange(0, 2)->ArgName("png0_jpeg1_tiff2")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DjpegPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavePicture)->Arg(0)->Arg(1)->ArgName("png0_jpeg1")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtWritePicture)->Arg(0)->Arg(1)->ArgName("png0_jpeg1")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CjpegPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamSavePicture)->Unit(benchmark::kMillisecond);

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
