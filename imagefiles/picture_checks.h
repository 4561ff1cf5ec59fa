#pragma once

// Checks on the bytes of a picture file, made before a decoder sees them.
// Decoders for some formats take a file that was cut short and make up the
// missing pixels; these checks walk the file's structure (headers, blocks,
// markers) far enough to tell a whole file from a cut one. They trust no
// number in the file: every size is checked against the bytes there are.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

enum class TWholeness {
    Whole, // as long as its structure says
    CutShort, // ends before its structure does
    Malformed, // of the format, but its structure makes no sense
    OtherFormat, // does not start as a file of the format
};

struct TWholenessCheck {
    TWholeness Verdict;
    // For CutShort, the bytes the structure asks for at least (0 where that
    // cannot be known); for Malformed, what is wrong, in plain words.
    std::uint64_t BytesNeeded = 0;
    std::string Problem;
};

using TFileBytes = std::span<const std::uint8_t>;

// BMP with any header the usual readers take: the 12-byte OS/2 core header,
// the 40-byte Windows header and its 52, 56, 64, 108 and 124-byte successors.
// Whole when every row of pixels is there, whatever file size the header
// gives.
TWholenessCheck CheckBmpIsWhole(TFileBytes bytes);

// JPEG: the marker segments up to the end of image, through every scan.
TWholenessCheck CheckJpegIsWhole(TFileBytes bytes);

// Reads `count` bytes of a file at `at` into `into`; false where it cannot.
using TFileReadAt = std::function<bool(std::uint64_t at, std::uint8_t* into, std::uint64_t count)>;

// The same check of a JPEG file of `size` bytes that is not in memory, read
// through a window of a mebibyte (more only for a file that ends inside a
// scan without its end marker, whose scan is then read whole). `firstScan`
// gets where the first scan's marker stands (its 0xFF), the file's size
// where it has none. Nothing where a read fails.
std::optional<TWholenessCheck> CheckJpegFile(std::uint64_t size, const TFileReadAt& read, std::uint64_t& firstScan);

// GIF: the blocks of every image and extension up to the trailer. A file
// that ends after a whole image, without the trailer, is whole too.
TWholenessCheck CheckGifIsWhole(TFileBytes bytes);

// XPM: every row of the picture there, as long as its width, and of no
// colour the colour table leaves out (decoders make those up).
TWholenessCheck CheckXpmIsWhole(TFileBytes bytes);

// PNG: every chunk's data and checksum there up to the end chunk, and no
// chunk longer than PNG allows (readers take a chunk's declared length in
// memory before they read it).
TWholenessCheck CheckPngIsWhole(TFileBytes bytes);

// The same walk over a file of `size` bytes that is not in memory: `read`
// gives the 8 bytes at an offset (a chunk's length and type), false where
// it cannot. Only the headers are read, and the signature is not.
TWholenessCheck CheckPngChunks(
    std::uint64_t size, const std::function<bool(std::uint64_t at, std::uint8_t* eight)>& read);

// Whichever of the above the file's first bytes name; Whole for any other
// format, whose decoder is left to find a cut itself.
TWholenessCheck CheckPictureIsWhole(TFileBytes bytes);

// The most bytes a decoded picture may take in memory, at 4 bytes per pixel:
// a quarter of the machine's physical memory, at most 4 GiB, so that a
// picture of 100 megapixels opens wherever it fits twice over.
std::uint64_t PictureByteLimit();

// Holds PictureByteLimit() to `bytes` from now on, for a run that must stay
// far below what the machine allows (a fuzzer, whose memory cap then shows
// a reader taking more than its picture); 0 goes back to the machine's.
void SetPictureByteLimit(std::uint64_t bytes);

// Whether a picture of width x height pixels stays within `limit` bytes at
// 4 bytes per pixel, computed without overflow for any int sizes.
bool PictureFitsLimit(int width, int height, std::uint64_t limit);
