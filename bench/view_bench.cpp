// The view of a picture, each figure against its baseline in the same run:
//   repaint: the renderer filling a 1920 x 1080 viewport at fit, 1/4,
//     2^(-5/4), 1/2, 2^(-1/4), 100 %, 4x and 32x (the quarter steps read
//     blocks of one to two level pixels), on 24 MP and 100 MP pictures of 24 and 32 bits, the
//     viewport in the middle of the zoomed picture and moved on by a pan at
//     every repaint; below 100 % also a wholly opaque 32-bit picture (the
//     last argument 1), whose means take no weighting by alpha;
//   after an operation: a fill or mix of 6000 x 4000 (32 bits: alpha 0x21,
//     or wholly opaque for the mix, "opaque") with the pyramid brought
//     up to date (Filled for a fill; a rebuild after a mix, or the mix and
//     the rebuild in one pass, also with the window's 256 x 171 preview in
//     that pass as the window makes it), against the operation alone and
//     the mix with the preview only (the window without the view).
//
//   view_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// Compare rows of one run only.

#include "colouring/pixel_operations.h"
#include "preview/picture_preview.h"
#include "preview/picture_pyramid.h"
#include "preview/picture_renderer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <tuple>

namespace {

constexpr int ViewportWidth = 1920, ViewportHeight = 1080;

struct TPictureSize {
    int Width, Height;
};
constexpr TPictureSize Sizes[] = { { 6000, 4000 }, { 12248, 8165 } }; // 24 MP, 100 MP

// A photograph-like picture: smooth gradients with noise, and an alpha that
// varies for the 32-bit one, so that the checkerboard road and the colours
// weighted by their alpha are taken; or a 32-bit one wholly opaque, whose
// means are the plain ones.
struct TSubject {
    TBitmap Picture;
    TPicturePyramid Pyramid;
};

TSubject& Subject(int sizeIndex, TPixelFormat format, bool opaque)
{
    // One picture at a time: 100 MP of 32 bits is 400 MB.
    static std::tuple<int, int, bool> made { -1, -1, false };
    static std::unique_ptr<TSubject> subject;
    if (made != std::tuple<int, int, bool> { sizeIndex, format, opaque }) {
        subject.reset();
        made = { sizeIndex, format, opaque };
        const TPictureSize size = Sizes[sizeIndex];
        subject = std::make_unique<TSubject>(TSubject { TBitmap(size.Width, size.Height, format), {} });
        const int bytesPerPixel = format == pf32bit ? 4 : 3;
        std::mt19937 random(7);
        for (int y = 0; y < size.Height; ++y) {
            std::uint8_t* row = subject->Picture.ScanLine(y);
            for (int x = 0; x < size.Width; ++x) {
                const int noise = static_cast<int>(random() % 16);
                std::uint8_t* pixel = row + x * bytesPerPixel;
                pixel[0] = static_cast<std::uint8_t>(x / 24 + noise);
                pixel[1] = static_cast<std::uint8_t>(y / 16 + noise);
                pixel[2] = static_cast<std::uint8_t>((x + y) / 40);
                if (bytesPerPixel == 4)
                    pixel[3] = opaque ? 0xFF : static_cast<std::uint8_t>(x / 24);
            }
        }
        subject->Pyramid.Rebuild(subject->Picture);
    }
    return *subject;
}

// range(0): picture size index; range(1): bits; range(2): zoom in 1/1024
// (0 for fit); range(3): 1 for a wholly opaque 32-bit picture.
void Repaint(benchmark::State& state)
{
    const TPixelFormat format = state.range(1) == 24 ? pf24bit : pf32bit;
    TSubject& subject = Subject(static_cast<int>(state.range(0)), format, state.range(3) == 1);
    const TBitmap& picture = subject.Picture;
    const double zoom = state.range(2) == 0
        ? std::min(double(ViewportWidth) / picture.Width(), double(ViewportHeight) / picture.Height())
        : static_cast<double>(state.range(2)) / 1024;
    const TZoomedSize shown = ZoomedSize(picture.Width(), picture.Height(), zoom);
    TBitmap target(ViewportWidth, ViewportHeight, pf32bit);
    TRenderView view { zoom, (shown.Width - ViewportWidth) / 2, (shown.Height - ViewportHeight) / 2, 0x00303030 };
    int step = 0;
    for (auto _ : state) {
        // A pan of a few pixels at every repaint, back and forth.
        view.Left += (step++ / 8) % 2 ? -3 : 3;
        RenderPicture(picture, &subject.Pyramid, view, target);
        benchmark::DoNotOptimize(target.ScanLine(0));
        benchmark::ClobberMemory();
    }
    state.SetLabel(
        std::to_string(picture.Width()) + " x " + std::to_string(picture.Height()) + " at " + std::to_string(zoom));
}

void RepaintArguments(benchmark::internal::Benchmark* benchmark)
{
    for (int size : { 0, 1 })
        for (int bits : { 24, 32 })
            for (int zoom : { 0, 256, 431, 512, 861, 1024, 4096, 32768 })
                benchmark->Args({ size, bits, zoom, 0 });
    for (int zoom : { 0, 256, 431, 512, 861 })
        benchmark->Args({ 0, 32, zoom, 1 });
}
BENCHMARK(Repaint)->Apply(RepaintArguments)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0): bits; range(1): 0 fill, 1 mix; range(2): 0 the operation alone,
// 1 with the pyramid brought up to date after it (Filled, Rebuild), 2 in the
// operation's own pass (a mix only: MixBitmapIntoWithPyramid), 3 the same
// with the preview, 4 the mix with the preview alone, 5 as 3 with the
// picture kept as a view at fit in 1920 x 1080 shows it (KeepShown);
// range(3): 1 for a wholly opaque 32-bit picture.
void Operation(benchmark::State& state)
{
    const TPixelFormat format = state.range(0) == 24 ? pf24bit : pf32bit;
    const bool mix = state.range(1) == 1, withPyramid = state.range(2) == 1;
    TBitmap picture(6000, 4000, format);
    std::memset(picture.ScanLine(0), 0x21, picture.ByteCount());
    if (state.range(3) == 1)
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width(); ++x)
                picture.ScanLine(y)[4 * x + 3] = 0xFF;
    TPicturePyramid pyramid;
    if (state.range(2) == 5)
        pyramid.KeepShown({ 1620, 1080 });
    pyramid.Rebuild(picture);
    TBitmap preview(256, 171, format);
    TColor colour = 0x00102030;
    for (auto _ : state) {
        colour ^= 0x00010101;
        if (mix && state.range(2) == 4) {
            MixBitmapIntoWithPreview(picture, picture, colour, preview);
        } else if (mix && state.range(2) >= 2) {
            MixBitmapIntoWithPyramid(picture, picture, colour, pyramid, state.range(2) == 2 ? nullptr : &preview);
        } else if (mix) {
            MixBitmap(picture, colour);
            if (withPyramid)
                pyramid.Rebuild(picture);
        } else {
            FillBitmap(picture, colour);
            if (withPyramid)
                pyramid.Filled(colour);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Operation)
    ->ArgsProduct({ { 24, 32 }, { 0, 1 }, { 0, 1 }, { 0 } })
    ->ArgsProduct({ { 24, 32 }, { 1 }, { 2, 3, 4, 5 }, { 0 } })
    ->ArgsProduct({ { 32 }, { 1 }, { 1, 2, 3, 4, 5 }, { 1 } })
    ->ArgNames({ "bits", "mix", "pyramid", "opaque" })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The main window's preview of 24 million pixels in three shapes:
// range(0): bits; range(1): 0 6000 x 4000, 1 60,000 x 400 and 2
// 24,000,000 x 1 (both summed in strips of columns); range(2): 0 made from
// the picture (ShrinkInto), 1 in the pass of a mix (MixBitmapIntoWithPreview),
// 2 the same beside the levels (MixBitmapIntoWithPyramid).
void Preview(benchmark::State& state)
{
    const TPixelFormat format = state.range(0) == 24 ? pf24bit : pf32bit;
    const int width = state.range(1) == 0 ? 6000 : state.range(1) == 1 ? 60'000 : 24'000'000;
    TBitmap picture(width, 24'000'000 / width, format);
    // Pixels of every alpha, so that the corrections for the weighted
    // colours are made as well.
    for (int y = 0; y < picture.Height(); ++y)
        for (std::size_t i = 0; i < picture.RowStride(); ++i)
            picture.ScanLine(y)[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(y));
    const TPreviewSize size = PreviewSize(picture.Width(), picture.Height(), 256, 192);
    TBitmap preview(size.Width, size.Height, format);
    TPicturePyramid pyramid;
    pyramid.Rebuild(picture);
    TColor colour = 0x00102030;
    for (auto _ : state) {
        colour ^= 0x00010101;
        if (state.range(2) == 0)
            ShrinkInto(picture, preview);
        else if (state.range(2) == 1)
            MixBitmapIntoWithPreview(picture, picture, colour, preview);
        else
            MixBitmapIntoWithPyramid(picture, picture, colour, pyramid, &preview);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Preview)
    ->ArgsProduct({ { 24, 32 }, { 0, 1, 2 }, { 0, 1, 2 } })
    ->ArgNames({ "bits", "shape", "road" })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
