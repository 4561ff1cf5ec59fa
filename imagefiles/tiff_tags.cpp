#include "imagefiles/tiff_tags.h"

#include "imagefiles/file_reader.h"

#include <algorithm>
#include <limits>
#include <tuple>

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

std::optional<TDirectory> DirectoryAt(TFileBytes tiff, bool little, std::uint32_t start)
{
    const TReader reader(tiff);
    TDirectory directory;
    directory.Little = little;
    const auto number = [&](std::uint64_t offset, int size) {
        return directory.Little ? reader.Little(offset, size) : reader.Big(offset, size);
    };
    directory.Offset = start;
    const std::optional<std::uint32_t> count = number(start, 2);
    if (!count)
        return std::nullopt;
    const std::uint64_t entries = std::uint64_t { start } + 2;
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

// The byte order of a classic TIFF's header (true: little-endian) and the
// offset of its first directory.
std::optional<std::pair<bool, std::uint32_t>> Header(TFileBytes tiff)
{
    const TReader reader(tiff);
    const std::optional<std::uint32_t> order = reader.Big(0, 2);
    if (order != 0x4949u && order != 0x4D4Du)
        return std::nullopt;
    const bool little = order == 0x4949u;
    const std::optional<std::uint32_t> magic = little ? reader.Little(2, 2) : reader.Big(2, 2);
    const std::optional<std::uint32_t> offset = little ? reader.Little(4, 4) : reader.Big(4, 4);
    if (magic != 42u || !offset)
        return std::nullopt;
    return std::pair { little, *offset };
}

std::optional<TDirectory> FirstDirectory(TFileBytes tiff)
{
    const std::optional<std::pair<bool, std::uint32_t>> header = Header(tiff);
    if (!header)
        return std::nullopt;
    return DirectoryAt(tiff, header->first, header->second);
}

constexpr std::uint16_t ExifTag = 34665, GpsTag = 34853, InteroperabilityTag = 40965;

// The camera's tags of a first directory that EXIF data carries.
bool IsCameraTag(std::uint16_t tag)
{
    switch (tag) {
    case 270: // ImageDescription
    case 271: // Make
    case 272: // Model
    case 274: // Orientation
    case 305: // Software
    case 306: // DateTime
    case 315: // Artist
    case 33432: // Copyright
        return true;
    default:
        return false;
    }
}

bool LeadsToDirectory(std::uint16_t tag)
{
    return tag == ExifTag || tag == GpsTag || tag == InteroperabilityTag;
}

// An entry's parts, read in its file's byte order.
struct TField {
    std::uint16_t Tag;
    std::uint16_t Type;
    std::uint32_t Count;
    std::uint32_t Value; // the offset of values longer than four bytes
    const std::uint8_t* Inline; // the four bytes of the entry's value
};

TField FieldOf(const TEntry& entry, bool little)
{
    const TReader field(TFileBytes(entry.Bytes, 12));
    const auto number = [&](std::uint64_t offset, int size) {
        return *(little ? field.Little(offset, size) : field.Big(offset, size));
    };
    return { entry.Tag, static_cast<std::uint16_t>(number(2, 2)), number(4, 4), number(8, 4), entry.Bytes + 8 };
}

// Appends directories of `source` to `target` in another byte order or the
// same: each one's values after it, the directories it leads to before it.
class TDirectoryCopier {
public:
    TDirectoryCopier(TFileBytes source, bool sourceLittle, std::vector<std::uint8_t>& target, bool targetLittle)
        : FSource(source)
        , FSourceLittle(sourceLittle)
        , FTarget(target)
        , FTargetLittle(targetLittle)
        , FMostBytes(target.size() + 2 * std::uint64_t { source.size() } + 4096)
    {
    }

    // The entries of `fields` as the target holds them: values out of line
    // appended, the directories they lead to copied. Nothing where a value
    // or a directory lies outside the source.
    std::optional<std::vector<TEntry>> Entries(const std::vector<TField>& fields, int depth)
    {
        std::vector<TEntry> entries;
        for (const TField& field : fields) {
            const std::uint64_t size = TypeBytes(field.Type) * std::uint64_t { field.Count };
            if (TypeBytes(field.Type) == 0)
                continue; // a type of no known size is not carried
            TEntry entry {};
            entry.Tag = field.Tag;
            Put(entry.Bytes, field.Tag, 2);
            Put(entry.Bytes + 2, field.Type, 2);
            Put(entry.Bytes + 4, field.Count, 4);
            if (LeadsToDirectory(field.Tag) && field.Count == 1 && (field.Type == 4 || field.Type == 13)) {
                if (depth >= 3)
                    continue;
                const std::optional<std::uint32_t> copied = Directory(field.Value, depth + 1);
                if (!copied)
                    return std::nullopt;
                Put(entry.Bytes + 8, *copied, 4);
            } else if (size <= 4) {
                Convert(field.Inline, entry.Bytes + 8, field.Type, field.Count);
            } else {
                if (field.Value > FSource.size() || FSource.size() - field.Value < size)
                    return std::nullopt;
                Align();
                const std::uint64_t at = FTarget.size();
                // Entries that lead to the same values again and again
                // would copy them without end.
                if (at + size > std::min<std::uint64_t>(FMostBytes, std::numeric_limits<std::uint32_t>::max()))
                    return std::nullopt;
                FTarget.resize(at + size);
                Convert(FSource.data() + field.Value, FTarget.data() + at, field.Type, field.Count);
                Put(entry.Bytes + 8, static_cast<std::uint32_t>(at), 4);
            }
            entries.push_back(entry);
        }
        return entries;
    }

    // The source's directory at `offset` copied, its offset in the target.
    std::optional<std::uint32_t> Directory(std::uint32_t offset, int depth)
    {
        const std::optional<TDirectory> directory = DirectoryAt(FSource, FSourceLittle, offset);
        if (!directory)
            return std::nullopt;
        std::vector<TField> fields;
        for (const TEntry& entry : directory->Entries)
            fields.push_back(FieldOf(entry, FSourceLittle));
        const std::optional<std::vector<TEntry>> entries = Entries(fields, depth);
        if (!entries)
            return std::nullopt;
        return Append(*entries, 0);
    }

    // An entry of `bytes` (of a type of one byte a value, which no byte
    // order changes), its values appended where they do not fit in it.
    std::optional<TEntry> Bytes(std::uint16_t tag, std::uint16_t type, std::span<const std::uint8_t> bytes)
    {
        if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        TEntry entry {};
        entry.Tag = tag;
        Put(entry.Bytes, tag, 2);
        Put(entry.Bytes + 2, type, 2);
        Put(entry.Bytes + 4, static_cast<std::uint32_t>(bytes.size()), 4);
        if (bytes.size() <= 4) {
            std::copy(bytes.begin(), bytes.end(), entry.Bytes + 8);
            return entry;
        }
        Align();
        if (FTarget.size() + bytes.size() > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
        Put(entry.Bytes + 8, static_cast<std::uint32_t>(FTarget.size()), 4);
        FTarget.insert(FTarget.end(), bytes.begin(), bytes.end());
        return entry;
    }

    // A directory of `entries` appended, leading on to `next`: its offset.
    std::optional<std::uint32_t> Append(std::vector<TEntry> entries, std::uint32_t next)
    {
        std::stable_sort(
            entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
        Align();
        const std::uint64_t offset = FTarget.size();
        const std::uint64_t end = offset + 2 + 12 * entries.size() + 4;
        if (end > std::numeric_limits<std::uint32_t>::max() || entries.size() > 0xFFFF)
            return std::nullopt;
        FTarget.resize(end);
        std::uint8_t* at = FTarget.data() + offset;
        Put(at, static_cast<std::uint32_t>(entries.size()), 2);
        at += 2;
        for (const TEntry& entry : entries) {
            std::copy_n(entry.Bytes, 12, at);
            at += 12;
        }
        Put(at, next, 4);
        return static_cast<std::uint32_t>(offset);
    }

    void Put(std::uint8_t* at, std::uint32_t value, int size) const
    {
        for (int i = 0; i < size; ++i)
            at[FTargetLittle ? i : size - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    }

private:
    // Values start on a word boundary.
    void Align()
    {
        if (FTarget.size() % 2 != 0)
            FTarget.push_back(0);
    }

    // `count` values of `type` from the source's byte order to the target's.
    void Convert(const std::uint8_t* from, std::uint8_t* to, std::uint32_t type, std::uint32_t count) const
    {
        // Each rational is two numbers of four bytes.
        const std::uint64_t element = type == 5 || type == 10 ? 4 : TypeBytes(type);
        const std::uint64_t elements = TypeBytes(type) * std::uint64_t { count } / element;
        for (std::uint64_t i = 0; i < elements; ++i)
            for (std::uint64_t byte = 0; byte < element; ++byte)
                to[i * element + byte] = FSourceLittle == FTargetLittle ? from[i * element + byte]
                                                                        : from[i * element + element - 1 - byte];
    }

    TFileBytes FSource;
    bool FSourceLittle;
    std::vector<std::uint8_t>& FTarget;
    bool FTargetLittle;
    std::uint64_t FMostBytes; // what the copies may make the target
};

// The EXIF data a TIFF's first directory holds, as an APP1 holds it after
// "Exif\0\0"; empty where it holds no tag of the photo's own.
std::vector<std::uint8_t> ExifOf(TFileBytes tiff, const TDirectory& first)
{
    // Any tag of the photo's own makes EXIF data of them; a software's name
    // or an orientation alone, which every kind of TIFF holds, does not.
    std::vector<TField> fields;
    bool photo = false;
    for (const TEntry& entry : first.Entries)
        if (IsCameraTag(entry.Tag) || entry.Tag == ExifTag || entry.Tag == GpsTag) {
            fields.push_back(FieldOf(entry, first.Little));
            photo = photo || (entry.Tag != 305 && entry.Tag != 274);
        }
    if (!photo)
        return {};
    std::vector<std::uint8_t> exif = first.Little ? std::vector<std::uint8_t> { 'I', 'I', 42, 0, 0, 0, 0, 0 }
                                                  : std::vector<std::uint8_t> { 'M', 'M', 0, 42, 0, 0, 0, 0 };
    TDirectoryCopier copier(tiff, first.Little, exif, first.Little);
    const std::optional<std::vector<TEntry>> entries = copier.Entries(fields, 0);
    if (!entries)
        return {};
    const std::optional<std::uint32_t> offset = copier.Append(*entries, 0);
    if (!offset)
        return {};
    copier.Put(exif.data() + 4, *offset, 4);
    return exif;
}

} // namespace

std::optional<TTiffTagBlobs> ReadTiffTagBlobs(TFileBytes tiff)
{
    const std::optional<TDirectory> directory = FirstDirectory(tiff);
    if (!directory)
        return std::nullopt;
    TTiffTagBlobs blobs;
    blobs.Exif = ExifOf(tiff, *directory);
    for (const TEntry& entry : directory->Entries) {
        if (entry.Tag != XmpTag && entry.Tag != IptcTag)
            continue;
        const TField field = FieldOf(entry, directory->Little);
        const std::uint64_t size = TypeBytes(field.Type) * std::uint64_t { field.Count };
        if (size == 0)
            continue;
        std::vector<std::uint8_t>& blob = entry.Tag == XmpTag ? blobs.Xmp : blobs.Iptc;
        if (size <= 4) {
            blob.assign(field.Inline, field.Inline + size);
            continue;
        }
        const std::uint64_t offset = field.Value;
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
    std::erase_if(directory->Entries, [&](const TEntry& entry) {
        return entry.Tag == XmpTag || entry.Tag == IptcTag
            || (!blobs.Exif.empty() && (entry.Tag == ExifTag || entry.Tag == GpsTag));
    });
    const TFileBytes exif(blobs.Exif.data(), blobs.Exif.size());
    const std::optional<TDirectory> first = exif.empty() ? std::optional<TDirectory>() : FirstDirectory(exif);
    if (!exif.empty() && !first)
        return std::nullopt;
    // Everything goes after the file, in its byte order.
    TDirectoryCopier copier(exif, first ? first->Little : little, result, little);
    if (first) {
        // The camera's tags the directory lacks, and the directories the
        // EXIF data leads to.
        std::vector<TField> fields;
        for (const TEntry& entry : first->Entries) {
            const bool held = std::any_of(directory->Entries.begin(), directory->Entries.end(),
                [&](const TEntry& own) { return own.Tag == entry.Tag; });
            if ((IsCameraTag(entry.Tag) && !held) || entry.Tag == ExifTag || entry.Tag == GpsTag)
                fields.push_back(FieldOf(entry, first->Little));
        }
        const std::optional<std::vector<TEntry>> copied = copier.Entries(fields, 0);
        if (!copied)
            return std::nullopt;
        directory->Entries.insert(directory->Entries.end(), copied->begin(), copied->end());
    }
    for (const auto& [tag, type, blob] :
        { std::tuple { XmpTag, ByteType, &blobs.Xmp }, std::tuple { IptcTag, UndefinedType, &blobs.Iptc } }) {
        if (blob->empty())
            continue;
        const std::optional<TEntry> entry = copier.Bytes(tag, type, *blob);
        if (!entry)
            return std::nullopt;
        directory->Entries.push_back(*entry);
    }
    const std::optional<std::uint32_t> offset = copier.Append(directory->Entries, directory->Next);
    if (!offset)
        return std::nullopt;
    copier.Put(result.data() + 4, *offset, 4);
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
