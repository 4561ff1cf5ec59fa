/*
 * Colours arrive as text or as codes and leave as plain channel values in two separate steps.
 * ColorFromName turns a spelling into a code but leaves system colours and the two markers as they
 * are, so its result still has to go through ResolveColor before the channel bytes mean anything.
 * Neither function keeps state between calls; an empty optional means an unknown spelling in the
 * first and a marker in the second.
 */
#include "colouring/colour.h"

#include "platform/system_colours.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

std::optional<TColor> ResolveColor(TColor code)
{
    // TColor is signed, so system codes are negative; the range test below only works on the
    // unsigned value. For example, clBtnFace, 0x8000000F, passes it and asks for element 15 once
    // the top bit is masked off.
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

std::optional<TColor> ColorFromName(std::string_view name, TNameCase nameCase)
{
    // The plain colours of the classic table, and a name for each system
    // colour 0..24 (0x80000000 + element).
    constexpr std::pair<std::string_view, TColor> names[] = {
        { "clBlack", clBlack },
        { "clMaroon", 0x00000080 },
        { "clGreen", 0x00008000 },
        { "clOlive", 0x00008080 },
        { "clNavy", 0x00800000 },
        { "clPurple", 0x00800080 },
        { "clTeal", 0x00808000 },
        { "clGray", 0x00808080 },
        { "clSilver", 0x00C0C0C0 },
        { "clRed", clRed },
        { "clLime", 0x0000FF00 },
        { "clYellow", 0x0000FFFF },
        { "clBlue", 0x00FF0000 },
        { "clFuchsia", 0x00FF00FF },
        { "clAqua", 0x00FFFF00 },
        { "clLtGray", 0x00C0C0C0 },
        { "clDkGray", 0x00808080 },
        { "clWhite", clWhite },
        { "clMoneyGreen", 0x00C0DCC0 },
        { "clSkyBlue", 0x00F0CAA6 },
        { "clCream", 0x00F0FBFF },
        { "clMedGray", 0x00A4A0A0 },
        { "clScrollBar", static_cast<TColor>(0x80000000) },
        { "clBackground", static_cast<TColor>(0x80000001) },
        { "clActiveCaption", static_cast<TColor>(0x80000002) },
        { "clInactiveCaption", static_cast<TColor>(0x80000003) },
        { "clMenu", static_cast<TColor>(0x80000004) },
        { "clWindow", static_cast<TColor>(0x80000005) },
        { "clWindowFrame", static_cast<TColor>(0x80000006) },
        { "clMenuText", static_cast<TColor>(0x80000007) },
        { "clWindowText", clWindowText },
        { "clCaptionText", static_cast<TColor>(0x80000009) },
        { "clActiveBorder", static_cast<TColor>(0x8000000A) },
        { "clInactiveBorder", static_cast<TColor>(0x8000000B) },
        { "clAppWorkSpace", static_cast<TColor>(0x8000000C) },
        { "clHighlight", static_cast<TColor>(0x8000000D) },
        { "clHighlightText", static_cast<TColor>(0x8000000E) },
        { "clBtnFace", clBtnFace },
        { "clBtnShadow", static_cast<TColor>(0x80000010) },
        { "clGrayText", static_cast<TColor>(0x80000011) },
        { "clBtnText", static_cast<TColor>(0x80000012) },
        { "clInactiveCaptionText", static_cast<TColor>(0x80000013) },
        { "clBtnHighlight", static_cast<TColor>(0x80000014) },
        { "cl3DDkShadow", static_cast<TColor>(0x80000015) },
        { "cl3DLight", static_cast<TColor>(0x80000016) },
        { "clInfoText", static_cast<TColor>(0x80000017) },
        { "clInfoBk", static_cast<TColor>(0x80000018) },
        { "clNone", clNone },
        { "clDefault", clDefault },
    };
    // The size test must come before std::equal, which takes no end for the second name and would
    // read past a shorter one.
    auto same = [nameCase](std::string_view a, std::string_view b) {
        if (nameCase == TNameCase::Exact)
            return a == b;
        // std::tolower is undefined for negative values other than EOF, so a char above 0x7F has
        // to become unsigned first.
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
        });
    };
    for (const auto& [known, code] : names)
        if (same(name, known))
            return code;
    // Either prefix is accepted whatever nameCase says. std::from_chars takes no prefix in base
    // 16, hence the start two characters in.
    if (name.starts_with("0x") || name.starts_with("0X")) {
        // Unsigned, so that system codes from 0x80000000 up parse instead of overflowing.
        std::uint32_t bits = 0;
        const char* end = name.data() + name.size();
        const auto [stop, error] = std::from_chars(name.data() + 2, end, bits, 16);
        // Trailing characters leave stop short of end, and more than 32 bits give an error, so
        // "0x12G4" and "0x100000000" both fall through to nullopt.
        if (error == std::errc() && stop == end && name.size() > 2)
            return static_cast<TColor>(bits);
    }
    return std::nullopt;
}
