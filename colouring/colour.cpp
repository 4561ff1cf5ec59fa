#include "colouring/colour.h"

#include "platform/system_colours.h"

std::optional<TColor> ResolveColor(TColor code)
{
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
