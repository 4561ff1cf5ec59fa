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
    update();
}

void TLabel::SetFontHeight(int height)
{
    FFontHeight = height;
    ::SetFontHeight(*this, height);
}

void TLabel::Loaded()
{
    FFontColor = ColorCodeOf(FFontColorName);
    ApplyFontColor();
}

void TLabel::ApplyFontColor()
{
    const QColor colour = ToQColor(FFontColor);
    if (!colour.isValid() || palette().color(QPalette::WindowText) == colour)
        return;
    QPalette changed = palette();
    changed.setColor(QPalette::WindowText, colour);
    setPalette(changed);
}

void TLabel::changeEvent(QEvent* event)
{
    // The label keeps its top-left corner and grows or shrinks with its caption.
    if (event->type() == QEvent::FontChange)
        adjustSize();
    // A new theme means new system colours for the text.
    if (event->type() == QEvent::ApplicationPaletteChange)
        ApplyFontColor();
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
