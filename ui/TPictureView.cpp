#include "ui/TPictureView.h"

#include "picturefiles/BitmapImage.h"
#include "platform/system_memory.h"
#include "preview/picture_renderer.h"
#include "preview/region_outline.h"
#include "regions/region_finder.h"
#include "ui/TViewTools.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

namespace {

// Zoom steps are powers of 2^(1/4): step n is 2^(n/4).
constexpr int StepsPerDoubling = 4;

double StepZoom(int step)
{
    return std::exp2(static_cast<double>(step) / StepsPerDoubling);
}

// The step just above or below `zoom`, which need not be a step itself (a
// fitted zoom), within the view's limits.
double NextStep(double zoom, int direction)
{
    const double steps = std::log2(zoom) * StepsPerDoubling;
    const int step = direction > 0 ? static_cast<int>(std::floor(steps + 1e-6)) + 1
                                   : static_cast<int>(std::ceil(steps - 1e-6)) - 1;
    return std::clamp(StepZoom(step), TPictureView::SmallestZoom, TPictureView::LargestZoom);
}

// The zoom as the title says it: whole percents, one decimal below 10 %.
QString PercentText(double zoom)
{
    const double percent = zoom * 100;
    return percent >= 10 ? QString::number(qRound(percent)) : QString::number(percent, 'f', 1);
}

// A wheel's notch and an arrow key pan this many logical pixels.
constexpr int PanStep = 48;

// Where the picture is no larger than the viewport it stays in the middle;
// elsewhere the view may move from its first pixel to its last.
std::int64_t ClampedOffset(std::int64_t offset, std::int64_t zoomed, std::int64_t viewport)
{
    if (zoomed <= viewport)
        return -(viewport - zoomed) / 2;
    return std::clamp<std::int64_t>(offset, 0, zoomed - viewport);
}

} // namespace

TPictureView::TPictureView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setWindowFlag(Qt::Window);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    // The renderer paints every pixel of the viewport.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::OpenHandCursor);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    setMinimumSize(64, 48);
    FTools = new TViewTools(this);
    FTools->setContextMenuPolicy(Qt::PreventContextMenu);
    setViewportMargins(0, ToolsHeight(), 0, 0);
    connect(FTools, &TViewTools::ToolChanged, this, [this] {
        FSelecting = false;
        UpdateCursor();
        viewport()->update();
    });
    connect(FTools, &TViewTools::Done, this, [this] { setFocus(Qt::OtherFocusReason); });
    FOutline = new TMarchingOutline([this] { viewport()->update(); }, this);
}

int TPictureView::ToolsHeight() const
{
    return FTools->sizeHint().height();
}

void TPictureView::SetPicture(const TBitmap* bitmap, const QString& name)
{
    FBitmap = bitmap;
    FName = name;
    FPictureWidth = bitmap ? bitmap->Width() : 0;
    FPictureHeight = bitmap ? bitmap->Height() : 0;
    FPyramidCurrent = false;
    FFitting = true;
    if (!isVisible() && bitmap && bitmap->Width() > 0 && bitmap->Height() > 0) {
        // At most 80 % of the screen, in device pixels, the tools' bar
        // included, and never above 100 %.
        const QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
        const QSize available = shown ? shown->availableGeometry().size() * 0.8 : QSize(800, 600);
        const double ratio = DevicePixelRatio();
        const QSize deviceArea(
            qRound(available.width() * ratio), qRound(std::max(1, available.height() - ToolsHeight()) * ratio));
        const TZoomedSize zoomed = ZoomedSize(FPictureWidth, FPictureHeight, FitZoom(deviceArea));
        // Wide enough for the whole bar of tools, where the screen has room.
        const int toolsWidth = std::min(FTools->sizeHint().width(), available.width());
        resize(std::max({ minimumWidth(), toolsWidth,
                   static_cast<int>(std::ceil(static_cast<double>(zoomed.Width) / ratio)) }),
            std::max(minimumHeight(),
                static_cast<int>(std::ceil(static_cast<double>(zoomed.Height) / ratio)) + ToolsHeight()));
    }
    Refit();
}

