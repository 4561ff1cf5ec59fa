#include "ui/TLabel.h"

#include "ui/WidgetColours.h"

#include <QEvent>
#include <QPainter>

TLabel::TLabel(QWidget* parent)
    : QLabel(parent)
{
    setMargin(0);
}

void TLabel::SetColor(TColor colour)
{
    if (!FParentColor && colour == FColor)
        return;
    FColor = colour;
    FParentColor = false;
    DescribeColor();
    update();
}

void TLabel::DescribeColor()
{
    if (!FParentColor)
        setAccessibleDescription(ColourDescription(FColor));
}

void TLabel::Loaded()
{
    FFont.Loaded();
    FFont.ApplyColor(*this);
}

void TLabel::changeEvent(QEvent* event)
{
    // The label keeps its top-left corner and grows or shrinks with its caption.
    if (event->type() == QEvent::FontChange)
        adjustSize();
    // A new theme reaches a widget inside a window as a change of its own
    // palette, which keeps the text colour set before: the system colour it
    // stands for is looked up again. Setting the same colour again ends here.
    if (event->type() == QEvent::PaletteChange) {
        FFont.ApplyColor(*this);
        DescribeColor();
    }
    QLabel::changeEvent(event);
}

void TLabel::showEvent(QShowEvent* event)
{
    adjustSize();
    QLabel::showEvent(event);
}

void TLabel::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        const QColor background = FParentColor ? palette().color(QPalette::Window) : ToQColor(FColor);
        if (background.isValid())
            painter.fillRect(rect(), background);
    }
    QLabel::paintEvent(event);
}
