#pragma once

#include "colouring/colour.h"
#include "platform/bitmap.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// The per-pixel rules of fill and mix, shared by the row-by-row walk and the
// fast kernels. Both rules touch the blue, green and red bytes only, so a
// 32-bit pixel keeps its fourth byte.

struct TPixelColour {
    std::uint8_t Blue;
    std::uint8_t Green;
    std::uint8_t Red;
};

inline void FillPixel(std::uint8_t* pixel, TPixelColour colour)
{
    pixel[0] = colour.Blue;
    pixel[1] = colour.Green;
    pixel[2] = colour.Red;
}

inline void MixPixel(std::uint8_t* pixel, TPixelColour colour)
{
    pixel[0] |= colour.Blue;
    pixel[1] |= colour.Green;
    pixel[2] |= colour.Red;
}

// Bytes per pixel of the formats fill and mix accept; 0 for every other one.
constexpr int AcceptedBytesPerPixel(TPixelFormat format)
{
    switch (format) {
    case pf24bit:
        return 3;
    case pf32bit:
        return 4;
    case pfDevice:
    case pf1bit:
    case pf4bit:
    case pf8bit:
    case pf15bit:
    case pf16bit:
    case pfCustom:
        return 0;
    }
    return 0; // a value outside the enumeration is no format either
}

// What an accepted operation works with: the pixel step and the colour.
struct TPixelJob {
    int BytesPerPixel;
    TPixelColour Colour;
};

// The checks both routines make before touching a pixel, in this order: the
// pixel format, then the colour. A refusal sets the thread's last-error code
// and gives nullopt.
std::optional<TPixelJob> PreparePixelJob(TPixelFormat format, TColor colour);
