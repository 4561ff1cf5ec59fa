#include "imagefiles/tiff_tags.h"

#include "imagefiles/file_reader.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint16_t XmpTag = 700, IptcTag = 33723;
constexpr std::uint16_t ByteType = 1, UndefinedType = 7;

// The bytes one value of each TIFF field type takes (0: a type unknown here).
std::uint64_t TypeBytes(std::uint32_t type)
{
    switch (type) {
    case 1: // BYTE
    case 2: // ASCII
    case 6: // SBYTE
    case 7: // UNDEFINED
        return 1;
    case 3: // SHORT
    case 8: // SSHORT
        return 2;
    case 4: // LONG
    case 9: // SLONG
    case 11: // FLOAT
    case 13: // IFD
        return 4;
    case 5: // RATIONAL
    case 10: // SRATIONAL
    case 12: // DOUBLE
        return 8;
    default:
        return 0;
    }
}

struct TEntry {
    std::uint16_t Tag;
    std::uint8_t Bytes[12]; // as the file holds it
};

// The first directory of a classic TIFF: its byte order, its offset and its entries.
struct TDirectory {
    bool Little = true;
    std::uint32_t Offset = 0;
    std::uint32_t Next = 0;
    std::vector<TEntry> Entries;
};

std::optional<TDirectory> FirstDirectory(TFileBytes tiff)
{
    const TReader reader(tiff);
    TDirectory directory;
    const std::optional<std::uint32_t> order = reader.Big(0, 2);
    if (order == 0x4949u)
        directory.Little = true;
    else if (order == 0x4D4Du)
        directory.Little = false;
    else
        return std::nullopt;
    const auto number = [&](std::uint64_t offset, int size) {
        return directory.Little ? reader.Little(offset, size) : reader.Big(offset, size);
    };
    const std::optional<std::uint32_t> magic = number(2, 2), offset = number(4, 4);
    if (magic != 42u || !offset)
        return std::nullopt;
    directory.Offset = *offset;
    const std::optional<std::uint32_t> count = number(*offset, 2);
    if (!count)
        return std::nullopt;
    const std::uint64_t entries = std::uint64_t { *offset } + 2;
    const std::optional<std::uint32_t> next = number(entries + 12 * std::uint64_t { *count }, 4);
    if (!next)
        return std::nullopt;
    directory.Next = *next;
    for (std::uint32_t i = 0; i < *count; ++i) {
        TEntry entry {};
        const std::uint64_t at = entries + 12 * std::uint64_t { i };
        entry.Tag = static_cast<std::uint16_t>(*number(at, 2));
        std::copy_n(tiff.begin() + static_cast<std::ptrdiff_t>(at), 12, entry.Bytes);
        directory.Entries.push_back(entry);
    }
    return directory;
}

} // namespace

std::optional<TTiffTagBlobs> ReadTiffTagBlobs(TFileBytes tiff)
{
    const std::optional<TDirectory> directory = FirstDirectory(tiff);
    if (!directory)
        return std::nullopt;
    TTiffTagBlobs blobs;
    for (const TEntry& entry : directory->Entries) {
        if (entry.Tag != XmpTag && entry.Tag != IptcTag)
            continue;
        const TReader field(TFileBytes(entry.Bytes, 12));
        const auto number = [&](std::uint64_t offset, int size) {
            return *(directory->Little ? field.Little(offset, size) : field.Big(offset, size));
        };
        const std::uint64_t size = TypeBytes(number(2, 2)) * number(4, 4);
        if (size == 0)
            continue;
        std::vector<std::uint8_t>& blob = entry.Tag == XmpTag ? blobs.Xmp : blobs.Iptc;
        if (size <= 4) {
            blob.assign(entry.Bytes + 8, entry.Bytes + 8 + size);
            continue;
        }
        const std::uint64_t offset = number(8, 4);
        // A blob that lies past the file's end is not there.
        if (offset > tiff.size() || tiff.size() - offset < size)
            continue;
        blob.assign(tiff.begin() + static_cast<std::ptrdiff_t>(offset),
            tiff.begin() + static_cast<std::ptrdiff_t>(offset + size));
    }
    return blobs;
}

