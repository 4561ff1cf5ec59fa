#include "ui/TImage.h"

#include "colouring/pixel_operations.h"
#include "picturefiles/BitmapImage.h"
#include "preview/picture_preview.h"
#include "preview/region_outline.h"
#include "workers/worker_pool.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <exception>
#include <utility>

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
    FPicture.AddListener(this);
    FOutline = new TMarchingOutline([this] { update(); }, this);
}

void TImage::Loaded()
{
    if (!FPictureFile.isEmpty())
        FPicture.LoadFromFile(FPictureFile);
}

const TBitmap& TImage::Shown()
{
    if (FFirstLook.Width() > 0)
        return FFirstLook;
    UpdatePreview();
    return FPreviewShown ? FPreview : FPicture.Bitmap();
}

TImage::TShownSize TImage::ShownSize(int pictureWidth, int pictureHeight) const
{
    const TPreviewSize logical = PreviewSize(pictureWidth, pictureHeight, width(), height());
    const qreal ratio = devicePixelRatioF();
    if (ratio <= 1 || (logical.Width == pictureWidth && logical.Height == pictureHeight))
        return { logical, logical };
    // The logical place at the device's scale, no larger than the picture
    // (then the picture itself, drawn into that place).
    const int width = qRound(logical.Width * ratio), height = qRound(logical.Height * ratio);
    if (width >= pictureWidth || height >= pictureHeight)
        return { logical, { pictureWidth, pictureHeight } };
    return { logical, { width, height } };
}

bool TImage::event(QEvent* event)
{
    // On a screen of another scale the preview is made anew at its pixels.
    if (event->type() == QEvent::ScreenChangeInternal)
        Reshow();
    return QWidget::event(event);
}

void TImage::ShowFirstLook(const TBitmap& look, int eighths, QSize size, const QColorSpace& space)
{
    const TShownSize sizes = ShownSize(size.width(), size.height());
    const TPreviewSize shown = sizes.Device;
    if (look.Width() < shown.Width || look.Height() < shown.Height
        || (look.PixelFormat() != pf24bit && look.PixelFormat() != pf32bit))
        return;
    TBitmap preview(0, 0, pf24bit);
    try {
        preview = TBitmap(shown.Width, shown.Height, look.PixelFormat());
        ShrinkLookInto(look, eighths, size.width(), size.height(), preview);
    } catch (const std::exception&) {
        return; // no first look, then: the whole picture comes anyway
    }
    FFirstLook = std::move(preview);
    FFirstLookLogical = sizes.Logical;
    FFirstLookConverts = space.isValid() && space != QColorSpace(QColorSpace::SRgb);
    FFirstLookToScreen = FFirstLookConverts ? space.transformationToColorSpace(QColorSpace::SRgb) : QColorTransform();
    update();
}

void TImage::ForgetFirstLook()
{
    if (FFirstLook.Width() == 0)
        return;
    FFirstLook = TBitmap(0, 0, pf24bit);
    update();
}

void TImage::Reshow()
{
    PictureChanged(TPictureChange { TPictureChange::TKind::Replaced, 0, nullptr, 0, FPicture.Bitmap().Height() });
}

void TImage::PictureChanged(const TPictureChange& change)
{
    // A picture that came takes the place of any first look at it.
    FFirstLook = TBitmap(0, 0, pf24bit);
    // A picture larger than the area is shown through its preview, brought
    // up to date before it is next painted.
    const TBitmap& bitmap = FPicture.Bitmap();
    const TShownSize sizes = ShownSize(bitmap.Width(), bitmap.Height());
    const TPreviewSize size = sizes.Device;
    FPreviewLogical = sizes.Logical;
    FPreviewShown = (sizes.Logical.Width != bitmap.Width() || sizes.Logical.Height != bitmap.Height())
        && ImageFormatOf(bitmap.PixelFormat()) != QImage::Format_Invalid;
    const bool fits = FPreview.Width() == size.Width && FPreview.Height() == size.Height
        && FPreview.PixelFormat() == bitmap.PixelFormat();
    // Of this very bitmap (its fourth bytes averaged), and of the picture
    // as it was just before this change.
    const bool sameBitmap = FPreviewShown && fits && FPreviewMade && FPreviewGeneration == FPicture.Generation();
    const bool currentBefore = sameBitmap && !FPreviewStale;
    if (FPreviewShown) {
        if (!fits) {
            FPreview = TBitmap(size.Width, size.Height, bitmap.PixelFormat());
            FPreviewStale = true;
            FPreviewMade = false; // its fourth bytes are no picture's averages yet
        } else {
            FPreviewStale = true;
            switch (change.Kind) {
            case TPictureChange::TKind::Replaced:
                break;
            case TPictureChange::TKind::Filled:
                // The preview takes the same fill, which is exactly what
                // averaging the filled picture gives (fill keeps the fourth
                // bytes); a fill of a part, like any change of rows, has
                // the preview's rows over them made again.
                if (change.Whole())
                    FPreviewStale = !(sameBitmap && FillBitmap(FPreview, change.Colour));
                else if (currentBefore)
                    ShrinkChangedRows(change.FirstRow, change.EndRow);
                break;
            case TPictureChange::TKind::Mixed:
                if (change.Whole()) {
                    if (change.PreviewMade == &FPreview) {
                        FPreviewStale = false;
                        FPreviewMade = true;
                        FPreviewGeneration = FPicture.Generation();
                    }
                } else if (currentBefore) {
                    ShrinkChangedRows(change.FirstRow, change.EndRow);
                }
                break;
            case TPictureChange::TKind::Rows:
                if (currentBefore)
                    ShrinkChangedRows(change.FirstRow, change.EndRow);
                break;
            }
        }
    } else if (FPreview.Width() != 0) {
        FPreview = TBitmap(0, 0, pf24bit);
    }
    update();
    emit Changed();
}

