#include "preview/picture_pyramid.h"

#include "colouring/pixel_operations.h"
#include "colouring/pixel_rules.h"
#include "platform/vector_road.h"
#include "workers/worker_pool.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace {

int HalfOf(int size)
{
    return size / 2 + size % 2;
}

// The mean of four bytes from their sum, rounded half up as the preview's.
[[gnu::always_inline]] inline std::uint8_t QuarterOf(unsigned sum)
{
    return static_cast<std::uint8_t>((sum + 2) >> 2);
}

// One target row from two source rows (the same row twice at an odd last
// row). A lone last column counts twice as well, so every target byte is a
// mean of four.
template <int BytesPerPixel>
[[gnu::always_inline]] inline void HalveRowOf(const std::uint8_t* __restrict upper,
    const std::uint8_t* __restrict lower, std::uint8_t* __restrict target, int sourceWidth)
{
    constexpr int step = BytesPerPixel;
    const int pairs = sourceWidth / 2;
    for (int x = 0; x < pairs; ++x)
        for (int channel = 0; channel < step; ++channel) {
            const int left = 2 * x * step + channel, right = left + step;
            target[x * step + channel]
                = QuarterOf(unsigned { upper[left] } + upper[right] + lower[left] + lower[right]);
        }
    if (sourceWidth % 2 != 0)
        for (int channel = 0; channel < step; ++channel) {
            const int last = 2 * pairs * step + channel;
            target[pairs * step + channel] = QuarterOf(2 * (unsigned { upper[last] } + lower[last]));
        }
}

[[gnu::always_inline]] inline void HalveRowBody(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* target, int sourceWidth, int bytesPerPixel)
{
    if (bytesPerPixel == 4)
        HalveRowOf<4>(upper, lower, target, sourceWidth);
    else
        HalveRowOf<3>(upper, lower, target, sourceWidth);
}

AVX2_COPY void HalveRowAvx2(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* target, int sourceWidth, int bytesPerPixel)
{
    HalveRowBody(upper, lower, target, sourceWidth, bytesPerPixel);
}

void HalveRowBaseline(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* target, int sourceWidth, int bytesPerPixel)
{
    HalveRowBody(upper, lower, target, sourceWidth, bytesPerPixel);
}

int BytesPerPixelOf(TPixelFormat format)
{
    const int bytesPerPixel = AcceptedBytesPerPixel(format);
    if (bytesPerPixel == 0)
        throw std::invalid_argument("a pyramid is made of 24- and 32-bit bitmaps only");
    return bytesPerPixel;
}

// Sets or adds into `sums` the sums of each two neighbouring pixels of `row`
// (a lone last pixel alone), channel by channel.
template <int BytesPerPixel, typename TValue>
[[gnu::always_inline]] inline void AddPairsOf(
    const TValue* __restrict row, int width, std::uint32_t* __restrict sums, bool start)
{
    constexpr int step = BytesPerPixel;
    const int pairs = width / 2;
    for (int x = 0; x < pairs; ++x)
        for (int channel = 0; channel < step; ++channel) {
            const int left = 2 * x * step + channel;
            const std::uint32_t pair = std::uint32_t { row[left] } + row[left + step];
            sums[x * step + channel] = start ? pair : sums[x * step + channel] + pair;
        }
    if (width % 2 != 0)
        for (int channel = 0; channel < step; ++channel) {
            const std::uint32_t lone = row[2 * pairs * step + channel];
            sums[pairs * step + channel] = start ? lone : sums[pairs * step + channel] + lone;
        }
}

template <typename TValue>
void AddPairsBody(const TValue* row, int width, std::uint32_t* sums, bool start, int bytesPerPixel)
{
    if (bytesPerPixel == 4)
        AddPairsOf<4>(row, width, sums, start);
    else
        AddPairsOf<3>(row, width, sums, start);
}

AVX2_COPY void AddPairsAvx2(const std::uint8_t* row, int width, std::uint32_t* sums, bool start, int bytesPerPixel)
{
    AddPairsBody(row, width, sums, start, bytesPerPixel);
}

