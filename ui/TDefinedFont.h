#pragma once

#include "colouring/colour.h"

#include <QString>

class QWidget;

// The font height and text colour a window definition gives a widget, kept
// as the definition writes them (-11, "clWindowText"). The colour stays a
// code, so a system colour is looked up again whenever the theme changes.
class TDefinedFont {
public:
    int Height() const { return FHeight; }
    // Applies the height to the widget's font at once.
    void SetHeight(QWidget& widget, int height);

    QString ColorName() const { return FColorName; }
    // Takes effect in Loaded.
    void SetColorName(const QString& name) { FColorName = name; }
    TColor Color() const { return FColor; }

    // Resolves the colour name once the definition has been read; throws
    // std::invalid_argument for a name that is no colour.
    void Loaded();

    // Gives the widget's text the colour as the desktop has it now.
    void ApplyColor(QWidget& widget) const;

private:
    int FHeight = 0;
    TColor FColor = clWindowText;
    QString FColorName = QStringLiteral("clWindowText");
};
