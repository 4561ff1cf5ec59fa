/*
 * Stores hard pixel masks and combines them, keeping two levels of bounds in step with the bits: a
 * range of words for each row and a range of rows for the mask. Counting and combining visit only
 * what lies inside these bounds, so a bit set outside them would be passed over. Add widens the
 * bounds directly, while Unite, Subtract, Invert and Grow write words first, then call BoundRow
 * for the rows they touched and BoundRows last, or Bound for the whole mask. Counting and
 * comparing also depend on the padding bits staying clear.
 */
#include "regions/region_mask.h"

#include "regions/mask_bits.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

TRegionMask::TRegionMask(int width, int height)
{
    if (width < 0 || height < 0)
        throw std::invalid_argument(
            "a region of " + std::to_string(width) + " x " + std::to_string(height) + " pixels has no size");
    FWidth = width;
    FHeight = height;
    FWordsPerRow = WordsFor(width);
    // Dividing the limit by 8 bytes a word and by the height tests the byte count without forming
    // a product that could overflow. The check on height keeps 0 out of the divisor.
    if (height > 0 && FWordsPerRow > std::numeric_limits<std::size_t>::max() / 8 / static_cast<std::size_t>(height))
        throw std::length_error(
            "a region of " + std::to_string(width) + " x " + std::to_string(height) + " pixels does not fit in memory");
    FWords.assign(FWordsPerRow * static_cast<std::size_t>(height), 0);
    FFirstWord.assign(static_cast<std::size_t>(height), 0);
    FEndWord.assign(static_cast<std::size_t>(height), 0);
}

TRegionMask TRegionMask::All(int width, int height)
{
    TRegionMask mask(width, height);
    // Invert also clears the padding and finds the bounds, so nothing is left to set here.
    mask.Invert();
    return mask;
}

TRegionMask TRegionMask::FromWords(int width, int height, std::vector<std::uint64_t> words)
{
    // With height 0 the constructor allocates no words; it refuses a negative width and works out
    // the words a row.
    TRegionMask mask(width, 0);
    if (height < 0 || words.size() != mask.FWordsPerRow * static_cast<std::size_t>(height))
        throw std::invalid_argument("the words given are not those of a region of " + std::to_string(width) + " x "
            + std::to_string(height) + " pixels");
    mask.FHeight = height;
    mask.FWords = std::move(words);
    mask.FFirstWord.assign(static_cast<std::size_t>(height), 0);
    mask.FEndWord.assign(static_cast<std::size_t>(height), 0);
    if (const std::uint64_t last = MaskBits::LastWordBits(width); last != ~std::uint64_t { 0 })
        for (int y = 0; y < height; ++y)
            mask.MutableRow(y)[mask.FWordsPerRow - 1] &= last;
    // The words may hold any pattern, so the bounds have to be scanned for, and only after the
    // padding is cleared, or stray bits there would stretch them.
    mask.Bound();
    return mask;
}

std::size_t TRegionMask::HeldBytes() const
{
    // Capacity, not size, so that storage reserved beyond the words in use counts too; 4 is the
    // bytes of one std::uint32_t bound.
    return FWords.capacity() * sizeof(std::uint64_t) + (FFirstWord.capacity() + FEndWord.capacity()) * 4;
}

bool TRegionMask::Contains(int x, int y) const
{
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight)
        throw std::out_of_range("pixel " + std::to_string(x) + ", " + std::to_string(y) + " lies outside a region of "
            + std::to_string(FWidth) + " x " + std::to_string(FHeight));
    return MaskBits::Test(Row(y), static_cast<std::size_t>(x));
}

void TRegionMask::Add(int y, int first, int last)
{
    if (y < 0 || y >= FHeight || first < 0 || last < first || last >= FWidth)
        throw std::out_of_range("columns " + std::to_string(first) + " to " + std::to_string(last) + " of row "
            + std::to_string(y) + " lie outside a region of " + std::to_string(FWidth) + " x "
            + std::to_string(FHeight));
    MaskBits::SetRange(MutableRow(y), static_cast<std::size_t>(first), static_cast<std::size_t>(last));
    const auto row = static_cast<std::size_t>(y);
    const auto firstWord = static_cast<std::uint32_t>(first / 64), endWord = static_cast<std::uint32_t>(last / 64 + 1);
    // An end of 0 marks an empty row, whose first word of 0 is no real bound. Adding columns 130
    // to 200 to such a row must give words [2, 4); std::min against the 0 would give [0, 4).
    if (FEndWord[row] == 0) {
        FFirstWord[row] = firstWord;
        FEndWord[row] = endWord;
    } else {
        FFirstWord[row] = std::min(FFirstWord[row], firstWord);
        FEndWord[row] = std::max(FEndWord[row], endWord);
    }
    // Empty() still answers for the mask before this call, since the row range changes only below.
    if (Empty()) {
        FFirstRow = y;
        FEndRow = y + 1;
    } else {
        FFirstRow = std::min(FFirstRow, y);
        FEndRow = std::max(FEndRow, y + 1);
    }
}