std::optional<std::vector<std::uint8_t>> WithTiffTagBlobs(TFileBytes tiff, const TTiffTagBlobs& blobs)
{
    std::optional<TDirectory> directory = FirstDirectory(tiff);
    if (!directory)
        return std::nullopt;
    std::vector<std::uint8_t> result(tiff.begin(), tiff.end());
    const bool little = directory->Little;
    const auto put = [&](std::uint8_t* at, std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            at[little ? i : size - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    // Directories and values longer than their entry start on a word
    // boundary.
    const auto align = [&] {
        if (result.size() % 2 != 0)
            result.push_back(0);
    };
    std::erase_if(directory->Entries, [](const TEntry& entry) { return entry.Tag == XmpTag || entry.Tag == IptcTag; });
    for (const auto& [tag, blob] : { std::pair { XmpTag, &blobs.Xmp }, std::pair { IptcTag, &blobs.Iptc } }) {
        if (blob->empty())
            continue;
        if (blob->size() > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        TEntry entry {};
        entry.Tag = tag;
        put(entry.Bytes, tag, 2);
        put(entry.Bytes + 2, tag == XmpTag ? ByteType : UndefinedType, 2);
        put(entry.Bytes + 4, static_cast<std::uint32_t>(blob->size()), 4);
        if (blob->size() <= 4) {
            std::copy(blob->begin(), blob->end(), entry.Bytes + 8);
        } else {
            align();
            if (result.size() > std::numeric_limits<std::uint32_t>::max())
                return std::nullopt;
            put(entry.Bytes + 8, static_cast<std::uint32_t>(result.size()), 4);
            result.insert(result.end(), blob->begin(), blob->end());
        }
        directory->Entries.push_back(entry);
    }
    // Entries stand in the order of their tags.
    std::stable_sort(directory->Entries.begin(), directory->Entries.end(),
        [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
    align();
    const std::uint64_t offset = result.size();
    const std::uint64_t end = offset + 2 + 12 * directory->Entries.size() + 4;
    if (end > std::numeric_limits<std::uint32_t>::max() || directory->Entries.size() > 0xFFFF)
        return std::nullopt;
    result.resize(end);
    std::uint8_t* at = result.data() + offset;
    put(at, static_cast<std::uint32_t>(directory->Entries.size()), 2);
    at += 2;
    for (const TEntry& entry : directory->Entries) {
        std::copy_n(entry.Bytes, 12, at);
        at += 12;
    }
    put(at, directory->Next, 4);
    put(result.data() + 4, static_cast<std::uint32_t>(offset), 4);
    return result;
}

namespace {

constexpr std::uint8_t PhotoshopSignature[] = { 'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0 };
constexpr std::uint16_t IptcBlock = 0x0404;

} // namespace

std::vector<std::uint8_t> IptcRecordsOf(std::span<const std::uint8_t> app13)
{
    if (app13.size() < sizeof PhotoshopSignature || !std::equal(std::begin(PhotoshopSignature), std::end(PhotoshopSignature), app13.begin()))
        return {};
    const TReader reader(app13);
    std::uint64_t at = sizeof PhotoshopSignature;
    // Each block: "8BIM", its number, a name of a length byte and its
    // characters padded to an even length, the data's size, the data
    // padded to an even length.
    while (reader.Big(at, 4) == 0x3842494Du) {
        const std::optional<std::uint32_t> number = reader.Big(at + 4, 2);
        const std::optional<std::uint8_t> nameLength = reader.Byte(at + 6);
        if (!number || !nameLength)
            return {};
        const std::uint64_t name = (std::uint64_t { *nameLength } + 2) & ~std::uint64_t { 1 };
        const std::optional<std::uint32_t> size = reader.Big(at + 6 + name, 4);
        const std::uint64_t data = at + 6 + name + 4;
        if (!size || data > app13.size() || app13.size() - data < *size)
            return {};
        if (*number == IptcBlock)
            return { app13.begin() + static_cast<std::ptrdiff_t>(data), app13.begin() + static_cast<std::ptrdiff_t>(data + *size) };
        at = data + ((std::uint64_t { *size } + 1) & ~std::uint64_t { 1 });
    }
    return {};
}

std::vector<std::uint8_t> App13Holding(std::span<const std::uint8_t> records)
{
    if (records.empty() || records.size() > std::numeric_limits<std::uint32_t>::max())
        return {};
    std::vector<std::uint8_t> app13(std::begin(PhotoshopSignature), std::end(PhotoshopSignature));
    const std::uint8_t head[] = { '8', 'B', 'I', 'M', IptcBlock >> 8, IptcBlock & 0xFF, 0, 0, // an empty name, padded
        static_cast<std::uint8_t>(records.size() >> 24), static_cast<std::uint8_t>(records.size() >> 16),
        static_cast<std::uint8_t>(records.size() >> 8), static_cast<std::uint8_t>(records.size()) };
    app13.insert(app13.end(), std::begin(head), std::end(head));
    app13.insert(app13.end(), records.begin(), records.end());
    if (records.size() % 2 != 0)
        app13.push_back(0);
    return app13;
}
