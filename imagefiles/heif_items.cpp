/*
 * Walks the boxes of the file's first meta box and gathers, in one map keyed by item id, what they
 * say of each item: its type, where its data lies, its size and the items it is derived from.
 * CheckHeifItems runs the ReadItem functions one after another, each filling its own fields of the
 * shared map, so an id mentioned by just one box still gets an entry. Only then are the claims
 * judged: first each stated size against the byte limit, then each grid and overlay by
 * CheckDerived. The first failure ends the check, and input that cannot be followed tends to end a
 * list early or leave a field unset instead of raising an error.
 */
#include "imagefiles/heif_items.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace {

// Packs four letters with the first in the highest byte, the same number TCursor::Read(4) gives
// for them in a file: "grid" becomes 0x67726964. The fifth char of the array is the literal's
// closing zero. The casts through uint8_t keep a negative char from spreading its sign bits over
// the other letters.
constexpr std::uint32_t FourCc(const char (&name)[5])
{
    return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16
        | std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

// Big-endian numbers of 0 to 8 bytes, read in turn; past the end every read
// gives 0 and the cursor is no longer Whole.
class TCursor {
public:
    explicit TCursor(TFileBytes bytes)
        : FBytes(bytes)
    {
    }

    std::uint64_t Read(std::size_t size)
    {
        // FAt never passes the size, so the subtraction cannot wrap. A failed read moves to the
        // end, which makes each later read of one byte or more fail too; callers can therefore
        // read a whole record and ask Whole() once.
        if (FBytes.size() - FAt < size) {
            FAt = FBytes.size();
            FWhole = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value = value << 8 | FBytes[FAt + i];
        FAt += size;
        return value;
    }

    TFileBytes Rest() const { return FBytes.subspan(FAt); }
    bool Whole() const { return FWhole; }

private:
    TFileBytes FBytes;
    std::size_t FAt = 0;
    bool FWhole = true;
};

// One box without its header. Payload is a view into the bytes being walked, not a copy, so those
// bytes must outlive it.
struct TBox {
    std::uint32_t Type = 0;
    TFileBytes Payload;
};

// The boxes one after another in `bytes`; a box that claims more than there
// is ends the list with what there is.
std::vector<TBox> Boxes(TFileBytes bytes)
{
    std::vector<TBox> boxes;
    std::size_t at = 0;
    // The size added to `at` is cut to the bytes left, so `at` stays within the buffer and this
    // cannot wrap. A tail shorter than a header is ignored.
    while (bytes.size() - at >= 8) {
        TCursor cursor(bytes.subspan(at));
        std::uint64_t size = cursor.Read(4);
        const auto type = static_cast<std::uint32_t>(cursor.Read(4));
        std::uint64_t header = 8;
        // A size of 1 means the real one follows the type in 8 bytes, making the header 16 long; a
        // size of 0 means the box runs to the end of the bytes.
        if (size == 1) {
            size = cursor.Read(8);
            header = 16;
        } else if (size == 0) {
            size = bytes.size() - at;
        }
        // A size below its own header would make the payload length wrap. Refusing it also means
        // each step advances at least 8 bytes, so the walk ends.
        if (!cursor.Whole() || size < header)
            break;
        size = std::min<std::uint64_t>(size, bytes.size() - at);
        boxes.push_back({ type, bytes.subspan(at + header, size - header) });
        at += size;
    }
    return boxes;
}

// The first box of the type wins; later duplicates are ignored by callers that look a box up here.
std::optional<TBox> FindBox(const std::vector<TBox>& boxes, std::uint32_t type)
{
    for (const TBox& box : boxes)
        if (box.Type == type)
            return box;
    return std::nullopt;
}

struct TSize {
    std::uint32_t Width = 0, Height = 0;
};

// What is known of one item, collected from several boxes. Type stays 0 for an id that no readable
// infe entry names, which CheckDerived takes as a missing item.
struct TItem {
    std::uint32_t Type = 0;
    std::optional<TSize> Size; // its ispe property
    bool Located = false; // where its data is, is said
    bool DataKnown = false; // and it lies in the file or its idat, whole: Head is its start
    std::vector<std::uint8_t> Head; // the first bytes of its data
    std::vector<std::uint32_t> Derived; // its dimg references: a grid's tiles, an overlay's pictures
};

// Enough for the longest layout OutputSize reads: an overlay's 1 + 1 + 8 + 4 + 4 = 18 bytes.
constexpr std::size_t HeadBytes = 32;

void ReadItemInfo(TFileBytes payload, std::map<std::uint32_t, TItem>& items)
{
    TCursor cursor(payload);
    const auto version = cursor.Read(1);
    cursor.Read(3);
    // The entry count is skipped, not used: the walk below ends with the bytes, whatever the count
    // claims.
    cursor.Read(version == 0 ? 2 : 4);
    for (const TBox& entry : Boxes(cursor.Rest())) {
        if (entry.Type != FourCc("infe"))
            continue;
        TCursor infe(entry.Payload);
        const auto entryVersion = infe.Read(1);
        infe.Read(3);
        // Entries of versions 0 and 1 have no four-letter type, so their items keep Type 0.
        if (entryVersion < 2)
            continue;
        const auto id = static_cast<std::uint32_t>(infe.Read(entryVersion == 2 ? 2 : 4));
        infe.Read(2); // protection index
        const auto type = static_cast<std::uint32_t>(infe.Read(4));
        if (infe.Whole())
            items[id].Type = type;
    }
}

void ReadItemLocations(TFileBytes payload, TFileBytes file, TFileBytes itemData, std::map<std::uint32_t, TItem>& items)
{
    TCursor cursor(payload);
    const auto version = cursor.Read(1);
    cursor.Read(3);
    const auto sizes = cursor.Read(2);
    // Each field width is a 4-bit number: 0x4480 gives offsets of 4 bytes, lengths of 4 and a base
    // of 8. The lowest four bits are an index width in versions 1 and 2 alone.
    const std::size_t offsetSize = sizes >> 12 & 0xF, lengthSize = sizes >> 8 & 0xF, baseSize = sizes >> 4 & 0xF;
    const std::size_t indexSize = version == 1 || version == 2 ? (sizes & 0xF) : 0;
    const auto count = cursor.Read(version < 2 ? 2 : 4);
    // A large claimed count costs nothing extra: each item consumes bytes, and the loop stops once
    // a read runs past the end.
    for (std::uint64_t i = 0; i < count && cursor.Whole(); ++i) {
        const auto id = static_cast<std::uint32_t>(cursor.Read(version < 2 ? 2 : 4));
        const auto method = version == 1 || version == 2 ? cursor.Read(2) & 0xF : 0;
        cursor.Read(2); // data reference index
        const std::uint64_t base = cursor.Read(baseSize);
        const auto extents = cursor.Read(2);
        // Method 0 counts offsets from the start of the file, method 1 from the start of the idat
        // payload.
        const TFileBytes source = method == 0 ? file : itemData;
        // An extent of no bytes at all (every size 0) stands for the whole
        // source, however many the count claims: one is enough to read.
        const bool empty = indexSize + offsetSize + lengthSize == 0;
        bool known = method <= 1;
        std::vector<std::uint8_t> head;
        for (std::uint64_t e = 0; e < (empty ? std::min<std::uint64_t>(extents, 1) : extents) && cursor.Whole(); ++e) {
            cursor.Read(indexSize);
            const std::uint64_t offset = cursor.Read(offsetSize);
            std::uint64_t length = cursor.Read(lengthSize);
            // Data in another item (method 2) is not followed here, and
            // data past the end is the decoder's to find cut short.
            if (method > 1 || base > source.size() || offset > source.size() - base) {
                known = false;
                continue;
            }
            // Cannot wrap and is at most the source's size, because the offset was compared with
            // what is left after the base, not added to it first.
            const std::uint64_t start = base + offset;
            // A length of 0 means everything from the start to the end of the source.
            if (length == 0)
                length = source.size() - start;
            if (length > source.size() - start)
                known = false;
            // The head is filled across extents until it holds 32 bytes: after one of 20 bytes,
            // the next gives at most 12. Later extents are still walked, since they decide `known`
            // and the cursor must pass them.
            const std::uint64_t take
                = std::min<std::uint64_t>({ length, source.size() - start, HeadBytes - head.size() });
            head.insert(head.end(), source.begin() + static_cast<std::ptrdiff_t>(start),
                source.begin() + static_cast<std::ptrdiff_t>(start + take));
        }
        // A record cut short is dropped, so its item is not marked as located by it.
        if (!cursor.Whole())
            break;
        TItem& item = items[id];
        item.Located = true;
        // An item with no extents counts as located, but its data is not known.
        item.DataKnown = known && extents > 0;
        item.Head = std::move(head);
    }
}

void ReadItemProperties(TFileBytes payload, std::map<std::uint32_t, TItem>& items)
{
    const std::vector<TBox> boxes = Boxes(payload);
    const std::optional<TBox> container = FindBox(boxes, FourCc("ipco"));
    if (!container)
        return;
    // Properties are numbered from 1, in their order in the container.
    std::vector<std::optional<TSize>> sizes { std::nullopt };
    for (const TBox& property : Boxes(container->Payload)) {
        std::optional<TSize> size;
        if (property.Type == FourCc("ispe")) {
            TCursor cursor(property.Payload);
            cursor.Read(4);
            const auto width = static_cast<std::uint32_t>(cursor.Read(4));
            const auto height = static_cast<std::uint32_t>(cursor.Read(4));
            if (cursor.Whole())
                size = TSize { width, height };
        }
        // Properties of other types are pushed as empty too, or the numbering would shift: an ispe
        // that is second in the container must be sizes[2].
        sizes.push_back(size);
    }
    for (const TBox& box : boxes) {
        if (box.Type != FourCc("ipma"))
            continue;
        TCursor cursor(box.Payload);
        const auto version = cursor.Read(1);
        const auto flags = cursor.Read(3);
        const auto entries = cursor.Read(4);
        for (std::uint64_t i = 0; i < entries && cursor.Whole(); ++i) {
            const auto id = static_cast<std::uint32_t>(cursor.Read(version < 1 ? 2 : 4));
            const auto associations = cursor.Read(1);
            for (std::uint64_t a = 0; a < associations && cursor.Whole(); ++a) {
                // The top bit is a flag, not part of the index: a one-byte 0x83 means property 3.
                // Bit 0 of the box's flags selects two-byte associations.
                const std::uint64_t index = flags & 1 ? cursor.Read(2) & 0x7FFF : cursor.Read(1) & 0x7F;
                // The first size associated with an item stays. Index 0 stands for no property and
                // finds the empty slot at the front.
                if (cursor.Whole() && index < sizes.size() && sizes[index] && !items[id].Size)
                    items[id].Size = sizes[index];
            }
        }
    }
}

void ReadItemReferences(TFileBytes payload, std::map<std::uint32_t, TItem>& items)
{
    TCursor cursor(payload);
    const auto version = cursor.Read(1);
    cursor.Read(3);
    const std::size_t idSize = version == 0 ? 2 : 4;
    for (const TBox& reference : Boxes(cursor.Rest())) {
        if (reference.Type != FourCc("dimg"))
            continue;
        TCursor ids(reference.Payload);
        const auto from = static_cast<std::uint32_t>(ids.Read(idSize));
        const auto count = ids.Read(2);
        std::vector<std::uint32_t> to;
        for (std::uint64_t i = 0; i < count && ids.Whole(); ++i)
            to.push_back(static_cast<std::uint32_t>(ids.Read(idSize)));
        // A list cut short is not stored, so a grid's tile count is not compared with half a list.
        // A later whole dimg box for the same item replaces the earlier one.
        if (ids.Whole())
            items[from].Derived = std::move(to);
    }
}

THeifItemsCheck TooLarge(std::uint64_t width, std::uint64_t height)
{
    // The tiles' total can pass 32 bits, being a 32-bit side times up to 256, while the result
    // holds 32-bit sides; such a side is reported as UINT32_MAX instead of wrapping to a small
    // number.
    const auto clamp
        = [](std::uint64_t side) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(side, UINT32_MAX)); };
    return { THeifItemsCheck::TVerdict::TooLarge, clamp(width), clamp(height), {} };
}

