#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The widest growth of a region the program offers.
inline constexpr int MaxGrow = 100;

// A part of a picture as a hard mask: each pixel is in or out. One bit a
// pixel, each row its own run of 64-bit words (pixel x is bit x % 64 of the
// row's word x / 64, the bits past the last column always clear), so that
// union, subtraction and inversion go a word at a time, and a row gives its
// pixels as runs that the fill and mix kernels take whole. Each row keeps
// the first and the end of its words that hold a pixel, so that a small
// region of a large picture is walked without reading the rest.
class TRegionMask {
public:
    // 0 x 0, holding nothing.
    TRegionMask() = default;
    // `width` x `height`, holding nothing. A negative size throws
    // std::invalid_argument, one whose words do not fit in memory
    // std::length_error.
    TRegionMask(int width, int height);
    // Every pixel of `width` x `height`.
    static TRegionMask All(int width, int height);
    // A mask of rows laid out as this class lays them out (WordsFor(width)
    // words a row, top row first); bits past the last column are cleared.
    // Words of another count throw std::invalid_argument.
    static TRegionMask FromWords(int width, int height, std::vector<std::uint64_t> words);
    // The words one row of `width` pixels takes.
    static std::size_t WordsFor(int width) { return (static_cast<std::size_t>(width) + 63) / 64; }

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    std::size_t WordsPerRow() const { return FWordsPerRow; }
    // The bytes the mask holds, its words and its rows' bounds.
    std::size_t HeldBytes() const;

    // Whether pixel (x, y) is in; a pixel outside the mask throws std::out_of_range.
    bool Contains(int x, int y) const;
    // Takes in the columns first ... last of row y; a row or a column
    // outside, or last before first, throws std::out_of_range.
    void Add(int y, int first, int last);

    bool Empty() const { return FEndRow <= FFirstRow; }
    std::uint64_t PixelCount() const;
    // The rows that hold a pixel lie in [FirstRow(), EndRow()); both 0 when
    // none does.
    int FirstRow() const { return FFirstRow; }
    int EndRow() const { return FEndRow; }

    // Union, subtraction and the rest, in place. A mask of another size
    // throws std::invalid_argument before anything changes.
    void Unite(const TRegionMask& other);
    void Subtract(const TRegionMask& other);
    void Invert();
    void Clear();
    // Every pixel within `pixels` of one that is in, across and down (a
    // square of side 2 * pixels + 1 about each), clipped to the mask. A
    // negative number throws std::invalid_argument.
    void Grow(int pixels);

    // The words of row y that may hold a pixel: [first, end), both 0 for an
    // empty row. The row must lie inside (unchecked).
    std::size_t FirstWord(int y) const { return FFirstWord[static_cast<std::size_t>(y)]; }
    std::size_t EndWord(int y) const { return FEndWord[static_cast<std::size_t>(y)]; }

    // Row y's words; a row outside throws std::out_of_range.
    const std::uint64_t* Row(int y) const;

    // Calls run(first, count) for every maximal run of pixels that are in,
    // in row y, left to right. The row must lie inside (unchecked: this is
    // the kernels' inner loop).
    template <typename Run>
    void ForEachRun(int y, Run&& run) const;

    bool operator==(const TRegionMask& other) const;

private:
    // Finds each row's bounds and the bounding rows again.
    void Bound();
    void BoundRow(int y);
    void BoundRows();
    void CheckSameSize(const TRegionMask& other) const;
    std::uint64_t* MutableRow(int y) { return FWords.data() + static_cast<std::size_t>(y) * FWordsPerRow; }

    int FWidth = 0;
    int FHeight = 0;
    std::size_t FWordsPerRow = 0;
    std::vector<std::uint64_t> FWords;
    // Of each row, the first word that holds a pixel and the one after the last
    // (both 0 for an empty row).
    std::vector<std::uint32_t> FFirstWord, FEndWord;
    int FFirstRow = 0;
    int FEndRow = 0;
};

template <typename Run>
void TRegionMask::ForEachRun(int y, Run&& run) const
{
    const std::uint64_t* const words = FWords.data() + static_cast<std::size_t>(y) * FWordsPerRow;
    const std::size_t end = FEndWord[static_cast<std::size_t>(y)];
    std::size_t word = FFirstWord[static_cast<std::size_t>(y)];
    if (word >= end)
        return;
    std::uint64_t bits = words[word];
    for (;;) {
        // The next pixel that is in...
        while (bits == 0) {
            if (++word >= end)
                return;
            bits = words[word];
        }
        const std::size_t first = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
        // ...and the next one after it that is out (the padding bits are).
        bits = ~words[word] & (~std::uint64_t { 0 } << (first % 64));
        while (bits == 0) {
            if (++word >= end) {
                run(first, word * 64 - first);
                return;
            }
            bits = ~words[word];
        }
        const std::size_t stop = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
        run(first, stop - first);
        bits = words[word] & (~std::uint64_t { 0 } << (stop % 64));
    }
}