void TPictureView::SetPictureName(const QString& name)
{
    FName = name;
    UpdateTitle();
}

void TPictureView::PictureChanged(const TPictureChange& change)
{
    const bool levelsBefore = FBitmap && FPyramidCurrent && FPyramid.Fits(*FBitmap);
    FPyramidCurrent = false;
    if (FBitmap && (FBitmap->Width() != FPictureWidth || FBitmap->Height() != FPictureHeight)) {
        FPictureWidth = FBitmap->Width();
        FPictureHeight = FBitmap->Height();
        if (FFitting)
            Refit();
        else
            Changed();
        return;
    }
    switch (change.Kind) {
    case TPictureChange::TKind::Replaced:
        break;
    case TPictureChange::TKind::Filled:
        if (change.Whole()) {
            // The picture as shown whole, not made since a new zoom, is made
            // of the levels first, so that this paint and those after later
            // fills read no level.
            if (levelsBefore && isVisible()) {
                FPyramid.KeepShown(WholeShownSize());
                FPyramid.MakeShown();
            }
            FPyramidCurrent = levelsBefore && FPyramid.Filled(change.Colour);
        } else {
            FPyramidCurrent = levelsBefore && RebuildLevelRows(change);
        }
        break;
    case TPictureChange::TKind::Mixed:
        if (change.Whole())
            FPyramidCurrent = change.PyramidMade == &FPyramid && FPyramid.Fits(*FBitmap);
        else
            FPyramidCurrent = levelsBefore && RebuildLevelRows(change);
        break;
    case TPictureChange::TKind::Rows:
        FPyramidCurrent = levelsBefore && RebuildLevelRows(change);
        break;
    }
    viewport()->update();
}

bool TPictureView::RebuildLevelRows(const TPictureChange& change)
{
    // Hidden, the view keeps no levels worth the work: they are made anew
    // when it shows again.
    if (!isVisible())
        return false;
    try {
        if (change.EndColumn > 0)
            FPyramid.RebuildRows(*FBitmap, change.FirstRow, change.EndRow, change.FirstColumn, change.EndColumn);
        else
            FPyramid.RebuildRows(*FBitmap, change.FirstRow, change.EndRow);
        return true;
    } catch (const std::exception&) {
        return false; // no memory for a band's sums: the next paint makes the levels anew
    }
}

void TPictureView::OfferCompanions(const TBitmap& target, TPassCompanions& companions)
{
    if (!FBitmap || !isVisible() || FZoom >= 1 || (target.PixelFormat() != pf24bit && target.PixelFormat() != pf32bit))
        return;
    FPyramid.KeepShown(WholeShownSize());
    companions.Pyramid = &FPyramid;
}

double TPictureView::DevicePixelRatio() const
{
    return viewport()->devicePixelRatioF();
}

QSize TPictureView::ViewportDeviceSize() const
{
    const double ratio = DevicePixelRatio();
    return { qRound(viewport()->width() * ratio), qRound(viewport()->height() * ratio) };
}

double TPictureView::FitZoom(QSize deviceArea) const
{
    if (FPictureWidth <= 0 || FPictureHeight <= 0)
        return 1;
    const double zoom = std::min({ 1.0, static_cast<double>(deviceArea.width()) / FPictureWidth,
        static_cast<double>(deviceArea.height()) / FPictureHeight });
    return std::clamp(zoom, SmallestZoom, LargestZoom);
}

TPreviewSize TPictureView::WholeShownSize() const
{
    if (FZoom >= 1 || FPictureWidth <= 0 || FPictureHeight <= 0)
        return { 0, 0 };
    // A picture shown whole is at most the viewport's size: the kept copy
    // costs no more than a frame of the window.
    const QSize area = ViewportDeviceSize();
    const TZoomedSize zoomed = ZoomedSize(FPictureWidth, FPictureHeight, FZoom);
    if (zoomed.Width > area.width() || zoomed.Height > area.height())
        return { 0, 0 };
    return { static_cast<int>(zoomed.Width), static_cast<int>(zoomed.Height) };
}

void TPictureView::Refit()
{
    FFitting = true;
    FZoom = FitZoom(ViewportDeviceSize());
    ClampOffset();
    Changed();
}

