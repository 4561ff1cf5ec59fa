#include "colouring/pixel_operations.h"

#include "colouring/pixel_kernels.h"
#include "workers/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

std::optional<TPixelJob> PreparePixelJob(TPixelFormat format, TColor colour)
{
    const int bytesPerPixel = AcceptedBytesPerPixel(format);
    if (bytesPerPixel == 0) {
        SetLastError(ERROR_INVALID_DATA);
        return std::nullopt;
    }
    const std::optional<TColor> resolved = ResolveColor(colour);
    if (!resolved) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    return TPixelJob { bytesPerPixel, { BlueOf(*resolved), GreenOf(*resolved), RedOf(*resolved) } };
}

namespace {

std::atomic<int> ForcedThreads { 0 };

// Band boundaries inside a run of pixels fall on multiples of this many
// pixels: 64 pixels are whole cache lines at 24 and 32 bits, so no two
// threads write into one line.
constexpr std::size_t BandGranule = 64;

// Calls run(first, count) on consecutive pieces of [0, units) that together
// cover it once: on the calling thread alone for one band, otherwise one
// piece for each band, on the shared pool. Piece boundaries are multiples of
// `granule`. The call returns when every piece is done.
template <typename Run>
void InBands(std::size_t units, std::size_t granule, int bands, const Run& run)
{
    if (bands <= 1) {
        run(std::size_t { 0 }, units);
        return;
    }
    const std::size_t granules = units / granule;
    const auto boundary = [&](int band) {
        return band == bands ? units
                             : granules * static_cast<std::size_t>(band) / static_cast<std::size_t>(bands) * granule;
    };
    TWorkerPool::Shared().Run(bands, [&](int band) {
        const std::size_t first = boundary(band), end = boundary(band + 1);
        if (end > first)
            run(first, end - first);
    });
}

using TFromKernel = void (*)(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour);

// An operation's kernels, for 24 and 32 bits, alone and as one band of several.
struct TKernels {
    TFromKernel Alone24, Band24, Alone32, Band32;

