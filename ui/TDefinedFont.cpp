/*
 * Sets a widget's font height at once, while its text colour needs Loaded first, then ApplyColor.
 */
#include "ui/TDefinedFont.h"

#include "ui/WidgetColours.h"

#include <QFont>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

void TDefinedFont::SetHeight(QWidget& widget, int height)
{
    FHeight = height;
    // Definitions write a height in pixels as a negative number.
    QFont font = widget.font();
    // Qt refuses pixel sizes below 1: -11 gives 11, 0 gives 1.
    font.setPixelSize(std::max(1, std::abs(height)));
    widget.setFont(font);
}

void TDefinedFont::Loaded()
{
    // A throw here leaves FColor unchanged.
    FColor = ColorCodeOf(FColorName);
}

void TDefinedFont::ApplyColor(QWidget& widget) const
{
    SetPaletteColor(widget, QPalette::WindowText, FColor);
}
