#include "imagefiles/jpeg_metadata.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::array<std::uint16_t, 64> StandardLuminance = {
    16, 11, 10, 16, 24, 40, 51, 61, //
    12, 12, 14, 19, 26, 58, 60, 55, //
    14, 13, 16, 24, 40, 57, 69, 56, //
    14, 17, 22, 29, 51, 87, 80, 62, //
    18, 22, 37, 56, 68, 109, 103, 77, //
    24, 35, 55, 64, 81, 104, 113, 92, //
    49, 64, 78, 87, 103, 121, 120, 101, //
    72, 92, 95, 98, 112, 100, 103, 99, //
};

constexpr std::array<std::uint16_t, 64> StandardChrominance = {
    17, 18, 24, 47, 99, 99, 99, 99, //
    18, 21, 26, 66, 99, 99, 99, 99, //
    24, 26, 56, 99, 99, 99, 99, 99, //
    47, 66, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
    99, 99, 99, 99, 99, 99, 99, 99, //
};

// The natural index of each coefficient in the zigzag order a file stores
// tables in: the anti-diagonals, walked up and down in turn.
constexpr std::array<int, 64> NaturalOrder = [] {
    std::array<int, 64> order {};
    int k = 0;
    for (int sum = 0; sum <= 14; ++sum) {
        const int first = std::max(0, sum - 7), last = std::min(sum, 7);
        for (int step = 0; step <= last - first; ++step) {
            const int row = sum % 2 == 0 ? last - step : first + step;
            order[static_cast<std::size_t>(k++)] = row * 8 + (sum - row);
        }
    }
    return order;
}();

constexpr TJpegQuantTable Scaled(const std::array<std::uint16_t, 64>& base, int quality)
{
    const long scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    TJpegQuantTable table {};
    for (std::size_t i = 0; i < 64; ++i)
        table[i] = static_cast<std::uint16_t>(std::clamp((base[i] * scale + 50) / 100, 1L, 255L));
    return table;
}

// The entries the estimate compares besides the sums: two of the
// luminance table (natural positions 2 and 53) and the first and last of
// the chrominance table.
constexpr int LuminanceSample(const TJpegQuantTable& table)
{
    return table[2] + table[53];
}

constexpr int ChrominanceSample(const TJpegQuantTable& table)
{
    return table[0] + table[63];
}

constexpr int Sum(const TJpegQuantTable& table)
{
    int sum = 0;
    for (std::uint16_t entry : table)
        sum += entry;
    return sum;
}

// For each quality 1..100 (at index quality - 1, and a last row of zeros):
// what the standard tables give for the sampled entries and the sums, for
// files with a luminance and a chrominance table and for files with one.
struct TQualityRows {
    std::array<int, 101> BothSamples {}, BothSums {}, OneSamples {}, OneSums {};
};

constexpr TQualityRows QualityRows = [] {
    TQualityRows rows;
    for (int quality = 1; quality <= 100; ++quality) {
        const TJpegQuantTable luminance = Scaled(StandardLuminance, quality);
        const TJpegQuantTable chrominance = Scaled(StandardChrominance, quality);
        const auto at = static_cast<std::size_t>(quality - 1);
        rows.OneSamples[at] = LuminanceSample(luminance);
        rows.OneSums[at] = Sum(luminance);
        rows.BothSamples[at] = rows.OneSamples[at] + ChrominanceSample(chrominance);
        rows.BothSums[at] = rows.OneSums[at] + Sum(chrominance);
    }
    return rows;
}();

// The estimator's walk: from quality 1 up, the first quality whose sampled
// entries or sum the file's no longer stay below. A match within both is
// that quality; past the middle the nearest is taken as it is; below it a
// file that matches neither is left unknown.
int Match(int sample, int sum, const std::array<int, 101>& samples, const std::array<int, 101>& sums)
{
    for (std::size_t i = 0; i < 100; ++i) {
        if (sample < samples[i] && sum < sums[i])
            continue;
        if ((sample <= samples[i] && sum <= sums[i]) || i >= 50)
            return static_cast<int>(i) + 1;
        return -1;
    }
    return -1;
}