    TFromKernel For(int bytesPerPixel, int bands) const
    {
        if (bytesPerPixel == 4)
            return bands > 1 ? Band32 : Alone32;
        return bands > 1 ? Band24 : Alone24;
    }
};

// A 24-bit fill needs nothing of the old pixels.
void FillRun24From(const std::uint8_t*, std::uint8_t* target, std::size_t pixels, TPixelColour colour)
{
    FillRun24(target, pixels, colour);
}

void FillRun24BandFrom(const std::uint8_t*, std::uint8_t* target, std::size_t pixels, TPixelColour colour)
{
    FillRun24Band(target, pixels, colour);
}

// In place a 32-bit fill may take roads of its own (FillRun32 decides).
void FillRun32InPlace(const std::uint8_t*, std::uint8_t* target, std::size_t pixels, TPixelColour colour)
{
    FillRun32(target, pixels, colour);
}

void FillRun32BandInPlace(const std::uint8_t*, std::uint8_t* target, std::size_t pixels, TPixelColour colour)
{
    FillRun32Band(target, pixels, colour);
}

// Rows [firstRow, endRow) of `source` through `kernel` into `target` (the
// same bitmap in place, or one of its format and size), on the calling
// thread. Unpadded rows follow each other without a gap: they are one run
// of pixels. Out of place the padding bytes go along, so that the target is
// the source's very copy but for the rule.
void RunRows(const TBitmap& source, TBitmap& target, const TPixelJob& job, TFromKernel kernel, int firstRow, int endRow)
{
    const auto width = static_cast<std::size_t>(source.Width());
    const std::size_t pixelBytes = width * static_cast<std::size_t>(job.BytesPerPixel);
    if (width == 0 || endRow <= firstRow)
        return;
    if (source.RowStride() == pixelBytes) {
        kernel(source.ScanLine(firstRow), target.ScanLine(firstRow),
            width * static_cast<std::size_t>(endRow - firstRow), job.Colour);
        return;
    }
    const std::size_t padding = &target == &source ? 0 : source.RowStride() - pixelBytes;
    for (int row = endRow; row-- > firstRow;) {
        kernel(source.ScanLine(row), target.ScanLine(row), width, job.Colour);
        if (padding > 0)
            std::memcpy(target.ScanLine(row) + pixelBytes, source.ScanLine(row) + pixelBytes, padding);
    }
}

// Applies the rule to every pixel of `source`, writing into `target`: the
// bitmap itself for an operation in place, or one of the same format and
// size. Unpadded pictures are split inside their one run of pixels, padded
// ones by rows.
bool ApplyToEveryRow(const TBitmap& source, TBitmap& target, TColor colour, const TKernels& kernels)
{
    const std::optional<TPixelJob> job = PreparePixelJob(source.PixelFormat(), colour);
    if (!job)
        return false;
    const auto width = static_cast<std::size_t>(source.Width());
    const int height = source.Height();
    if (width > 0 && height > 0) {
        const std::size_t pixelBytes = width * static_cast<std::size_t>(job->BytesPerPixel);
        const int bands = OperationBands(pixelBytes * static_cast<std::size_t>(height));
        const TFromKernel kernel = kernels.For(job->BytesPerPixel, bands);
        if (source.RowStride() == pixelBytes) {
            const std::uint8_t* const from = source.ScanLine(0);
            std::uint8_t* const to = target.ScanLine(0);
            InBands(width * static_cast<std::size_t>(height), BandGranule, bands,
                [&](std::size_t first, std::size_t pixels) {
                    const std::size_t offset = first * static_cast<std::size_t>(job->BytesPerPixel);
                    kernel(from + offset, to + offset, pixels, job->Colour);
                });
        } else {
            InBands(static_cast<std::size_t>(height), 1, bands, [&](std::size_t first, std::size_t rows) {
                RunRows(source, target, *job, kernel, static_cast<int>(first), static_cast<int>(first + rows));
            });
        }
    }
    target.SetModified(true);
    return true;
}

bool ApplyToEveryRowInto(const TBitmap& source, TBitmap& target, TColor colour, const TKernels& kernels)
{
    if (target.PixelFormat() != source.PixelFormat() || target.Width() != source.Width()
        || target.Height() != source.Height())
        throw std::invalid_argument("the target of an operation out of place has its source's format and size");
    if (&target == &source)
        throw std::invalid_argument("an operation out of place needs a target of its own");
    return ApplyToEveryRow(source, target, colour, kernels);
}

// Whether a step out of place writes past the caches, where the streamed
// kernels save reading every line of the target before it is overwritten.
bool StreamsInto(const TBitmap& picture)
{
    return StreamsOutOfPlace(picture.ByteCount());
}

// Applies a rule to the region's pixels of `bitmap`. The region's rows are
// split into bands of about as many pixels each, so that a small region of a
// large picture, or a ragged one, keeps every thread as busy.
bool ApplyInRegion(TBitmap& bitmap, const TRegionMask& region, TColor colour, bool mix)
{
    if (region.Width() != bitmap.Width() || region.Height() != bitmap.Height())
        throw std::invalid_argument("a region of " + std::to_string(region.Width()) + " x "
            + std::to_string(region.Height()) + " does not fit a picture of " + std::to_string(bitmap.Width()) + " x "
            + std::to_string(bitmap.Height()));
    const std::optional<TPixelJob> job = PreparePixelJob(bitmap.PixelFormat(), colour);
    if (!job)
        return false;
    if (!region.Empty()) {
        const std::size_t bytesPerPixel = static_cast<std::size_t>(job->BytesPerPixel);
        // The work is told by the words of the rows that hold pixels, a
        // bound on their pixels that costs no count: each row weighs its
        // words, plus one for the row itself.
        std::uint64_t weight = 0;
        for (int y = region.FirstRow(); y < region.EndRow(); ++y)
            weight += region.EndWord(y) - region.FirstWord(y) + 1;
        const int bands = static_cast<int>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(OperationBands(weight * 64 * bytesPerPixel)),
                static_cast<std::uint64_t>(region.EndRow() - region.FirstRow())));
        // A row at a time, its mask's words chosen: a run costs nothing of
        // its own, so that short runs and ragged edges cost what their
        // pixels do.
        const bool streamed = !mix && StreamsMasked(weight * 64 * bytesPerPixel);
        const auto kernel = mix ? MixMaskedRow : streamed ? FillMaskedRowStreamed : FillMaskedRow;
        const auto runRows = [&](int first, int end) {
            for (int y = first; y < end; ++y) {
                if (y + 1 < end)
                    PrefetchMaskedRow(
                        bitmap.ScanLine(y + 1), job->BytesPerPixel, region.FirstWord(y + 1), region.EndWord(y + 1));
                kernel(bitmap.ScanLine(y), static_cast<std::size_t>(bitmap.Width()), job->BytesPerPixel, region.Row(y),
                    region.FirstWord(y), region.EndWord(y), job->Colour);
            }
            if (streamed)
                FenceStreamedStores();
        };
        if (bands <= 1) {
            runRows(region.FirstRow(), region.EndRow());
        } else {
            // Band boundaries where the running weight crosses each band's share.
            std::vector<int> boundaries { region.FirstRow() };
            std::uint64_t counted = 0;
            for (int y = region.FirstRow(); y < region.EndRow(); ++y) {
                counted += region.EndWord(y) - region.FirstWord(y) + 1;
                while (static_cast<int>(boundaries.size()) < bands
                    && counted * static_cast<std::uint64_t>(bands)
                        >= weight * static_cast<std::uint64_t>(boundaries.size()))
                    boundaries.push_back(y + 1);
            }
            while (static_cast<int>(boundaries.size()) <= bands)
                boundaries.push_back(region.EndRow());
            TWorkerPool::Shared().Run(bands, [&](int band) { runRows(boundaries[band], boundaries[band + 1]); });
        }
    }
    bitmap.SetModified(true);
    return true;
}

} // namespace