void TImage::OfferCompanions(const TBitmap& target, TPassCompanions& companions)
{
    if (FPreviewShown && FPreview.Width() > 0 && target.PixelFormat() == FPreview.PixelFormat())
        companions.Preview = &FPreview;
}

void TImage::UpdatePreview()
{
    if (!FPreviewShown || !FPreviewStale)
        return;
    const TBitmap& bitmap = FPicture.Bitmap();
    // A band of preview rows for each of the pool's threads; each band reads
    // only its own source rows.
    TWorkerPool& pool = TWorkerPool::Shared();
    const int bands = std::min(pool.Threads(), FPreview.Height());
    pool.Run(bands, [&](int band) {
        ShrinkRowsInto(bitmap, FPreview, FPreview.Height() * band / bands, FPreview.Height() * (band + 1) / bands);
    });
    FPreviewStale = false;
    FPreviewMade = true;
    FPreviewGeneration = FPicture.Generation();
}

void TImage::ShrinkChangedRows(int firstRow, int endRow)
{
    const TBitmap& bitmap = FPicture.Bitmap();
    if (bitmap.Height() == 0)
        return;
    // Preview row y stands for picture rows [y * H / h, (y + 1) * H / h):
    // the rows about the change, one more each way for the rounding.
    const auto height = static_cast<std::int64_t>(bitmap.Height()), rows = static_cast<std::int64_t>(FPreview.Height());
    const int first = static_cast<int>(std::max<std::int64_t>(0, firstRow * rows / height - 1));
    const int end = static_cast<int>(std::min<std::int64_t>(rows, endRow * rows / height + 2));
    if (first < end) {
        TWorkerPool& pool = TWorkerPool::Shared();
        const int bands = std::min(pool.Threads(), end - first);
        pool.Run(bands, [&](int band) {
            ShrinkRowsInto(
                bitmap, FPreview, first + (end - first) * band / bands, first + (end - first) * (band + 1) / bands);
        });
    }
    FPreviewStale = false;
}

void TImage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    Reshow();
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        emit DoubleClicked();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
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
    // A preview or a first look is made at the device's resolution and
    // drawn into its place in the widget's pixels; the picture itself at
    // its own size, a picture pixel to a widget pixel.
    const bool firstLook = FFirstLook.Width() > 0;
    const TPreviewSize logical = firstLook ? FFirstLookLogical
        : FPreviewShown                    ? FPreviewLogical
                                           : TPreviewSize { view.width(), view.height() };
    const QRect place(0, 0, logical.Width, logical.Height);
    // Only what the picture leaves uncovered gets the background colour,
    // unless the picture lets it show through.
    const QRect covered = view.isNull() || view.hasAlphaChannel() ? QRect() : place;
    const QRegion uncovered = QRegion(rect()).subtracted(covered);
    for (const QRect& area : uncovered)
        painter.fillRect(area, palette().window());
    if (view.isNull())
        return;
    if (!(firstLook ? FFirstLookConverts : FConvertsColours)) {
        // The painter copies an image of the screen's own layout straight
        // into the window; a 24-bit picture it would convert pixel by
        // pixel through its general road, which takes longer than Qt's own
        // conversion to that layout and the copy together.
        if (view.format() == QImage::Format_BGR888)
            painter.drawImage(place, view.convertToFormat(QImage::Format_RGB32));
        else
            painter.drawImage(place, view);
    } else {
        // What is shown is at most the widget's size, so converting it at
        // each paint costs little and can never show colours of an older
        // picture.
        QImage screen = view.convertToFormat(view.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        screen.applyColorTransform(firstLook ? FFirstLookToScreen : FToScreen);
        painter.drawImage(place, screen);
    }
    if (!firstLook)
        DrawOutline(painter, place);
}

void TImage::DrawOutline(QPainter& painter, const QRect& place)
{
    const TRegionMask* selection = FOutline->Selection();
    const TBitmap& bitmap = FPicture.Bitmap();
    if (!selection || place.isEmpty() || selection->Width() != bitmap.Width() || selection->Height() != bitmap.Height())
        return;
    // Drawn at the device's pixels into a clear layer over the picture.
    const qreal ratio = devicePixelRatioF();
    QImage layer(qRound(place.width() * ratio), qRound(place.height() * ratio), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    DrawRegionOutline(*selection, { { layer.width(), layer.height() }, 0, 0 },
        TFrameRows { layer.bits(), static_cast<std::size_t>(layer.bytesPerLine()), layer.width(), layer.height() },
        FOutline->Phase());
    layer.setDevicePixelRatio(ratio);
    painter.drawImage(place.topLeft(), layer);
}

void TImage::SelectionChanged()
{
    FOutline->Update(isVisible());
    update();
}

void TImage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    FOutline->Update(true);
}

void TImage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    FOutline->Update(false);
}

void TImage::SetColorSpace(const QColorSpace& space)
{
    const bool converts = space.isValid() && space != QColorSpace(QColorSpace::SRgb);
    if (!converts && !FConvertsColours)
        return;
    FConvertsColours = converts;
    FToScreen = converts ? space.transformationToColorSpace(QColorSpace::SRgb) : QColorTransform();
    update();
}
