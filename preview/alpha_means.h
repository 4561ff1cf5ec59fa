#pragma once

// Means of 32-bit pixels, whose fourth byte is their alpha (how much of the
// pixel shows: 0 nothing, 255 all of it). Each colour byte's mean is
// weighted by its pixel's alpha, so that pixels that hardly show do not
// darken or tint those that do: an opaque white pixel among three
// transparent black ones stays white, at a quarter of the alpha. The
// alpha's own mean is the plain one. Where a block's alpha sums to 0
// nothing of it shows, and the plain mean of its colours is kept, which is
// also what a fill of every pixel leaves there.
//
// The kernels sum plain bytes; a colour byte c's weighted sum comes from
// those sums and a correction that is 0 for opaque pixels,
//   sum(c * a) = 255 * sum(c) - sum(c * (255 - a)),
// and is rounded half up as the plain mean: (sum(c * a) + sum(a) / 2) /
// sum(a). Where every pixel is opaque (sum(a) = 255 * count, no correction)
// that is exactly the plain mean, so rows without a translucent pixel take
// the plain kernels alone.

#include <cstddef>
#include <cstdint>

// The weighted mean of a colour byte from its plain sum, its correction
// and the sum of the alpha bytes, which is not 0.
inline std::uint8_t WeightedColourMean(std::uint64_t colourSum, std::uint64_t correction, std::uint64_t alphaSum)
{
    return static_cast<std::uint8_t>((255 * colourSum - correction + alphaSum / 2) / alphaSum);
}

// Adds the corrections of the blue, green and red bytes of the 32-bit
// pixel at `pixel` to corrections[0..2].
template <typename TSum>
[[gnu::always_inline]] inline void AddCorrectionsOf(const std::uint8_t* pixel, TSum* corrections)
{
    const unsigned clear = 255u - pixel[3];
    for (int channel = 0; channel < 3; ++channel)
        corrections[channel] += static_cast<TSum>(pixel[channel] * clear);
}

// Writes the weighted colour means over the plain ones in `pixel` (a 32-bit
// pixel whose fourth byte is already the alpha's mean), from the plain sums
// of its block's four bytes and the corrections of its three colours;
// nothing where the alpha sums to 0.
template <typename TSum, typename TCorrection>
[[gnu::always_inline]] inline void WeightColours(const TSum* sums, const TCorrection* corrections, std::uint8_t* pixel)
{
    const std::uint64_t alphaSum = sums[3];
    if (alphaSum == 0)
        return;
    for (int channel = 0; channel < 3; ++channel)
        pixel[channel] = WeightedColourMean(sums[channel], corrections[channel], alphaSum);
}

// Whether every one of `count` 32-bit pixels from `pixels` on is opaque.
bool AllOpaque(const std::uint8_t* pixels, std::size_t count);

// The corrections of each pixel of a 32-bit row, four to a pixel (the
// fourth, the alpha's, 0): set to those of `upper` (and `lower`'s added,
// where not null), or with `add` added to what `corrections` holds. A
// vector kernel.
void RowCorrections(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t* corrections, std::size_t pixels, bool add);

// The corrections of each block of two by two pixels of two 32-bit rows of
// `pixels` pixels (`lower` null: of one row, at a picture's lone last row),
// four to a block (the fourth, the alpha's, 0), into `corrections`: a lone
// last column's block has its one or two pixels. The plain loop, one pixel
// at a time, and the vector kernel on the road FUELLFARBE_KERNELS leaves,
// which gives the same.
void BlockCorrectionsPlain(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t* corrections, std::size_t pixels);
void BlockCorrections(
    const std::uint8_t* upper, const std::uint8_t* lower, std::uint32_t* corrections, std::size_t pixels);

// WeightColours for `pixels` pixels in a row: their plain sums (four to a
// pixel), corrections (four to a pixel, the fourth unused) and the plain
// means in `out`, whose colours it puts the weighted ones over. For blocks
// of up to 2^20 pixels (a level's), whose sums a double holds exactly. A
// vector kernel.
void WeighRow(const std::uint16_t* sums, const std::uint32_t* corrections, std::uint8_t* out, int pixels);
void WeighRow(const std::uint32_t* sums, const std::uint32_t* corrections, std::uint8_t* out, int pixels);
