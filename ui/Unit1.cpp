#include "ui/Unit1.h"

#include "colouring/pixel_operations.h"
#include "ui/WidgetColours.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <stdexcept>
#include <string>

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent)
    : QWidget(parent)
{
    setupUi(this);
    Loaded();

    // The definition gives the outer frame's place and size. Qt places a
    // window by its frame but sizes it by its inside, so the inside is set
    // once the window manager has said how wide its frame is.
    FStoredFrameGeometry = QRect(property("Left").toInt(), property("Top").toInt(), width(), height());
    move(FrameOnScreen(FStoredFrameGeometry).topLeft());

    // The first tab stop has the focus from the start, also where no window
    // manager activates the window and so hands the focus out.
    focusNextPrevChild(true);

    emit OnCreate();
}

void TForm1::Loaded()
{
    if (windowIcon().availableSizes().isEmpty())
        throw std::runtime_error("the window icon :/MAINICON cannot be read");
    try {
        FColor = ColorCodeOf(FColorName);
        FFont.Loaded();
        Label1->Loaded();
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error(std::string("the window definition is corrupt: ") + error.what());
    }
    ApplyColours();
    Image1->Loaded();
}

void TForm1::ApplyColours()
{
    SetPaletteColor(*this, QPalette::Window, FColor);
    FFont.ApplyColor(*this);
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
    move(FrameOnScreen(FStoredFrameGeometry).topLeft());
}

QRect TForm1::FrameOnScreen(QRect frame) const
{
    const QScreen* screen = QGuiApplication::screenAt(frame.topLeft());
    if (!screen)
        screen = this->screen();
    if (!screen)
        return frame;
    // Pushed back from the right and bottom edges first, so that a frame
    // larger than the screen still shows its title bar and its left side.
    const QRect available = screen->availableGeometry();
    if (frame.right() > available.right())
        frame.moveRight(available.right());
    if (frame.bottom() > available.bottom())
        frame.moveBottom(available.bottom());
    if (frame.left() < available.left())
        frame.moveLeft(available.left());
    if (frame.top() < available.top())
        frame.moveTop(available.top());
    return frame;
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