QPointF TPictureView::PictureAt(QPointF viewportPoint) const
{
    const TZoomedSize zoomed = ZoomedSize(FPictureWidth, FPictureHeight, FZoom);
    if (zoomed.Width == 0)
        return {};
    const double ratio = DevicePixelRatio();
    return { (static_cast<double>(FLeft) + viewportPoint.x() * ratio) * FPictureWidth
            / static_cast<double>(zoomed.Width),
        (static_cast<double>(FTop) + viewportPoint.y() * ratio) * FPictureHeight / static_cast<double>(zoomed.Height) };
}

void TPictureView::SetZoom(double zoom, QPointF viewportPoint)
{
    FFitting = false;
    zoom = std::clamp(zoom, SmallestZoom, LargestZoom);
    if (FPictureWidth > 0 && FPictureHeight > 0) {
        const QPointF anchor = PictureAt(viewportPoint);
        const TZoomedSize zoomed = ZoomedSize(FPictureWidth, FPictureHeight, zoom);
        const double ratio = DevicePixelRatio();
        FLeft
            = std::llround(anchor.x() * static_cast<double>(zoomed.Width) / FPictureWidth - viewportPoint.x() * ratio);
        FTop = std::llround(
            anchor.y() * static_cast<double>(zoomed.Height) / FPictureHeight - viewportPoint.y() * ratio);
    }
    FZoom = zoom;
    ClampOffset();
    Changed();
}

void TPictureView::ZoomIn()
{
    SetZoom(NextStep(FZoom, +1), QRectF(viewport()->rect()).center());
}

void TPictureView::ZoomOut()
{
    SetZoom(NextStep(FZoom, -1), QRectF(viewport()->rect()).center());
}

void TPictureView::FitToWindow()
{
    Refit();
}

void TPictureView::ShowActualSize()
{
    SetZoom(1, QRectF(viewport()->rect()).center());
}

void TPictureView::PanBy(std::int64_t right, std::int64_t down)
{
    FLeft += right;
    FTop += down;
    ClampOffset();
    Changed();
}

void TPictureView::ClampOffset()
{
    const TZoomedSize zoomed = ZoomedSize(FPictureWidth, FPictureHeight, FZoom);
    const QSize area = ViewportDeviceSize();
    FLeft = ClampedOffset(FLeft, zoomed.Width, area.width());
    FTop = ClampedOffset(FTop, zoomed.Height, area.height());
}

void TPictureView::Changed()
{
    UpdateScrollBars();
    UpdateTitle();
    viewport()->update();
}

void TPictureView::UpdateScrollBars()
{
    // The scroll bars count device pixels of the zoomed picture.
    const TZoomedSize zoomed = ZoomedSize(FPictureWidth, FPictureHeight, FZoom);
    const QSize area = ViewportDeviceSize();
    const int step = qRound(PanStep * DevicePixelRatio());
    FUpdatingScrollBars = true;
    const auto set = [&](QScrollBar* bar, std::int64_t size, int page, std::int64_t offset) {
        bar->setRange(0, static_cast<int>(std::max<std::int64_t>(0, size - page)));
        bar->setPageStep(page);
        bar->setSingleStep(step);
        bar->setValue(static_cast<int>(std::max<std::int64_t>(0, offset)));
    };
    set(horizontalScrollBar(), zoomed.Width, area.width(), FLeft);
    set(verticalScrollBar(), zoomed.Height, area.height(), FTop);
    FUpdatingScrollBars = false;
}

void TPictureView::UpdateTitle()
{
    const QString title
        = QStringLiteral("%1 (%2 x %3) %4%").arg(FName).arg(FPictureWidth).arg(FPictureHeight).arg(PercentText(FZoom));
    if (windowTitle() != title) {
        setWindowTitle(title);
        setAccessibleName(title);
        setAccessibleDescription(tr("The picture %1, %2 x %3 pixels, shown at %4%")
                                     .arg(FName)
                                     .arg(FPictureWidth)
                                     .arg(FPictureHeight)
                                     .arg(PercentText(FZoom)));
    }
}