int OperationBands(std::size_t pixelBytes)
{
    if (const int forced = ForcedThreads.load(std::memory_order_relaxed); forced > 0)
        return forced;
    return pixelBytes < ParallelPixelBytes ? 1 : TWorkerPool::Shared().Threads();
}

void ForceOperationThreads(int threads)
{
    ForcedThreads.store(std::max(threads, 0), std::memory_order_relaxed);
}

void MixRowsInto(const TBitmap& source, TBitmap& target, const TPixelJob& job, int firstRow, int endRow)
{
    RunRows(source, target, job, job.BytesPerPixel == 4 ? MixRun32From : MixRun24From, firstRow, endRow);
}

void FillRowsInPlace(TBitmap& bitmap, const TPixelJob& job, int firstRow, int endRow)
{
    RunRows(bitmap, bitmap, job, job.BytesPerPixel == 4 ? FillRun32BandInPlace : FillRun24BandFrom, firstRow, endRow);
}

bool FillBitmapInto(const TBitmap& source, TBitmap& target, TColor colour)
{
    if (StreamsInto(source))
        return ApplyToEveryRowInto(
            source, target, colour, { FillRun24From, FillRun24BandFrom, FillRun32FromStreamed, FillRun32FromStreamed });
    return ApplyToEveryRowInto(
        source, target, colour, { FillRun24From, FillRun24BandFrom, FillRun32From, FillRun32From });
}

bool MixBitmapInto(const TBitmap& source, TBitmap& target, TColor colour)
{
    if (StreamsInto(source))
        return ApplyToEveryRowInto(source, target, colour,
            { MixRun24FromStreamed, MixRun24FromStreamed, MixRun32FromStreamed, MixRun32FromStreamed });
    return ApplyToEveryRowInto(source, target, colour, { MixRun24From, MixRun24From, MixRun32From, MixRun32From });
}

bool FillBitmap(TBitmap& bitmap, TColor colour)
{
    return ApplyToEveryRow(
        bitmap, bitmap, colour, { FillRun24From, FillRun24BandFrom, FillRun32InPlace, FillRun32BandInPlace });
}

bool MixBitmap(TBitmap& bitmap, TColor colour)
{
    return ApplyToEveryRow(bitmap, bitmap, colour, { MixRun24From, MixRun24From, MixRun32From, MixRun32From });
}

bool FillBitmapIn(TBitmap& bitmap, const TRegionMask& region, TColor colour)
{
    return ApplyInRegion(bitmap, region, colour, false);
}

bool MixBitmapIn(TBitmap& bitmap, const TRegionMask& region, TColor colour)
{
    return ApplyInRegion(bitmap, region, colour, true);
}
