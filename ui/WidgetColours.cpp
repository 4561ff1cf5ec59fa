#include "ui/WidgetColours.h"

#include "platform/system_colours.h"

#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

#include <optional>
#include <stdexcept>

QColor ToQColor(TColor code)
{
    const std::optional<TColor> resolved = ResolveColor(code);
    if (!resolved)
        return {};
    return QColor(RedOf(*resolved), GreenOf(*resolved), BlueOf(*resolved));
}

TColor FromQColor(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return static_cast<TColor>(static_cast<std::uint32_t>(rgb.red()) | static_cast<std::uint32_t>(rgb.green()) << 8
        | static_cast<std::uint32_t>(rgb.blue()) << 16);
}

TColor ColorCodeOf(const QString& name)
{
    const std::optional<TColor> code = ColorFromName(name.toStdString());
    if (!code)
        throw std::invalid_argument("\"" + name.toStdString() + "\" is no colour");
    return *code;
}

namespace {

struct TPaletteEntry {
    QPalette::ColorGroup Group;
    QPalette::ColorRole Role;
};

// The palette role that plays each display element's part, where one does.
std::optional<TPaletteEntry> PaletteEntryFor(int element)
{
    switch (element) {
    case 0: // scroll bar
    case 4: // menu
    case 15: // button face
        return TPaletteEntry { QPalette::Active, element == 4 ? QPalette::Window : QPalette::Button };
    case 2: // active caption
    case 13: // highlight
        return TPaletteEntry { QPalette::Active, QPalette::Highlight };
    case 3: // inactive caption
        return TPaletteEntry { QPalette::Inactive, QPalette::Highlight };
    case 5: // window
        return TPaletteEntry { QPalette::Active, QPalette::Base };
    case 7: // menu text
    case 8: // window text
        return TPaletteEntry { QPalette::Active, QPalette::WindowText };
    case 9: // caption text
    case 14: // highlight text
        return TPaletteEntry { QPalette::Active, QPalette::HighlightedText };
    case 16: // button shadow
        return TPaletteEntry { QPalette::Active, QPalette::Dark };
    case 17: // grey text
        return TPaletteEntry { QPalette::Disabled, QPalette::Text };
    case 18: // button text
        return TPaletteEntry { QPalette::Active, QPalette::ButtonText };
    case 19: // inactive caption text
        return TPaletteEntry { QPalette::Inactive, QPalette::HighlightedText };
    case 20: // button highlight
        return TPaletteEntry { QPalette::Active, QPalette::Light };
    case 21: // dark 3-D shadow
        return TPaletteEntry { QPalette::Active, QPalette::Shadow };
    case 22: // 3-D light
        return TPaletteEntry { QPalette::Active, QPalette::Midlight };
    case 23: // tooltip text
        return TPaletteEntry { QPalette::Active, QPalette::ToolTipText };
    case 24: // tooltip background
        return TPaletteEntry { QPalette::Active, QPalette::ToolTipBase };
    default: // desktop, window frame, borders, workspace: no role of their own
        return std::nullopt;
    }
}

} // namespace

void InstallDesktopSysColors()
{
    SetSysColorSource([](int element) -> std::uint32_t {
        const std::optional<TPaletteEntry> entry = PaletteEntryFor(element);
        if (!entry)
            return ClassicSysColor(element);
        return static_cast<std::uint32_t>(FromQColor(QGuiApplication::palette().color(entry->Group, entry->Role)));
    });
}

void SetPaletteColor(QWidget& widget, QPalette::ColorRole role, TColor code)
{
    const QColor colour = ToQColor(code);
    if (!colour.isValid() || widget.palette().color(role) == colour)
        return;
    QPalette changed = widget.palette();
    changed.setColor(role, colour);
    widget.setPalette(changed);
}

QString ColourDescription(TColor code)
{
    const QColor colour = ToQColor(code);
    if (!colour.isValid())
        return QStringLiteral("no colour");
    const QString hex = colour.name(QColor::HexRgb).toUpper();
    // Qt knows the colour names of SVG, in alphabetical order; where two
    // share a colour the later one is the better known ("cyan", "grey").
    QString name;
    for (const QString& known : QColor::colorNames())
        if (QColor::fromString(known).rgba() == colour.rgba())
            name = known;
    return name.isEmpty() ? hex : name + QStringLiteral(", ") + hex;
}