void TPictureView::scrollContentsBy(int, int)
{
    if (FUpdatingScrollBars)
        return;
    const TZoomedSize zoomed = ZoomedSize(FPictureWidth, FPictureHeight, FZoom);
    const QSize area = ViewportDeviceSize();
    if (zoomed.Width > area.width())
        FLeft = horizontalScrollBar()->value();
    if (zoomed.Height > area.height())
        FTop = verticalScrollBar()->value();
    viewport()->update();
}

void TPictureView::resizeEvent(QResizeEvent* event)
{
    // The picture point at the centre stays there, unless the zoom fits. The
    // viewport has its new size already; its old one is the one last seen.
    const QSizeF before = QSizeF(FArea) / 2;
    FArea = ViewportDeviceSize();
    QAbstractScrollArea::resizeEvent(event);
    FTools->setGeometry(0, 0, width(), ToolsHeight());
    if (FFitting) {
        Refit();
        return;
    }
    if (!before.isEmpty()) {
        const QSizeF after = QSizeF(FArea) / 2;
        FLeft += std::llround(before.width() - after.width());
        FTop += std::llround(before.height() - after.height());
    }
    ClampOffset();
    Changed();
}

void TPictureView::SetColorSpace(const QColorSpace& space)
{
    const bool converts = space.isValid() && space != QColorSpace(QColorSpace::SRgb);
    if (!converts && !FConvertsColours)
        return;
    FConvertsColours = converts;
    FToScreen = converts ? space.transformationToColorSpace(QColorSpace::SRgb) : QColorTransform();
    viewport()->update();
}

namespace {

// The rows of the window's own buffer (Qt's backing store) that `painter`
// paints the viewport's `area` (device pixels) into, where the buffer is an
// image of 32-bit opaque-compatible pixels and the painter maps the widget
// onto it by a move and the device pixel ratio alone; none otherwise (a
// grab into a pixmap, a buffer of another layout). Rendering into them
// writes every pixel of the area whatever the painter's clip, so they are
// handed out only for a paint of the whole area (`whole`) without a clip of
// the painter's own: Qt then paints whatever lies over the area afterwards.
// A render() into an image of the caller's counts as a window's buffer.
std::optional<TFrameRows> WindowBufferRows(QPainter& painter, QSize area, double ratio, bool whole)
{
    if (!whole || painter.hasClipping())
        return std::nullopt;
    QPaintEngine* const engine = painter.paintEngine();
    QPaintDevice* const device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return std::nullopt;
    auto* const buffer = static_cast<QImage*>(device);
    if (buffer->format() != QImage::Format_RGB32 && buffer->format() != QImage::Format_ARGB32_Premultiplied)
        return std::nullopt;
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxScale || !qFuzzyCompare(transform.m11(), ratio)
        || !qFuzzyCompare(transform.m22(), ratio))
        return std::nullopt;
    const QPoint origin(qRound(transform.dx()), qRound(transform.dy()));
    if (std::abs(origin.x() - transform.dx()) > 1e-6 || std::abs(origin.y() - transform.dy()) > 1e-6
        || !buffer->rect().contains(QRect(origin, area)))
        return std::nullopt;
    return TFrameRows { buffer->bits() + origin.y() * buffer->bytesPerLine() + origin.x() * 4,
        static_cast<std::size_t>(buffer->bytesPerLine()), area.width(), area.height() };
}

} // namespace

bool TPictureView::Shows() const
{
    return FBitmap && ImageFormatOf(FBitmap->PixelFormat()) != QImage::Format_Invalid;
}

void TPictureView::PrepareLevels()
{
    if (!Shows())
        return;
    // The pyramid is brought up to date only when a zoom below 100 % reads it.
    FPyramid.KeepShown(WholeShownSize());
    if (FZoom < 1 && (!FPyramidCurrent || !FPyramid.Fits(*FBitmap))) {
        try {
            FPyramid.Rebuild(*FBitmap);
            FPyramidCurrent = true;
        } catch (const std::exception&) {
            // No memory for the levels (a band's or a level's): they stay
            // stale, the renderer averages the picture itself, and what was
            // made of them is given back.
            FPyramid.Clear();
            FPyramidCurrent = false;
        }
    }
}