std::uint64_t TRegionMask::PixelCount() const
{
    std::uint64_t count = 0;
    for (int y = FFirstRow; y < FEndRow; ++y) {
        const std::uint64_t* words = Row(y);
        for (std::size_t word = FFirstWord[static_cast<std::size_t>(y)]; word < FEndWord[static_cast<std::size_t>(y)];
             ++word)
            count += static_cast<std::uint64_t>(__builtin_popcountll(words[word]));
    }
    return count;
}

// Called before any word is written, so a mismatch leaves the mask as it was. Equal widths also
// mean equal words a row, so one word index covers the same pixels in both masks.
void TRegionMask::CheckSameSize(const TRegionMask& other) const
{
    if (other.FWidth != FWidth || other.FHeight != FHeight)
        throw std::invalid_argument("a region of " + std::to_string(other.FWidth) + " x "
            + std::to_string(other.FHeight) + " cannot be combined with one of " + std::to_string(FWidth) + " x "
            + std::to_string(FHeight));
}

void TRegionMask::Unite(const TRegionMask& other)
{
    CheckSameSize(other);
    for (int y = other.FFirstRow; y < other.FEndRow; ++y) {
        const auto row = static_cast<std::size_t>(y);
        const std::size_t first = other.FFirstWord[row], end = other.FEndWord[row];
        if (first >= end)
            continue;
        std::uint64_t* words = MutableRow(y);
        const std::uint64_t* theirs = other.Row(y);
        for (std::size_t word = first; word < end; ++word)
            words[word] |= theirs[word];
        BoundRow(y);
    }
    BoundRows();
}

void TRegionMask::Subtract(const TRegionMask& other)
{
    CheckSameSize(other);
    for (int y = std::max(FFirstRow, other.FFirstRow); y < std::min(FEndRow, other.FEndRow); ++y) {
        const auto row = static_cast<std::size_t>(y);
        // Only words where both rows may hold pixels can change. With [0, 2) here and [3, 5) in
        // the other mask, first is 3 and end is 2, and the loop does not run.
        const std::size_t first = std::max(FFirstWord[row], other.FFirstWord[row]);
        const std::size_t end = std::min(FEndWord[row], other.FEndWord[row]);
        std::uint64_t* words = MutableRow(y);
        const std::uint64_t* theirs = other.Row(y);
        for (std::size_t word = first; word < end; ++word)
            words[word] &= ~theirs[word];
        // Clearing bits can empty words at either end of the row, so its bounds are scanned for
        // again.
        BoundRow(y);
    }
    BoundRows();
}

void TRegionMask::Invert()
{
    const std::uint64_t last = MaskBits::LastWordBits(FWidth);
    for (int y = 0; y < FHeight; ++y) {
        std::uint64_t* words = MutableRow(y);
        for (std::size_t word = 0; word < FWordsPerRow; ++word)
            words[word] = ~words[word];
        // The flip has set the padding bits too. At width 70 a row takes two words, and the second
        // may keep only bits 0 to 5. At width 0 there is no last word to index.
        if (FWordsPerRow > 0)
            words[FWordsPerRow - 1] &= last;
    }
    Bound();
}

void TRegionMask::Clear()
{
    std::fill(FWords.begin(), FWords.end(), 0);
    std::fill(FFirstWord.begin(), FFirstWord.end(), 0);
    std::fill(FEndWord.begin(), FEndWord.end(), 0);
    FFirstRow = FEndRow = 0;
}

