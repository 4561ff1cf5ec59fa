#pragma once

// What a TIFF holds beside its pixels in its first directory that the
// program carries from file to file: the XMP packet (tag 700), the IPTC
// block (tag 33723) and the EXIF data (the camera's tags and the EXIF and
// GPS directories, tags 34665 and 34853). Classic TIFF only, of either byte
// order; free of Qt.

#include "imagefiles/picture_checks.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct TTiffTagBlobs {
    std::vector<std::uint8_t> Xmp;
    std::vector<std::uint8_t> Iptc; // the IPTC records themselves, as tag 33723 holds them
    // The photo's EXIF data as an APP1 holds it after "Exif\0\0" (a TIFF
    // header, a first directory and the directories it leads to): in a
    // TIFF, the camera's tags of its first directory (make, model, time,
    // artist, copyright, description, software, orientation) and the EXIF
    // and GPS directories that directory leads to.
    std::vector<std::uint8_t> Exif;
};

// The blobs of the file's first directory (empty where it has none);
// nothing for bytes that are no classic TIFF or whose first directory lies
// outside them.
std::optional<TTiffTagBlobs> ReadTiffTagBlobs(TFileBytes tiff);

// The TIFF with `blobs` in its first directory in place of any it held
// there (an empty blob: none): the blobs and a new first directory, its
// entries those of the old one and theirs, are added at the end, and the
// header points to it; every other byte stays where it was, so every offset
// the old entries hold still leads where it did. Of the EXIF data, the
// camera's tags the directory lacks go in, and the EXIF and GPS directories
// are copied after it, their values in the file's byte order (a maker's
// note as it is). Nothing for bytes that are no classic TIFF, a first
// directory outside them, EXIF data whose directories cannot be read, or a
// result past 4 GiB, which classic TIFF cannot address.
std::optional<std::vector<std::uint8_t>> WithTiffTagBlobs(TFileBytes tiff, const TTiffTagBlobs& blobs);

// A JPEG's APP13 ("Photoshop 3.0\0" and its 8BIM blocks) holds the IPTC
// records in its block 0x0404, a TIFF's tag 33723 the records alone: the
// records of an APP13 payload (empty where it has none, or is malformed),
// and an APP13 payload that holds `records` alone.
std::vector<std::uint8_t> IptcRecordsOf(std::span<const std::uint8_t> app13);
std::vector<std::uint8_t> App13Holding(std::span<const std::uint8_t> records);
