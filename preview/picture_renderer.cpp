#include "preview/picture_renderer.h"

#include "colouring/pixel_rules.h"
#include "platform/stream_rows.h"
#include "platform/vector_road.h"
#include "preview/picture_preview.h"
#include "preview/small_blocks.h"
#include "workers/worker_pool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

// Products of a shown coordinate and a picture's size can pass 2^63.
__extension__ using TWideUnsigned = unsigned __int128;

// Below this many viewport pixels everything stays on the calling thread.
constexpr std::int64_t ParallelViewportPixels = 64 * 1024;

constexpr std::uint32_t OpaquePixel(std::uint8_t blue, std::uint8_t green, std::uint8_t red)
{
    return 0xFF000000u | (std::uint32_t { red } << 16) | (std::uint32_t { green } << 8) | blue;
}

// round(value / 255) for value up to 255 * 255, without a division.
[[gnu::always_inline]] inline std::uint32_t DivideBy255(std::uint32_t value)
{
    value += 128;
    return (value + (value >> 8)) >> 8;
}

// What the renderer worked out once for the whole viewport.
struct TPlan {
    const TBitmap* Source; // the level read: the picture or one of its pyramid's
    int BytesPerPixel;
    bool Averaged; // below 100 %: blocks of the source averaged (not where a level has the shown size)
    TZoomedSize Shown;
    std::int64_t Left, Top;
    // The shown columns that are visible, in the zoomed picture's coordinates.
    std::int64_t FirstColumn, EndColumn;
    // Contiguous: visible column i is source pixel i of the row produced
    // (averaged blocks, or 100 %); otherwise at byte SourceBytes[i].
    bool Contiguous;
    std::vector<std::uint32_t> SourceBytes;
    std::uint32_t Background;
    // The picture is known to be of one colour (its pyramid says so): every
    // visible pixel is this one, and nothing is read.
    std::optional<std::uint32_t> Uniform;
    // Where averaged from blocks of at most two by two source pixels, as
    // every zoom between two pyramid levels is: a kernel of its own, for the
    // visible columns.
    std::optional<TSmallBlocks> Blocks;
    // Source is the pyramid's kept shown level (TPicturePyramid::Shown), of
    // the shown size in 32-bit words whatever the picture's format.
    bool Kept = false;
};

// Writes `count` shown pixels of zoomed-picture row `row`, starting at
// column `column`, from the produced row `source`. Written without branches
// on the pixels, so that the compiler makes vector code of it.
template <int BytesPerPixel, bool Contiguous>
[[gnu::always_inline]] inline void EmitRowOf(const std::uint8_t* __restrict source,
    const std::uint32_t* __restrict sourceBytes, int count, std::int64_t column, std::int64_t row,
    std::uint32_t* __restrict target)
{
    if constexpr (BytesPerPixel == 3) {
        for (int i = 0; i < count; ++i) {
            const std::uint8_t* pixel = source + (Contiguous ? i * 3 : sourceBytes[i]);
            target[i] = OpaquePixel(pixel[0], pixel[1], pixel[2]);
        }
    } else {
        // The checkerboard's phase at the first pixel: squares change every
        // CheckerSquare columns from the zoomed picture's left edge.
        const auto darkRow = static_cast<unsigned>((row / CheckerSquare) & 1);
        const auto phase = static_cast<unsigned>(column % (2 * CheckerSquare));
        for (int i = 0; i < count; ++i) {
            const std::uint8_t* pixel = source + (Contiguous ? i * 4 : sourceBytes[i]);
            const unsigned dark = (((phase + static_cast<unsigned>(i)) / CheckerSquare) & 1) ^ darkRow;
            const std::uint32_t under = dark ? CheckerDark : CheckerLight;
            const std::uint32_t alpha = pixel[3], rest = (255 - alpha) * under;
            target[i] = 0xFF000000u | (DivideBy255(pixel[2] * alpha + rest) << 16)
                | (DivideBy255(pixel[1] * alpha + rest) << 8) | DivideBy255(pixel[0] * alpha + rest);
        }
    }
}

