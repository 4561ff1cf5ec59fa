#include "ui/TImage.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QImage>
#include <QPainter>

namespace {

// Screen readers hear the picture as a graphic with its accessible name.
QAccessibleInterface* ImageAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("TImage") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
    return nullptr;
}

} // namespace

TImage::TImage(QWidget* parent)
    : QWidget(parent)
{
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(ImageAccessible);
        return true;
    }();
    static_cast<void>(accessibleInstalled);
    // Every pixel is painted from the bitmap; nothing behind needs drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    FPicture.OnChange = [this] { update(); };
}

void TImage::Loaded()
{
    if (!FPictureFile.isEmpty())
        FPicture.LoadFromFile(FPictureFile);
}

QSize TImage::sizeHint() const
{
    return { FPicture.Bitmap().Width(), FPicture.Bitmap().Height() };
}

void TImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const TBitmap& bitmap = FPicture.Bitmap();
    if (bitmap.Width() == 0 || bitmap.Height() == 0)
        return;
    QImage::Format format = QImage::Format_Invalid;
    switch (bitmap.PixelFormat()) {
    case pf24bit:
        format = QImage::Format_BGR888;
        break;
    case pf32bit:
        format = QImage::Format_RGB32; // blue, green, red, unused: as our 32-bit pixels
        break;
    case pfDevice:
    case pf1bit:
    case pf4bit:
    case pf8bit:
    case pf15bit:
    case pf16bit:
    case pfCustom:
        return; // no layout Qt can paint in place
    }
    // A view of the bitmap's own rows: no copy is made.
    const QImage view(
        bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), static_cast<qsizetype>(bitmap.RowStride()), format);
    painter.drawImage(0, 0, view);
}
