#include "platform/system_colours.h"

#include <array>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr std::uint32_t Rgb(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    return red | (green << 8) | (blue << 16);
}

// Classic grey desktop, one entry per display element in element order.
constexpr std::array<std::uint32_t, SystemColourCount> ClassicTable = {
    Rgb(192, 192, 192), //  0 scroll bar
    Rgb(0, 128, 128), //  1 desktop background
    Rgb(0, 0, 128), //  2 active caption
    Rgb(128, 128, 128), //  3 inactive caption
    Rgb(192, 192, 192), //  4 menu
    Rgb(255, 255, 255), //  5 window
    Rgb(0, 0, 0), //  6 window frame
    Rgb(0, 0, 0), //  7 menu text
    Rgb(0, 0, 0), //  8 window text
    Rgb(255, 255, 255), //  9 caption text
    Rgb(192, 192, 192), // 10 active border
    Rgb(192, 192, 192), // 11 inactive border
    Rgb(128, 128, 128), // 12 application workspace
    Rgb(0, 0, 128), // 13 highlight
    Rgb(255, 255, 255), // 14 highlight text
    Rgb(192, 192, 192), // 15 button face
    Rgb(128, 128, 128), // 16 button shadow
    Rgb(128, 128, 128), // 17 grey text
    Rgb(0, 0, 0), // 18 button text
    Rgb(192, 192, 192), // 19 inactive caption text
    Rgb(255, 255, 255), // 20 button highlight
    Rgb(0, 0, 0), // 21 dark 3-D shadow
    Rgb(223, 223, 223), // 22 3-D light
    Rgb(0, 0, 0), // 23 tooltip text
    Rgb(255, 255, 225), // 24 tooltip background
};

TSysColorSource& InstalledSource()
{
    static TSysColorSource source;
    return source;
}

void CheckElement(int element)
{
    if (element < 0 || element >= SystemColourCount)
        throw std::out_of_range("system colour element " + std::to_string(element) + " is outside 0.."
            + std::to_string(SystemColourCount - 1));
}

} // namespace

std::uint32_t ClassicSysColor(int element)
{
    CheckElement(element);
    return ClassicTable[static_cast<std::size_t>(element)];
}

std::uint32_t GetSysColor(int element)
{
    CheckElement(element);
    const TSysColorSource& source = InstalledSource();
    // A source gives plain codes only; a stray top byte would read as a flag.
    return (source ? source(element) : ClassicTable[static_cast<std::size_t>(element)]) & 0x00FFFFFFu;
}

void SetSysColorSource(TSysColorSource source)
{
    InstalledSource() = std::move(source);
}
