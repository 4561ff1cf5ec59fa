// The window on a real X server: its definition, the swatch, the buttons and
// the colour chooser, driven with mouse clicks and keys.

#include "colouring/pixel_operations.h"
#include "platform/system_colours.h"
#include "ui/Unit1.h"
#include "ui/WidgetColours.h"

#include <QAccessible>
#include <QApplication>
#include <QColorDialog>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Counts the paint events one widget receives.
class TPaintCounter : public QObject {
public:
    explicit TPaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int Count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++Count;
        return false;
    }
};

// Answers the next modal colour chooser: reports the colour it opened on,
// then either confirms `choice` or, without one, cancels.
void AnswerChooser(QColor* openedOn, std::optional<QColor> choice)
{
    QTimer::singleShot(50, [=] {
        auto* dialog = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        *openedOn = dialog->currentColor();
        if (choice) {
            dialog->setCurrentColor(*choice);
            dialog->accept();
        } else {
            dialog->reject();
        }
    });
}

std::vector<std::uint8_t> Pixels(const TBitmap& bitmap)
{
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < bitmap.Height(); ++y)
        bytes.insert(bytes.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.Width() * 3);
    return bytes;
}

} // namespace

class TWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TForm1> FForm;
    std::vector<std::uint8_t> FInitial; // the initial picture, top row first, blue-green-red

    TForm1& Form() { return *FForm; }
    std::vector<std::uint8_t> Picture() { return Pixels(Form().Image1->Picture().Bitmap()); }

    // The colour the window shows at a point of its inside, as a person sees it.
    QColor ShownAt(QWidget* widget, QPoint point)
    {
        return widget->grab().toImage().pixelColor(point * widget->devicePixelRatioF());
    }

