#pragma once

#include "colouring/colour.h"

class TBitmap;
class TPicturePyramid;
class TRegionMask;

// What one change of a picture was, told once to everyone who shows it, so
// that each brings up to date only what the change touched. A new operation
// on the picture says what it did here, in one place.
struct TPictureChange {
    enum class TKind {
        Replaced, // another bitmap, or pixels anywhere: what is shown is made anew
        Filled, // the fill with Colour, of every pixel or of those in Region
        Mixed, // the mix of Colour, into every pixel or those in Region
        Rows, // rows FirstRow ... EndRow - 1 changed in place, no other pixel
    };
    TKind Kind = TKind::Replaced;
    TColor Colour = 0;
    // Filled and Mixed: the pixels changed, or every pixel where null. The
    // mask lives as long as the telling.
    const TRegionMask* Region = nullptr;
    // The rows changed: those of Region or of Rows; every row otherwise.
    int FirstRow = 0;
    int EndRow = 0;
    // The columns changed, within those rows: those of Region's words;
    // every column where EndColumn is 0.
    int FirstColumn = 0;
    int EndColumn = 0;
    // A whole mix made these of the mixed bitmap in its own pass (those
    // offered by the listeners): they show the picture as it now is.
    const TBitmap* PreviewMade = nullptr;
    const TPicturePyramid* PyramidMade = nullptr;

    bool Whole() const { return Region == nullptr && Kind != TKind::Rows; }
};

// What a mix of the whole picture may make in its own pass, beside the
// mixed bitmap: a preview and a pyramid of levels, each of the result.
struct TPassCompanions {
    TBitmap* Preview = nullptr;
    TPicturePyramid* Pyramid = nullptr;
};

// One who shows a picture and is told of its changes.
class TPictureListener {
public:
    virtual void PictureChanged(const TPictureChange& change) = 0;
    // Before a mix of the whole picture into `target` (the picture's own
    // bitmap or the one to take its place): what the listener would have
    // made in that pass. Each fills in its own; the default offers nothing.
    virtual void OfferCompanions(const TBitmap& target, TPassCompanions& companions);

protected:
    ~TPictureListener() = default;
};
