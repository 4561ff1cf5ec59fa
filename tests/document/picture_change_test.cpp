// The picture's notices: each change of it is told once, saying what it
// was (replaced, filled or mixed, whole or in a part, rows changed), with
// the companions a whole mix made in its own pass; a refusal tells nothing.

#include "colouring/pixel_operations.h"
#include "document/TPicture.h"
#include "document/TPictureDocument.h"
#include "preview/picture_preview.h"
#include "regions/region_shapes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Keeps what it is told, and offers a mix of the whole its preview.
class TTold : public TPictureListener {
public:
    // Notices are kept in order of arrival. Each holds a pointer to its region, not the mask, so
    // the tests compare it while that mask is still alive.
    std::vector<TPictureChange> Changes;
    TBitmap Preview { 3, 2, pf24bit };
    // Off unless a test sets it; with it off the companions are left as the picture passed them,
    // so no preview is asked for.
    bool Offers = false;

    void PictureChanged(const TPictureChange& change) override { Changes.push_back(change); }
    // Hands out the address of the member, so this listener must stay alive for as long as the
    // picture writes to it.
    void OfferCompanions(const TBitmap&, TPassCompanions& companions) override
    {
        if (Offers)
            companions.Preview = &Preview;
    }
};

// Each byte comes from its row and its place in the row, cut to eight bits: byte 40 of row 1 is
// 280 + 13 = 293, stored as 37. The same size gives the same pixels each time, so a fresh ramp can
// stand for the untouched picture.
TBitmap Ramp(int width, int height)
{
    TBitmap bitmap(width, height, pf24bit);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
            bitmap.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 7 + y * 13);
    return bitmap;
}

// Compares row by row through ScanLine, and only the bytes that hold pixels, so whatever lies
// between rows has no say. The factor of 3 makes this right for pf24bit bitmaps only.
bool SamePixels(const TBitmap& a, const TBitmap& b)
{
    // This must come first: the loop below takes its bounds from a alone and would read past a
    // smaller b.
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<std::size_t>(a.Width()) * 3) != 0)
            return false;
    return true;
}

using TKind = TPictureChange::TKind;

} // namespace

