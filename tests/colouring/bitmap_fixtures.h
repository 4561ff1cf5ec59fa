#pragma once

#include "colouring/pixel_rules.h"
#include "platform/bitmap.h"

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

// Every byte of a bitmap, row padding included, top row first.
inline std::vector<std::uint8_t> AllBytes(const TBitmap& bitmap)
{
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < bitmap.Height(); ++y)
        bytes.insert(bytes.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.RowStride());
    return bytes;
}

// A bitmap whose every byte, padding and fourth bytes included, is random.
inline TBitmap RandomBitmap(int width, int height, TPixelFormat format, unsigned seed)
{
    TBitmap bitmap(width, height, format);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (std::size_t i = 0; i < bitmap.RowStride(); ++i)
            bitmap.ScanLine(y)[i] = static_cast<std::uint8_t>(random());
    return bitmap;
}

// A bitmap that wraps ours and can be told to fail its row fetches: one
// whole row, or every n-th fetch. It counts what the routines ask of it.
class TFaultyBitmap {
public:
    explicit TFaultyBitmap(TBitmap bitmap)
        : Bitmap(std::move(bitmap))
    {
        Bitmap.OnChange = [this] { ++Notifications; };
    }

    TPixelFormat PixelFormat() const { return Bitmap.PixelFormat(); }
    int Width()
    {
        ++WidthReads;
        return Bitmap.Width();
    }
    int Height()
    {
        ++HeightReads;
        return Bitmap.Height();
    }
    std::uint8_t* ScanLine(int y)
    {
        ++Fetches;
        FetchedRows.push_back(y);
        if (y == FailingRow || (FailEveryNth > 0 && Fetches % FailEveryNth == 0))
            throw std::runtime_error("row fetch failed");
        return Bitmap.ScanLine(y);
    }
    void SetModified(bool modified) { Bitmap.SetModified(modified); }

    TBitmap Bitmap;
    int FailingRow = -1;
    int FailEveryNth = 0;
    int Fetches = 0;
    int WidthReads = 0;
    int HeightReads = 0;
    int Notifications = 0;
    std::vector<int> FetchedRows;
};

// The bytes a bitmap should hold after a rule has been applied to every
// pixel for which `reached(x, y)` holds; everything else stays as it was.
inline std::vector<std::uint8_t> ExpectedBytes(
    const TBitmap& before, bool mix, TPixelColour colour,
    const std::function<bool(int x, int y)>& reached = [](int, int) { return true; })
{
    std::vector<std::uint8_t> bytes = AllBytes(before);
    const int bytesPerPixel = before.PixelFormat() == pf32bit ? 4 : 3;
    const std::uint8_t channels[3] = { colour.Blue, colour.Green, colour.Red };
    for (int y = 0; y < before.Height(); ++y)
        for (int x = 0; x < before.Width(); ++x) {
            if (!reached(x, y))
                continue;
            std::uint8_t* pixel = bytes.data() + y * before.RowStride() + x * bytesPerPixel;
            for (int channel = 0; channel < 3; ++channel)
                pixel[channel]
                    = mix ? static_cast<std::uint8_t>(pixel[channel] | channels[channel]) : channels[channel];
        }
    return bytes;
}