THeifItemsCheck Malformed(std::string problem)
{
    return { THeifItemsCheck::TVerdict::Malformed, 0, 0, std::move(problem) };
}

std::string SizeWords(std::uint64_t width, std::uint64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// Tests width * height * 4 <= byteLimit by dividing, so no product can overflow. With a limit of
// 1000 and a height of 25, 1000 / 4 / 25 allows a width of 10 but not 11. A zero side fits, and is
// answered before it could be divided by.
bool Fits(std::uint64_t width, std::uint64_t height, std::uint64_t byteLimit)
{
    // Sides below 2^32 each; their product, times 4, is kept below 2^64.
    return width == 0 || height == 0 || (width <= byteLimit / 4 / height);
}

// The output size a grid's or an overlay's data begins with (after an
// overlay's fill colour); nullopt where its data is too short.
std::optional<TSize> OutputSize(const TItem& item, bool grid, int& rows, int& columns)
{
    TCursor cursor(TFileBytes(item.Head.data(), item.Head.size()));
    cursor.Read(1); // version
    const auto flags = cursor.Read(1);
    if (grid) {
        // Stored as one less than the count, so a byte of 0 means one row and 255 means 256.
        rows = static_cast<int>(cursor.Read(1)) + 1;
        columns = static_cast<int>(cursor.Read(1)) + 1;
    } else {
        cursor.Read(8); // the fill colour: four channels of 16 bits
    }
    // Bit 0 of the flags widens both sides from 16 to 32 bits.
    const std::size_t field = flags & 1 ? 4 : 2;
    const auto width = static_cast<std::uint32_t>(cursor.Read(field));
    const auto height = static_cast<std::uint32_t>(cursor.Read(field));
    if (!cursor.Whole())
        return std::nullopt;
    return TSize { width, height };
}

THeifItemsCheck CheckDerived(
    const TItem& item, const std::map<std::uint32_t, TItem>& items, bool grid, std::uint64_t byteLimit)
{
    // A layout this cannot read whole (in another item, past the end) is
    // the decoder's to judge.
    if (!item.DataKnown)
        return {};
    int rows = 0, columns = 0;
    const std::optional<TSize> output = OutputSize(item, grid, rows, columns);
    if (!output)
        return Malformed(grid ? "its grid's layout is cut short" : "its overlay's layout is cut short");
    // Only an output larger than the stated size is refused; a smaller one, or an item with no
    // stated size, goes on to the next tests.
    if (item.Size && (output->Width > item.Size->Width || output->Height > item.Size->Height))
        return Malformed((grid ? "its grid makes " : "its overlay makes ") + SizeWords(output->Width, output->Height)
            + " pixels where its header says " + SizeWords(item.Size->Width, item.Size->Height));
    if (!Fits(output->Width, output->Height, byteLimit))
        return TooLarge(output->Width, output->Height);
    for (const std::uint32_t id : item.Derived) {
        const auto found = items.find(id);
        if (found == items.end() || found->second.Type == 0 || !found->second.Located)
            return Malformed(grid ? "a tile of its grid is missing" : "a picture of its overlay is missing");
    }
    if (!grid)
        return {};
    // At least 1, as both factors are. Once the counts are equal the list is not empty, so front()
    // is valid, and at() finds each id because the loop above has looked them all up.
    const auto places = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    if (item.Derived.size() != places)
        return Malformed(
            "its grid has " + std::to_string(places) + " places and " + std::to_string(item.Derived.size()) + " tiles");
    // The decoder places every tile by the first one's size.
    const std::optional<TSize> tile = items.at(item.Derived.front()).Size;
    if (!tile)
        return {};
    // Widened to 64 bits before multiplying. Four columns of 512 cover 2048, enough for an output
    // 2000 wide; the surplus is allowed.
    const std::uint64_t coveredWidth = std::uint64_t { tile->Width } * columns;
    const std::uint64_t coveredHeight = std::uint64_t { tile->Height } * rows;
    if (coveredWidth < output->Width || coveredHeight < output->Height)
        return Malformed("its tiles cover " + SizeWords(coveredWidth, coveredHeight) + " of its grid's "
            + SizeWords(output->Width, output->Height) + " pixels");
    // Every tile is of one size, and all of them are decoded.
    for (const std::uint32_t id : item.Derived) {
        const std::optional<TSize> size = items.at(id).Size;
        // A tile without a stated size is passed over, not counted as different.
        if (size && (size->Width != tile->Width || size->Height != tile->Height))
            return Malformed("the tiles of its grid are not all of one size");
    }
    // The output fitting is not enough: a 100 x 100 grid made of one 20000 x 20000 tile passes
    // that test, yet the tile alone takes 1.6 billion bytes.
    if (!Fits(coveredWidth, coveredHeight, byteLimit))
        return TooLarge(coveredWidth, coveredHeight);
    return {};
}

} // namespace

