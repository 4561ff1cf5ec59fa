/*
 * Checks how colour codes are resolved, taken apart and read from names. A system code is looked
 * up through a source the first test installs, two special codes resolve to no colour, and the
 * remaining codes tried come back unchanged. The name table mixes identifiers with 0x numbers,
 * including ones that must be rejected. The installed source outlives the call that sets it, so
 * that test puts the default back before it ends.
 */
#include "colouring/colour.h"
#include "platform/system_colours.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ResolveColor, LooksUpExactlyTheTwentyFiveSystemColours)
{
    // Every element gets its own value, so a lookup of the wrong one shows: element 5 is asked for
    // as 0x80000005 and must give 0x00ABCD05.
    SetSysColorSource([](int element) { return 0x00ABCD00u + static_cast<std::uint32_t>(element); });
    for (int element = 0; element < SystemColourCount; ++element) {
        const auto code = static_cast<TColor>(0x80000000u + static_cast<std::uint32_t>(element));
        EXPECT_EQ(ResolveColor(code), std::optional<TColor>(0x00ABCD00 + element)) << "element " << element;
    }
    // An empty source brings the classic values back, so clBtnFace, element 15, no longer gives
    // 0x00ABCD0F.
    SetSysColorSource({});
    EXPECT_EQ(ResolveColor(clBtnFace), std::optional<TColor>(static_cast<TColor>(ClassicSysColor(15))));
}

TEST(ResolveColor, OtherCodes)
{
    struct TCase {
        std::uint32_t Code;
        std::optional<TColor> Expected;
    };
    const TCase cases[] = {
        { 0x000000FF, clRed },
        { 0x00000000, clBlack },
        { 0x00FFFFFF, clWhite },
        { 0x1FFFFFFF, std::nullopt }, // clNone
        { 0x20000000, std::nullopt }, // clDefault
        { 0x1FFFFFFE, 0x1FFFFFFE },
        { 0x20000001, 0x20000001 },
        { 0x80000019, static_cast<TColor>(0x80000019) }, // first code past the system colours
        { 0x7FFFFFFF, 0x7FFFFFFF },
        { 0xFFFFFFFF, -1 },
        { 0xAB123456, static_cast<TColor>(0xAB123456) },
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ResolveColor(static_cast<TColor>(c.Code)), c.Expected) << "code " << std::hex << c.Code;
}

TEST(ChannelBytes, ComeFromTheLowThreeBytes)
{
    // Blue is 0x12, green 0x34 and red 0x56; the top byte 0xAB reaches no channel.
    constexpr auto colour = static_cast<TColor>(0xAB123456);
    EXPECT_EQ(RedOf(colour), 0x56);
    EXPECT_EQ(GreenOf(colour), 0x34);
    EXPECT_EQ(BlueOf(colour), 0x12);
}

} // namespace

namespace {

TEST(ColorFromName, ReadsNamedCodesAndNumbers)
{
    struct TCase {
        const char* Name;
        std::optional<TColor> Expected;
    };
    // System names give their code, not a resolved colour. A number needs at least one hex digit
    // and must fit 32 bits, and a name must match whole: clNavyBlue fails although it begins with
    // clNavy.
    const TCase cases[] = {
        { "clRed", clRed },
        { "clBtnFace", static_cast<TColor>(0x8000000F) },
        { "clWindowText", static_cast<TColor>(0x80000008) },
        { "clNone", 0x1FFFFFFF },
        { "0x00FF8000", 0x00FF8000 },
        { "0x80000005", static_cast<TColor>(0x80000005) },
        { "0x", std::nullopt },
        { "0x1G", std::nullopt },
        { "0x100000000", std::nullopt },
        { "clred", std::nullopt },
        { "", std::nullopt },
        { "clNavy", 0x00800000 },
        { "clSkyBlue", 0x00F0CAA6 },
        { "clScrollBar", static_cast<TColor>(0x80000000) },
        { "clHighlight", static_cast<TColor>(0x8000000D) },
        { "clInfoBk", static_cast<TColor>(0x80000018) },
        { "clNavyBlue", std::nullopt },
    };
    for (const TCase& c : cases)
        EXPECT_EQ(ColorFromName(c.Name), c.Expected) << '"' << c.Name << '"';
    // Typed by a person, in any case; numbers as before.
    EXPECT_EQ(ColorFromName("clred", TNameCase::Any), clRed);
    EXPECT_EQ(ColorFromName("CLHIGHLIGHT", TNameCase::Any), static_cast<TColor>(0x8000000D));
    EXPECT_EQ(ColorFromName("cl3ddkshadow", TNameCase::Any), static_cast<TColor>(0x80000015));
    EXPECT_EQ(ColorFromName("0x000000ff", TNameCase::Any), clRed);
    // Ignoring case does not make the cl prefix optional.
    EXPECT_EQ(ColorFromName("red", TNameCase::Any), std::nullopt);

}

} // namespace
