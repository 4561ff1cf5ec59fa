#pragma once

#include "colouring/colour.h"
#include "ui/TDefinedFont.h"

#include <QLabel>

// A caption on an opaque background of its own colour: it paints its whole
// area in Color, then the text over it, and sizes itself to the caption.
// Colours are codes, so a system colour follows the desktop theme. Screen
// readers hear the colour as the label's description.
class TLabel : public QLabel {
    Q_OBJECT
    Q_PROPERTY(int FontHeight READ FontHeight WRITE SetFontHeight)
    Q_PROPERTY(QString FontColor READ FontColorName WRITE SetFontColorName)

public:
    explicit TLabel(QWidget* parent = nullptr);

    // The background colour; until one is set the label takes its parent's.
    TColor Color() const { return FColor; }
    bool ParentColor() const { return FParentColor; }
    // Stores the code unresolved and repaints; the same colour again does nothing.
    void SetColor(TColor colour);

    int FontHeight() const { return FFont.Height(); }
    void SetFontHeight(int height) { FFont.SetHeight(*this, height); }
    // A colour name such as "clWindowText"; it takes effect in Loaded.
    QString FontColorName() const { return FFont.ColorName(); }
    void SetFontColorName(const QString& name) { FFont.SetColorName(name); }

    // Resolves the font colour once the window definition has been read;
    // throws std::invalid_argument for a name that is no colour.
    void Loaded();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void DescribeColor();

    TColor FColor = clBtnFace;
    bool FParentColor = true;
    TDefinedFont FFont;
};
