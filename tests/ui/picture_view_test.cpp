// The picture view on a real X server: its first size, zoom about the
// pointer, fit and 100 %, the limits of panning, its keys, and what it shows
// dot for dot, at the normal scale and at QT_SCALE_FACTOR=2.

#include "colouring/pixel_operations.h"
#include "preview/picture_preview.h"
#include "preview/picture_renderer.h"
#include "regions/region_shapes.h"
#include "ui/TImage.h"
#include "ui/TPictureView.h"
#include "ui/TViewTools.h"

#include "../colouring/bitmap_fixtures.h"

#include <QApplication>
#include <QBackingStore>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <memory>

class TPictureViewTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TBitmap> FBitmap;
    std::unique_ptr<TPictureView> FView;

    TPictureView& View() { return *FView; }
    double Ratio() { return FView->viewport()->devicePixelRatioF(); }
    QSize DeviceArea()
    {
        return { qRound(FView->viewport()->width() * Ratio()), qRound(FView->viewport()->height() * Ratio()) };
    }

    void Open(int width, int height, TPixelFormat format = pf24bit)
    {
        FBitmap = std::make_unique<TBitmap>(RandomBitmap(width, height, format, 7));
        FView = std::make_unique<TPictureView>();
        FView->SetPicture(FBitmap.get(), QStringLiteral("photo.png"));
        FView->show();
        QVERIFY(QTest::qWaitForWindowExposed(FView.get()));
        QApplication::setActiveWindow(FView.get());
        QVERIFY(QTest::qWaitForWindowActive(FView.get()));
    }

    // A test's rows: one for each format the view shows.
    static void AddFormatRows()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("24-bit") << int(pf24bit);
        QTest::newRow("32-bit") << int(pf32bit);
    }

    void Wheel(QPointF at, QPoint angle, Qt::KeyboardModifiers modifiers)
    {
        QWheelEvent event(
            at, FView->viewport()->mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(FView->viewport(), &event);
    }

private slots:
    void cleanup()
    {
        FView.reset();
        FBitmap.reset();
    }

    // A large picture fits in at most 80 % of the screen; a small one shows
    // at 100 %, never larger.
    void firstFitsInFourFifthsOfTheScreen_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("landscape") << 3000 << 2000;
        QTest::newRow("portrait") << 700 << 2900;
        QTest::newRow("small") << 120 << 90;
    }

    void firstFitsInFourFifthsOfTheScreen()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        Open(width, height);
        const QSize available = FView->screen()->availableGeometry().size();
        QVERIFY(FView->width() <= qCeil(available.width() * 0.8) + 1);
        QVERIFY(FView->height() <= qCeil(available.height() * 0.8) + 1);
        QVERIFY(View().Fitting());
        QVERIFY(View().Zoom() <= 1.0);
        const double expected
            = std::min({ 1.0, DeviceArea().width() / double(width), DeviceArea().height() / double(height) });
        QCOMPARE(View().Zoom(), expected);
        // The whole picture shows, with no scroll bar.
        QVERIFY(!FView->horizontalScrollBar()->isVisible());
        QVERIFY(!FView->verticalScrollBar()->isVisible());
        QVERIFY(FView->windowTitle().startsWith(QStringLiteral("photo.png (%1 x %2) ").arg(width).arg(height)));
        QVERIFY(FView->accessibleName().contains(QStringLiteral("%1 x %2").arg(width).arg(height)));
        QVERIFY(!FView->accessibleDescription().isEmpty());
        if (width == 120)
            QCOMPARE(FView->windowTitle(), QStringLiteral("photo.png (120 x 90) 100%"));
    }

    // At 100 % every device pixel is a picture pixel, 24- and 32-bit (these
    // opaque), at any pan.
    void actualSizeIsDotForDot_data() { AddFormatRows(); }

    void actualSizeIsDotForDot()
    {
        QFETCH(int, format);
        Open(2500, 1900, TPixelFormat(format));
        if (format == pf32bit)
            for (int y = 0; y < FBitmap->Height(); ++y)
                for (int x = 0; x < FBitmap->Width(); ++x)
                    FBitmap->ScanLine(y)[x * 4 + 3] = 0xFF;
        View().PictureChanged();
        QTest::keyClick(FView.get(), Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(View().Zoom(), 1.0);
        View().PanBy(333, 251);
        const QImage shown = FView->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(shown.size(), DeviceArea());
        const int bytesPerPixel = format == pf32bit ? 4 : 3;
        for (int v = 0; v < shown.height(); v += 3)
            for (int u = 0; u < shown.width(); u += 5) {
                const std::uint8_t* pixel
                    = FBitmap->ScanLine(int(View().OffsetTop()) + v) + (View().OffsetLeft() + u) * bytesPerPixel;
                const QRgb expected = qRgb(pixel[2], pixel[1], pixel[0]);
                if (shown.pixel(u, v) != expected)
                    QFAIL(qPrintable(QStringLiteral("device pixel %1, %2").arg(u).arg(v)));
            }
    }

    // Ctrl+wheel zooms by a step about the pointer: the picture point under
    // it stays under it, as far as a device pixel.
    void ctrlWheelZoomsAboutThePointer()
    {
        Open(3000, 2000);
        const QPointF pointer(FView->viewport()->width() * 0.3, FView->viewport()->height() * 0.6);
        double zoom = View().Zoom();
        for (int notch : { 120, 120, 120, -120, 240 }) {
            const QPointF before = View().PictureAt(pointer);
            Wheel(pointer, QPoint(0, notch), Qt::ControlModifier);
            QVERIFY(!View().Fitting());
            QVERIFY(notch > 0 ? View().Zoom() > zoom : View().Zoom() < zoom);
            const double steps = std::log2(View().Zoom()) * 4;
            QVERIFY(std::abs(steps - std::round(steps)) < 1e-9); // a step of 2^(1/4)
            const QPointF after = View().PictureAt(pointer);
            const double tolerance = 1.0 / View().Zoom(); // a device pixel, in picture pixels
            QVERIFY2(std::abs(after.x() - before.x()) <= tolerance && std::abs(after.y() - before.y()) <= tolerance,
                qPrintable(QStringLiteral("%1,%2 against %3,%4")
                               .arg(after.x())
                               .arg(after.y())
                               .arg(before.x())
                               .arg(before.y())));
            zoom = View().Zoom();
        }
        // The plain wheel scrolls down, Shift+wheel sideways.
        const std::int64_t left = View().OffsetLeft(), top = View().OffsetTop();
        Wheel(pointer, QPoint(0, -120), Qt::NoModifier);
        QVERIFY(View().OffsetTop() > top);
        QCOMPARE(View().OffsetLeft(), left);
        Wheel(pointer, QPoint(0, -120), Qt::ShiftModifier);
        QVERIFY(View().OffsetLeft() > left);
    }

    // The zoom keys step by 2^(1/4) up to 32x and down to 1/64, with or
    // without Ctrl; Ctrl+0 fits again.
    void zoomKeysStepWithinTheLimits()
    {
        Open(400, 300);
        QTest::keyClick(FView.get(), Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(View().Zoom(), 1.0);
        QTest::keyClick(FView.get(), Qt::Key_Plus);
        QCOMPARE(View().Zoom(), std::exp2(0.25));
        QTest::keyClick(FView.get(), Qt::Key_Minus);
        QCOMPARE(View().Zoom(), 1.0);
        QTest::keyClick(FView.get(), Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(View().Zoom(), std::exp2(-0.25));
        // Ctrl++ as keyboards send it: with Shift where "+" is shifted, or
        // as Ctrl+= from the same key unshifted; the keypad's own plus.
        const std::pair<Qt::Key, Qt::KeyboardModifiers> zoomInKeys[] = {
            { Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier },
            { Qt::Key_Equal, Qt::ControlModifier },
            { Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier },
            { Qt::Key_Plus, Qt::ShiftModifier },
        };
        for (const auto& [key, modifiers] : zoomInKeys) {
            const double before = View().Zoom();
            QTest::keyClick(FView.get(), key, modifiers);
            QCOMPARE(View().Zoom(), before * std::exp2(0.25));
        }
        QTest::keyClick(FView.get(), Qt::Key_Equal); // "=" alone is no zoom key
        QCOMPARE(View().Zoom(), std::exp2(0.75));
        for (int i = 0; i < 100; ++i)
            QTest::keyClick(FView.get(), Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(View().Zoom(), 32.0);
        QCOMPARE(FView->windowTitle(), QStringLiteral("photo.png (400 x 300) 3200%"));
        for (int i = 0; i < 100; ++i)
            QTest::keyClick(FView.get(), Qt::Key_Minus);
        QCOMPARE(View().Zoom(), 1.0 / 64);
        QCOMPARE(FView->windowTitle(), QStringLiteral("photo.png (400 x 300) 1.6%"));
        QTest::keyClick(FView.get(), Qt::Key_0, Qt::ControlModifier);
        QVERIFY(View().Fitting());
        QCOMPARE(View().Zoom(), std::min({ 1.0, DeviceArea().width() / 400.0, DeviceArea().height() / 300.0 }));
    }

    // Panning stops at the picture's edges; a picture smaller than the
    // window stays in its middle whatever pans.
    void panningStopsAtTheEdges()
    {
        Open(3000, 2000);
        QTest::keyClick(FView.get(), Qt::Key_1, Qt::ControlModifier);
        const QSize area = DeviceArea();
        const QPoint middle = FView->viewport()->rect().center();
        // Dragging with the left button far to the lower right shows the top-left corner.
        QTest::mousePress(FView->viewport(), Qt::LeftButton, {}, middle);
        QTest::mouseMove(FView->viewport(), middle + QPoint(5000, 5000));
        QTest::mouseRelease(FView->viewport(), Qt::LeftButton, {}, middle + QPoint(5000, 5000));
        QCOMPARE(View().OffsetLeft(), 0);
        QCOMPARE(View().OffsetTop(), 0);
        for (int i = 0; i < 200; ++i) {
            QTest::keyClick(FView.get(), Qt::Key_Right);
            QTest::keyClick(FView.get(), Qt::Key_PageDown);
        }
        QCOMPARE(View().OffsetLeft(), 3000 - area.width());
        QCOMPARE(View().OffsetTop(), 2000 - area.height());
        QCOMPARE(FView->horizontalScrollBar()->value(), 3000 - area.width());
        // A drag with the middle button moves the picture with the pointer.
        QTest::mousePress(FView->viewport(), Qt::MiddleButton, {}, middle);
        QTest::mouseMove(FView->viewport(), middle + QPoint(10, 20));
        QTest::mouseRelease(FView->viewport(), Qt::MiddleButton, {}, middle + QPoint(10, 20));
        QCOMPARE(View().OffsetLeft(), 3000 - area.width() - qRound(10 * Ratio()));
        QCOMPARE(View().OffsetTop(), 2000 - area.height() - qRound(20 * Ratio()));
        QTest::keyClick(FView.get(), Qt::Key_PageUp);
        QTest::keyClick(FView.get(), Qt::Key_Up);
        QTest::keyClick(FView.get(), Qt::Key_Left);
        QVERIFY(View().OffsetTop() < 2000 - area.height() - qRound(20 * Ratio()));
        // Zoomed far out, the picture is centred and does not move.
        for (int i = 0; i < 12; ++i)
            QTest::keyClick(FView.get(), Qt::Key_Minus);
        const std::int64_t left = View().OffsetLeft(), top = View().OffsetTop();
        QVERIFY(left < 0 && top < 0);
        QTest::keyClick(FView.get(), Qt::Key_Right);
        QTest::keyClick(FView.get(), Qt::Key_Down);
        QCOMPARE(View().OffsetLeft(), left);
        QCOMPARE(View().OffsetTop(), top);
    }

    // Resizing keeps the picture point at the centre, and refits a fitted view.
    void resizingKeepsTheCentre()
    {
        Open(3000, 2000);
        QTest::keyClick(FView.get(), Qt::Key_1, Qt::ControlModifier);
        View().PanBy(400, 300);
        const QPointF centre = View().PictureAt(QRectF(FView->viewport()->rect()).center());
        const int width = FView->width() - 100;
        FView->resize(width, FView->height() - 60);
        QTRY_COMPARE(FView->width(), width);
        const QPointF after = View().PictureAt(QRectF(FView->viewport()->rect()).center());
        QVERIFY(std::abs(after.x() - centre.x()) <= 1 && std::abs(after.y() - centre.y()) <= 1);
        QTest::keyClick(FView.get(), Qt::Key_0, Qt::ControlModifier);
        FView->resize(FView->width() - 100, FView->height() - 60);
        QTRY_VERIFY(View().Zoom() == std::min(DeviceArea().width() / 3000.0, DeviceArea().height() / 2000.0));
    }

    // The window's preview of a picture larger than its area stays what
    // shrinking the picture gives through every change, a new size of the
    // area before it among them: a preview made anew at the new size has no
    // averaged fourth bytes yet, so a fill of the whole that follows must
    // not take it as current.
    void thePreviewStaysThePicturesThroughANewSize_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("resized");
        QTest::addColumn<QString>("before"); // the change between the new size and the fill
        for (const int format : { int(pf24bit), int(pf32bit) })
            for (const bool resized : { false, true })
                for (const char* before : { "part filled", "part mixed", "nothing" })
                    QTest::addRow(
                        "%d bits, %s, %s", format == pf32bit ? 32 : 24, resized ? "resized" : "same size", before)
                        << format << resized << QString::fromLatin1(before);
    }

    void thePreviewStaysThePicturesThroughANewSize()
    {
        QFETCH(int, format);
        QFETCH(bool, resized);
        QFETCH(QString, before);
        TImage image;
        image.resize(200, 150);
        TBitmap picture(800, 600, TPixelFormat(format));
        for (int y = 0; y < picture.Height(); ++y)
            std::memset(picture.ScanLine(y), 0xFF, picture.RowStride()); // opaque white
        image.Picture().Assign(std::move(picture));
        const int firstWidth = image.Shown().Width(); // a preview, at the screen's scale
        QVERIFY(firstWidth < 800);
        if (resized)
            image.resize(180, 140);
        const TRegionMask part = RectangleRegion(800, 600, { 10, 10, 5, 5 });
        if (before == u"part filled")
            QVERIFY(image.Picture().Fill(0x0000FF00, &part));
        else if (before == u"part mixed")
            QVERIFY(image.Picture().Mix(0x0000FF00, &part));
        QVERIFY(image.Picture().Fill(0x00FF0000));
        const TBitmap& shown = image.Shown();
        TBitmap expected(shown.Width(), shown.Height(), shown.PixelFormat());
        ShrinkInto(image.Picture().Bitmap(), expected);
        QVERIFY(resized ? shown.Width() < firstWidth : shown.Width() == firstWidth);
        for (int y = 0; y < shown.Height(); ++y)
            QVERIFY2(std::memcmp(shown.ScanLine(y), expected.ScanLine(y),
                         static_cast<std::size_t>(shown.Width()) * (format == pf32bit ? 4 : 3))
                    == 0,
                qPrintable(QStringLiteral("preview row %1").arg(y)));
    }

    // A fill shows at once, at fit (from the pyramid the fill brought up to
    // date) and at 100 %.
    void aFillShowsAtOnce()
    {
        Open(3000, 2000);
        FView->viewport()->grab(); // makes the pyramid
        QVERIFY(FillBitmap(*FBitmap, 0x00336699));
        View().PictureChanged({ TPictureChange::TKind::Filled, 0x00336699 });
        for (bool actual : { false, true }) {
            if (actual)
                QTest::keyClick(FView.get(), Qt::Key_1, Qt::ControlModifier);
            const QImage shown = FView->viewport()->grab().toImage();
            QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(0x99, 0x66, 0x33));
        }
    }

    // A repaint renders straight into the window's own buffer: there the
    // viewport, moved off the window's corner by a frame, shows exactly what
    // the renderer makes of the picture, and what a grab shows, at fit, at
    // 100 % panned and above it, over a checkerboard at 32 bits; nothing of
    // the buffer outside the viewport changes. A repaint of a part of the
    // viewport changes only that part.
    void theWindowBufferShowsTheRenderedView_data() { AddFormatRows(); }

    void theWindowBufferShowsTheRenderedView()
    {
        QFETCH(int, format);
        Open(3001, 1999, TPixelFormat(format));
        FView->setFrameStyle(QFrame::Box | QFrame::Plain);
        FView->setLineWidth(3);
        View().PictureChanged();
        // The buffer itself may be made anew by a paint: it is asked for each time.
        const auto windowBuffer = [&] { return dynamic_cast<QImage*>(FView->backingStore()->paintDevice()); };
        FView->repaint();
        const QImage* buffer = windowBuffer();
        QVERIFY(buffer);
        if (buffer->format() != QImage::Format_RGB32 && buffer->format() != QImage::Format_ARGB32_Premultiplied)
            QSKIP("the window's buffer is of a layout the view does not render into");
        const QPoint origin = FView->viewport()->mapTo(FView.get(), QPoint(0, 0)) * Ratio();
        QVERIFY(origin.x() >= 3 && origin.y() >= 3);
        const QRect viewport(origin, DeviceArea());
        // Whether two copies of the buffer agree everywhere but in the viewport.
        const auto sameAround = [&](const QImage& a, const QImage& b) {
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x)
                    if (!viewport.contains(x, y) && a.pixel(x, y) != b.pixel(x, y))
                        return false;
            return true;
        };
        const QColor window = FView->viewport()->palette().color(QPalette::Window);
        const TColor background = window.red() | (window.green() << 8) | (window.blue() << 16);
        for (int state = 0; state < 3; ++state) {
            if (state == 1) {
                QTest::keyClick(FView.get(), Qt::Key_1, Qt::ControlModifier);
                View().PanBy(517, 263);
            } else if (state == 2) {
                QTest::keyClick(FView.get(), Qt::Key_Plus);
                QTest::keyClick(FView.get(), Qt::Key_Plus);
            }
            FView->repaint(); // the scroll bars and the frame as they now are
            const QImage before = windowBuffer()->copy();
            FView->viewport()->repaint();
            QVERIFY(View().PaintedInPlace());
            buffer = windowBuffer();
            QVERIFY2(sameAround(buffer->copy(), before), qPrintable(QStringLiteral("state %1").arg(state)));
            const QImage inBuffer = buffer->copy(viewport).convertToFormat(QImage::Format_RGB32);

            TBitmap frame(DeviceArea().width(), DeviceArea().height(), pf32bit);
            RenderPicture(*FBitmap, View().PyramidCurrent() ? &View().Pyramid() : nullptr,
                { View().Zoom(), View().OffsetLeft(), View().OffsetTop(), background }, frame);
            const QImage rendered = QImage(
                frame.ScanLine(0), frame.Width(), frame.Height(), qsizetype(frame.RowStride()), QImage::Format_RGB32)
                                        .copy();
            QVERIFY2(inBuffer == rendered, qPrintable(QStringLiteral("state %1").arg(state)));
            const QImage grabbed = FView->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            QVERIFY2(grabbed == rendered, qPrintable(QStringLiteral("state %1").arg(state)));
        }

        // At 100 % the picture's pixels are read as they are: a fill the view
        // is not told of shows only in the part repainted.
        if (format != pf24bit)
            return; // a fill keeps the fourth bytes, and a transparent pixel shows only the checkerboard
        QTest::keyClick(FView.get(), Qt::Key_1, Qt::ControlModifier);
        FView->repaint();
        QVERIFY(FillBitmap(*FBitmap, 0x00336699));
        const QRect part(10, 10, 50, 40);
        FView->viewport()->repaint(part);
        QVERIFY(!View().PaintedInPlace());
        buffer = windowBuffer();
        const QPoint inside = origin + part.center() * Ratio();
        const QPoint outside = origin + QPoint(viewport.width() * 3 / 4, viewport.height() * 3 / 4);
        QCOMPARE(buffer->pixelColor(inside), QColor(0x99, 0x66, 0x33));
        QVERIFY(buffer->pixelColor(outside) != QColor(0x99, 0x66, 0x33));
    }

    // Closing gives back the pyramid, the frame and the native window with
    // Qt's buffer for it; showing again makes them afresh.
    void closingGivesItsCopiesBack()
    {
        Open(3000, 2000);
        FView->viewport()->grab();
        QVERIFY(View().PyramidCurrent());
        QVERIFY(View().Pyramid().ByteCount() >= std::size_t { 1500 } * 1000 * 3);
        FView->close();
        QCOMPARE(View().Pyramid().ByteCount(), std::size_t { 0 });
        QTRY_VERIFY(!FView->windowHandle());
        FView->show();
        QVERIFY(QTest::qWaitForWindowExposed(FView.get()));
        const QImage shown = FView->viewport()->grab().toImage();
        QVERIFY(View().PyramidCurrent());
        QVERIFY(shown.pixelColor(shown.width() / 2, shown.height() / 2) != QColor(Qt::black));
    }

    void escapeClosesAndF11TogglesFullScreen()
    {
        Open(300, 200);
        QTest::keyClick(FView.get(), Qt::Key_F11);
        QTRY_VERIFY(FView->isFullScreen());
        QTest::keyClick(FView.get(), Qt::Key_F11);
        QTRY_VERIFY(!FView->isFullScreen());
        // In full screen Esc leaves full screen first, as other viewers do.
        QSignalSpy closed(FView.get(), &TPictureView::Closed);
        QTest::keyClick(FView.get(), Qt::Key_F11);
        QTRY_VERIFY(FView->isFullScreen());
        QTest::keyClick(FView.get(), Qt::Key_Escape);
        QTRY_VERIFY(!FView->isFullScreen());
        QVERIFY(FView->isVisible());
        QCOMPARE(closed.count(), 0);
        QTest::keyClick(FView.get(), Qt::Key_Escape);
        QCOMPARE(closed.count(), 1);
        QVERIFY(!FView->isVisible());
    }

    // The view opens with the keys its own, however wide its bar: a field
    // of the bar takes them only when clicked, and Return gives them back.
    void theBarsFieldsGiveTheKeysBack()
    {
        Open(900, 600);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(FView.get()));
        QSpinBox* tolerance = nullptr;
        for (QSpinBox* spin : View().Tools().findChildren<QSpinBox*>())
            if (spin->accessibleName() == QStringLiteral("Tolerance"))
                tolerance = spin;
        QVERIFY(tolerance);
        // At a scale of 2 the bar may not fit the screen: its fields then
        // wait behind its extension button.
        if (tolerance->isVisible()) {
            tolerance->setFocus(Qt::MouseFocusReason); // as a click on it gives it
            QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(tolerance));
            tolerance->selectAll();
            QTest::keyClicks(tolerance, QStringLiteral("40"));
            QTest::keyClick(tolerance, Qt::Key_Return);
            QCOMPARE(View().Tools().Rules().Tolerance, 40);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(FView.get()));
        }
        QTest::keySequence(QApplication::focusWidget(), QKeySequence(Qt::Key_R));
        QCOMPARE(View().Tools().Tool(), TViewTools::TTool::Rectangle);
        QTest::keySequence(QApplication::focusWidget(), QKeySequence(Qt::SHIFT | Qt::Key_B));
        QCOMPARE(View().Tools().Tool(), TViewTools::TTool::Bucket);
        // The whole bar shows where the screen has room.
        QVERIFY(FView->width()
            >= std::min(View().Tools().sizeHint().width(), FView->screen()->availableGeometry().width() * 4 / 5));
    }

    // Closed while full screen, the view opens again in its window at the
    // size it had before, not the screen's size without full screen.
    void aViewClosedFullScreenOpensAgainInItsWindow()
    {
        Open(300, 200);
        const QSize windowed = FView->size();
        QTest::keyClick(FView.get(), Qt::Key_F11);
        QTRY_VERIFY(FView->isFullScreen());
        QTRY_COMPARE(FView->size(), FView->screen()->size());
        FView->close();
        QVERIFY(!FView->isVisible());
        // The closed view gives its native window back, and keeps none.
        QCoreApplication::sendPostedEvents(FView.get(), QEvent::MetaCall);
        QVERIFY(!FView->windowHandle());
        FView->show();
        QVERIFY(QTest::qWaitForWindowExposed(FView.get()));
        QVERIFY(!FView->isFullScreen());
        QCOMPARE(FView->size(), windowed);
        QTest::keyClick(FView.get(), Qt::Key_F11); // and F11 still makes it full screen
        QTRY_VERIFY(FView->isFullScreen());
    }
};

QTEST_MAIN(TPictureViewTest)
#include "picture_view_test.moc"