// Each case runs one operation on a fresh picture and its model on a plain bitmap, then compares
// both the pixels and the single notice. A new way to change the picture gets its own row in the
// table.
TEST(PictureChange, EachOperationTellsWhatItDidOnce)
{
    const TRegionMask part = RectangleRegion(12, 9, { 2, 3, 4, 5 });
    const TColor colour = 0x00336699;
    // Operate returns whether the change was made; Model works without a picture, so the expected
    // pixels do not depend on the code under test.
    struct TCase {
        const char* Name;
        std::function<bool(TPicture&)> Operate;
        std::function<void(TBitmap&)> Model; // the picture's pixels afterwards
        TKind Kind;
        bool InPart;
        bool Offered; // the listener's preview was offered, and made
        bool NewGeneration;
    };
    const TCase cases[] = {
        { "a fill of the whole", [&](TPicture& p) { return p.Fill(colour); },
            [&](TBitmap& b) { FillBitmap(b, colour); }, TKind::Filled, false, false, false },
        { "a fill of a part", [&](TPicture& p) { return p.Fill(colour, &part); },
            [&](TBitmap& b) { FillBitmapIn(b, part, colour); }, TKind::Filled, true, false, false },
        { "a mix of the whole, in place", [&](TPicture& p) { return p.Mix(colour); },
            [&](TBitmap& b) { MixBitmap(b, colour); }, TKind::Mixed, false, true, false },
        { "a mix of a part", [&](TPicture& p) { return p.Mix(colour, &part); },
            [&](TBitmap& b) { MixBitmapIn(b, part, colour); }, TKind::Mixed, true, false, false },
        { "a mix into the next bitmap, then its exchange",
            [&](TPicture& p) {
                TBitmap next(12, 9, pf24bit);
                const std::optional<TPictureChange> change = p.MixInto(next, colour);
                // An empty result is a refusal; returning false stops the case at the ASSERT_TRUE
                // below.
                if (!change)
                    return false;
                // The result of Exchange is what a document would record as a step; there is no
                // history here, so it is dropped.
                static_cast<void>(p.Exchange(std::move(next), *change));
                return true;
            },
            [&](TBitmap& b) { MixBitmap(b, colour); }, TKind::Mixed, false, true, false },
        { "a fill into the next bitmap, then its exchange",
            [&](TPicture& p) {
                TBitmap next(12, 9, pf24bit);
                const std::optional<TPictureChange> change = p.FillInto(next, colour);
                static_cast<void>(p.Exchange(std::move(next), *change));
                return true;
            },
            [&](TBitmap& b) { FillBitmap(b, colour); }, TKind::Filled, false, false, false },
        { "a change of the bitmap itself", [&](TPicture& p) { return FillBitmap(p.Bitmap(), colour); },
            [&](TBitmap& b) { FillBitmap(b, colour); }, TKind::Replaced, false, false, false },
        { "another bitmap", [&](TPicture& p) {
             TBitmap other = Ramp(12, 9);
             FillBitmap(other, colour);
             p.Assign(std::move(other));
             return true;
         },
            [&](TBitmap& b) { FillBitmap(b, colour); }, TKind::Replaced, false, false, true },
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        TPicture picture;
        // Assigned before the listener is added and the generation is read, so that this change
        // counts in neither.
        picture.Assign(Ramp(12, 9));
        TTold told;
        told.Offers = true;
        picture.AddListener(&told);
        const unsigned generation = picture.Generation();
        TBitmap model = Ramp(12, 9);
        test.Model(model);

        ASSERT_TRUE(test.Operate(picture));
        EXPECT_TRUE(SamePixels(picture.Bitmap(), model));
        // One notice for the whole operation, even where MixInto and Exchange share the work.
        // Going through Bitmap() in the comparison above has added none.
        ASSERT_EQ(told.Changes.size(), 1u);
        const TPictureChange& change = told.Changes[0];
        EXPECT_EQ(change.Kind, test.Kind);
        if (test.Kind != TKind::Replaced) {
            EXPECT_EQ(change.Colour, colour);
        }
        // Compared by address: the notice carries the caller's own mask.
        EXPECT_EQ(change.Region, test.InPart ? &part : nullptr);
        EXPECT_EQ(change.FirstRow, test.InPart ? 3 : 0); // the part's rows 3 ... 7, or all
        // One past the last row: the part starts at row 3 and is 5 high, so 3 + 5 = 8.
        EXPECT_EQ(change.EndRow, test.InPart ? 8 : 9);
        // The listener offers in all cases, so null here means that the operation did not make a
        // preview, as with fills and mixes of a part.
        EXPECT_EQ(change.PreviewMade, test.Offered ? &told.Preview : nullptr);
        if (test.Offered) {
            TBitmap shrunk(3, 2, pf24bit);
            // The preview made during the mix must equal one shrunk afterwards from the finished
            // pixels.
            ShrinkInto(model, shrunk);
            EXPECT_TRUE(SamePixels(told.Preview, shrunk));
        }
        // Only Assign is expected to move the generation; an exchange or a change in place leaves
        // it alone.
        EXPECT_EQ(picture.Generation() != generation, test.NewGeneration);
    }
}

// A part's notice names the columns of the mask's words that hold it, so
// that a view's levels take only the blocks it covers again.
TEST(PictureChange, APartTellsItsColumns)
{
    TPicture picture;
    picture.Assign(Ramp(300, 10));
    TTold told;
    picture.AddListener(&told);
    const TRegionMask part = RectangleRegion(300, 10, { 130, 2, 10, 3 });
    // The rectangle would end at column 330, past the picture's 300.
    const TRegionMask edge = RectangleRegion(300, 10, { 250, 0, 80, 1 });
    ASSERT_TRUE(picture.Fill(0, &part));
    ASSERT_TRUE(picture.Mix(0, &edge));
    ASSERT_TRUE(picture.Fill(0));
    ASSERT_EQ(told.Changes.size(), 3u);
    // A word holds 64 columns: columns 130 to 139 all lie in the third word, which spans 128 up to
    // 192.
    EXPECT_EQ(told.Changes[0].FirstColumn, 128);
    EXPECT_EQ(told.Changes[0].EndColumn, 192);
    EXPECT_EQ(told.Changes[1].FirstColumn, 192);
    EXPECT_EQ(told.Changes[1].EndColumn, 300); // cut at the picture's edge
    // Zero stands for no limit, so code that reads a notice must test for it before using
    // EndColumn as a bound.
    EXPECT_EQ(told.Changes[2].EndColumn, 0); // every column
}

