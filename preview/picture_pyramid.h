#pragma once

// Halved copies of a picture, so that a view zoomed far out reads a copy
// about its own size instead of the whole picture: level 1 is half the
// picture's width and height (rounded up), each further level half the one
// before, down to 1 x 1. A pixel of level k (up to 6, a 64th of the picture)
// is the mean of the block of 2^k x 2^k picture pixels it stands for (fewer
// at the last column and row), averaged as the preview averages (a 32-bit
// picture's colours weighted by their alpha, alpha_means.h) and rounded half
// up as it rounds, so that no level drifts from the picture by more than
// half a step; a pixel of a level beyond is the mean of the two by two
// pixels below it. All levels together take about a third of the picture's
// bytes (as much as the picture for one a row high); the picture itself is
// level 0 and is not copied. Pictures wider than 32768 columns are made in
// strips of columns, so that the sums made on the way take a few megabytes
// on each thread, whatever the picture's shape.

#include "colouring/colour.h"
#include "colouring/pixel_rules.h"
#include "platform/bitmap.h"
#include "preview/picture_preview.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

class TPicturePyramid {
public:
    TPicturePyramid() = default;

    // Makes every level afresh from `picture` (pf24bit or pf32bit), on the
    // worker pool, reusing the levels' memory where the size and format stay.
    // Throws std::invalid_argument for another format.
    void Rebuild(const TBitmap& picture);

    // Brings the levels up to date after rows [firstRow, endRow) of the
    // picture they were made from changed, in columns [firstColumn,
    // endColumn) alone (every column by default), and no other pixel: the
    // exact levels' pixels over them are made again (the blocks of 64 x 64
    // pixels they fall in), the levels beyond over those rows, the kept
    // shown level from its level; the rest is not read. The same levels
    // Rebuild would make. Where the levels are not this picture's size and
    // format, Rebuild itself. Throws std::invalid_argument as Rebuild.
    void RebuildRows(const TBitmap& picture, int firstRow, int endRow, int firstColumn = 0,
        int endColumn = std::numeric_limits<int>::max());

    // Brings the levels up to date after the picture they were made from has
    // been filled with `colour` (FillBitmap's rule): every level takes the same
    // fill, which is exactly what averaging the filled picture gives, and the
    // picture is not read at all. The levels take it when Level next reads
    // one, the kept shown level at once. The fourth bytes, which a fill keeps, stay
    // the averages they were. False, with nothing changed, where FillBitmap
    // refuses the colour.
    bool Filled(TColor colour);

    // The one colour every pixel of the picture has, where the levels know
    // it: after Filled on a 24-bit picture, whose fill gives every pixel the
    // same three bytes (a 32-bit fill keeps each pixel's fourth byte, so it
    // is not known there). Empty again after Rebuild, Clear or a mix made
    // with the levels.
    const std::optional<TPixelColour>& Uniform() const { return FUniform; }

    // Asks the levels to keep, from the next Rebuild or mix made with them
    // on, the picture as a view of size `shown` shows it below 100 %: the box
    // mean of the level such a view reads (LevelFor, up to the 6th), made
    // from the level's rows in the same pass as they are made. A view that
    // shows its whole picture then paints it without reading a level. Kept
    // only where that level is at most twice the shown size on each axis
    // (blocks of at most two by two, TSmallBlocks) and not the shown size
    // itself; 0 x 0 keeps none; a new size gives the one kept back.
    void KeepShown(TPreviewSize shown);

    // Makes the shown level KeepShown asks for of the levels as they are,
    // where it is not made yet (after KeepShown gave a new size, say);
    // nothing where none is wanted.
    void MakeShown();

    // Level `level` shown at `shown` (pf32bit: one 32-bit word a shown pixel
    // as TSmallBlocks makes it), where KeepShown asked for that size and it
    // has been made of the levels as they are now (by Rebuild or a mix, and
    // kept through Filled); null otherwise.
    const TBitmap* Shown(int level, TPreviewSize shown) const;

    // Gives the levels' memory back, and the shown level's.
    void Clear();

    // Whether the levels are those of a picture of this size and format.
    bool Fits(const TBitmap& picture) const;

    // Levels above the picture: 0 for a 1 x 1 picture or an empty pyramid.
    int LevelCount() const { return static_cast<int>(FLevels.size()); }

    // The smallest level at least `width` x `height` (0, the picture, where
    // level 1 is smaller on either axis).
    int LevelFor(std::int64_t width, std::int64_t height) const;

    // Level `level`, 1 to LevelCount(), with a fill made since a level was
    // last read: it is made then, on the worker pool, so this is not called
    // from a band of the pool's. Throws std::out_of_range otherwise.
    const TBitmap& Level(int level) const;

    // Bytes all levels take together, the shown level among them.
    std::size_t ByteCount() const;

private:
    friend bool MixBitmapIntoWithPyramid(const TBitmap&, TBitmap&, TColor, TPicturePyramid&, TBitmap*);

    // Rebuild, calling prepare(first, end) on each group of picture rows just
    // before they are read. Each band of rows [firstRow, endRow), on whichever
    // thread reads it, takes a prepare of its own from makePrepare(firstRow,
    // endRow) and gives it its rows in order.
    template <typename MakePrepare>
    void Build(const TBitmap& picture, const MakePrepare& makePrepare);

    // The level KeepShown asks to be made at a size of its own, if any.
    int ShownLevelWanted() const;
    // Fills every level with the colour Filled gave since the last build.
    void ApplyPendingFill() const;

    // Mutable for the fill a read of a level applies.
    mutable std::vector<TBitmap> FLevels;
    mutable std::optional<TPixelJob> FPendingFill;
    TPreviewSize FShownSize { 0, 0 }; // as KeepShown asked
    TBitmap FShown { 0, 0, pf24bit }; // of level FShownLevel, where made
    int FShownLevel = 0; // 0 where FShown is not current
    int FPictureWidth = 0;
    int FPictureHeight = 0;
    TPixelFormat FPixelFormat = pf24bit;
    std::optional<TPixelColour> FUniform;
};

// Mixes `colour` into `source` as MixBitmapInto does, writing `target` (or
// `source` itself, for a mix in place), and rebuilds `pyramid` of the result
// in the same pass: each pair of rows is averaged into the levels right after
// it is mixed, while it is still in the cache, so that the picture is read
// once instead of twice. The result, the last-error code and the target's
// one notification are the mix's; a refused mix touches neither the bitmap
// nor the pyramid. Throws std::invalid_argument, before anything else, for a
// target of another format or size and for a format a pyramid refuses.
// With a `preview` (of pixels), it is made of the result too, as ShrinkInto
// would, from the rows of the same pass; a preview ShrinkInto refuses throws
// as well, before anything is mixed.
bool MixBitmapIntoWithPyramid(
    const TBitmap& source, TBitmap& target, TColor colour, TPicturePyramid& pyramid, TBitmap* preview = nullptr);

// Writes to `target` the level made from `source` (half its size, rounded
// up, in its format), rows [firstRow, endRow) of the target only, on the
// calling thread: each target pixel the mean of the two by two source pixels
// below it (fewer at an odd last column or row), rounded half up. The levels
// beyond the 6th are made so.
void HalveRowsInto(const TBitmap& source, TBitmap& target, int firstRow, int endRow);
