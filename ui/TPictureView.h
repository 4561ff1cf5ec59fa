#pragma once

#include "colouring/colour.h"
#include "document/TPictureChange.h"
#include "document/TPictureDocument.h"
#include "platform/bitmap.h"
#include "preview/picture_pyramid.h"
#include "preview/picture_renderer.h"
#include "regions/region_mask.h"
#include "regions/region_shapes.h"
#include "ui/TMarchingOutline.h"

#include <QAbstractScrollArea>
#include <QColorSpace>
#include <QColorTransform>
#include <QPointF>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>

class TViewTools;

// A window of its own that shows a picture at any zoom: below 100 % each
// shown pixel the mean of the pixels it stands for, at 100 % one picture
// pixel per device pixel, above it sharp squares (the renderer's work; this
// widget only turns input into a zoom and an offset and paints what the
// renderer gives). Ctrl+wheel zooms about the pointer, the wheel scrolls
// (Shift+wheel sideways), the zoom keys and + / - step by 2^(1/4) between
// 1/64 and 32x, Ctrl+0 fits, Ctrl+1 shows 100 %, dragging with the left or
// middle button and the arrow and Page keys pan, Esc closes (or leaves full
// screen, or ends a drag), F11 toggles full screen. Resizing keeps the
// picture point at the centre where it is, and refits while the zoom is
// "fit". A bar of tools along the top selects parts of the picture, fills
// the region clicked and picks colours (TViewTools); the selection shows as
// a dashed outline that marches, never part of the picture. Keeps nothing
// between runs.
class TPictureView : public QAbstractScrollArea, public TPictureListener {
    Q_OBJECT

public:
    explicit TPictureView(QWidget* parent = nullptr);

    // Shows `bitmap` (which must outlive the view, or be replaced through
    // another call first) under `name`, fitted in the window. The first
    // picture, before the view is shown, also sizes the window: the picture
    // fitted in at most 80 % of the available screen, never above 100 %.
    // A null bitmap shows nothing.
    void SetPicture(const TBitmap* bitmap, const QString& name);
    // The picture's name in the title, the view left as it is.
    void SetPictureName(const QString& name);
    // The colour profile the picture's values are in: one other than sRGB
    // is shown converted to sRGB, the screen's space, at the cost of a
    // conversion of each repaint's frame.
    void SetColorSpace(const QColorSpace& space);

    // The bitmap has changed as `change` says: shown on the next paint.
    // Levels that were the picture's just before it take a fill of the
    // whole themselves, the rows of a change of a part again, and a mix's
    // pyramid made in its pass; after any other change they are made anew
    // when a paint below 100 % reads them. The picture the view shows tells
    // it so where the window adds the view as its listener; a bitmap of
    // another's is told of by its owner.
    void PictureChanged(const TPictureChange& change = {}) override;
    // Offers the pyramid to a mix of the whole picture, where the next
    // paint would read one: the view is shown below 100 % and `target` is
    // 24- or 32-bit.
    void OfferCompanions(const TBitmap& target, TPassCompanions& companions) override;

    // Brings the pyramid up to date now, where the next paint would: called
    // right after the window is first shown, so that its first paint, which
    // waits for the window manager to frame the window (some 15 ms), does
    // not make the levels (some 4 ms at 24 MP) after that. Where there is
    // not the memory for them, the paint reads the picture itself.
    void PrepareLevels();

    // The levels the view keeps, and whether they are those of the picture
    // as it is now (what a paint below 100 % would read without a rebuild).
    const TPicturePyramid& Pyramid() const { return FPyramid; }
    bool PyramidCurrent() const { return FBitmap && FPyramidCurrent && FPyramid.Fits(*FBitmap); }
    // Whether the last paint rendered straight into the window's own buffer
    // (not through a frame of the view's own, as a grab or a colour
    // conversion does).
    bool PaintedInPlace() const { return FPaintedInPlace; }

    // Shown pixels per picture pixel, in device pixels.
    double Zoom() const { return FZoom; }
    // Whether the zoom follows the window's size.
    bool Fitting() const { return FFitting; }
    // Where the viewport's top-left device pixel lies in the zoomed picture.
    std::int64_t OffsetLeft() const { return FLeft; }
    std::int64_t OffsetTop() const { return FTop; }
    // The picture point, in picture pixels, under a point of the viewport (in
    // the viewport's own logical coordinates).
    QPointF PictureAt(QPointF viewportPoint) const;