void TPictureView::paintEvent(QPaintEvent* event)
{
    const QSize area = ViewportDeviceSize();
    if (area.isEmpty())
        return;
    const QColor window = viewport()->palette().color(QPalette::Window);
    const TColor background = window.red() | (window.green() << 8) | (window.blue() << 16);
    const bool shows = Shows();
    PrepareLevels();
    const auto render = [&](const TFrameRows& target) {
        if (shows)
            RenderPicture(*FBitmap, FPyramidCurrent ? &FPyramid : nullptr, { FZoom, FLeft, FTop, background }, target);
        else
            RenderPicture(TBitmap(0, 0, pf24bit), nullptr, { 1, 0, 0, background }, target);
    };
    QPainter painter(viewport());
    // The view's pixels are rendered straight into the window's buffer where
    // they can be: a frame of its own and the painter's copy of it would
    // cost a second pass over every pixel (at 1920 x 1080 an 8 MB copy,
    // 0.75 ms a repaint here). Every change repaints the whole viewport; a
    // paint of a part of it (an expose) takes the frame, which is clipped.
    FPaintedInPlace = false;
    const bool whole = QRegion(viewport()->rect()).subtracted(event->region()).isEmpty();
    if (!FConvertsColours)
        if (const std::optional<TFrameRows> rows = WindowBufferRows(painter, area, DevicePixelRatio(), whole)) {
            render(*rows);
            DrawOutline(*rows);
            FFrame = TBitmap(0, 0, pf32bit);
            FPaintedInPlace = true;
            DrawDraggedShape(painter);
            return;
        }
    if (FFrame.Width() != area.width() || FFrame.Height() != area.height())
        FFrame = TBitmap(area.width(), area.height(), pf32bit);
    const TFrameRows frameRows { FFrame.ScanLine(0), FFrame.RowStride(), FFrame.Width(), FFrame.Height() };
    render(frameRows);
    // The outline is drawn in the screen's colours, after any conversion.
    if (!FConvertsColours)
        DrawOutline(frameRows);
    // The renderer writes every fourth byte as 0xFF, so the frame is shown as
    // RGB32: the painter copies an image without alpha straight into the
    // backing store, where it would convert an ARGB32 one pixel by pixel.
    QImage image(FFrame.ScanLine(0), FFrame.Width(), FFrame.Height(), static_cast<qsizetype>(FFrame.RowStride()),
        QImage::Format_RGB32);
    if (FConvertsColours)
        image.applyColorTransform(FToScreen);
    if (FConvertsColours) {
        image = image.convertToFormat(QImage::Format_RGB32);
        DrawOutline(
            TFrameRows { image.bits(), static_cast<std::size_t>(image.bytesPerLine()), image.width(), image.height() });
    }
    image.setDevicePixelRatio(DevicePixelRatio());
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    DrawDraggedShape(painter);
}

void TPictureView::DrawOutline(const TFrameRows& rows)
{
    const TRegionMask* selection = FOutline->Selection();
    if (!selection || !Shows() || selection->Width() != FPictureWidth || selection->Height() != FPictureHeight)
        return;
    DrawRegionOutline(
        *selection, { ZoomedSize(FPictureWidth, FPictureHeight, FZoom), FLeft, FTop }, rows, FOutline->Phase());
}

void TPictureView::DrawDraggedShape(QPainter& painter)
{
    if (!FSelecting)
        return;
    // The shape as it will be selected, in the viewport's logical pixels.
    const TRegionRectangle box = DraggedRectangle();
    const TZoomedSize zoomed = ZoomedSize(FPictureWidth, FPictureHeight, FZoom);
    if (FPictureWidth <= 0 || FPictureHeight <= 0)
        return;
    const double ratio = DevicePixelRatio();
    const double across = static_cast<double>(zoomed.Width) / FPictureWidth;
    const double down = static_cast<double>(zoomed.Height) / FPictureHeight;
    const QRectF shape((static_cast<double>(box.X) * across - static_cast<double>(FLeft)) / ratio,
        (static_cast<double>(box.Y) * down - static_cast<double>(FTop)) / ratio,
        static_cast<double>(box.Width) * across / ratio, static_cast<double>(box.Height) * down / ratio);
    for (const bool light : { true, false }) {
        QPen pen(light ? Qt::white : Qt::black, 1, light ? Qt::SolidLine : Qt::DashLine);
        pen.setCosmetic(true);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        if (FTools->Tool() == TViewTools::TTool::Ellipse)
            painter.drawEllipse(shape);
        else
            painter.drawRect(shape);
    }
}