std::uint32_t Big(TFileBytes bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

// Reads the tables of one DQT segment's payload; false where it is broken.
bool ReadQuantTables(TFileBytes payload, TJpegQuantTables& tables)
{
    std::size_t at = 0;
    while (at < payload.size()) {
        const int precision = payload[at] >> 4, number = payload[at] & 0x0F;
        const std::size_t entryBytes = precision == 0 ? 1 : 2;
        if (precision > 1 || number > 3 || payload.size() - at - 1 < 64 * entryBytes)
            return false;
        ++at;
        TJpegQuantTable table {};
        for (std::size_t k = 0; k < 64; ++k, at += entryBytes)
            table[static_cast<std::size_t>(NaturalOrder[k])]
                = static_cast<std::uint16_t>(Big(payload, at, static_cast<int>(entryBytes)));
        tables[static_cast<std::size_t>(number)] = table;
    }
    return true;
}

bool StartsWith(TFileBytes bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

constexpr std::string_view ExifSignature { "Exif\0\0", 6 };
constexpr std::string_view XmpSignature { "http://ns.adobe.com/xap/1.0/\0", 29 };
constexpr std::string_view IptcSignature { "Photoshop 3.0\0", 14 };

// The first image's directory (IFD0) of an EXIF payload: where it starts
// in the payload, its entries, and whether the block is big-endian.
struct TFirstDirectory {
    std::size_t At; // the count of entries, from the payload's start
    std::uint32_t Entries;
    bool BigEndian;
};

std::uint32_t TiffNumber(TFileBytes tiff, std::size_t at, int size, bool bigEndian)
{
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) {
        const std::uint32_t byte = tiff[at + static_cast<std::size_t>(bigEndian ? i : size - 1 - i)];
        value = value << 8 | byte;
    }
    return value;
}

std::optional<TFirstDirectory> FindFirstDirectory(TFileBytes exif)
{
    if (!StartsWith(exif, ExifSignature))
        return std::nullopt;
    const TFileBytes tiff = exif.subspan(ExifSignature.size());
    if (tiff.size() < 8 || !(StartsWith(tiff, { "II*\0", 4 }) || StartsWith(tiff, { "MM\0*", 4 })))
        return std::nullopt;
    const bool bigEndian = tiff[0] == 'M';
    const std::uint32_t directory = TiffNumber(tiff, 4, 4, bigEndian);
    if (directory > tiff.size() || tiff.size() - directory < 2)
        return std::nullopt;
    const std::uint32_t entries = TiffNumber(tiff, directory, 2, bigEndian);
    if ((tiff.size() - directory - 2) / 12 < entries)
        return std::nullopt;
    return TFirstDirectory { ExifSignature.size() + directory, entries, bigEndian };
}

// Where the orientation value of the first image sits in an EXIF payload,
// and whether the block is big-endian.
struct TOrientationPlace {
    std::size_t At;
    bool BigEndian;
};

std::optional<TOrientationPlace> FindOrientation(TFileBytes exif)
{
    const std::optional<TFirstDirectory> directory = FindFirstDirectory(exif);
    if (!directory)
        return std::nullopt;
    constexpr std::uint32_t orientationTag = 0x0112, shortType = 3;
    for (std::uint32_t i = 0; i < directory->Entries; ++i) {
        const std::size_t entry = directory->At + 2 + 12 * static_cast<std::size_t>(i);
        if (TiffNumber(exif, entry, 2, directory->BigEndian) == orientationTag
            && TiffNumber(exif, entry + 2, 2, directory->BigEndian) == shortType
            && TiffNumber(exif, entry + 4, 4, directory->BigEndian) == 1)
            return TOrientationPlace { entry + 8, directory->BigEndian };
    }
    return std::nullopt;
}

} // namespace