[[gnu::always_inline]] inline void EmitBody(const std::uint8_t* source, const std::uint32_t* sourceBytes, int count,
    std::int64_t column, std::int64_t row, std::uint32_t* target, int bytesPerPixel, bool contiguous)
{
    if (contiguous) {
        if (bytesPerPixel == 4)
            EmitRowOf<4, true>(source, sourceBytes, count, column, row, target);
        else
            EmitRowOf<3, true>(source, sourceBytes, count, column, row, target);
    } else {
        if (bytesPerPixel == 4)
            EmitRowOf<4, false>(source, sourceBytes, count, column, row, target);
        else
            EmitRowOf<3, false>(source, sourceBytes, count, column, row, target);
    }
}

// Compiled twice, as the pixel kernels are: a baseline copy and an AVX2 copy.
AVX2_COPY void EmitAvx2(const std::uint8_t* source, const std::uint32_t* sourceBytes, int count, std::int64_t column,
    std::int64_t row, std::uint32_t* target, int bytesPerPixel, bool contiguous)
{
    EmitBody(source, sourceBytes, count, column, row, target, bytesPerPixel, contiguous);
}

void EmitBaseline(const std::uint8_t* source, const std::uint32_t* sourceBytes, int count, std::int64_t column,
    std::int64_t row, std::uint32_t* target, int bytesPerPixel, bool contiguous)
{
    EmitBody(source, sourceBytes, count, column, row, target, bytesPerPixel, contiguous);
}

void Emit(const TPlan& plan, const std::uint8_t* source, std::int64_t row, std::uint32_t* target)
{
    static const auto emit = UseAvx2Copies() ? EmitAvx2 : EmitBaseline;
    emit(source, plan.SourceBytes.data(), static_cast<int>(plan.EndColumn - plan.FirstColumn), plan.FirstColumn, row,
        target, plan.BytesPerPixel, plan.Contiguous);
}

// Viewport rows [firstRow, endRow).
void RenderRows(const TPlan& plan, const TFrameRows& target, int firstRow, int endRow)
{
    const int width = target.Width;
    const auto firstVisible = static_cast<int>(plan.FirstColumn - plan.Left);
    const auto endVisible = static_cast<int>(plan.EndColumn - plan.Left);
    const bool anyColumn = endVisible > firstVisible;
    std::unique_ptr<TPreviewWindow> window;
    std::vector<std::uint8_t> averaged;
    std::vector<std::uint8_t> blockMeans;
    std::vector<std::uint32_t> blended;
    if (plan.Kept && plan.BytesPerPixel == 4 && anyColumn)
        blended.resize(static_cast<std::size_t>(endVisible - firstVisible));
    if (plan.Blocks && anyColumn) {
        blockMeans.resize(plan.Blocks->ScratchBytes());
        if (plan.BytesPerPixel == 4)
            averaged.resize(static_cast<std::size_t>(plan.EndColumn - plan.FirstColumn) * 4);
    } else if (plan.Averaged && anyColumn) {
        window = std::make_unique<TPreviewWindow>(*plan.Source,
            TPreviewSize { static_cast<int>(plan.Shown.Width), static_cast<int>(plan.Shown.Height) },
            static_cast<int>(plan.FirstColumn), static_cast<int>(plan.EndColumn));
        averaged.resize(static_cast<std::size_t>(plan.EndColumn - plan.FirstColumn) * plan.BytesPerPixel);
    }
    // Above 100 % runs of rows show the same picture row; where the
    // checkerboard does not change between them either, a row is a copy of
    // the one before.
    int previousSourceRow = -1;
    std::int64_t previousCheckerRow = -1;
    const std::uint32_t* previousRow = nullptr;
    for (int y = firstRow; y < endRow; ++y) {
        std::uint32_t* const row = target.Row(y);
        const std::int64_t shownRow = plan.Top + y;
        if (!anyColumn || shownRow < 0 || shownRow >= plan.Shown.Height) {
            std::fill(row, row + width, plan.Background);
            previousRow = nullptr;
            continue;
        }
        std::fill(row, row + firstVisible, plan.Background);
        std::fill(row + endVisible, row + width, plan.Background);
        if (plan.Uniform) {
            std::fill(row + firstVisible, row + endVisible, *plan.Uniform);
            continue;
        }
        if (plan.Kept) {
            const auto* kept = reinterpret_cast<const std::uint32_t*>(plan.Source->ScanLine(static_cast<int>(shownRow)))
                + plan.FirstColumn;
            // The frame goes to the screen, not back through this thread:
            // its rows are streamed past the cache.
            const std::uint32_t* shown = kept;
            if (plan.BytesPerPixel == 4) {
                Emit(plan, reinterpret_cast<const std::uint8_t*>(kept), shownRow, blended.data());
                shown = blended.data();
            }
            StreamRow(reinterpret_cast<const std::uint8_t*>(shown), reinterpret_cast<std::uint8_t*>(row + firstVisible),
                static_cast<std::size_t>(endVisible - firstVisible) * sizeof(std::uint32_t));
            continue;
        }
        if (plan.Blocks) {
            const auto [upper, lower] = TSmallBlocks::SourceRows(shownRow, plan.Source->Height(), plan.Shown.Height);
            if (plan.BytesPerPixel == 4) {
                plan.Blocks->MakeRow(plan.Source->ScanLine(upper), plan.Source->ScanLine(lower), blockMeans.data(),
                    reinterpret_cast<std::uint32_t*>(averaged.data()));
                Emit(plan, averaged.data(), shownRow, row + firstVisible);
            } else {
                plan.Blocks->MakeRow(
                    plan.Source->ScanLine(upper), plan.Source->ScanLine(lower), blockMeans.data(), row + firstVisible);
            }
            continue;
        }
        if (plan.Averaged) {
            window->MakeRow(static_cast<int>(shownRow), averaged.data());
            Emit(plan, averaged.data(), shownRow, row + firstVisible);
            continue;
        }
        const int sourceRow = NearestSourcePixel(shownRow, plan.Source->Height(), plan.Shown.Height);
        const std::int64_t checkerRow = plan.BytesPerPixel == 4 ? shownRow / CheckerSquare : 0;
        if (previousRow && sourceRow == previousSourceRow && checkerRow == previousCheckerRow) {
            std::memcpy(row + firstVisible, previousRow + firstVisible,
                static_cast<std::size_t>(endVisible - firstVisible) * sizeof(std::uint32_t));
        } else {
            const std::uint8_t* source = plan.Source->ScanLine(sourceRow);
            if (plan.Contiguous)
                source += plan.FirstColumn * plan.BytesPerPixel;
            Emit(plan, source, shownRow, row + firstVisible);
        }
        previousRow = row;
        previousSourceRow = sourceRow;
        previousCheckerRow = checkerRow;
    }
    StreamFence();
}