std::optional<QPoint> TPictureView::PixelAt(QPointF viewportPoint) const
{
    const QPointF point = PictureAt(viewportPoint);
    const auto x = static_cast<int>(std::floor(point.x())), y = static_cast<int>(std::floor(point.y()));
    if (x < 0 || y < 0 || x >= FPictureWidth || y >= FPictureHeight)
        return std::nullopt;
    return QPoint(x, y);
}

TRegionRectangle TPictureView::DraggedRectangle() const
{
    const auto left = static_cast<std::int64_t>(std::floor(std::min(FSelectFrom.x(), FSelectTo.x())));
    const auto top = static_cast<std::int64_t>(std::floor(std::min(FSelectFrom.y(), FSelectTo.y())));
    const auto right = static_cast<std::int64_t>(std::ceil(std::max(FSelectFrom.x(), FSelectTo.x())));
    const auto bottom = static_cast<std::int64_t>(std::ceil(std::max(FSelectFrom.y(), FSelectTo.y())));
    return { left, top, std::max<std::int64_t>(right - left, 1), std::max<std::int64_t>(bottom - top, 1) };
}

void TPictureView::SelectionChanged()
{
    FOutline->Update(isVisible());
    viewport()->update();
}

void TPictureView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // The view's keys are the picture's, never a field's of the bar.
    setFocus(Qt::OtherFocusReason);
    FOutline->Update(true);
}

void TPictureView::hideEvent(QHideEvent* event)
{
    QAbstractScrollArea::hideEvent(event);
    FOutline->Update(false);
}

void TPictureView::UpdateCursor()
{
    using TTool = TViewTools::TTool;
    if (FDragging)
        viewport()->setCursor(Qt::ClosedHandCursor);
    else if (FSpaceHeld || FTools->Tool() == TTool::Pan)
        viewport()->setCursor(Qt::OpenHandCursor);
    else if (FTools->Tool() == TTool::Picker)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->setCursor(Qt::CrossCursor);
}

void TPictureView::ToolPressed(QMouseEvent* event)
{
    using TTool = TViewTools::TTool;
    using TChange = TPictureDocument::TSelectionChange;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const TChange how = modifiers & Qt::ShiftModifier ? TChange::Add
        : modifiers & Qt::ControlModifier             ? TChange::Subtract
                                                      : TChange::Replace;
    const TTool tool = FTools->Tool();
    if (!Shows())
        return;
    if (tool == TTool::Rectangle || tool == TTool::Ellipse) {
        FSelecting = true;
        FSelectHow = how;
        FSelectFrom = FSelectTo = PictureAt(event->position());
        FSelectPressedAt = event->position();
        viewport()->update();
        return;
    }
    const std::optional<QPoint> pixel = PixelAt(event->position());
    if (!pixel)
        return;
    if (tool == TTool::Picker) {
        const int bytes = FBitmap->PixelFormat() == pf32bit ? 4 : 3;
        const std::uint8_t* at = FBitmap->ScanLine(pixel->y()) + static_cast<std::size_t>(pixel->x()) * bytes;
        emit ColourPicked(static_cast<TColor>(at[2] | at[1] << 8 | at[0] << 16));
        return;
    }
    try {
        TRegionMask region = ContiguousRegion(*FBitmap, pixel->x(), pixel->y(), FTools->Rules());
        if (FTools->Grow() > 0)
            region.Grow(FTools->Grow());
        if (tool == TTool::Bucket)
            emit BucketClicked(region);
        else
            emit SelectionMade(region, how);
    } catch (const std::bad_alloc&) {
        QMessageBox::warning(this, windowTitle(), tr("There is not enough memory to find the region."));
    } catch (const std::length_error&) {
        QMessageBox::warning(this, windowTitle(), tr("There is not enough memory to find the region."));
    }
}