void AddPairsBaseline(const std::uint8_t* row, int width, std::uint32_t* sums, bool start, int bytesPerPixel)
{
    AddPairsBody(row, width, sums, start, bytesPerPixel);
}

// The levels made from the picture's own sums, in one pass over it; those
// beyond are halved from the last of them. 4^6 bytes of 255 still fit the
// 32-bit sums.
constexpr int ExactLevels = 6;

// Makes levels 1..Levels.size() of a band of the picture's rows in one pass:
// each pair of picture rows is summed into level 1's sums, each pair of
// complete level-k sum rows into level k+1's, and a complete sum row is
// written as its level's row, each pixel the mean of exactly the picture
// pixels it stands for (fewer at the last column and row), rounded half up.
class TLevelMaker {
public:
    TLevelMaker(const TBitmap& picture, std::vector<TBitmap>& levels, int levelCount, int bytesPerPixel)
        : FPicture(picture)
        , FLevels(levels)
        , FBytesPerPixel(bytesPerPixel)
        , FSums(static_cast<std::size_t>(levelCount))
        , FRowsIn(static_cast<std::size_t>(levelCount), 0)
    {
        for (int k = 0; k < levelCount; ++k)
            FSums[static_cast<std::size_t>(k)].resize(
                static_cast<std::size_t>(levels[static_cast<std::size_t>(k)].Width()) * bytesPerPixel);
    }

    void MakeRows(int firstRow, int endRow)
    {
        const auto addPairs = UseAvx2Copies() ? AddPairsAvx2 : AddPairsBaseline;
        for (int row = firstRow; row < endRow; ++row) {
            addPairs(FPicture.ScanLine(row), FPicture.Width(), FSums[0].data(), FRowsIn[0] == 0, FBytesPerPixel);
            if (++FRowsIn[0] == 2 || row == FPicture.Height() - 1)
                Complete(1, row / 2);
        }
    }

private:
    void Complete(int level, int y)
    {
        const auto index = static_cast<std::size_t>(level - 1);
        std::vector<std::uint32_t>& sums = FSums[index];
        TBitmap& target = FLevels[index];
        const int block = 1 << level;
        const int rows = std::min(block, FPicture.Height() - y * block);
        const int lastColumns = FPicture.Width() - (target.Width() - 1) * block;
        const int bytes = target.Width() * FBytesPerPixel;
        const int lastStart = (target.Width() - 1) * FBytesPerPixel;
        std::uint8_t* out = target.ScanLine(y);
        if (rows == block) {
            const int shift = 2 * level;
            const std::uint32_t half = 1u << (shift - 1);
            for (int i = 0; i < lastStart; ++i)
                out[i] = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(i)] + half) >> shift);
        } else {
            const auto count = static_cast<std::uint32_t>(block * rows);
            for (int i = 0; i < lastStart; ++i)
                out[i] = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(i)] + count / 2) / count);
        }
        const auto lastCount = static_cast<std::uint32_t>(lastColumns * rows);
        for (int i = lastStart; i < bytes; ++i)
            out[i] = static_cast<std::uint8_t>((sums[static_cast<std::size_t>(i)] + lastCount / 2) / lastCount);
        FRowsIn[index] = 0;
        if (index + 1 >= FSums.size())
            return;
        AddPairsBody(sums.data(), target.Width(), FSums[index + 1].data(), FRowsIn[index + 1] == 0, FBytesPerPixel);
        if (++FRowsIn[index + 1] == 2 || y == target.Height() - 1)
            Complete(level + 1, y / 2);
    }

    const TBitmap& FPicture;
    std::vector<TBitmap>& FLevels;
    const int FBytesPerPixel;
    std::vector<std::vector<std::uint32_t>> FSums; // one row of sums for each level
    std::vector<int> FRowsIn; // rows summed into each level's sums so far
};

} // namespace

