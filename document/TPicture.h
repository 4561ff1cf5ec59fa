#pragma once

#include "document/TPictureChange.h"
#include "platform/bitmap.h"

#include <QString>

#include <optional>
#include <vector>

// What an image shows: always one bitmap. Every change of it is told to the
// picture's listeners once, as a TPictureChange: the fill and mix below and
// the exchange of bitmaps say what they did; any other change of the
// bitmap (its own notification) is told as Replaced.
class TPicture {
public:
    TPicture();
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    TBitmap& Bitmap() { return FBitmap; }
    const TBitmap& Bitmap() const { return FBitmap; }

    // Told of every change from now on, until removed; never owned.
    void AddListener(TPictureListener* listener);
    void RemoveListener(TPictureListener* listener);

    // Replaces the bitmap with the picture in `fileName` (a file or a Qt
    // resource). Throws std::runtime_error naming the file when it cannot
    // be read; the old bitmap then stays.
    void LoadFromFile(const QString& fileName);

    // Replaces the bitmap, told as Replaced.
    void Assign(TBitmap bitmap);

    // Puts `bitmap` in the place of the picture's bitmap, tells `change`
    // (what the new bitmap is of the old: Replaced for another picture) and
    // gives back the one it held. Every kind but Replaced keeps the old
    // bitmap's fourth bytes, and so Generation as it is.
    TBitmap Exchange(TBitmap bitmap, const TPictureChange& change);

    // Fill and mix of the bitmap in place, of every pixel or of `region`'s,
    // by the engine's rules and results (false, with the last-error code,
    // for a refusal: then nothing changed and nothing is told). A whole mix
    // makes the listeners' companions in its own pass.
    bool Fill(TColor colour, const TRegionMask* region = nullptr);
    bool Mix(TColor colour, const TRegionMask* region = nullptr);

    // Fill and mix of the whole bitmap into `target`, of its size and
    // format, which is to take its place through Exchange: the change to
    // tell then, or nothing for a refusal.
    std::optional<TPictureChange> FillInto(TBitmap& target, TColor colour) const;
    std::optional<TPictureChange> MixInto(TBitmap& target, TColor colour) const;

    // Counts the bitmaps the picture has held; fill and mix, which keep
    // every fourth byte, leave it alone.
    unsigned Generation() const { return FGeneration; }

private:
    void Tell(const TPictureChange& change);
    // Runs an operation on the bitmap in place, its notification held back.
    template <typename Operation>
    auto Operating(const Operation& operation);
    TPictureChange Whole(TPictureChange::TKind kind, TColor colour) const;
    // Mixes `source` into `target` with the listeners' companions.
    std::optional<TPictureChange> MixWhole(const TBitmap& source, TBitmap& target, TColor colour) const;

    TBitmap FBitmap;
    unsigned FGeneration = 0;
    std::vector<TPictureListener*> FListeners;
    bool FOperating = false; // the bitmap's own notification is the operation's, told by it
};