// The viewport's rows, a large viewport in bands on the worker pool.
void RenderInBands(const TPlan& plan, const TFrameRows& target)
{
    const int height = target.Height;
    const std::int64_t pixels = std::int64_t { target.Width } * height;
    TWorkerPool& pool = TWorkerPool::Shared();
    const int bands = pixels >= ParallelViewportPixels ? std::min(pool.Threads(), height) : 1;
    if (bands <= 1) {
        RenderRows(plan, target, 0, height);
        return;
    }
    pool.Run(bands, [&](int band) { RenderRows(plan, target, height * band / bands, height * (band + 1) / bands); });
}

} // namespace

TZoomedSize ZoomedSize(int width, int height, double zoom)
{
    if (!(zoom >= SmallestRenderZoom && zoom <= LargestRenderZoom))
        throw std::invalid_argument("a view's zoom lies between 1/65536 and 1024");
    if (width < 0 || height < 0)
        throw std::invalid_argument("a picture has no negative size");
    if (width == 0 || height == 0)
        return { 0, 0 };
    return { std::max<std::int64_t>(1, std::llround(width * zoom)),
        std::max<std::int64_t>(1, std::llround(height * zoom)) };
}

int NearestSourcePixel(std::int64_t shown, int size, std::int64_t zoomedSize)
{
    const TWideUnsigned numerator = static_cast<TWideUnsigned>(2 * shown + 1) * static_cast<unsigned>(size);
    return static_cast<int>(numerator / static_cast<TWideUnsigned>(2 * zoomedSize));
}

int RenderLevel(const TBitmap& picture, const TPicturePyramid* pyramid, TZoomedSize shown)
{
    if (!pyramid || !pyramid->Fits(picture))
        return 0;
    return pyramid->LevelFor(shown.Width, shown.Height);
}