void HalveRowsInto(const TBitmap& source, TBitmap& target, int firstRow, int endRow)
{
    const int bytesPerPixel = BytesPerPixelOf(source.PixelFormat());
    if (target.PixelFormat() != source.PixelFormat() || target.Width() != HalfOf(source.Width())
        || target.Height() != HalfOf(source.Height()))
        throw std::invalid_argument("a halved level is half its source's size, rounded up, in its format");
    if (firstRow < 0 || endRow > target.Height() || firstRow > endRow)
        throw std::invalid_argument("the level rows to make lie outside the level");
    const auto halve = UseAvx2Copies() ? HalveRowAvx2 : HalveRowBaseline;
    for (int y = firstRow; y < endRow; ++y) {
        const std::uint8_t* upper = source.ScanLine(2 * y);
        const std::uint8_t* lower = 2 * y + 1 < source.Height() ? source.ScanLine(2 * y + 1) : upper;
        halve(upper, lower, target.ScanLine(y), source.Width(), bytesPerPixel);
    }
}

void TPicturePyramid::Rebuild(const TBitmap& picture)
{
    BytesPerPixelOf(picture.PixelFormat());
    if (!Fits(picture)) {
        FLevels.clear();
        int width = picture.Width(), height = picture.Height();
        while (width > 1 || height > 1) {
            width = HalfOf(width);
            height = HalfOf(height);
            FLevels.emplace_back(width, height, picture.PixelFormat());
        }
        FPictureWidth = picture.Width();
        FPictureHeight = picture.Height();
        FPixelFormat = picture.PixelFormat();
    }
    if (FLevels.empty())
        return;
    // Bands of whole rows of the last exact level, each reading only its own
    // picture rows; a small picture stays on the calling thread, where waking
    // the workers would cost more than it saves.
    const int exact = std::min(ExactLevels, LevelCount());
    const int blockRows = 1 << exact, exactRows = FLevels[static_cast<std::size_t>(exact - 1)].Height();
    const int bytesPerPixel = AcceptedBytesPerPixel(picture.PixelFormat());
    TWorkerPool& pool = TWorkerPool::Shared();
    const int exactBands = std::min(OperationBands(picture.ByteCount()), exactRows);
    const auto exactBand = [&](int band) {
        TLevelMaker maker(picture, FLevels, exact, bytesPerPixel);
        const int first = exactRows * band / exactBands, end = exactRows * (band + 1) / exactBands;
        maker.MakeRows(first * blockRows, std::min(end * blockRows, picture.Height()));
    };
    if (exactBands <= 1)
        exactBand(0);
    else
        pool.Run(exactBands, exactBand);
    const TBitmap* below = &FLevels[static_cast<std::size_t>(exact - 1)];
    for (std::size_t index = static_cast<std::size_t>(exact); index < FLevels.size(); ++index) {
        TBitmap& level = FLevels[index];
        // Bands of the level's rows, each reading only its own rows below;
        // small levels stay on the calling thread, where waking the workers
        // would cost more than it saves.
        const int bands = std::min(OperationBands(below->ByteCount()), level.Height());
        if (bands <= 1) {
            HalveRowsInto(*below, level, 0, level.Height());
        } else {
            pool.Run(bands, [&](int band) {
                HalveRowsInto(*below, level, level.Height() * band / bands, level.Height() * (band + 1) / bands);
            });
        }
        below = &level;
    }
}

bool TPicturePyramid::Filled(TColor colour)
{
    if (!PreparePixelJob(FPixelFormat, colour))
        return false;
    for (TBitmap& level : FLevels)
        FillBitmap(level, colour);
    return true;
}

void TPicturePyramid::Clear()
{
    std::vector<TBitmap>().swap(FLevels);
    FPictureWidth = FPictureHeight = 0;
}

bool TPicturePyramid::Fits(const TBitmap& picture) const
{
    return picture.Width() == FPictureWidth && picture.Height() == FPictureHeight
        && picture.PixelFormat() == FPixelFormat && (!FLevels.empty() || (FPictureWidth <= 1 && FPictureHeight <= 1));
}

const TBitmap& TPicturePyramid::Level(int level) const
{
    if (level < 1 || level > LevelCount())
        throw std::out_of_range("no such level in the pyramid");
    return FLevels[static_cast<std::size_t>(level - 1)];
}

std::size_t TPicturePyramid::ByteCount() const
{
    std::size_t bytes = 0;
    for (const TBitmap& level : FLevels)
        bytes += level.ByteCount();
    return bytes;
}
