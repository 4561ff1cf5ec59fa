#include "ui/TImage.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QImage>
#include <QPainter>
#include <QRegion>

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
    // The widget paints every pixel itself; Qt need not clear it first.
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
    const TBitmap& bitmap = FPicture.Bitmap();
    // Only what the picture leaves uncovered gets the background colour.
    const QRegion uncovered = QRegion(rect()).subtracted(QRect(0, 0, bitmap.Width(), bitmap.Height()));
    for (const QRect& area : uncovered)
        painter.fillRect(area, palette().window());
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
        painter.fillRect(rect(), palette().window()); // no layout Qt can paint in place
        return;
    }
    // A view of the bitmap's own rows: no copy is made.
    const QImage view(
        bitmap.ScanLine(0), bitmap.Width(), bitmap.Height(), static_cast<qsizetype>(bitmap.RowStride()), format);
    painter.drawImage(0, 0, view);
}