THeifItemsCheck CheckHeifItems(TFileBytes bytes, std::uint64_t byteLimit)
{
    const std::vector<TBox> top = Boxes(bytes);
    const std::optional<TBox> meta = FindBox(top, FourCc("meta"));
    if (!meta || meta->Payload.size() < 4)
        return {};
    // The meta payload starts with 4 bytes of version and flags, which must be skipped for the
    // boxes inside to line up.
    const std::vector<TBox> boxes = Boxes(meta->Payload.subspan(4));
    std::map<std::uint32_t, TItem> items;
    if (const auto info = FindBox(boxes, FourCc("iinf")))
        ReadItemInfo(info->Payload, items);
    const std::optional<TBox> itemData = FindBox(boxes, FourCc("idat"));
    // The idat box has to be found before this, since the heads of items stored in it are copied
    // during the call.
    if (const auto locations = FindBox(boxes, FourCc("iloc")))
        ReadItemLocations(locations->Payload, bytes, itemData ? itemData->Payload : TFileBytes {}, items);
    if (const auto properties = FindBox(boxes, FourCc("iprp")))
        ReadItemProperties(properties->Payload, items);
    if (const auto references = FindBox(boxes, FourCc("iref")))
        ReadItemReferences(references->Payload, items);

    for (const auto& [id, item] : items)
        if (item.Size && !Fits(item.Size->Width, item.Size->Height, byteLimit))
            return TooLarge(item.Size->Width, item.Size->Height);
    for (const auto& [id, item] : items) {
        if (item.Type != FourCc("grid") && item.Type != FourCc("iovl"))
            continue;
        THeifItemsCheck check = CheckDerived(item, items, item.Type == FourCc("grid"), byteLimit);
        if (check.Verdict != THeifItemsCheck::TVerdict::Sound)
            return check;
    }
    return {};
}
