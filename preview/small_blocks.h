#pragma once

// The box mean of a picture shown at a size where every block is at most
// two by two of its pixels, as a view zoomed between two of its pyramid's
// levels shows the larger one: a kernel of its own, byte for byte the mean
// the preview's averaging gives, at a few instructions for each shown pixel.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// First source index of block `block` when `sourceCount` items are split
// into `blockCount` blocks, as the preview splits them.
std::int64_t BlockStartOf(std::int64_t block, std::int64_t sourceCount, std::int64_t blockCount);

class TSmallBlocks {
public:
    // Whether a source of `sourceWidth` x `sourceHeight` shown at
    // `shownWidth` x `shownHeight` (no larger) has blocks of at most two by
    // two pixels: it is at most twice the shown size on each axis.
    static bool Fit(
        std::int64_t sourceWidth, std::int64_t sourceHeight, std::int64_t shownWidth, std::int64_t shownHeight)
    {
        return sourceWidth <= 2 * shownWidth && sourceHeight <= 2 * shownHeight;
    }

    // Columns [firstColumn, endColumn) of a source `sourceWidth` pixels wide
    // shown `shownWidth` wide, which is at least half the source's width;
    // pixels of 3 or 4 bytes. Where the columns are empty, MakeRow makes none.
    TSmallBlocks(std::int64_t sourceWidth, std::int64_t shownWidth, std::int64_t firstColumn, std::int64_t endColumn,
        int bytesPerPixel);

    // The source rows shown row `row` stands for, of a source `sourceHeight`
    // rows tall shown `shownHeight` tall (at least half as tall): its first
    // and its last, the same row for a block one row tall.
    static std::pair<int, int> SourceRows(std::int64_t row, std::int64_t sourceHeight, std::int64_t shownHeight);

    // Bytes of scratch MakeRow takes; each thread has its own.
    std::size_t ScratchBytes() const;

    // Writes the columns' means of the block of rows `upper` and `lower`
    // (full source rows, the same one twice for a block one row tall) to
    // `target`, one 32-bit word a shown pixel: blue, green, red, and the
    // fourth bytes' mean (a 32-bit source, whose colours are weighted by
    // that alpha, alpha_means.h) or 0xFF (a 24-bit one).
    void MakeRow(
        const std::uint8_t* upper, const std::uint8_t* lower, std::uint8_t* scratch, std::uint32_t* target) const;

private:
    // The first byte, in the span, of the pixel a block's first pixel at
    // byte `start` is averaged with: the next one in a block two wide, the
    // same one in a block one wide.
    std::uint32_t PartnerOf(std::uint32_t start) const;

    // Puts the alpha-weighted colour means (alpha_means.h) of a 32-bit
    // source over the plain ones MakeRow wrote to `target`, from the span's
    // two rows; nothing where all their pixels are opaque.
    void WeighColours(const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t* target) const;

    int FBytesPerPixel;
    // The source columns the blocks cover, from FSpanFirstColumn on; for each
    // shown column the first byte of its block in that span; for each byte of
    // the span 0xFFFF where a block two columns wide starts at its column, 0
    // elsewhere.
    int FSpanFirstColumn = 0, FSpanColumns = 0;
    std::vector<std::uint32_t> FBlockStarts;
    std::vector<std::uint16_t> FWideBlocks;
    // Where the processor has AVX-512 VBMI, the columns in groups of
    // sixteen whose blocks are picked straight from the source rows: each
    // group's first byte in the span, and its 128 bytes of byte indices from
    // there: the four bytes of each of its sixteen columns' first pixels,
    // then those of their partners (the next pixel in a block two wide, the
    // same one in a block one wide).
    std::vector<std::uint32_t> FGroupBases;
    std::vector<std::uint8_t> FGroupIndices;
};
