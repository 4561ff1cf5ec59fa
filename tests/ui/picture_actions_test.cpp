// The window's actions on a real X server: their keys from anywhere in the
// window, the picture's context menu, opening and saving through Qt's file
// dialog, the clipboard, drops, the caption's unsaved mark and the question
// on closing, and a bad file refused with a message while the picture stays.

#include "modal_answers.h"
#include "preview/picture_preview.h"
#include "picturefiles/BitmapImage.h"
#include "ui/Unit1.h"
#include "ui/WidgetColours.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QImageReader>
#include <QImageWriter>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <memory>

namespace {

QImage Gradient(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x % 256, y % 256, (x + y) % 256, (x * 5 + 30) % 256));
    return image;
}

// Every byte of a bitmap's pixels, padding left out.
QByteArray PixelsOf(const TBitmap& bitmap)
{
    QByteArray bytes;
    const int rowBytes = bitmap.Width() * (bitmap.PixelFormat() == pf32bit ? 4 : 3);
    for (int y = 0; y < bitmap.Height(); ++y)
        bytes.append(reinterpret_cast<const char*>(bitmap.ScanLine(y)), rowBytes);
    return bytes;
}

// Chooses a file in Qt's file dialog, as a person typing its name would.
void AnswerFileDialog(const QString& fileName)
{
    AnswerNextModal([fileName](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        QVERIFY2(dialog, "a file dialog opens");
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        dialog->selectFile(fileName);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

// Answers the next message box with `button`, keeping its text.
void AnswerMessageBox(QMessageBox::StandardButton button, QString* text = nullptr)
{
    AnswerNextModal([button, text](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        QVERIFY2(box, "a message box opens");
        if (text)
            *text = box->text();
        box->button(button)->click();
    });
}

} // namespace

class TPictureActionsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> FForm;
    QTemporaryDir FFolder;
    QByteArray FInitial;

    TForm1& Form() { return *FForm; }
    TBitmap& Bitmap() { return Form().Image1->Picture().Bitmap(); }
    QString Caption() { return Form().windowHandle()->title(); }
    QString Path(const QString& name) { return FFolder.filePath(name); }

    QString WritePicture(const QString& name, const QImage& image)
    {
        QImageWriter writer(Path(name));
        if (!writer.write(image))
            qFatal("cannot write %s", qPrintable(name));
        return Path(name);
    }

    // Presses a key on the focused widget, as the keyboard would.
    void Press(const QKeySequence& keys)
    {
        QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : &Form();
        QTest::keySequence(focus, keys);
    }

    void WaitTillIdle()
    {
        if (!Form().Busy())
            return;
        QSignalSpy ended(&Form(), &TForm1::BusyEnded);
        QVERIFY(ended.wait(10000));
    }

private slots:
    void initTestCase()
    {
        InstallDesktopSysColors();
        QVERIFY(FFolder.isValid());
    }

    void init()
    {
        FForm = std::make_unique<TForm1>();
        FForm->show();
        QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
        FInitial = PixelsOf(Bitmap());
        // The keys work wherever the focus is; it starts on a button.
        Form().Button2->setFocus();
    }

    void cleanup() { FForm.reset(); }

    void actionsHaveTheirKeysAndStandInThePicturesMenu_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QKeySequence>("keys");
        QTest::newRow("open") << "FileOpen1"
                              << "Open..." << QKeySequence("Ctrl+O");
        QTest::newRow("save") << "FileSave1"
                              << "Save" << QKeySequence("Ctrl+S");
        QTest::newRow("save as") << "FileSaveAs1"
                                 << "Save as..." << QKeySequence("Ctrl+Shift+S");
        QTest::newRow("copy") << "EditCopy1"
                              << "Copy" << QKeySequence("Ctrl+C");
        QTest::newRow("paste") << "EditPaste1"
                               << "Paste" << QKeySequence("Ctrl+V");
        QTest::newRow("undo") << "EditUndo1"
                              << "Undo" << QKeySequence("Ctrl+Z");
        QTest::newRow("redo") << "EditRedo1"
                              << "Redo" << QKeySequence("Ctrl+Y");
        QTest::newRow("redo, the standard way") << "EditRedo1"
                                                << "Redo" << QKeySequence("Ctrl+Shift+Z");
    }

    void actionsHaveTheirKeysAndStandInThePicturesMenu()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QKeySequence, keys);
        auto* action = Form().findChild<QAction*>(name);
        QVERIFY(action);
        QCOMPARE(action->text(), text);
        QVERIFY(action->shortcuts().contains(keys));
        QCOMPARE(action->shortcutContext(), Qt::WindowShortcut);
        QVERIFY(Form().actions().contains(action));
        QStringList menu;
        for (QAction* item : Form().Image1->actions())
            menu << (item->isSeparator() ? QStringLiteral("-") : item->text());
        QCOMPARE(menu, QStringList({ "Open...", "Save", "Save as...", "-", "Copy", "Paste", "-", "Undo", "Redo" }));
    }

    void contextMenuOpensOnRightClickAndOnTheMenuKey()
    {
        for (bool key : { false, true }) {
            QStringList shown;
            QTimer::singleShot(100, [&] {
                if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                    for (QAction* item : menu->actions())
                        if (!item->isSeparator())
                            shown << item->text();
                    menu->close();
                }
            });
            // What the window system makes of a right click on the picture,
            // and of the menu key while a button has the focus.
            QWidget* target = key ? static_cast<QWidget*>(Form().Button1) : Form().Image1;
            const QPoint at(30, 10);
            QContextMenuEvent event(
                key ? QContextMenuEvent::Keyboard : QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
            QApplication::sendEvent(target, &event);
            QTRY_COMPARE(shown, QStringList({ "Open...", "Save", "Save as...", "Copy", "Paste", "Undo", "Redo" }));
        }
    }

    void copyPutsTheFullPictureOnTheClipboardAndPasteTakesOne()
    {
        Press(QKeySequence::Copy);
        QImage copied = QGuiApplication::clipboard()->image();
        QCOMPARE(copied.size(), QSize(256, 192));
        QCOMPARE(PixelsOf(BitmapFromImage(copied)), FInitial);

        // A large picture with transparency: it is shown scaled down, and the
        // bitmap keeps its full size with the alpha as fourth byte.
        const QImage large = Gradient(600, 300, QImage::Format_ARGB32);
        QGuiApplication::clipboard()->setImage(large);
        Press(QKeySequence::Paste);
        QCOMPARE(Bitmap().PixelFormat(), pf32bit);
        QCOMPARE(PixelsOf(Bitmap()), PixelsOf(BitmapFromImage(large)));
        QCOMPARE(Form().Image1->Shown().Width(), 256);
        QCOMPARE(Form().Image1->Shown().Height(), 128);
        QCOMPARE(Caption(), QStringLiteral("Pasted picture* - Form1"));

        // Mix makes the preview in the same pass; it is what averaging the
        // mixed picture gives, and undo and redo bring theirs back.
        TBitmap averaged(256, 128, pf32bit);
        QTest::mouseClick(Form().Button3, Qt::LeftButton);
        QVERIFY(PixelsOf(Bitmap()) != PixelsOf(BitmapFromImage(large)));
        ShrinkInto(Bitmap(), averaged);
        QCOMPARE(PixelsOf(Form().Image1->Shown()), PixelsOf(averaged));
        Press(QKeySequence::Undo);
        QCOMPARE(PixelsOf(Bitmap()), PixelsOf(BitmapFromImage(large)));
        ShrinkInto(Bitmap(), averaged);
        QCOMPARE(PixelsOf(Form().Image1->Shown()), PixelsOf(averaged));
        Press(QKeySequence::Redo);
        ShrinkInto(Bitmap(), averaged);
        QCOMPARE(PixelsOf(Form().Image1->Shown()), PixelsOf(averaged));

        // Fill keeps the alpha, and the copy shows it. The preview takes the
        // fill too, and is what averaging the filled picture gives.
        QTest::mouseClick(Form().Button1, Qt::LeftButton);
        ShrinkInto(Bitmap(), averaged);
        QCOMPARE(PixelsOf(Form().Image1->Shown()), PixelsOf(averaged));
        QTest::mouseClick(Form().Button3, Qt::LeftButton);
        ShrinkInto(Bitmap(), averaged);
        QCOMPARE(PixelsOf(Form().Image1->Shown()), PixelsOf(averaged));
        Press(QKeySequence::Copy);
        copied = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(copied.size(), QSize(600, 300));
        QCOMPARE(copied.pixel(17, 3), qRgba(0xFF, 0, 0, qAlpha(large.pixel(17, 3))));

        QGuiApplication::clipboard()->setText(QStringLiteral("no picture"));
        QString said;
        AnswerMessageBox(QMessageBox::Ok, &said);
        Press(QKeySequence::Paste);
        QVERIFY(said.contains("no picture"));
        QCOMPARE(Bitmap().Width(), 600);
    }

    void openingMarksChangesAndSavingClearsTheMark()
    {
        const QString fileName = WritePicture("coffee.png", Gradient(40, 30, QImage::Format_RGB32));
        AnswerFileDialog(fileName);
        Press(QKeySequence::Open);
        QVERIFY(Form().Busy() || Bitmap().Width() == 40);
        WaitTillIdle();
        QCOMPARE(Bitmap().Width(), 40);
        QCOMPARE(Bitmap().PixelFormat(), pf24bit);
        QCOMPARE(Caption(), QStringLiteral("coffee.png - Form1"));

        QTest::mouseClick(Form().Button1, Qt::LeftButton);
        QCOMPARE(Caption(), QStringLiteral("coffee.png* - Form1"));
        Press(QKeySequence::Save); // into the file it came from, no question
        WaitTillIdle();
        QCOMPARE(Caption(), QStringLiteral("coffee.png - Form1"));
        QCOMPARE(QImage(fileName).pixel(5, 5), qRgb(0xFF, 0, 0));
    }

    void theBuiltInPictureIsSavedUnderANewName()
    {
        // It has no file: Save asks for a name; the extension gives the format.
        AnswerFileDialog(Path("coffee.bmp"));
        Press(QKeySequence("Ctrl+S"));
        WaitTillIdle();
        QCOMPARE(QImageReader(Path("coffee.bmp")).format(), QByteArray("bmp"));
        QCOMPARE(PixelsOf(BitmapFromImage(QImage(Path("coffee.bmp")))), FInitial);
        QCOMPARE(Caption(), QStringLiteral("coffee.bmp - Form1"));

        // No extension: PNG.
        AnswerFileDialog(Path("plain"));
        Press(QKeySequence("Ctrl+Shift+S"));
        WaitTillIdle();
        QCOMPARE(QImageReader(Path("plain")).format(), QByteArray("png"));
        QCOMPARE(Form().PictureFormat(), QByteArray("png"));
    }

    void transparencyIntoAFormatWithoutItIsAskedFirst()
    {
        QGuiApplication::clipboard()->setImage(Gradient(20, 20, QImage::Format_ARGB32));
        Press(QKeySequence::Paste);
        QString said;
        AnswerFileDialog(Path("flat.jpg"));
        // The question comes after the dialog has closed.
        QTimer::singleShot(300, [&] { AnswerMessageBox(QMessageBox::Cancel, &said); });
        Press(QKeySequence("Ctrl+Shift+S"));
        QTRY_VERIFY(said.contains("transparency"));
        WaitTillIdle();
        QVERIFY(!QFile::exists(Path("flat.jpg")));
        QCOMPARE(Caption(), QStringLiteral("Pasted picture* - Form1"));
    }

    void aBadFileIsRefusedWithItsReasonAndThePictureStays()
    {
        QFile text(Path("letter.png"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not a picture at all\n");
        text.close();
        QString said;
        AnswerMessageBox(QMessageBox::Ok, &said);
        Form().OpenPicture(Path("letter.png"));
        QVERIFY(!Form().Button1->isEnabled()); // waiting while the file is read
        WaitTillIdle();
        QVERIFY(said.contains(QDir::toNativeSeparators(Path("letter.png"))));
        QVERIFY(said.contains("no picture"));
        QVERIFY(Form().Button1->isEnabled());
        QCOMPARE(PixelsOf(Bitmap()), FInitial);
        QCOMPARE(Caption(), QStringLiteral("Form1"));
    }

    void aDroppedFileOpens()
    {
        const QString fileName = WritePicture("dropped.png", Gradient(10, 12, QImage::Format_RGB32));
        QMimeData data;
        data.setUrls({ QUrl::fromLocalFile(fileName) });
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&Form(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&Form(), &drop);
        WaitTillIdle();
        QCOMPARE(Bitmap().Height(), 12);
        QCOMPARE(Caption(), QStringLiteral("dropped.png - Form1"));
    }

    void undoAndRedoTakeStepsFromAnyFocus()
    {
        auto* undo = Form().findChild<QAction*>("EditUndo1");
        auto* redo = Form().findChild<QAction*>("EditRedo1");
        QVERIFY(!undo->isEnabled() && !redo->isEnabled());
        // Choosing a colour is no step, nor is a refused operation.
        Form().SetFillColor(clNone);
        QTest::mouseClick(Form().Button1, Qt::LeftButton);
        QVERIFY(!undo->isEnabled());
        Form().SetFillColor(clRed);

        QTest::mouseClick(Form().Button3, Qt::LeftButton); // mix
        const QByteArray mixed = PixelsOf(Bitmap());
        QTest::mouseClick(Form().Button1, Qt::LeftButton); // fill
        const QByteArray filled = PixelsOf(Bitmap());
        QVERIFY(undo->isEnabled() && !redo->isEnabled());
        Form().Button2->setFocus();
        Press(QKeySequence::Undo);
        QCOMPARE(PixelsOf(Bitmap()), mixed);
        Press(QKeySequence("Ctrl+Z"));
        QCOMPARE(PixelsOf(Bitmap()), FInitial);
        QVERIFY(!undo->isEnabled() && redo->isEnabled());
        QCOMPARE(Form().FillColor(), clRed); // undo never touches the fill colour
        Press(QKeySequence("Ctrl+Y"));
        QCOMPARE(PixelsOf(Bitmap()), mixed);
        Press(QKeySequence("Ctrl+Shift+Z"));
        QCOMPARE(PixelsOf(Bitmap()), filled);
        QVERIFY(!redo->isEnabled());
        // What is shown follows: the picture repaints from the bitmap.
        QCOMPARE(
            Form().Image1->grab().toImage().pixelColor(QPoint(5, 5) * Form().devicePixelRatioF()), QColor(Qt::red));

        // A new operation after an undo drops what could have been redone.
        Press(QKeySequence::Undo);
        Form().SetFillColor(clWhite);
        QTest::mouseClick(Form().Button3, Qt::LeftButton);
        QVERIFY(!redo->isEnabled());
        Press(QKeySequence::Undo);
        QCOMPARE(PixelsOf(Bitmap()), mixed);
    }

    void theUnsavedMarkFollowsTheHistory()
    {
        const QString fileName = WritePicture("marked.png", Gradient(8, 8, QImage::Format_RGB32));
        Form().OpenPicture(fileName);
        WaitTillIdle();
        QCOMPARE(Caption(), QStringLiteral("marked.png - Form1"));
        QVERIFY(!Form().findChild<QAction*>("EditUndo1")->isEnabled()); // a fresh history
        const struct {
            const char* Step;
            const char* Caption;
        } steps[] = {
            { "fill", "marked.png* - Form1" },
            { "undo", "marked.png - Form1" },
            { "redo", "marked.png* - Form1" },
            { "save", "marked.png - Form1" },
            { "undo", "marked.png* - Form1" },
            { "redo", "marked.png - Form1" },
            { "paste", "Pasted picture* - Form1" },
            { "undo", "marked.png - Form1" },
        };
        QGuiApplication::clipboard()->setImage(Gradient(3, 3, QImage::Format_RGB32));
        for (const auto& step : steps) {
            const QString name = step.Step;
            if (name == "fill")
                QTest::mouseClick(Form().Button1, Qt::LeftButton);
            else if (name == "undo")
                Press(QKeySequence::Undo);
            else if (name == "redo")
                Press(QKeySequence::Redo);
            else if (name == "paste")
                Press(QKeySequence::Paste);
            else {
                Press(QKeySequence::Save);
                WaitTillIdle();
            }
            QCOMPARE(Caption(), QString::fromLatin1(step.Caption));
        }
        // Back at the saved state, closing asks nothing.
        QVERIFY(Form().close());
    }

    void closingAsksOnlyAboutUnsavedPicturesOfTheirOwn()
    {
        // The built-in picture closes without a question, filled or not.
        QTest::mouseClick(Form().Button1, Qt::LeftButton);
        QVERIFY(Form().close());

        FForm = std::make_unique<TForm1>();
        Form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form()));
        QGuiApplication::clipboard()->setImage(Gradient(5, 5, QImage::Format_RGB32));
        Form().EditPaste1Execute();
        QString said;
        AnswerMessageBox(QMessageBox::Cancel, &said);
        QVERIFY(!Form().close());
        QVERIFY(said.contains("Pasted picture"));
        QVERIFY(Form().isVisible());
        AnswerMessageBox(QMessageBox::Discard);
        QVERIFY(Form().close());
    }
};

QTEST_MAIN(TPictureActionsTest)
#include "picture_actions_test.moc"