void TPictureView::ToolReleased(QMouseEvent* event)
{
    FSelecting = false;
    viewport()->update();
    // A click without a drag selects nothing: in place of the selection,
    // it takes it away.
    const QPointF moved = event->position() - FSelectPressedAt;
    const bool dragged = std::abs(moved.x()) >= 3 || std::abs(moved.y()) >= 3;
    try {
        if (!dragged) {
            if (FSelectHow == TPictureDocument::TSelectionChange::Replace)
                emit SelectionMade(TRegionMask(FPictureWidth, FPictureHeight), FSelectHow);
            return;
        }
        const TRegionRectangle box = DraggedRectangle();
        if (!MeetsPicture(box, FPictureWidth, FPictureHeight)) {
            if (FSelectHow == TPictureDocument::TSelectionChange::Replace)
                emit SelectionMade(TRegionMask(FPictureWidth, FPictureHeight), FSelectHow);
            return;
        }
        emit SelectionMade(FTools->Tool() == TViewTools::TTool::Ellipse
                ? EllipseRegion(FPictureWidth, FPictureHeight, box)
                : RectangleRegion(FPictureWidth, FPictureHeight, box),
            FSelectHow);
    } catch (const std::bad_alloc&) {
        QMessageBox::warning(this, windowTitle(), tr("There is not enough memory to select that part."));
    } catch (const std::length_error&) {
        QMessageBox::warning(this, windowTitle(), tr("There is not enough memory to select that part."));
    }
}

void TPictureView::wheelEvent(QWheelEvent* event)
{
    const QPoint angle = event->angleDelta();
    if (event->modifiers() & Qt::ControlModifier) {
        // One step a notch of 120; finer wheels add up to one.
        FWheelZoomRemainder += angle.y() != 0 ? angle.y() : angle.x();
        const int steps = FWheelZoomRemainder / 120;
        FWheelZoomRemainder -= steps * 120;
        double zoom = FZoom;
        for (int i = 0; i < std::abs(steps); ++i)
            zoom = NextStep(zoom, steps > 0 ? +1 : -1);
        if (steps != 0)
            SetZoom(zoom, event->position());
        event->accept();
        return;
    }
    const double ratio = DevicePixelRatio();
    QPointF pan = event->pixelDelta().isNull() ? QPointF(angle) * PanStep / 120.0 : QPointF(event->pixelDelta());
    if ((event->modifiers() & Qt::ShiftModifier) && pan.x() == 0)
        pan = QPointF(pan.y(), 0);
    PanBy(-std::llround(pan.x() * ratio), -std::llround(pan.y() * ratio));
    event->accept();
}

