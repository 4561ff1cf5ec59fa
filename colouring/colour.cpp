/*
 * Turns stored colour names into codes and codes into plain colours; a name may yield a system
 * colour or a marker, so its code needs ResolveColor before the channels are read.
 */
#include "colouring/colour.h"

#include "platform/system_colours.h"

#include <charconv>
#include <utility>

std::optional<TColor> ResolveColor(TColor code)
{
    // TColor is signed and system codes are negative, so the range test needs the unsigned value:
    // clBtnFace, 0x8000000F, passes it and looks up element 15.
    const auto bits = static_cast<std::uint32_t>(code);
    constexpr std::uint32_t systemFlag = 0x80000000u;
    // Only the 25 real display elements are looked up; codes past them are
    // plain colours with a stray top byte.
    if (bits >= systemFlag && bits < systemFlag + SystemColourCount)
        return static_cast<TColor>(GetSysColor(static_cast<int>(bits & 0x7FFFFFFFu)));
    if (code == clNone || code == clDefault)
        return std::nullopt;
    return code;
}

std::optional<TColor> ColorFromName(std::string_view name)
{
    constexpr std::pair<std::string_view, TColor> names[] = {
        { "clBlack", clBlack },
        { "clRed", clRed },
        { "clWhite", clWhite },
        { "clBtnFace", clBtnFace },
        { "clWindowText", clWindowText },
        { "clNone", clNone },
        { "clDefault", clDefault },
    };
    for (const auto& [known, code] : names)
        if (name == known)
            return code;
    if (name.starts_with("0x") || name.starts_with("0X")) {
        std::uint32_t bits = 0;
        const char* end = name.data() + name.size();
        // The prefix is skipped because from_chars accepts none in base 16. Trailing characters,
        // as in "0x12G", or a value over 32 bits end in nullopt.
        const auto [stop, error] = std::from_chars(name.data() + 2, end, bits, 16);
        if (error == std::errc() && stop == end && name.size() > 2)
            return static_cast<TColor>(bits);
    }
    return std::nullopt;
}