void RenderPicture(const TBitmap& picture, const TPicturePyramid* pyramid, const TRenderView& view, TBitmap& target)
{
    if (target.PixelFormat() != pf32bit)
        throw std::invalid_argument("a view renders into a 32-bit bitmap");
    RenderPicture(picture, pyramid, view,
        TFrameRows {
            target.Height() > 0 ? target.ScanLine(0) : nullptr, target.RowStride(), target.Width(), target.Height() });
}

void RenderPicture(
    const TBitmap& picture, const TPicturePyramid* pyramid, const TRenderView& view, const TFrameRows& target)
{
    const int bytesPerPixel = AcceptedBytesPerPixel(picture.PixelFormat());
    if (bytesPerPixel == 0)
        throw std::invalid_argument("a view shows 24- and 32-bit pictures only");
    if (target.Width < 0 || target.Height < 0
        || (target.Height > 0 && target.Stride < static_cast<std::size_t>(target.Width) * 4)
        || (target.Width > 0 && target.Height > 0
            && (!target.First || reinterpret_cast<std::uintptr_t>(target.First) % 4 != 0 || target.Stride % 4 != 0)))
        throw std::invalid_argument("a view's rows hold their pixels, as 32-bit words");
    if ((static_cast<std::uint32_t>(view.Background) >> 24) != 0)
        throw std::invalid_argument("a view's background is a plain colour");
    TPlan plan;
    plan.Shown = ZoomedSize(picture.Width(), picture.Height(), view.Zoom);
    plan.BytesPerPixel = bytesPerPixel;
    plan.Averaged = view.Zoom < 1;
    plan.Left = view.Left;
    plan.Top = view.Top;
    plan.Background = OpaquePixel(BlueOf(view.Background), GreenOf(view.Background), RedOf(view.Background));
    plan.FirstColumn = std::clamp<std::int64_t>(view.Left, 0, plan.Shown.Width);
    plan.EndColumn = std::clamp<std::int64_t>(view.Left + target.Width, plan.FirstColumn, plan.Shown.Width);
    if (pyramid && pyramid->Fits(picture) && pyramid->Uniform()) {
        // The mean of pixels of one colour, and any one of them, is that colour.
        const TPixelColour& colour = *pyramid->Uniform();
        plan.Uniform = OpaquePixel(colour.Blue, colour.Green, colour.Red);
        plan.Source = &picture;
        plan.Averaged = false;
        plan.Contiguous = true;
        RenderInBands(plan, target);
        return;
    }
    const int level = plan.Averaged ? RenderLevel(picture, pyramid, plan.Shown) : 0;
    // The level's preview at the shown size, where the pyramid keeps it, is
    // what averaging the level gives; the level itself is not read (nor a
    // fill it has still to take made).
    if (level > 0)
        if (const TBitmap* shown
            = pyramid->Shown(level, { static_cast<int>(plan.Shown.Width), static_cast<int>(plan.Shown.Height) })) {
            plan.Source = shown;
            plan.Kept = true;
            plan.Averaged = false;
            plan.Contiguous = true;
            RenderInBands(plan, target);
            return;
        }
    plan.Source = level == 0 ? &picture : &pyramid->Level(level);
    // A level of exactly the shown size is shown pixel for pixel: the mean
    // of blocks of one pixel is the pixel.
    if (plan.Source->Width() == plan.Shown.Width && plan.Source->Height() == plan.Shown.Height)
        plan.Averaged = false;
    plan.Contiguous = plan.Averaged || plan.Shown.Width == plan.Source->Width();
    if (plan.Averaged
        && TSmallBlocks::Fit(plan.Source->Width(), plan.Source->Height(), plan.Shown.Width, plan.Shown.Height))
        plan.Blocks.emplace(plan.Source->Width(), plan.Shown.Width, plan.FirstColumn, plan.EndColumn, bytesPerPixel);
    if (!plan.Contiguous) {
        plan.SourceBytes.resize(static_cast<std::size_t>(plan.EndColumn - plan.FirstColumn));
        for (std::int64_t column = plan.FirstColumn; column < plan.EndColumn; ++column)
            plan.SourceBytes[static_cast<std::size_t>(column - plan.FirstColumn)]
                = static_cast<std::uint32_t>(NearestSourcePixel(column, plan.Source->Width(), plan.Shown.Width))
                * static_cast<std::uint32_t>(bytesPerPixel);
    }
    RenderInBands(plan, target);
}
