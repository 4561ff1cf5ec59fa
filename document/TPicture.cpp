/*
 * Holds one bitmap and turns each change of it into a TPictureChange for the registered listeners.
 * Changes come in two ways: a swap of the bitmap, or a fill or mix run on it in place. In-place
 * work runs with FOperating set, which silences the bitmap's own OnChange, and is told afterwards
 * with its colour and extent. The variants that write into a separate target tell nothing
 * themselves; the change they return is meant for Exchange.
 */
#include "document/TPicture.h"

#include "colouring/pixel_operations.h"
#include "picturefiles/TPictureFile.h"
#include "preview/picture_preview.h"
#include "preview/picture_pyramid.h"
#include "regions/region_mask.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

void TPictureListener::OfferCompanions(const TBitmap&, TPassCompanions&)
{
}

TPicture::TPicture()
    : FBitmap(0, 0, pf24bit)
{
    FBitmap.OnChange = [this] {
        if (!FOperating)
            Tell(Whole(TPictureChange::TKind::Replaced, 0));
    };
}

void TPicture::AddListener(TPictureListener* listener)
{
    // Adding a listener twice has no effect, so one change never reaches it twice.
    if (std::find(FListeners.begin(), FListeners.end(), listener) == FListeners.end())
        FListeners.push_back(listener);
}

void TPicture::RemoveListener(TPictureListener* listener)
{
    FListeners.erase(std::remove(FListeners.begin(), FListeners.end(), listener), FListeners.end());
}

void TPicture::LoadFromFile(const QString& fileName)
{
    TLoadedPicture picture = LoadPictureFile(fileName);
    if (picture.Error)
        throw std::runtime_error(
            "picture " + fileName.toStdString() + " cannot be read: " + DescribeFileError(picture.Error).toStdString());
    Assign(std::move(picture.Bitmap));
}

void TPicture::Assign(TBitmap bitmap)
{
    FBitmap = std::move(bitmap); // OnChange stays with our bitmap
    ++FGeneration;
    Tell(Whole(TPictureChange::TKind::Replaced, 0));
}

TBitmap TPicture::Exchange(TBitmap bitmap, const TPictureChange& change)
{
    TBitmap old = std::exchange(FBitmap, std::move(bitmap));
    // The count goes up before the telling, so a listener that reads Generation already sees the
    // new value.
    if (change.Kind == TPictureChange::TKind::Replaced)
        ++FGeneration;
    Tell(change);
    return old;
}

namespace {

// The change of `region`'s pixels: its rows, and the columns of the words
// that hold them.
void ChangeOf(const TRegionMask& region, TPictureChange& change)
{
    change.Region = &region;
    change.FirstRow = region.FirstRow();
    change.EndRow = region.EndRow();
    // Starts past the last word index, so any row with words lowers it; if no row has words, first
    // stays at or above end and the columns are left alone.
    std::size_t first = region.WordsPerRow(), end = 0;
    for (int y = region.FirstRow(); y < region.EndRow(); ++y)
        if (region.FirstWord(y) < region.EndWord(y)) {
            first = std::min(first, region.FirstWord(y));
            end = std::max(end, region.EndWord(y));
        }
    if (first < end) {
        // A mask word covers 64 columns. Words 1 and 2 of a region 150 wide give columns 64 to
        // min(192, 150) = 150, so the range may be wider than the pixels held but never passes the
        // edge.
        change.FirstColumn = static_cast<int>(first * 64);
        change.EndColumn = static_cast<int>(std::min<std::size_t>(end * 64, static_cast<std::size_t>(region.Width())));
    }
}

} // namespace

TPictureChange TPicture::Whole(TPictureChange::TKind kind, TColor colour) const
{
    TPictureChange change;
    change.Kind = kind;
    change.Colour = colour;
    change.EndRow = FBitmap.Height();
    return change;
}

template <typename Operation>
auto TPicture::Operating(const Operation& operation)
{
    // The bitmap's own notification is the operation's, which tells what it
    // did. An operation that fails part way (no memory for its bands) may
    // have changed any pixel: that is told as a replaced picture.
    FOperating = true;
    try {
        auto result = operation();
        // Cleared before anyone is told, so that a change a listener makes to the bitmap in reply
        // is reported as one of its own.
        FOperating = false;
        return result;
    } catch (...) {
        FOperating = false;
        Tell(Whole(TPictureChange::TKind::Replaced, 0));
        throw;
    }
}

bool TPicture::Fill(TColor colour, const TRegionMask* region)
{
    const bool done
        = Operating([&] { return region ? FillBitmapIn(FBitmap, *region, colour) : FillBitmap(FBitmap, colour); });
    if (!done)
        return false;
    TPictureChange change = Whole(TPictureChange::TKind::Filled, colour);
    if (region)
        ChangeOf(*region, change);
    Tell(change);
    return true;
}

bool TPicture::Mix(TColor colour, const TRegionMask* region)
{
    const std::optional<TPictureChange> change = Operating([&]() -> std::optional<TPictureChange> {
        if (!region)
            return MixWhole(FBitmap, FBitmap, colour);
        if (!MixBitmapIn(FBitmap, *region, colour))
            return std::nullopt;
        TPictureChange mixed = Whole(TPictureChange::TKind::Mixed, colour);
        ChangeOf(*region, mixed);
        return mixed;
    });
    if (!change)
        return false;
    Tell(*change);
    return true;
}

std::optional<TPictureChange> TPicture::FillInto(TBitmap& target, TColor colour) const
{
    // The picture's bitmap is only read here, so there is no notification to hold back.
    if (!FillBitmapInto(FBitmap, target, colour))
        return std::nullopt;
    return Whole(TPictureChange::TKind::Filled, colour);
}

std::optional<TPictureChange> TPicture::MixInto(TBitmap& target, TColor colour) const
{
    return MixWhole(FBitmap, target, colour);
}

std::optional<TPictureChange> TPicture::MixWhole(const TBitmap& source, TBitmap& target, TColor colour) const
{
    // Companions are made only of a bitmap of the picture's own size and
    // format, which is what they stand for.
    TPassCompanions companions;
    // A target that fails this test gets no companions and falls through to MixBitmapInto, which
    // throws std::invalid_argument for it.
    if (target.Width() == FBitmap.Width() && target.Height() == FBitmap.Height()
        && target.PixelFormat() == FBitmap.PixelFormat())
        for (TPictureListener* listener : FListeners)
            listener->OfferCompanions(target, companions);
    bool done;
    // The pyramid is tried first because its pass also takes the preview, which may be null.
    if (companions.Pyramid)
        done = MixBitmapIntoWithPyramid(source, target, colour, *companions.Pyramid, companions.Preview);
    else if (companions.Preview)
        done = MixBitmapIntoWithPreview(source, target, colour, *companions.Preview);
    else
        done = &target == &source ? MixBitmap(target, colour) : MixBitmapInto(source, target, colour);
    if (!done)
        return std::nullopt;
    TPictureChange change = Whole(TPictureChange::TKind::Mixed, colour);
    change.PreviewMade = companions.Preview;
    change.PyramidMade = companions.Pyramid;
    return change;
}

void TPicture::Tell(const TPictureChange& change)
{
    // A copy: a listener may come or go while it is told.
    const std::vector<TPictureListener*> listeners = FListeners;
    // A listener removed during this loop is still called for the current change, so it has to
    // outlive the loop; one added meanwhile hears only of later changes.
    for (TPictureListener* listener : listeners)
        listener->PictureChanged(change);
}
