// The file checks on any bytes at all: they must never read past the bytes
// they are given, overflow or loop, and what they say must hold together:
// a file called cut short asks for more bytes than it has, and one called
// whole stays whole with more bytes after it. A BMP read as plain rows is
// one the BMP check calls whole, of the width and height its header gives.
// The JPEG metadata reader runs on the same bytes, and setting an EXIF
// block upright changes no length. The sizes a HEIF file's items claim are
// read from the same bytes, against a limit of 16 MiB: a refusal names a
// size that does not fit, or what is wrong.
//
//   picture_checks_fuzzer -max_total_time=60 corpus/ ../tests/fuzz/corpus/picture_checks

#include "imagefiles/heif_items.h"
#include "imagefiles/jpeg_metadata.h"
#include "imagefiles/picture_checks.h"
#include "imagefiles/plain_bmp.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const TFileBytes bytes(data, size);
    for (auto check : { CheckBmpIsWhole, CheckJpegIsWhole, CheckGifIsWhole, CheckPngIsWhole, CheckPictureIsWhole }) {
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
    // Pictures of at most 16 MiB at 4 bytes a pixel, so that a run's memory stays small.
    if (const std::optional<TBitmap> plain = ReadPlainBmp(bytes, std::uint64_t { 16 } << 20)) {
        const auto header = [&](std::size_t at) {
            return static_cast<std::int32_t>(
                data[at] | data[at + 1] << 8 | data[at + 2] << 16 | static_cast<std::uint32_t>(data[at + 3]) << 24);
        };
        const std::int64_t height = header(22);
        if (CheckBmpIsWhole(bytes).Verdict != TWholeness::Whole || plain->PixelFormat() != pf24bit
            || plain->Width() != header(18) || plain->Height() != (height < 0 ? -height : height))
            std::abort();
    }
    const TJpegMetadata metadata = ReadJpegMetadata(bytes);
    const int quality = EstimateJpegQuality(metadata.QuantTables);
    if (quality != -1 && (quality < 1 || quality > 100))
        std::abort();
    const std::vector<std::uint8_t> exif(data, data + size);
    const std::vector<std::uint8_t> upright = ExifWithUprightOrientation(exif);
    if (upright.size() != exif.size() || (ExifOrientation(exif) && ExifOrientation(upright) != 1))
        std::abort();
    const std::uint64_t heifLimit = std::uint64_t { 16 } << 20;
    const THeifItemsCheck items = CheckHeifItems(bytes, heifLimit);
    if (items.Verdict == THeifItemsCheck::TVerdict::TooLarge
        && std::uint64_t { items.Width } * items.Height * 4 <= heifLimit)
        std::abort();
    if (items.Verdict == THeifItemsCheck::TVerdict::Malformed && items.Problem.empty())
        std::abort();
    return 0;
}