    void ZoomIn();
    void ZoomOut();
    void FitToWindow();
    void ShowActualSize();
    // Sets the zoom (clamped to 1/64 .. 32), keeping the picture point under
    // `viewportPoint` (logical viewport coordinates) where it is.
    void SetZoom(double zoom, QPointF viewportPoint);
    // Moves the view by this many device pixels, within the picture's limits.
    void PanBy(std::int64_t right, std::int64_t down);

    // The selection it outlines, and where it is read.
    TMarchingOutline& Outline() { return *FOutline; }
    // The selection has changed: its outline is drawn anew.
    void SelectionChanged();

    TViewTools& Tools() { return *FTools; }
    // Whether a rectangle or an ellipse is being dragged out.
    bool Selecting() const { return FSelecting; }

    static constexpr double SmallestZoom = 1.0 / 64;
    static constexpr double LargestZoom = 32;

signals:
    // The window has been closed; its copies of the picture are given back.
    void Closed();
    // A selection tool has made `region` (of the picture's size), to be
    // combined with the selection as `how` says.
    void SelectionMade(const TRegionMask& region, TPictureDocument::TSelectionChange how);
    // The bucket was clicked: `region` is the contiguous region there.
    void BucketClicked(const TRegionMask& region);
    // The colour picker was clicked on a pixel of this colour.
    void ColourPicked(TColor colour);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    bool Shows() const; // a picture of a format the renderer shows
    QSize ViewportDeviceSize() const;
    double DevicePixelRatio() const;
    double FitZoom(QSize deviceArea) const;
    // The zoomed picture's size where all of it shows in the viewport below
    // 100 %, for the pyramid to keep the picture shown at; 0 x 0 otherwise.
    TPreviewSize WholeShownSize() const;
    void Refit();
    void ClampOffset();
    void Changed(); // after a change of zoom or offset: scroll bars, title, repaint
    void UpdateScrollBars();
    void UpdateTitle();
    // The bar's height above the viewport.
    int ToolsHeight() const;
    // The tools at a press of the left button, a move and its release.
    void ToolPressed(QMouseEvent* event);
    void ToolReleased(QMouseEvent* event);
    // The pixel under a viewport point, where it lies on the picture.
    std::optional<QPoint> PixelAt(QPointF viewportPoint) const;
    // The rectangle a drag from and to these picture points covers.
    // The levels take the rows and columns of a change of a part again;
    // false where they could not (hidden, or no memory), and are then made
    // anew.
    bool RebuildLevelRows(const TPictureChange& change);
    TRegionRectangle DraggedRectangle() const;
    void UpdateCursor();
    // The selection's outline and a rectangle or ellipse being dragged,
    // over the rendered picture.
    void DrawOutline(const TFrameRows& rows);
    void DrawDraggedShape(QPainter& painter);

    const TBitmap* FBitmap = nullptr;
    QString FName;
    double FZoom = 1;
    bool FFitting = true;
    std::int64_t FLeft = 0;
    std::int64_t FTop = 0;
    int FPictureWidth = 0;
    int FPictureHeight = 0;
    TPicturePyramid FPyramid;
    bool FPyramidCurrent = false; // the levels are of the picture as it is now
    TBitmap FFrame { 0, 0, pf32bit }; // rendered into where the window's buffer cannot be
    bool FPaintedInPlace = false;
    QSize FArea; // the viewport's size in device pixels when last resized
    bool FDragging = false;
    QPointF FDragStart;
    std::int64_t FDragLeft = 0;
    std::int64_t FDragTop = 0;
    int FWheelZoomRemainder = 0;
    bool FUpdatingScrollBars = false;
    QColorTransform FToScreen; // from the picture's profile to sRGB
    bool FConvertsColours = false;
    TViewTools* FTools = nullptr;
    bool FSpaceHeld = false; // Space pans with the left button, whatever the tool
    bool FSelecting = false;
    QPointF FSelectFrom, FSelectTo; // the drag's ends, in picture pixels
    QPointF FSelectPressedAt; // in the viewport
    TPictureDocument::TSelectionChange FSelectHow = TPictureDocument::TSelectionChange::Replace;
    TMarchingOutline* FOutline = nullptr;
};
