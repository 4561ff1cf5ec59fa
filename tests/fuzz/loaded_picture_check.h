#pragma once

#include "imagefiles/picture_checks.h"
#include "picturefiles/TPictureFile.h"

#include <cstdint>
#include <cstdlib>

// The fuzzers open pictures of up to 64 MiB (16 megapixels), far below what
// the program allows on any machine, so that tools/fuzz's memory cap of a
// few times that finds a reader that takes much more than the picture it
// gives: a file whose claims the checks do not count.
inline void LimitFuzzedPictures()
{
    SetPictureByteLimit(std::uint64_t { 64 } << 20);
}

// What a decoder or the loader gives must hold together: a picture with no
// error, of a size within the limit and of a layout the bitmap has, or a
// refusal with no pixels and, where the content made no sense, the
// decoder's words for why. A picture read from a file names its format; one
// from elsewhere (a paste) has none. Anything else ends the fuzzer, as a
// finding.
enum class TPictureSource { File, Elsewhere };

inline void CheckLoadedPicture(const TLoadedPicture& picture, TPictureSource source = TPictureSource::File)
{
    if (picture.Error) {
        if (picture.Bitmap.Width() != 0 || picture.Bitmap.Height() != 0)
            std::abort();
        if (picture.Error.Problem == TFileProblem::Damaged && picture.Error.Detail.isEmpty())
            std::abort();
        return;
    }
    const TBitmap& bitmap = picture.Bitmap;
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0 || picture.Format.isEmpty() != (source == TPictureSource::Elsewhere)
        || !PictureFitsLimit(bitmap.Width(), bitmap.Height(), PictureByteLimit()) || picture.Metadata.Frames < 1
        || (bitmap.PixelFormat() != pf24bit && bitmap.PixelFormat() != pf32bit))
        std::abort();
    // Every byte of every row was written: reading them all lets the
    // sanitizers see an uninitialised or out-of-bounds one.
    unsigned sum = 0;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (std::size_t x = 0; x < bitmap.RowStride(); ++x)
            sum += bitmap.ScanLine(y)[x];
    static volatile unsigned sink;
    sink = sum;
}