void TPictureView::mousePressEvent(QMouseEvent* event)
{
    const bool pans = event->button() == Qt::MiddleButton
        || (event->button() == Qt::LeftButton && (FSpaceHeld || FTools->Tool() == TViewTools::TTool::Pan));
    if (event->button() == Qt::LeftButton && !pans && !FDragging) {
        ToolPressed(event);
        event->accept();
        return;
    }
    if (pans) {
        FDragging = true;
        FDragStart = event->position();
        FDragLeft = FLeft;
        FDragTop = FTop;
        viewport()->setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void TPictureView::mouseMoveEvent(QMouseEvent* event)
{
    if (FSelecting && !FDragging) {
        FSelectTo = PictureAt(event->position());
        viewport()->update();
        event->accept();
        return;
    }
    if (!FDragging)
        return QAbstractScrollArea::mouseMoveEvent(event);
    // The picture point grabbed stays under the pointer.
    const QPointF moved = (event->position() - FDragStart) * DevicePixelRatio();
    FLeft = FDragLeft - std::llround(moved.x());
    FTop = FDragTop - std::llround(moved.y());
    ClampOffset();
    Changed();
    event->accept();
}

void TPictureView::mouseReleaseEvent(QMouseEvent* event)
{
    if (FSelecting && event->button() == Qt::LeftButton) {
        FSelectTo = PictureAt(event->position());
        ToolReleased(event);
        event->accept();
        return;
    }
    if (FDragging && (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton)
        && !(event->buttons() & (Qt::LeftButton | Qt::MiddleButton))) {
        FDragging = false;
        UpdateCursor();
        event->accept();
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void TPictureView::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const bool plain = (modifiers & ~Qt::ShiftModifier) == Qt::NoModifier;
    const bool control = (modifiers & ~Qt::ShiftModifier) == Qt::ControlModifier;
    const QSize area = ViewportDeviceSize();
    const auto step = static_cast<std::int64_t>(qRound(PanStep * DevicePixelRatio()));
    // Where "+" is a shifted key (as on US keyboards) Ctrl++ comes with
    // Shift, which the standard sequence does not match, and Ctrl with the
    // key alone gives Ctrl+=: both zoom in, as in other viewers.
    const bool zoomInKey = ((plain || control) && event->key() == Qt::Key_Plus)
        || (modifiers == Qt::ControlModifier && event->key() == Qt::Key_Equal);
    if (event->matches(QKeySequence::ZoomIn) || zoomInKey) {
        ZoomIn();
    } else if (event->matches(QKeySequence::ZoomOut) || (plain && event->key() == Qt::Key_Minus)) {
        ZoomOut();
    } else if (modifiers == Qt::ControlModifier && event->key() == Qt::Key_0) {
        FitToWindow();
    } else if (modifiers == Qt::ControlModifier && event->key() == Qt::Key_1) {
        ShowActualSize();
    } else if (plain && event->key() == Qt::Key_Left) {
        PanBy(-step, 0);
    } else if (plain && event->key() == Qt::Key_Right) {
        PanBy(step, 0);
    } else if (plain && event->key() == Qt::Key_Up) {
        PanBy(0, -step);
    } else if (plain && event->key() == Qt::Key_Down) {
        PanBy(0, step);
    } else if (plain && event->key() == Qt::Key_PageUp) {
        PanBy(0, -area.height());
    } else if (plain && event->key() == Qt::Key_PageDown) {
        PanBy(0, area.height());
    } else if (modifiers == Qt::NoModifier && event->key() == Qt::Key_Escape) {
        // A drag ends where it began; full screen ends before the view does.
        if (FSelecting) {
            FSelecting = false;
            viewport()->update();
        } else if (FDragging) {
            FDragging = false;
            FLeft = FDragLeft;
            FTop = FDragTop;
            ClampOffset();
            Changed();
            UpdateCursor();
        } else if (windowState() & Qt::WindowFullScreen) {
            setWindowState(windowState() & ~Qt::WindowFullScreen);
        } else {
            close();
        }
    } else if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        FSpaceHeld = true;
        UpdateCursor();
    } else if (modifiers == Qt::NoModifier && event->key() == Qt::Key_F11) {
        setWindowState(windowState() ^ Qt::WindowFullScreen);
    } else {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void TPictureView::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        FSpaceHeld = false;
        UpdateCursor();
        event->accept();
        return;
    }
    QAbstractScrollArea::keyReleaseEvent(event);
}

void TPictureView::closeEvent(QCloseEvent* event)
{
    FSelecting = false;
    FDragging = false;
    FSpaceHeld = false;
    QAbstractScrollArea::closeEvent(event);
    // A closed view gives its copies of the picture back; they are made
    // again when it is shown.
    FPyramid.Clear();
    FFrame = TBitmap(0, 0, pf32bit);
    FPyramidCurrent = false;
    // The window's own buffer (Qt's backing store) goes with its native
    // window, made again on the next show; the allocator hands the freed
    // pages back to the system rather than keeping them for later.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!isVisible()) {
                // Closed while full screen, the view opens again in its own
                // window as it was before: the screen's geometry it has now
                // would otherwise come back without the full-screen state.
                // Done before the native window goes, which a change of state
                // would otherwise make anew.
                if (windowState() & Qt::WindowFullScreen) {
                    const QRect normal = normalGeometry();
                    setWindowState(windowState() & ~Qt::WindowFullScreen);
                    if (normal.isValid())
                        setGeometry(normal);
                }
                destroy();
                GiveFreeMemoryBack();
            }
        },
        Qt::QueuedConnection);
    emit Closed();
}
