#pragma once

// The bit operations on a row of a region's words: pixel x is bit x % 64
// of word x / 64. Inside the folder only.

#include <cstddef>
#include <cstdint>

namespace MaskBits {

constexpr std::uint64_t AllBits = ~std::uint64_t { 0 };

// The bits of a row's last word that are pixels of a row `width` wide.
inline std::uint64_t LastWordBits(int width)
{
    const int used = width % 64;
    return used == 0 ? AllBits : (std::uint64_t { 1 } << used) - 1;
}

inline bool Test(const std::uint64_t* words, std::size_t x)
{
    return (words[x / 64] >> (x % 64)) & 1;
}

// Bits first ... last of a word, 0 <= first <= last < 64.
inline std::uint64_t BitsBetween(std::size_t first, std::size_t last)
{
    return (AllBits << first) & (AllBits >> (63 - last));
}

// Sets pixels first ... last (inclusive).
inline void SetRange(std::uint64_t* words, std::size_t first, std::size_t last)
{
    const std::size_t firstWord = first / 64, lastWord = last / 64;
    if (firstWord == lastWord) {
        words[firstWord] |= BitsBetween(first % 64, last % 64);
        return;
    }
    words[firstWord] |= AllBits << (first % 64);
    for (std::size_t word = firstWord + 1; word < lastWord; ++word)
        words[word] = AllBits;
    words[lastWord] |= AllBits >> (63 - last % 64);
}

// Clears pixels first ... last (inclusive).
inline void ClearRange(std::uint64_t* words, std::size_t first, std::size_t last)
{
    const std::size_t firstWord = first / 64, lastWord = last / 64;
    if (firstWord == lastWord) {
        words[firstWord] &= ~BitsBetween(first % 64, last % 64);
        return;
    }
    words[firstWord] &= ~(AllBits << (first % 64));
    for (std::size_t word = firstWord + 1; word < lastWord; ++word)
        words[word] = 0;
    words[lastWord] &= ~(AllBits >> (63 - last % 64));
}

// The first set pixel in first ... last, or last + 1 where none is.
inline std::size_t NextSet(const std::uint64_t* words, std::size_t first, std::size_t last)
{
    std::size_t word = first / 64;
    const std::size_t lastWord = last / 64;
    std::uint64_t bits = words[word] & (AllBits << (first % 64));
    while (bits == 0) {
        if (++word > lastWord)
            return last + 1;
        bits = words[word];
    }
    const std::size_t found = word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
    return found <= last ? found : last + 1;
}

// The first clear pixel at or after `first` in a row of `words` words,
// or words * 64 where none is.
inline std::size_t NextClear(const std::uint64_t* row, std::size_t first, std::size_t words)
{
    std::size_t word = first / 64;
    std::uint64_t bits = ~row[word] & (AllBits << (first % 64));
    while (bits == 0) {
        if (++word >= words)
            return words * 64;
        bits = ~row[word];
    }
    return word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits));
}

// One past the last clear pixel at or before `last`, or 0 where none is:
// the first pixel of the set run that ends at `last`.
inline std::size_t RunStart(const std::uint64_t* row, std::size_t last)
{
    std::size_t word = last / 64;
    std::uint64_t bits = ~row[word] & (AllBits >> (63 - last % 64));
    while (bits == 0) {
        if (word == 0)
            return 0;
        bits = ~row[--word];
    }
    return word * 64 + static_cast<std::size_t>(63 - __builtin_clzll(bits)) + 1;
}

} // namespace MaskBits
