#pragma once

// What a JPEG file holds beside its pixels, read from its bytes: the
// quantisation tables (and the quality they show), the EXIF block and the
// comment. Like the wholeness checks, nothing here trusts a length in the
// file: every segment is checked against the bytes there are.

#include "imagefiles/picture_checks.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One quantisation table, in natural (row by row) order as a decoder uses
// it, not in the zigzag order of the file.
using TJpegQuantTable = std::array<std::uint16_t, 64>;

// The tables a frame may use, by their number 0..3; the ones the file does
// not define are empty.
using TJpegQuantTables = std::array<std::optional<TJpegQuantTable>, 4>;

struct TJpegMetadata {
    TJpegQuantTables QuantTables; // as defined before the first scan
    std::vector<std::uint8_t> Exif; // the first EXIF APP1 payload, "Exif\0\0" included; empty where none
    std::optional<std::string> Comment; // the first COM segment's bytes
    std::vector<std::uint8_t> Xmp; // the first XMP packet (an APP1 after its namespace and 0); empty where none
    std::vector<std::uint8_t> Iptc; // the first APP13 payload ("Photoshop 3.0\0" and its blocks); empty where none
};

// Walks the segments of a JPEG file up to its first scan. A file that does
// not start as a JPEG, or whose segments run past its end, gives what was
// found before the trouble.
TJpegMetadata ReadJpegMetadata(TFileBytes bytes);

// The quality (1..100) that the quantisation tables show, estimated the
// way ImageMagick estimates it: the sum of all table entries and the sum of
// four telling entries (two of table 0, two of table 1) are matched against
// those of the standard tables scaled for each quality. -1 where the tables
// are missing or far from any standard quality below 51.
int EstimateJpegQuality(const TJpegQuantTables& tables);

// The standard luminance (0) or chrominance (1) table scaled for a quality
// of 1..100 as libjpeg scales it for baseline files (entries 1..255).
TJpegQuantTable StandardJpegQuantTable(int table, int quality);

// A copy of an EXIF APP1 payload with the orientation of its first image
// set to 1 (upright), for pixels that have been turned upright already. A
// payload without an orientation, or one whose structure is broken, comes
// back unchanged.
std::vector<std::uint8_t> ExifWithUprightOrientation(std::vector<std::uint8_t> exif);

// A copy of an EXIF APP1 payload for pixels that were changed: upright, as
// ExifWithUprightOrientation makes it, and without its thumbnail (the
// first image's link to the second, which holds it, cut), which would show
// the old pixels in file managers.
std::vector<std::uint8_t> ExifForNewPixels(std::vector<std::uint8_t> exif);

// The orientation the payload names for its first image (1..8), if any.
std::optional<int> ExifOrientation(TFileBytes exif);