TEST(PictureChange, ARefusalTellsNothing)
{
    TPicture picture;
    picture.Assign(Ramp(6, 4));
    TTold told;
    // With the preview on offer, a refused mix has every reason to speak and still must not.
    told.Offers = true;
    picture.AddListener(&told);
    const TRegionMask part = RectangleRegion(6, 4, { 1, 1, 2, 2 });
    TBitmap next(6, 4, pf24bit);
    EXPECT_FALSE(picture.Fill(clNone));
    EXPECT_FALSE(picture.Mix(clNone));
    EXPECT_FALSE(picture.Fill(clNone, &part));
    EXPECT_FALSE(picture.Mix(clNone, &part));
    EXPECT_FALSE(picture.MixInto(next, clNone));
    EXPECT_FALSE(picture.FillInto(next, clNone));
    EXPECT_TRUE(told.Changes.empty());
    EXPECT_TRUE(SamePixels(picture.Bitmap(), Ramp(6, 4)));

    // An operation that throws (a region of another size) is told as a
    // replaced picture, and the bitmap's own changes are told after it.
    const TRegionMask other = RectangleRegion(3, 3, { 0, 0, 1, 1 });
    EXPECT_THROW(picture.Fill(0, &other), std::invalid_argument);
    EXPECT_THROW(picture.Mix(0, &other), std::invalid_argument);
    // One notice for each throw, although neither call returned.
    ASSERT_EQ(told.Changes.size(), 2u);
    EXPECT_EQ(told.Changes[1].Kind, TKind::Replaced);
    told.Changes.clear();
    EXPECT_TRUE(FillBitmap(picture.Bitmap(), 0x00010203));
    ASSERT_EQ(told.Changes.size(), 1u);
    EXPECT_EQ(told.Changes[0].Kind, TKind::Replaced);
    told.Changes.clear();
    // One removed is told no more.
    picture.RemoveListener(&told);
    EXPECT_TRUE(picture.Fill(0));
    EXPECT_TRUE(told.Changes.empty());
}

// Undo and redo of a step of a part tell its rows alone; of a whole step,
// another bitmap.
TEST(PictureChange, TheHistoryTellsTheRowsItBringsBack)
{
    TPicture picture;
    picture.Assign(Ramp(10, 20));
    TPictureDocument document(picture, 1 << 20);
    const TRegionMask part = RectangleRegion(10, 20, { 0, 6, 10, 3 });
    // Taken before the fill, while the bitmap still holds the pixels that undo has to bring back.
    TPicturePatch patch(picture.Bitmap(), part);
    ASSERT_TRUE(picture.Fill(0x00FFFFFF, &part));
    ASSERT_TRUE(document.RecordPatch(std::move(patch)));
    TBitmap next(10, 20, pf24bit);
    const std::optional<TPictureChange> filled = picture.FillInto(next, 0);
    ASSERT_TRUE(filled);
    ASSERT_TRUE(document.RecordStep(picture.Exchange(std::move(next), *filled)));

    TTold told;
    // Added only now, so that the list holds nothing but the undos and the redo.
    picture.AddListener(&told);
    document.Undo(); // the whole fill
    document.Undo(); // the part
    document.Redo();
    ASSERT_EQ(told.Changes.size(), 3u);
    EXPECT_EQ(told.Changes[0].Kind, TKind::Replaced);
    // Notice 1 is the undo of the part and notice 2 its redo; both name rows 6 up to 9, from 6 +
    // 3.
    for (const int step : { 1, 2 }) {
        SCOPED_TRACE(step);
        EXPECT_EQ(told.Changes[step].Kind, TKind::Rows);
        EXPECT_EQ(told.Changes[step].FirstRow, 6);
        EXPECT_EQ(told.Changes[step].EndRow, 9);
    }
    // After two undos and one redo the part is filled again, while the whole fill stays undone.
    EXPECT_TRUE(SamePixels(picture.Bitmap(), [&] {
        TBitmap model = Ramp(10, 20);
        FillBitmapIn(model, part, 0x00FFFFFF);
        return model;
    }()));
}
