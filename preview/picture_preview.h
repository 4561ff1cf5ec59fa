#pragma once

// A picture too large for the area it is shown in is shown scaled down:
// each pixel of the preview is the mean of the block of source pixels it
// stands for, so fine patterns blur rather than alias into moire.

#include "colouring/colour.h"
#include "platform/bitmap.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct TPreviewSize {
    int Width;
    int Height;

    bool operator==(const TPreviewSize&) const = default;
};

// The size a picture of width x height is shown at in an area of
// areaWidth x areaHeight: its own where it fits, else scaled down to fit
// with its aspect ratio kept, never below 1 x 1.
TPreviewSize PreviewSize(int width, int height, int areaWidth, int areaHeight);

// Fills `preview` (of any size up to the source's, in the source's pixel
// format) with the box average of `source`: preview pixel (x, y) is the
// rounded mean of the source pixels in columns [x*W/w, (x+1)*W/w) and rows
// [y*H/h, (y+1)*H/h): of a 24-bit source every byte averaged alike; of a
// 32-bit one, whose fourth byte is the alpha, the alpha's plain mean and
// each colour's mean weighted by the alpha (alpha_means.h). Throws std::invalid_argument for a preview larger
// than the source, of another format, or of a format other than pf24bit and
// pf32bit. Raises no notification on either bitmap.
void ShrinkInto(const TBitmap& source, TBitmap& preview);

// The same for preview rows [firstPreviewRow, endPreviewRow) only, so that
// bands of the preview can be made side by side; other rows stay as they
// are. Throws std::invalid_argument also for rows outside the preview.
void ShrinkRowsInto(const TBitmap& source, TBitmap& preview, int firstPreviewRow, int endPreviewRow);

// Fills `preview` as ShrinkInto would from a picture of wholeWidth x
// wholeHeight, given only `look`: that picture at eighths/8 of its size (1
// to 8, as libjpeg's scaled decode gives it), each look pixel the mean of
// the block of the whole it stands for (8/eighths pixels a side, the last
// ones cut by the picture's edge). Each preview pixel is the mean of the
// look's pixels weighted by how much of its box each one's block covers,
// so that the boxes are the whole's, not shifted to the look's pixels.
// Throws std::invalid_argument for a look of another size than that scale
// gives, a preview larger than the whole, or formats ShrinkInto refuses.
void ShrinkLookInto(const TBitmap& look, int eighths, int wholeWidth, int wholeHeight, TBitmap& preview);

// Mixes `colour` into `source` as MixBitmapInto does, writing `target` (or
// `source` itself, for a mix in place), and makes `preview` of the result as
// ShrinkInto would, in the same pass: each block of source rows is shrunk
// right after it is mixed, while it is still in the cache, so that the
// picture is read once instead of twice. The result, the last-error code
// and the target's one notification are the mix's; a refused mix touches
// neither bitmap. Throws std::invalid_argument, before anything else, for a
// target of another format or size and for a preview ShrinkInto refuses.
bool MixBitmapIntoWithPreview(const TBitmap& source, TBitmap& target, TColor colour, TBitmap& preview);

class TShrinker;

// Makes `preview` of a picture (as ShrinkInto would) while the picture is
// being written band by band on several threads, each band's rows in order
// from its first: a preview row is made by the band that wrote all the rows
// it stands for, right after its last one, from the cache; for the few that
// stand for rows of two bands or more, each band hands its part of the sums
// on, and Finish adds them up once all are written.
class TPreviewFollower {
public:
    // The rows one thread writes. Each band keeps a row's sums of its own.
    class TBand {
    public:
        TBand(TBand&&) noexcept;
        ~TBand();
        // Source rows [firstRow, endRow) of the band's have just been
        // written; they follow those given before to this band without a gap.
        void Written(int firstRow, int endRow);

    private:
        friend class TPreviewFollower;
        TBand(TPreviewFollower& follower, int firstRow, int endRow);
        // Hands the sums of preview row FNextRow's block so far on to Finish.
        void HandOn(int rows);
        TPreviewFollower* FFollower;
        std::unique_ptr<TShrinker> FShrinker;
        int FFirstRow, FEndRow; // the band's source rows
        int FNextRow = -1; // the preview row whose block is being summed
    };

    // Throws std::invalid_argument for a preview ShrinkInto refuses or one
    // without pixels. Both bitmaps must outlive the follower.
    TPreviewFollower(const TBitmap& source, TBitmap& preview);
    ~TPreviewFollower();
    TPreviewFollower(const TPreviewFollower&) = delete;
    TPreviewFollower& operator=(const TPreviewFollower&) = delete;

    // The band that writes source rows [firstRow, endRow).
    TBand Band(int firstRow, int endRow) { return TBand(*this, firstRow, endRow); }
    // Makes the preview rows no band made, from the bands' parts of their
    // sums (or, where those do not cover a block, reading its source rows
    // again); called once every band has ended.
    void Finish();

private:
    // A band's part of a block's sums: `Rows` of its rows, summed across
    // each preview column's block of columns; and of a 32-bit source's
    // corrections for the alpha-weighted colours, alike (alpha_means.h).
    struct TPart {
        int PreviewRow;
        int Rows;
        std::vector<std::uint64_t> Totals;
        std::vector<std::uint64_t> Corrections;
    };

    const TBitmap& FSource;
    TBitmap& FPreview;
    int FBytesPerPixel;
    std::vector<std::uint8_t> FMade; // by preview row; each written by one band only
    std::mutex FPartsLock;
    std::vector<TPart> FParts;
};

// A window of the preview of `source` at `previewSize` (in the source's
// pixel format): columns [firstColumn, endColumn) of any of its rows, exactly
// the bytes ShrinkInto would write there, without the rest of the preview
// ever being made and reading only the source columns those blocks cover.
// A view of a large picture makes what shows of a preview far larger than
// the screen this way. One object per thread: it keeps a row's sums.
class TPreviewWindow {
public:
    // Throws std::invalid_argument for a source ShrinkInto refuses, a preview
    // of no pixels or larger than the source, or an empty window or one
    // outside the preview. The source must outlive the window.
    TPreviewWindow(const TBitmap& source, TPreviewSize previewSize, int firstColumn, int endColumn);
    ~TPreviewWindow();
    TPreviewWindow(const TPreviewWindow&) = delete;
    TPreviewWindow& operator=(const TPreviewWindow&) = delete;

    // Writes the window of preview row y, endColumn - firstColumn pixels, to
    // `target`. Throws std::out_of_range for a row outside the preview.
    void MakeRow(int y, std::uint8_t* target);

private:
    std::unique_ptr<TShrinker> FShrinker;
    int FPreviewHeight = 0;
};
