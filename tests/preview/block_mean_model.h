#pragma once

// The mean the preview and the view's levels give a block of pixels, the
// slow and obvious way: each byte rounded half up; for 32-bit pixels blue,
// green and red weighted by the pixel's alpha (their plain mean where the
// alpha sums to 0, as nothing of the block shows), the alpha itself plain.

#include "platform/bitmap.h"

#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> ModelBlockMean(const std::vector<const std::uint8_t*>& pixels, int bytesPerPixel)
{
    std::vector<std::uint8_t> mean(static_cast<std::size_t>(bytesPerPixel));
    const auto count = static_cast<std::uint64_t>(pixels.size());
    std::uint64_t alphaSum = 0;
    if (bytesPerPixel == 4)
        for (const std::uint8_t* pixel : pixels)
            alphaSum += pixel[3];
    for (int channel = 0; channel < bytesPerPixel; ++channel) {
        std::uint64_t plain = 0, weighted = 0;
        for (const std::uint8_t* pixel : pixels) {
            plain += pixel[channel];
            weighted += std::uint64_t { pixel[channel] } * (bytesPerPixel == 4 ? pixel[3] : 0);
        }
        const bool weigh = bytesPerPixel == 4 && channel < 3 && alphaSum > 0;
        mean[static_cast<std::size_t>(channel)]
            = static_cast<std::uint8_t>(weigh ? (weighted + alphaSum / 2) / alphaSum : (plain + count / 2) / count);
    }
    return mean;
}

// 32-bit pictures where weighting by alpha shows: an opaque white pixel
// among three transparent black ones (alone, and repeated over odd sizes),
// pixels that are all transparent yet coloured, a fully transparent half
// beside pixels of every alpha, a column of alternate opaque white and
// transparent black.
struct TAlphaPicture {
    const char* Name;
    int Width, Height;
    // The blue, green, red and alpha of pixel (x, y).
    std::uint32_t (*Pixel)(int x, int y);
};

inline const std::vector<TAlphaPicture>& AlphaPictures()
{
    const auto whiteAmongBlack = [](int x, int y) { return x % 2 == 0 && y % 2 == 0 ? 0xFFFFFFFFu : 0u; };
    static const std::vector<TAlphaPicture> pictures {
        { "one white among transparent black", 2, 2, whiteAmongBlack },
        { "white among transparent black, odd size", 63, 61, whiteAmongBlack },
        { "all transparent, coloured", 37, 23,
            [](int x, int y) {
                return static_cast<std::uint32_t>((x * 7) | (y * 13) << 8 | ((x ^ y) * 5) << 16) & 0xFFFFFFu;
            } },
        { "a transparent half beside every alpha", 50, 33,
            [](int x, int y) {
                const std::uint32_t colour = static_cast<std::uint32_t>(x * 2654435761u ^ y * 40503u) & 0xFFFFFFu;
                return x < 25 ? colour : colour | static_cast<std::uint32_t>((x * 37 + y * 11) % 256) << 24;
            } },
        { "a column of white and transparent black", 1, 9, whiteAmongBlack },
    };
    return pictures;
}

// A 32-bit bitmap of `picture`.
inline TBitmap AlphaBitmap(const TAlphaPicture& picture)
{
    TBitmap bitmap(picture.Width, picture.Height, pf32bit);
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x) {
            const std::uint32_t pixel = picture.Pixel(x, y);
            for (int channel = 0; channel < 4; ++channel)
                bitmap.ScanLine(y)[4 * x + channel] = static_cast<std::uint8_t>(pixel >> (8 * channel));
        }
    return bitmap;
}
