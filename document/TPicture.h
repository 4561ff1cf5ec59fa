#pragma once

#include "platform/bitmap.h"

#include <QString>

#include <functional>

// What an image shows: always one bitmap. The bitmap's change notification
// is passed on through OnChange.
class TPicture {
public:
    TPicture();
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    TBitmap& Bitmap() { return FBitmap; }
    const TBitmap& Bitmap() const { return FBitmap; }

    // Replaces the bitmap with the picture in `fileName` (a file or a Qt
    // resource). Throws std::runtime_error naming the file when it cannot
    // be read; the old bitmap then stays.
    void LoadFromFile(const QString& fileName);

    // Replaces the bitmap, and says so through OnChange.
    void Assign(TBitmap bitmap);

    // Puts `bitmap` in the place of the picture's bitmap, says so through
    // OnChange once, and gives back the one it held. `sameFourthBytes` says
    // that the new bitmap has the old one's fourth bytes (a step of fill or
    // mix, done out of place), which keeps Generation as it is.
    TBitmap Exchange(TBitmap bitmap, bool sameFourthBytes);

    // Counts the bitmaps the picture has held; fill and mix, which keep
    // every fourth byte, leave it alone.
    unsigned Generation() const { return FGeneration; }

    std::function<void()> OnChange;

private:
    void Changed();

    TBitmap FBitmap;
    unsigned FGeneration = 0;
};
