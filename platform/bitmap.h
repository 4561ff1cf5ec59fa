#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

// Bitmap layouts, in this order; the pixel routines accept pf24bit and
// pf32bit only. pfCustom covers every other layout.
enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// Bits one pixel takes in memory for each format.
int BitsPerPixel(TPixelFormat format);

// A bitmap that owns its pixel memory. Rows are stored top row first, each
// padded to a multiple of four bytes, so that a widget can paint them in
// place. 24-bit pixels are blue, green, red; 32-bit pixels add a fourth byte.
class TBitmap {
public:
    // Any format, any size from 0 x 0; the pixels start zeroed. A negative
    // size throws std::invalid_argument, a size whose bytes overflow a size
    // computation or do not fit in memory throws std::length_error.
    TBitmap(int width, int height, TPixelFormat format);

    // Moving hands over the pixels, never the notification: OnChange stays
    // with whoever set it. A moved-from bitmap is 0 x 0 in its format, with
    // no rows to fetch, and can be assigned to again.
    TBitmap(TBitmap&& other) noexcept;
    TBitmap& operator=(TBitmap&& other) noexcept;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    // A bitmap of the same format and size with the same bytes, padding
    // included; not modified, and without a notification.
    TBitmap Clone() const;

    // Takes over pixel memory made elsewhere (a decoder's picture), so that
    // a large picture is not copied: `rows` holds `height` rows laid out as
    // this class lays them out (top row first, RowStride() bytes apart), and
    // `release` is called with it once the bitmap is done with it.
    // `heldBytes` is the size of that memory, which may be more than the
    // rows use (a decoder's rows of four bytes a pixel, rewritten as three).
    // Throws as the constructor does for a size it refuses, and
    // std::invalid_argument for null rows or memory smaller than the rows.
    static TBitmap Adopt(int width, int height, TPixelFormat format, std::uint8_t* rows, std::size_t heldBytes,
        std::function<void(std::uint8_t*)> release);

    TPixelFormat PixelFormat() const { return FPixelFormat; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

    // Bytes from the start of one row to the start of the next.
    std::size_t RowStride() const { return FRowStride; }
    // Bytes all rows take together, padding included.
    std::size_t ByteCount() const { return FRowStride * static_cast<std::size_t>(FHeight); }
    // Bytes of pixel memory the bitmap keeps alive: ByteCount() for rows of
    // its own, the whole of adopted memory however much of it the rows use.
    // What a kept copy of this bitmap really costs.
    std::size_t HeldBytes() const { return FHeldBytes; }

    // First byte of row y, 0 = top row. Throws std::out_of_range for a row
    // outside 0..Height()-1.
    std::uint8_t* ScanLine(int y);
    const std::uint8_t* ScanLine(int y) const;

    bool Modified() const { return FModified; }
    // Setting true also raises OnChange, once per call.
    void SetModified(bool modified);

    // Raised whenever the bitmap is marked modified.
    std::function<void()> OnChange;

private:
    // How the pixel memory is given back: free() for our own, or whatever
    // the maker of adopted memory asked for.
    struct TRelease {
        std::function<void(std::uint8_t*)> Release;
        void operator()(std::uint8_t* bytes) const
        {
            if (Release)
                Release(bytes);
            else
                std::free(bytes);
        }
    };

    struct TNoPixels { };
    TBitmap(int width, int height, TPixelFormat format, TNoPixels);
    std::size_t RowOffset(int y) const;
    void TakeFrom(TBitmap& other) noexcept;

    TPixelFormat FPixelFormat;
    int FWidth;
    int FHeight;
    std::size_t FRowStride;
    std::size_t FHeldBytes = 0;
    std::unique_ptr<std::uint8_t[], TRelease> FBits;
    bool FModified = false;
};
