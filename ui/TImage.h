#pragma once

#include "colouring/colour.h"
#include "document/TPicture.h"
#include "preview/picture_pyramid.h"
#include "regions/region_mask.h"
#include "ui/TMarchingOutline.h"

#include <QColorSpace>
#include <QColorTransform>
#include <QWidget>

// Shows a picture from the top-left corner: at its natural size where it
// fits the image's area, painting the bitmap's rows in place; scaled down
// to fit, its aspect ratio kept, where it is larger. Repaints whenever the
// bitmap changes. A picture with an alpha channel shows its transparency
// over the window's colour.
class TImage : public QWidget, public TPictureListener {
    Q_OBJECT
    Q_PROPERTY(QString PictureFile READ PictureFile WRITE SetPictureFile)

public:
    explicit TImage(QWidget* parent = nullptr);

    TPicture& Picture() { return FPicture; }

    // The file or resource the picture comes from; it is read by Loaded.
    QString PictureFile() const { return FPictureFile; }
    void SetPictureFile(const QString& fileName) { FPictureFile = fileName; }

    // Reads the picture once the window definition has been read; throws
    // std::runtime_error naming the file when it cannot be read.
    void Loaded();

    // The bitmap the image paints: the picture's own where it fits, else
    // its scaled-down preview, brought up to date first.
    const TBitmap& Shown();

    // Shows `look`, a picture of `size` at eighths/8 of it (a first look at
    // a file being read, in the colour profile `space`), as that picture
    // would show: shrunk to fit the area (ShrinkLookInto). It stands in for
    // the picture until the picture changes or ForgetFirstLook is called.
    // A look smaller than what it would be shown at is not shown.
    void ShowFirstLook(const TBitmap& look, int eighths, QSize size, const QColorSpace& space);
    void ForgetFirstLook();

    // Told of each change of the picture: a preview is brought up to date
    // by what the change was (a fill taken by the preview itself, the rows
    // of a part shrunk again, a mix's preview made in its pass) or made
    // anew before the next paint.
    void PictureChanged(const TPictureChange& change) override;
    // Offers the preview to a mix of the whole picture, to be made in its pass.
    void OfferCompanions(const TBitmap& target, TPassCompanions& companions) override;

    // The colour profile the picture's values are in. Where it is a valid
    // one other than sRGB, the picture is shown converted to sRGB, the
    // screen's space; the pixels themselves keep the file's values, which
    // fill, mix and save work on.
    void SetColorSpace(const QColorSpace& space);

    // The selection it outlines (dashes that march, drawn over the picture
    // and never into it), and where it is read.
    TMarchingOutline& Outline() { return *FOutline; }
    // The selection has changed: its outline is drawn anew.
    void SelectionChanged();

    // A separator among the actions of the picture's context menu, where
    // the window definition places one.
    QAction* addSeparator();

    QSize sizeHint() const override;

signals:
    // The picture's pixels or the picture itself have changed (once an operation).
    void Changed();
    // The picture was double-clicked with the left button.
    void DoubleClicked();

protected:
    bool event(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The sizes a picture of width x height is shown at where it is larger
    // than the area: shrunk to fit, in the widget's own pixels, and the same
    // in the screen's device pixels, at which its preview is made (one of
    // the widget's size would be drawn in blocks of 2 x 2 at a scale factor
    // of 2), never more than the picture's own size.
    struct TShownSize {
        TPreviewSize Logical, Device;
    };
    TShownSize ShownSize(int pictureWidth, int pictureHeight) const;
    // The picture is to be shown anew (it changed, or the area did).
    void Reshow();
    // Makes the preview's rows over picture rows [firstRow, endRow) again,
    // the rest of it being of the picture as it is.
    void ShrinkChangedRows(int firstRow, int endRow);
    void UpdatePreview();
    // The selection's outline over the picture drawn at `place`.
    void DrawOutline(QPainter& painter, const QRect& place);

    TPicture FPicture;
    TBitmap FPreview { 0, 0, pf24bit };
    bool FPreviewShown = false;
    bool FPreviewStale = false;
    bool FPreviewMade = false; // made from a picture since it was last sized
    unsigned FPreviewGeneration = 0; // the picture's generation it was made from
    TPreviewSize FPreviewLogical { 0, 0 }; // where the preview is drawn, in the widget's pixels
    TBitmap FFirstLook { 0, 0, pf24bit }; // shown in place of the picture where it has pixels
    TPreviewSize FFirstLookLogical { 0, 0 };
    QColorTransform FFirstLookToScreen;
    bool FFirstLookConverts = false;
    QString FPictureFile;
    QColorTransform FToScreen; // from the picture's profile to sRGB
    bool FConvertsColours = false;
    TMarchingOutline* FOutline;
};
