#include "ui/TImage.h"

#include "preview/picture_preview.h"
#include "ui/BitmapImage.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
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
    FPicture.OnChange = [this] { PictureChanged(); };
}

void TImage::Loaded()
{
    if (!FPictureFile.isEmpty())
        FPicture.LoadFromFile(FPictureFile);
}

const TBitmap& TImage::Shown() const
{
    return FPreviewShown ? FPreview : FPicture.Bitmap();
}

void TImage::PictureChanged()
{
    // A picture larger than the area is shown through its preview, brought
    // up to date with every change of the picture.
    const TBitmap& bitmap = FPicture.Bitmap();
    const TPreviewSize size = PreviewSize(bitmap.Width(), bitmap.Height(), width(), height());
    FPreviewShown = (size.Width != bitmap.Width() || size.Height != bitmap.Height())
        && ImageFormatOf(bitmap.PixelFormat()) != QImage::Format_Invalid;
    if (FPreviewShown) {
        if (FPreview.Width() != size.Width || FPreview.Height() != size.Height
            || FPreview.PixelFormat() != bitmap.PixelFormat())
            FPreview = TBitmap(size.Width, size.Height, bitmap.PixelFormat());
        ShrinkInto(bitmap, FPreview);
    } else if (FPreview.Width() != 0) {
        FPreview = TBitmap(0, 0, pf24bit);
    }
    update();
}

void TImage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PictureChanged();
}

QAction* TImage::addSeparator()
{
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
    return separator;
}

QSize TImage::sizeHint() const
{
    return { FPicture.Bitmap().Width(), FPicture.Bitmap().Height() };
}

void TImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const TBitmap& bitmap = Shown();
    const QImage view = ImageView(bitmap);
    // Only what the picture leaves uncovered gets the background colour,
    // unless the picture lets it show through.
    const QRect covered = view.isNull() || view.hasAlphaChannel() ? QRect() : view.rect();
    const QRegion uncovered = QRegion(rect()).subtracted(covered);
    for (const QRect& area : uncovered)
        painter.fillRect(area, palette().window());
    if (!view.isNull())
        painter.drawImage(0, 0, view);
}
