#pragma once

// The sizes a HEIF or AVIF file's items claim, read out of its boxes before
// a decoder sees them. A grid (or an overlay) says the size of the picture
// it makes in its own data, apart from the size property its header shows,
// and libheif takes the memory for it before it looks at the tiles: a small
// file could claim gigabytes, or a picture of one tile on black.

#include "imagefiles/picture_checks.h"

#include <cstdint>
#include <string>

struct THeifItemsCheck {
    enum class TVerdict {
        Sound, // every item fits the limit, every grid has its tiles
        TooLarge, // an item, or the tiles of a grid, would take more than the limit
        Malformed, // a grid or an overlay that makes no sense
    };
    TVerdict Verdict = TVerdict::Sound;
    // For TooLarge, the size that does not fit (the tiles' whole area for
    // a grid whose tiles do not); for Malformed, what is wrong.
    std::uint32_t Width = 0, Height = 0;
    std::string Problem;
};

// Every image item's size property, every grid's and overlay's output size
// and a grid's tiles (as many as it has places, each an item of the file
// with a place for its data, all of one size, covering the grid's picture)
// held against `byteLimit` at 4 bytes a pixel. Boxes this does not know, a
// layout it cannot read whole (in another item, past the end of the file)
// and a file whose boxes it cannot walk are left to the decoder: Sound. Its
// time grows with the file's bytes, never with the counts the file claims.
THeifItemsCheck CheckHeifItems(TFileBytes bytes, std::uint64_t byteLimit);
