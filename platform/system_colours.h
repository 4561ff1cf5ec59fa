#pragma once

#include <cstdint>
#include <functional>

// The desktop's colours for its 25 display elements (scroll bar, window
// text, button face, ...), each a plain 0x00BBGGRR code.

inline constexpr int SystemColourCount = 25;

// The desktop's current colour for display element 0..24. Throws
// std::out_of_range for any other element number.
std::uint32_t GetSysColor(int element);

// A source of system colours: called with an element number 0..24, returns a
// plain 0x00BBGGRR code.
using TSysColorSource = std::function<std::uint32_t(int element)>;

// Replaces the source GetSysColor asks. An empty source brings back the
// classic table. The program installs one that follows the desktop theme.
void SetSysColorSource(TSysColorSource source);

// The built-in table of classic desktop colours, used where no other source
// is installed or where a source has nothing better for an element.
std::uint32_t ClassicSysColor(int element);
