#include "ui/Unit1.h"

#include "colouring/pixel_operations.h"
#include "ui/WidgetColours.h"

#include <QEvent>
#include <QWindow>

#include <stdexcept>
#include <string>

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent)
    : QWidget(parent)
{
    InstallDesktopSysColors();
    setupUi(this);
    Loaded();

    // The definition gives the outer frame's place and size. Qt places a
    // window by its frame but sizes it by its inside, so the inside is set
    // once the window manager has said how wide its frame is.
    FStoredFrameGeometry = QRect(property("Left").toInt(), property("Top").toInt(), width(), height());
    move(FStoredFrameGeometry.topLeft());

    emit OnCreate();
}

void TForm1::Loaded()
{
    if (windowIcon().availableSizes().isEmpty())
        throw std::runtime_error("the window icon :/MAINICON cannot be read");
    try {
        FColor = ColorCodeOf(FColorName);
        FFontColor = ColorCodeOf(FFontColorName);
        Label1->Loaded();
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error(std::string("the window definition is corrupt: ") + error.what());
    }
    ApplyColours();
    Image1->Loaded();
}

void TForm1::SetFontHeight(int height)
{
    FFontHeight = height;
    ::SetFontHeight(*this, height);
}

void TForm1::ApplyColours()
{
    QPalette colours = palette();
    if (const QColor background = ToQColor(FColor); background.isValid())
        colours.setColor(QPalette::Window, background);
    if (const QColor text = ToQColor(FFontColor); text.isValid())
        colours.setColor(QPalette::WindowText, text);
    setPalette(colours);
    setAutoFillBackground(true);
}

bool TForm1::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
        ApplyColours(); // the system colours have changed with the theme
        break;
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
        if (!FFramePlaced && isVisible())
            PlaceFrame();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void TForm1::PlaceFrame()
{
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame.isNull())
        return; // no frame yet: either no window manager, or it has not answered
    FFramePlaced = true;
    resize(FStoredFrameGeometry.width() - frame.left() - frame.right(),
        FStoredFrameGeometry.height() - frame.top() - frame.bottom());
    move(FStoredFrameGeometry.topLeft());
}

void TForm1::Button2Click()
{
    if (ColorDialog1->Execute())
        SetFillColor(ColorDialog1->Color());
}

void TForm1::FormCreate()
{
    SetFillColor(clRed);
}

void TForm1::SetFillColor(TColor colour)
{
    Label1->SetColor(colour);
    FFillColor = colour;
}

void TForm1::Button1Click()
{
    static_cast<void>(FillBitmap(Image1->Picture().Bitmap(), FFillColor));
}

void TForm1::Button3Click()
{
    static_cast<void>(MixBitmap(Image1->Picture().Bitmap(), FFillColor));
}