// A square about a pixel is a line across, repeated up and down, so rows are widened first and
// then joined with their neighbours. Between the two passes the word bounds of the widened rows
// are stale; the second pass covers each of those rows and finds them again.
void TRegionMask::Grow(int pixels)
{
    if (pixels < 0)
        throw std::invalid_argument("a region cannot grow by " + std::to_string(pixels) + " pixels");
    if (pixels == 0 || Empty())
        return;
    // Across: each run widened in a row of its own, then copied back.
    std::vector<std::uint64_t> widened(FWordsPerRow);
    for (int y = FFirstRow; y < FEndRow; ++y) {
        std::fill(widened.begin(), widened.end(), 0);
        bool any = false;
        ForEachRun(y, [&](std::size_t first, std::size_t count) {
            // The columns are unsigned, so the comparison comes before the subtraction: a run
            // starting at 3 and grown by 5 starts at 0 instead of wrapping around.
            const std::size_t from = first > static_cast<std::size_t>(pixels) ? first - pixels : 0;
            const std::size_t to
                = std::min(first + count - 1 + static_cast<std::size_t>(pixels), static_cast<std::size_t>(FWidth) - 1);
            MaskBits::SetRange(widened.data(), from, to);
            any = true;
        });
        if (any)
            std::copy(widened.begin(), widened.end(), MutableRow(y));
    }
    // Down: the union of the 2 * pixels + 1 rows about each row, from
    // unions of 2^k rows made by doubling (the largest 2^k that fits in the
    // window, taken at both of its ends), so that the cost does not grow
    // with the distance. The rows lie in a copy with 2 * pixels empty rows
    // above and below, so that every window lies inside it and clips itself
    // at the mask's edges.
    const auto reach = static_cast<std::size_t>(pixels);
    const std::size_t window = 2 * reach + 1;
    const auto firstRow = static_cast<std::size_t>(FFirstRow);
    const std::size_t heldRows = static_cast<std::size_t>(FEndRow - FFirstRow);
    const std::size_t rows = heldRows + 4 * reach;
    std::vector<std::uint64_t> unions(rows * FWordsPerRow, 0);
    std::copy(MutableRow(FFirstRow), MutableRow(FFirstRow) + heldRows * FWordsPerRow,
        unions.begin() + static_cast<std::ptrdiff_t>(2 * reach * FWordsPerRow));
    // After each doubling, copy row r holds the union of rows r to r + span - 1. For pixels = 2
    // the window is 5 rows and span ends at 4, so two unions, starting at the window's first and
    // second rows, cover it; their overlap does no harm to an OR.
    std::size_t span = 1;
    while (span * 2 <= window) {
        // Ascending, each row reads one below it that is still the old union.
        for (std::size_t row = 0; row + span < rows; ++row) {
            std::uint64_t* to = unions.data() + row * FWordsPerRow;
            const std::uint64_t* from = to + span * FWordsPerRow;
            for (std::size_t word = 0; word < FWordsPerRow; ++word)
                to[word] |= from[word];
        }
        span *= 2;
    }
    // Mask row r is copy row r - firstRow + 2 * reach, so the window of
    // row y starts at copy row y - firstRow + reach.
    const std::size_t newFirst = firstRow > reach ? firstRow - reach : 0;
    const std::size_t newEnd = std::min(static_cast<std::size_t>(FEndRow) + reach, static_cast<std::size_t>(FHeight));
    for (std::size_t y = newFirst; y < newEnd; ++y) {
        // With FFirstRow 10 and reach 2, mask row 8 starts at copy row 0 and its window ends at
        // copy row 4, which is mask row 10, the last one it can reach.
        const std::size_t start = y + reach - firstRow;
        std::uint64_t* to = MutableRow(static_cast<int>(y));
        const std::uint64_t* head = unions.data() + start * FWordsPerRow;
        const std::uint64_t* tail = unions.data() + (start + window - span) * FWordsPerRow;
        for (std::size_t word = 0; word < FWordsPerRow; ++word)
            to[word] = head[word] | tail[word];
        BoundRow(static_cast<int>(y));
    }
    BoundRows();
}

// The pointer leads into the mask's own storage, so it must not outlive the mask or an assignment
// to it.
const std::uint64_t* TRegionMask::Row(int y) const
{
    if (y < 0 || y >= FHeight)
        throw std::out_of_range(
            "row " + std::to_string(y) + " lies outside a region of " + std::to_string(FHeight) + " rows");
    return FWords.data() + static_cast<std::size_t>(y) * FWordsPerRow;
}

bool TRegionMask::operator==(const TRegionMask& other) const
{
    // The bounds follow from the words and need no comparing. Whole words can be compared because
    // the padding is clear in both masks.
    return FWidth == other.FWidth && FHeight == other.FHeight && FWords == other.FWords;
}

void TRegionMask::BoundRow(int y)
{
    const std::uint64_t* words = FWords.data() + static_cast<std::size_t>(y) * FWordsPerRow;
    std::size_t first = 0, end = FWordsPerRow;
    while (first < end && words[first] == 0)
        ++first;
    while (end > first && words[end - 1] == 0)
        --end;
    // An empty row is stored as [0, 0), because Add and BoundRows recognise one by its end of 0.
    if (first == end)
        first = end = 0;
    FFirstWord[static_cast<std::size_t>(y)] = static_cast<std::uint32_t>(first);
    FEndWord[static_cast<std::size_t>(y)] = static_cast<std::uint32_t>(end);
}

// Reads the rows' word bounds, not their pixels, so BoundRow must have run for each changed row
// before this.
void TRegionMask::BoundRows()
{
    int first = 0, end = FHeight;
    while (first < end && FEndWord[static_cast<std::size_t>(first)] == 0)
        ++first;
    while (end > first && FEndWord[static_cast<std::size_t>(end - 1)] == 0)
        --end;
    if (first == end)
        first = end = 0;
    FFirstRow = first;
    FEndRow = end;
}

void TRegionMask::Bound()
{
    for (int y = 0; y < FHeight; ++y)
        BoundRow(y);
    BoundRows();
}
