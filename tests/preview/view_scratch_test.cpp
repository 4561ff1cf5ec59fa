// The scratch memory the view's levels and renderer, and the main window's
// preview, take for a picture far wider than high. Every allocation through operator new is counted here,
// in a program of its own; the pictures and levels are bitmaps, whose rows
// come from calloc and are not counted, so what is counted is the scratch.

#include "preview/picture_preview.h"
#include "preview/picture_pyramid.h"
#include "preview/picture_renderer.h"
#include "workers/worker_pool.h"

#include "../colouring/bitmap_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> LiveBytes { 0 }, PeakBytes { 0 };

// Each block starts with its size, in a header as large as the alignment
// plain new gives.
constexpr std::size_t Header = alignof(std::max_align_t);

void* Counted(std::size_t bytes)
{
    auto* block = static_cast<unsigned char*>(std::malloc(bytes + Header));
    if (!block)
        return nullptr;
    *reinterpret_cast<std::size_t*>(block) = bytes;
    const std::size_t live = LiveBytes += bytes;
    std::size_t peak = PeakBytes.load();
    while (live > peak && !PeakBytes.compare_exchange_weak(peak, live)) { }
    return block + Header;
}

void Uncounted(void* pointer)
{
    if (!pointer)
        return;
    auto* block = static_cast<unsigned char*>(pointer) - Header;
    LiveBytes -= *reinterpret_cast<std::size_t*>(block);
    std::free(block);
}

// The most scratch `run` holds at once beyond what was held before it.
template <typename Run>
std::size_t PeakScratchOf(const Run& run)
{
    const std::size_t before = LiveBytes.load();
    PeakBytes = before;
    run();
    return PeakBytes.load() - before;
}

} // namespace

void* operator new(std::size_t bytes)
{
    if (void* block = Counted(bytes))
        return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t bytes)
{
    return operator new(bytes);
}

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept
{
    return Counted(bytes);
}

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept
{
    return Counted(bytes);
}

void operator delete(void* pointer) noexcept
{
    Uncounted(pointer);
}

void operator delete[](void* pointer) noexcept
{
    Uncounted(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept
{
    Uncounted(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept
{
    Uncounted(pointer);
}

namespace {

// Pictures a million pixels wide and a few high: the levels' sums and rows
// are made in strips of columns, so their scratch stays within a few
// megabytes on every thread however wide the picture, well below the
// picture's own bytes; rows made again and a view of the whole picture
// (which reads a level) the same.
TEST(ViewScratch, AVeryWidePictureTakesBoundedScratch)
{
    for (TPixelFormat format : { pf24bit, pf32bit })
        for (auto [width, height] : { std::pair { 1'000'000, 1 }, { 1'000'001, 3 }, { 600'000, 70 } }) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", format " + std::to_string(format));
            const TBitmap picture = RandomBitmap(width, height, format, 7);
            const std::size_t bound = (std::size_t { 4 } << 20) + picture.ByteCount() / 8;
            TPicturePyramid pyramid;
            pyramid.KeepShown({ 1000, 1 });
            EXPECT_LE(PeakScratchOf([&] { pyramid.Rebuild(picture); }), bound);
            EXPECT_LE(PeakScratchOf([&] { pyramid.RebuildRows(picture, 0, height); }), bound);
            TBitmap viewport(1000, 200, pf32bit);
            const TRenderView whole { 1000.0 / width, 0, 0, clBlack };
            EXPECT_LE(PeakScratchOf([&] { RenderPicture(picture, &pyramid, whole, viewport); }), bound);
            const TRenderView part { 0.3, 1000, 0, clBlack };
            EXPECT_LE(PeakScratchOf([&] { RenderPicture(picture, &pyramid, part, viewport); }), bound);
        }
}

// The preview that stands for a picture in the main window, of pictures a
// million pixels wide and of an ordinary one: made whole, in bands of rows
// on the pool's threads, in the pass of a mix (alone and beside the levels)
// and as a window of its columns. Its sums are made in strips of columns,
// so its scratch stays within a few megabytes however wide the picture.
TEST(PreviewScratch, AVeryWidePictureTakesBoundedScratch)
{
    for (TPixelFormat format : { pf24bit, pf32bit })
        for (auto [width, height] :
            { std::pair { 1'000'000, 1 }, { 1'000'001, 3 }, { 600'000, 70 }, { 40'000, 700 }, { 6000, 4000 } }) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", format " + std::to_string(format));
            TBitmap picture = RandomBitmap(width, height, format, 11);
            const std::size_t bound = (std::size_t { 4 } << 20) + picture.ByteCount() / 8;
            const TPreviewSize size = PreviewSize(width, height, 256, 192);
            TBitmap preview(size.Width, size.Height, format);
            EXPECT_LE(PeakScratchOf([&] { ShrinkInto(picture, preview); }), bound);
            const auto inBandsOfRows = [&] {
                TWorkerPool& pool = TWorkerPool::Shared();
                const int bands = std::min(pool.Threads(), size.Height);
                pool.Run(bands, [&](int band) {
                    ShrinkRowsInto(picture, preview, size.Height * band / bands, size.Height * (band + 1) / bands);
                });
            };
            EXPECT_LE(PeakScratchOf(inBandsOfRows), bound);
            EXPECT_LE(PeakScratchOf([&] { MixBitmapIntoWithPreview(picture, picture, clRed, preview); }), bound);
            TPicturePyramid pyramid;
            EXPECT_LE(
                PeakScratchOf([&] { MixBitmapIntoWithPyramid(picture, picture, clWhite, pyramid, &preview); }), bound);
            EXPECT_LE(PeakScratchOf([&] {
                TPreviewWindow window(picture, size, 0, size.Width);
                TBitmap row(size.Width, 1, format);
                for (int y = 0; y < size.Height; ++y)
                    window.MakeRow(y, row.ScanLine(0));
            }),
                bound);
        }
}

} // namespace