TJpegMetadata ReadJpegMetadata(TFileBytes bytes)
{
    TJpegMetadata metadata;
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return metadata;
    std::size_t at = 2;
    while (true) {
        // Stray bytes and fill bytes before a marker are skipped.
        while (at < bytes.size() && bytes[at] != 0xFF)
            ++at;
        while (at < bytes.size() && bytes[at] == 0xFF)
            ++at;
        if (at >= bytes.size())
            return metadata;
        const std::uint8_t marker = bytes[at++];
        if (marker == 0xD9 || marker == 0xDA)
            return metadata; // end of image, or the first scan: the tables for it are all there
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (bytes.size() - at < 2)
            return metadata;
        const std::uint32_t length = Big(bytes, at, 2);
        if (length < 2 || bytes.size() - at < length)
            return metadata;
        const TFileBytes payload = bytes.subspan(at + 2, length - 2);
        at += length;
        if (marker == 0xDB) {
            if (!ReadQuantTables(payload, metadata.QuantTables))
                return metadata;
        } else if (marker == 0xE1 && metadata.Exif.empty() && StartsWith(payload, ExifSignature)) {
            metadata.Exif.assign(payload.begin(), payload.end());
        } else if (marker == 0xE1 && metadata.Xmp.empty() && StartsWith(payload, XmpSignature)) {
            metadata.Xmp.assign(payload.begin() + static_cast<std::ptrdiff_t>(XmpSignature.size()), payload.end());
        } else if (marker == 0xED && metadata.Iptc.empty() && StartsWith(payload, IptcSignature)) {
            metadata.Iptc.assign(payload.begin(), payload.end());
        } else if (marker == 0xFE && !metadata.Comment) {
            metadata.Comment = std::string(payload.begin(), payload.end());
        }
    }
}

TJpegQuantTable StandardJpegQuantTable(int table, int quality)
{
    return Scaled(table == 0 ? StandardLuminance : StandardChrominance, std::clamp(quality, 1, 100));
}

int EstimateJpegQuality(const TJpegQuantTables& tables)
{
    if (!tables[0])
        return -1;
    int sum = 0;
    for (const std::optional<TJpegQuantTable>& table : tables)
        if (table)
            sum += Sum(*table);
    const int luminance = LuminanceSample(*tables[0]);
    if (tables[1])
        return Match(luminance + ChrominanceSample(*tables[1]), sum, QualityRows.BothSamples, QualityRows.BothSums);
    return Match(luminance, sum, QualityRows.OneSamples, QualityRows.OneSums);
}

std::vector<std::uint8_t> ExifForNewPixels(std::vector<std::uint8_t> exif)
{
    exif = ExifWithUprightOrientation(std::move(exif));
    // The second image (IFD1) is the thumbnail: the first's link to it,
    // the four bytes after its entries, is cut. Its bytes stay where they
    // are, linked from nowhere.
    if (const std::optional<TFirstDirectory> directory = FindFirstDirectory(exif)) {
        const std::size_t link = directory->At + 2 + 12 * static_cast<std::size_t>(directory->Entries);
        if (exif.size() >= link + 4)
            std::fill_n(exif.begin() + static_cast<std::ptrdiff_t>(link), 4, std::uint8_t { 0 });
    }
    return exif;
}

std::optional<int> ExifOrientation(TFileBytes exif)
{
    const std::optional<TOrientationPlace> place = FindOrientation(exif);
    if (!place)
        return std::nullopt;
    return static_cast<int>(
        place->BigEndian ? exif[place->At] << 8 | exif[place->At + 1] : exif[place->At + 1] << 8 | exif[place->At]);
}

std::vector<std::uint8_t> ExifWithUprightOrientation(std::vector<std::uint8_t> exif)
{
    if (const std::optional<TOrientationPlace> place = FindOrientation(exif)) {
        exif[place->At] = place->BigEndian ? 0 : 1;
        exif[place->At + 1] = place->BigEndian ? 1 : 0;
    }
    return exif;
}