private slots:
    void initTestCase()
    {
        InstallDesktopSysColors(); // as the program's start does
        QImage file(QStringLiteral(INITIAL_PICTURE_FILE));
        QVERIFY(!file.isNull());
        file.convertTo(QImage::Format_BGR888);
        for (int y = 0; y < file.height(); ++y)
            FInitial.insert(FInitial.end(), file.constScanLine(y), file.constScanLine(y) + file.width() * 3);
    }

    void init()
    {
        FForm = std::make_unique<TForm1>();
        FForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(FForm.get()));
        QApplication::setActiveWindow(FForm.get());
        QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
    }

    void cleanup() { FForm.reset(); }

    void definitionPlacesEveryComponent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::newRow("Button1") << "Button1"
                                 << "QPushButton" << QRect(152, 238, 75, 25) << "Fuellen";
        QTest::newRow("Image1") << "Image1"
                                << "TImage" << QRect(2, 4, 256, 192) << "";
        QTest::newRow("Button2") << "Button2"
                                 << "QPushButton" << QRect(48, 248, 93, 25) << "Farbe waehlen";
        QTest::newRow("Button3") << "Button3"
                                 << "QPushButton" << QRect(152, 264, 75, 25) << "Mischen";
    }

    void definitionPlacesEveryComponent()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        auto* widget = Form().findChild<QWidget*>(name);
        QVERIFY(widget);
        QCOMPARE(widget->metaObject()->className(), className);
        QCOMPARE(widget->geometry(), geometry);
        QVERIFY(widget->isVisible());
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            QCOMPARE(button->text(), caption);
            // Nothing is cut off: the caption fits inside the button.
            QVERIFY(button->fontMetrics().horizontalAdvance(caption) < button->width() - 4);
        }
        // The window keeps every component where it is when it is resized.
        Form().resize(Form().width() + 80, Form().height() + 60);
        QTest::qWait(50);
        QCOMPARE(widget->geometry(), geometry);
    }

    void definitionOfTheWindowAndTheSwatch()
    {
        // Components in the order the definition creates them: picture,
        // swatch, the buttons, the chooser. Screen readers walk them so.
        const QStringList order = { "Image1", "Label1", "Button1", "Button2", "Button3", "ColorDialog1" };
        QStringList children;
        for (QObject* child : Form().children())
            if (order.contains(child->objectName()))
                children << child->objectName();
        QCOMPARE(children, order);
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&Form());
        QStringList heard;
        for (int i = 0; i < window->childCount(); ++i)
            if (!window->child(i)->state().invisible)
                heard << window->child(i)->text(QAccessible::Name);
        QCOMPARE(heard, QStringList({ "Bild", "Des is de Fuell-Farbe", "Fuellen", "Farbe waehlen", "Mischen" }));

        QCOMPARE(Form().objectName(), QStringLiteral("Form1"));
        QCOMPARE(Form().windowTitle(), QStringLiteral("Form1"));
        QCOMPARE(Form().font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(Form().font().pixelSize(), 11);
        QVERIFY(!Form().font().bold());
        QVERIFY(!Form().windowIcon().isNull());
        QCOMPARE(Form().windowIcon().availableSizes().value(0), QSize(32, 32));
        QCOMPARE(Form().ColorDialog1->isVisible(), false);
        QVERIFY(Form().ColorDialog1->Ctl3D());

        TLabel* label = Form().Label1;
        QCOMPARE(label->text(), QStringLiteral("Des is de Fuell-Farbe"));
        QCOMPARE(label->pos(), QPoint(74, 220));
        QCOMPARE(label->font().pixelSize(), 11);
        QVERIFY(label->font().bold());
        // Sized to its caption, whatever font the desktop substituted.
        QCOMPARE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
        QCOMPARE(label->height(), label->fontMetrics().height());

        // The window's background is the desktop's button face.
        QCOMPARE(ShownAt(&Form(), QPoint(10, 210)), ToQColor(clBtnFace));
    }

    void windowOpensWithItsFrameAtTheStoredPlaceWhereItFits()
    {
        // The outer frame as the window manager draws it; it tells the frame's
        // width shortly after the window is mapped. Unit1.ui stores the frame.
        const QRect stored(535, 243, 272, 322);
        const QRect available = Form().screen()->availableGeometry();
        if (available.contains(stored)) {
            QTRY_COMPARE(Form().frameGeometry(), stored);
        } else {
            // A small or scaled screen: moved just enough to be wholly visible.
            QTRY_VERIFY2(available.contains(Form().frameGeometry()),
                qPrintable(QStringLiteral("frame %1,%2 %3x%4 on a screen of %5x%6")
                               .arg(Form().frameGeometry().x())
                               .arg(Form().frameGeometry().y())
                               .arg(Form().frameGeometry().width())
                               .arg(Form().frameGeometry().height())
                               .arg(available.width())
                               .arg(available.height())));
            const QRect frame = Form().frameGeometry();
            QCOMPARE(frame.size(), stored.size());
            QCOMPARE(frame.x(), stored.right() > available.right() ? available.right() - 271 : stored.x());
            QCOMPARE(frame.y(), stored.bottom() > available.bottom() ? available.bottom() - 321 : stored.y());
        }
        QVERIFY(Form().geometry() != Form().frameGeometry());
        // Every button lies on the screen, where a person can click it.
        for (QPushButton* button : { Form().Button1, Form().Button2, Form().Button3 })
            QVERIFY(available.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())));
    }

    void firstTabStopHasTheFocusBeforeAnyActivation()
    {
        // Where no window manager activates the window, nothing would hand
        // the focus out; the window does it itself.
        TForm1 unshown;
        QCOMPARE(unshown.focusWidget(), unshown.Button1);
        QTest::keyClick(unshown.focusWidget(), Qt::Key_Space);
        const std::vector<std::uint8_t> filled = Pixels(unshown.Image1->Picture().Bitmap());
        QCOMPARE(
            std::vector<std::uint8_t>(filled.begin(), filled.begin() + 3), std::vector<std::uint8_t>({ 0, 0, 0xFF }));
    }

    void tabMovesThroughTheButtonsInOrder()
    {
        QTRY_VERIFY(Form().Button1->hasFocus());
        QTest::keyClick(&Form(), Qt::Key_Tab);
        QTRY_VERIFY(Form().Button2->hasFocus());
        QTest::keyClick(&Form(), Qt::Key_Tab);
        QTRY_VERIFY(Form().Button3->hasFocus());
        QTest::keyClick(&Form(), Qt::Key_Tab);
        QTRY_VERIFY(Form().Button1->hasFocus());
        // The buttons work from the keyboard.
        QTest::keyClick(Form().Button1, Qt::Key_Space);
        const std::vector<std::uint8_t> picture = Picture();
        for (std::size_t i = 0; i < picture.size(); i += 3)
            QVERIFY(picture[i] == 0 && picture[i + 1] == 0 && picture[i + 2] == 0xFF);
    }

    void handlersCanBeFoundByName()
    {
        for (const char* slot :
            { "Button2Click()", "FormCreate()", "SetFillColor(TColor)", "Button1Click()", "Button3Click()" })
            QVERIFY2(Form().metaObject()->indexOfSlot(slot) >= 0, slot);
    }

    void swatchIsRedFromTheFirstPaintAndThePictureIsTheInitialOne()
    {
        TForm1 fresh;
        QCOMPARE(fresh.FillColor(), clRed);
        QCOMPARE(fresh.Label1->Color(), clRed);
        QCOMPARE(ShownAt(Form().Label1, QPoint(1, 1)), QColor(Qt::red));
        QCOMPARE(Picture(), FInitial);
        QCOMPARE(ShownAt(Form().Image1, QPoint(0, 0)), QColor(FInitial[2], FInitial[1], FInitial[0]));
    }

    void fillTurnsThePicturePureRedOnceAndForAll()
    {
        TPaintCounter paints(Form().Image1);
        QTest::qWait(200); // let the window's first paints pass
        paints.Count = 0;
        QTest::mouseClick(Form().Button1, Qt::LeftButton);
        QTRY_COMPARE(paints.Count, 1);
        std::vector<std::uint8_t> red(FInitial.size());
        for (std::size_t i = 0; i < red.size(); i += 3)
            red[i + 2] = 0xFF;
        QCOMPARE(Picture(), red);

        QTest::mouseClick(Form().Button1, Qt::LeftButton);
        QCOMPARE(Picture(), red);
        QTRY_COMPARE(paints.Count, 2);
        QTest::qWait(100);
        // one repaint per operation
        QCOMPARE(paints.Count, 2);

        // A refused operation repaints nothing.
        QVERIFY(!FillBitmap(Form().Image1->Picture().Bitmap(), clNone));
        QTest::qWait(100);
        QCOMPARE(paints.Count, 2);

        // Grabbing paints too, so this look comes last.
        QCOMPARE(ShownAt(Form().Image1, QPoint(128, 96)), QColor(Qt::red));
    }

    void mixSetsEveryRedByteAndKeepsGreenAndBlue()
    {
        QTest::mouseClick(Form().Button3, Qt::LeftButton);
        std::vector<std::uint8_t> expected = FInitial;
        for (std::size_t i = 0; i < expected.size(); i += 3)
            expected[i + 2] = 0xFF;
        QCOMPARE(Picture(), expected);
    }

    void chooserOpensOnTheLastConfirmedColourAndCancelChangesNothing()
    {
        QColor openedOn;
        AnswerChooser(&openedOn, QColor(Qt::white));
        QTest::mouseClick(Form().Button2, Qt::LeftButton);
        // black the first time, although the swatch is red
        QCOMPARE(openedOn, QColor(Qt::black));
        QCOMPARE(Form().FillColor(), clWhite);
        QTRY_COMPARE(ShownAt(Form().Label1, QPoint(1, 1)), QColor(Qt::white));

        AnswerChooser(&openedOn, std::nullopt);
        QTest::mouseClick(Form().Button2, Qt::LeftButton);
        QCOMPARE(openedOn, QColor(Qt::white));
        QCOMPARE(Form().FillColor(), clWhite);
        QCOMPARE(Form().ColorDialog1->Color(), clWhite);

        // White mixed in turns everything white, and a later mix keeps it so.
        QTest::mouseClick(Form().Button3, Qt::LeftButton);
        const std::vector<std::uint8_t> white(FInitial.size(), 0xFF);
        QCOMPARE(Picture(), white);
        Form().SetFillColor(0x00123456);
        QTest::mouseClick(Form().Button3, Qt::LeftButton);
        QCOMPARE(Picture(), white);
        // Fill still replaces it.
        QTest::mouseClick(Form().Button1, Qt::LeftButton);
        QCOMPARE(Picture().front(), 0x12);
    }

    void everyControlTellsScreenReadersWhatItIs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("accessibleName");
        QTest::newRow("Button1") << "Button1" << int(QAccessible::Button) << "Fuellen";
        QTest::newRow("Button2") << "Button2" << int(QAccessible::Button) << "Farbe waehlen";
        QTest::newRow("Button3") << "Button3" << int(QAccessible::Button) << "Mischen";
        QTest::newRow("Label1") << "Label1" << int(QAccessible::StaticText) << "Des is de Fuell-Farbe";
        QTest::newRow("Image1") << "Image1" << int(QAccessible::Graphic) << "Bild";
    }

    void everyControlTellsScreenReadersWhatItIs()
    {
        QFETCH(QString, name);
        QFETCH(int, role);
        QFETCH(QString, accessibleName);
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(Form().findChild<QWidget*>(name));
        QVERIFY(control);
        QCOMPARE(int(control->role()), role);
        QCOMPARE(control->text(QAccessible::Name), accessibleName);
    }

    void systemColoursFollowTheDesktopPalette()
    {
        const QPalette original = QApplication::palette();
        QPalette themed = original;
        themed.setColor(QPalette::Button, QColor(0x20, 0x40, 0x60));
        themed.setColor(QPalette::ToolTipBase, QColor(0x11, 0x22, 0x33));
        QApplication::setPalette(themed);
        QCOMPARE(GetSysColor(15), 0x00604020u);
        QCOMPARE(GetSysColor(24), 0x00332211u);
        // the desktop background has no palette role
        QCOMPARE(GetSysColor(1), ClassicSysColor(1));
        QTRY_COMPARE(ShownAt(&Form(), QPoint(10, 210)), QColor(0x20, 0x40, 0x60));

        // The swatch shows a system colour as the desktop has it now.
        Form().SetFillColor(clBtnFace);
        QTRY_COMPARE(ShownAt(Form().Label1, QPoint(1, 1)), QColor(0x20, 0x40, 0x60));
        QApplication::setPalette(original);
    }

    void labelTextInASystemColourFollowsTheTheme()
    {
        QWidget window; // Qt tells only widgets inside a window of a new palette
        TLabel label(&window);
        label.SetFontColorName(QStringLiteral("clBtnFace"));
        label.Loaded();
        QCOMPARE(label.palette().color(QPalette::WindowText), ToQColor(clBtnFace));
        const QPalette original = QApplication::palette();
        QPalette themed = original;
        themed.setColor(QPalette::Button, QColor(0x66, 0x22, 0x11));
        // Qt passes the news on to the widgets through the event loop.
        QApplication::setPalette(themed);
        QTRY_COMPARE(label.palette().color(QPalette::WindowText), QColor(0x66, 0x22, 0x11));
        QApplication::setPalette(original);
        QTRY_COMPARE(label.palette().color(QPalette::WindowText), ToQColor(clBtnFace));
    }

    void swatchTellsScreenReadersTheFillColour_data()
    {
        QTest::addColumn<TColor>("colour");
        QTest::addColumn<QString>("description");
        QTest::newRow("red") << clRed << "red, #FF0000";
        QTest::newRow("white") << clWhite << "white, #FFFFFF";
        QTest::newRow("cyan over aqua") << TColor(0x00FFFF00) << "cyan, #00FFFF";
        QTest::newRow("no name") << TColor(0x00563412) << "#123456";
        QTest::newRow("stray top byte") << TColor(0x7F0000FF) << "red, #FF0000";
    }

    void swatchTellsScreenReadersTheFillColour()
    {
        QFETCH(TColor, colour);
        QFETCH(QString, description);
        QAccessibleInterface* swatch = QAccessible::queryAccessibleInterface(Form().Label1);
        // Red from the start, as the window sets it.
        QCOMPARE(swatch->text(QAccessible::Description), QStringLiteral("red, #FF0000"));
        Form().SetFillColor(colour);
        QCOMPARE(swatch->text(QAccessible::Description), description);
        QCOMPARE(swatch->text(QAccessible::Name), QStringLiteral("Des is de Fuell-Farbe"));
    }
};

QTEST_MAIN(TWindowTest)
#include "window_test.moc"
