#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A colour code: a plain colour 0x00BBGGRR (red in the low byte), a system
// colour 0x80000000 + element for the desktop's display elements 0..24, or
// one of the two markers that are no colour at all.
using TColor = std::int32_t;

inline constexpr TColor clBlack = 0x00000000;
inline constexpr TColor clRed = 0x000000FF;
inline constexpr TColor clWhite = 0x00FFFFFF;
inline constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
inline constexpr TColor clWindowText = static_cast<TColor>(0x80000008);
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clDefault = 0x20000000;

// Turns a code into a plain colour: system colours are looked up in the
// desktop's current colours, clNone and clDefault give nullopt, and every
// other code comes back unchanged (its top byte, if any, means nothing).
std::optional<TColor> ResolveColor(TColor code);

// How a colour's name must be spelt: as a stored definition writes it, or
// in any case, as a person may type it.
enum class TNameCase { Exact, Any };

// The code for a colour's name as a stored definition writes it: one of the
// classic table's names (the plain "clRed", "clNavy", ..., the system
// colours "clBtnFace", "clWindow", "clHighlight", ..., "clNone",
// "clDefault") or a number such as "0x00FF8000". nullopt for anything else.
std::optional<TColor> ColorFromName(std::string_view name, TNameCase nameCase = TNameCase::Exact);

// The channel bytes of a resolved code.
constexpr std::uint8_t RedOf(TColor colour)
{
    return static_cast<std::uint8_t>(colour);
}
constexpr std::uint8_t GreenOf(TColor colour)
{
    return static_cast<std::uint8_t>(colour >> 8);
}
constexpr std::uint8_t BlueOf(TColor colour)
{
    return static_cast<std::uint8_t>(colour >> 16);
}
