#pragma once

#include "colouring/colour.h"

#include <QColor>
#include <QPalette>
#include <QString>

class QWidget;

// Colour codes on Qt's side: system colours are resolved through the
// desktop's palette (see InstallDesktopSysColors), so a widget that paints
// with a resolved code follows the theme.

// The colour a code stands for now; an invalid QColor for clNone and clDefault.
QColor ToQColor(TColor code);

// The plain colour code of a QColor (its alpha is dropped).
TColor FromQColor(const QColor& colour);

// The code for a colour name as the window definition writes it ("clBtnFace",
// "0x00FF0000"); throws std::invalid_argument for a name that is no colour.
TColor ColorCodeOf(const QString& name);

// Makes GetSysColor answer from the application's palette: button face,
// window text, highlight, tooltip and the other elements that have a
// matching palette role; the classic table for the rest. The palette is
// read at every lookup, so theme changes show at the next repaint.
void InstallDesktopSysColors();

// Sets one colour role of a widget's palette to what a code stands for now;
// clNone and clDefault leave the role as it is.
void SetPaletteColor(QWidget& widget, QPalette::ColorRole role, TColor code);

// How a screen reader tells a colour: its name where it has one, then its
// red, green and blue as a hexadecimal code ("red, #FF0000"; "#123456").
QString ColourDescription(TColor code);
