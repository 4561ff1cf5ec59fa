// The file checks on any bytes at all: they must never read past the bytes
// they are given, overflow or loop, and what they say must hold together:
// a file called cut short asks for more bytes than it has, and one called
// whole stays whole with more bytes after it. The JPEG metadata reader
// runs on the same bytes, and setting an EXIF block upright changes no
// length.
//
//   picture_checks_fuzzer -max_total_time=60 corpus/ ../tests/fuzz/corpus/picture_checks

#include "imagefiles/jpeg_metadata.h"
#include "imagefiles/picture_checks.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const TFileBytes bytes(data, size);
    for (auto check : { CheckBmpIsWhole, CheckJpegIsWhole, CheckGifIsWhole, CheckPictureIsWhole }) {
        const TWholenessCheck result = check(bytes);
        if (result.Verdict == TWholeness::CutShort && result.BytesNeeded != 0 && result.BytesNeeded <= size)
            std::abort();
        if (result.Verdict == TWholeness::Malformed && result.Problem.empty())
            std::abort();
        if (result.Verdict == TWholeness::Whole && check != CheckPictureIsWhole) {
            std::vector<std::uint8_t> longer(data, data + size);
            longer.push_back(0);
            if (check(longer).Verdict != TWholeness::Whole)
                std::abort();
        }
    }
    const TJpegMetadata metadata = ReadJpegMetadata(bytes);
    const int quality = EstimateJpegQuality(metadata.QuantTables);
    if (quality != -1 && (quality < 1 || quality > 100))
        std::abort();
    const std::vector<std::uint8_t> exif(data, data + size);
    const std::vector<std::uint8_t> upright = ExifWithUprightOrientation(exif);
    if (upright.size() != exif.size() || (ExifOrientation(exif) && ExifOrientation(upright) != 1))
        std::abort();
    return 0;
}
