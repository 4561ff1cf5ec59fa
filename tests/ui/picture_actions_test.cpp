// The window's actions on a real X server: their keys from anywhere in the
// window, the picture's context menu, opening and saving through Qt's file
// dialog, the clipboard, drops, the caption's unsaved mark and the question
// on closing, and a bad file refused with a message while the picture stays.

#include "batch/TCommandLine.h"
#include "colouring/pixel_operations.h"
#include "modal_answers.h"
#include "picturefiles/BitmapImage.h"
#include "preview/picture_preview.h"
#include "preview/picture_renderer.h"
#include "regions/region_shapes.h"
#include "ui/TPictureView.h"
#include "ui/Unit1.h"
#include "ui/WidgetColours.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QColorSpace>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QImageReader>
#include <QImageWriter>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QWindow>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <zlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A load held before its file is read, as long as the test wants: it tells
// the window how far it has come (Report) and goes on once Released, or
// ends once the window asks it to stop.
struct THeldLoad {
    std::atomic<int> Report { -1 };
    std::atomic<bool> Released { false };

    // The window's hook; the state is shared, so that a load the test leaves
    // behind finds it still there.
    static std::function<void(TLoadControl&)> Hook(const std::shared_ptr<THeldLoad>& held)
    {
        return [held](TLoadControl& control) {
            while (!control.Cancelled && !held->Released) {
                control.Permille = held->Report.load();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
    }
};

QImage Gradient(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x % 256, y % 256, (x + y) % 256, (x * 5 + 30) % 256));
    return image;
}

// Pixels no encoder can pack into much less than their bytes.
QImage Noise(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 state = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            image.setPixel(x, y, state >> 8);
        }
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

// Types a file's name into Qt's file dialog. Its name field is filled
// directly: selectFile() goes through the dialog's view of the folder, which
// is read in the background, and a name not yet seen there leaves the field
// empty, so that accept() opens the folder instead.
void TypeFileName(QFileDialog* dialog, const QString& fileName)
{
    dialog->selectFile(fileName);
    if (auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        field->setText(fileName);
}

// Chooses a file in Qt's file dialog, as a person typing its name would.
void AnswerFileDialog(const QString& fileName)
{
    AnswerNextModal([fileName](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        QVERIFY2(dialog, "a file dialog opens");
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        TypeFileName(dialog, fileName);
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

QByteArray ReadFile(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The name chosen in a file dialog that is being answered; where empty, the
// one the test has set in FChosenFile (read when the dialog opens).
QString FChosenFile;

void ChooseFile(QWidget* widget, const QString& fileName)
{
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    QVERIFY2(dialog, "a file dialog opens");
    const QFileInfo chosen(fileName.isEmpty() ? FChosenFile : fileName);
    TypeFileName(dialog, chosen.absoluteFilePath());
    QMetaObject::invokeMethod(dialog, "accept");
    QVERIFY2(!dialog->isVisible(), qPrintable(QStringLiteral("the file dialog takes ") + chosen.filePath()));
}

void PressButton(QWidget* widget, QMessageBox::StandardButton button, QString* text)
{
    auto* box = qobject_cast<QMessageBox*>(widget);
    QVERIFY2(box, "a message box opens");
    if (text)
        *text = box->text();
    box->button(button)->click();
}

} // namespace

class TPictureActionsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> FForm;
    QTemporaryDir FFolder;
    QByteArray FInitial;
    // Other programs the test started; stopped after each test.
    QList<QProcess*> FPrograms;

    TForm1& Form() { return *FForm; }
    TBitmap& Bitmap() { return Form().Image1->Picture().Bitmap(); }
    QString Caption() { return Form().windowHandle()->title(); }
    QString Path(const QString& name) { return FFolder.filePath(name); }

    // The picture's view window, where one is shown.
    static TPictureView* ShownView()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* shown = qobject_cast<TPictureView*>(widget); shown && shown->isVisible())
                return shown;
        return nullptr;
    }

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

    void cleanup()
    {
        FForm.reset();
        for (QProcess* program : FPrograms) {
            program->kill();
            program->waitForFinished();
            delete program;
        }
        FPrograms.clear();
    }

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
        QTest::newRow("view") << "ViewPicture1"
                              << "View picture" << QKeySequence("F8");
        QTest::newRow("select all") << "EditSelectAll1"
                                    << "Select all" << QKeySequence("Ctrl+A");
        QTest::newRow("select none") << "EditSelectNone1"
                                     << "Select none" << QKeySequence("Ctrl+Shift+A");
        QTest::newRow("invert selection") << "EditInvertSelection1"
                                          << "Invert selection" << QKeySequence("Ctrl+I");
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
        QCOMPARE(menu,
            QStringList({ "Open...", "Save", "Save as...", "-", "Copy", "Paste", "-", "Undo", "Redo", "-", "Select all",
                "Select none", "Invert selection", "-", "Fuellen", "Mischen", "Farbe waehlen...", "-",
                "View picture" }));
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
            QTRY_COMPARE(shown,
                QStringList({ "Open...", "Save", "Save as...", "Copy", "Paste", "Undo", "Redo", "Select all",
                    "Select none", "Invert selection", "Fuellen", "Mischen", "Farbe waehlen...", "View picture" }));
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

        // No extension: PNG, and the name gets its extension.
        AnswerFileDialog(Path("plain"));
        Press(QKeySequence("Ctrl+Shift+S"));
        WaitTillIdle();
        QVERIFY(!QFile::exists(Path("plain")));
        QCOMPARE(QImageReader(Path("plain.png")).format(), QByteArray("png"));
        QCOMPARE(Form().PictureFormat(), QByteArray("png"));
        QCOMPARE(Caption(), QStringLiteral("plain.png - Form1"));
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

    // A picture in another colour profile is shown in the screen's sRGB,
    // while its pixels keep the file's values; one without a profile, or in
    // sRGB, is shown as it is.
    void aPictureIsShownInTheScreensColours()
    {
        // The view, open throughout, follows each picture's profile too.
        Press(QKeySequence("F8"));
        TPictureView* view = ShownView();
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(view));
        const QRgb value = qRgb(200, 100, 50);
        struct TCase {
            const char* Name;
            QColorSpace Space;
        };
        for (const TCase& row : { TCase { "adobe.png", QColorSpace(QColorSpace::AdobeRgb) },
                 TCase { "p3.png", QColorSpace(QColorSpace::DisplayP3) },
                 TCase { "srgb.png", QColorSpace(QColorSpace::SRgb) }, TCase { "plain.png", QColorSpace() } }) {
            QImage image(8, 6, QImage::Format_RGB32);
            image.fill(value);
            image.setColorSpace(row.Space);
            Form().OpenPicture(WritePicture(row.Name, image));
            WaitTillIdle();
            QCOMPARE(Bitmap().Width(), 8);
            QCOMPARE(QColor(ImageView(Bitmap()).pixel(3, 3)), QColor(value));
            const QRgb expected = row.Space.isValid() && row.Space != QColorSpace(QColorSpace::SRgb)
                ? row.Space.transformationToColorSpace(QColorSpace::SRgb).map(value)
                : value;
            if (row.Space.isValid() && row.Space != QColorSpace(QColorSpace::SRgb))
                QVERIFY2(expected != value, row.Name); // the case tells the two apart
            const QImage shown = Form().Image1->grab().toImage();
            const int at = static_cast<int>(3 * shown.devicePixelRatio());
            const QRgb seen = shown.pixel(at, at);
            view->ShowActualSize();
            const QImage inView = view->viewport()->grab().toImage();
            const QRgb seenInView = inView.pixel(inView.width() / 2, inView.height() / 2);
            for (const QRgb colour : { seen, seenInView })
                QVERIFY2(std::abs(qRed(colour) - qRed(expected)) <= 1
                        && std::abs(qGreen(colour) - qGreen(expected)) <= 1
                        && std::abs(qBlue(colour) - qBlue(expected)) <= 1,
                    qPrintable(
                        QStringLiteral("%1: shown %2 in the window, %3 in the view, expected %4")
                            .arg(row.Name, QColor(seen).name(), QColor(seenInView).name(), QColor(expected).name())));
        }
        view->close();
    }

    // A paste joins the picture's own profile: a copy pasted back is the
    // same values, and a picture in sRGB pasted onto an Adobe RGB file's
    // picture is brought into Adobe RGB, so that it shows as it was.
    void aPasteJoinsThePicturesProfile()
    {
        const QColorSpace adobe(QColorSpace::AdobeRgb);
        const QRgb value = qRgb(200, 100, 50);
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(value);
        image.setColorSpace(adobe);
        Form().OpenPicture(WritePicture("adobe-paste.png", image));
        WaitTillIdle();
        QCOMPARE(Bitmap().Width(), 8);
        Press(QKeySequence::Copy);
        Press(QKeySequence::Paste);
        QCOMPARE(QColor(ImageView(Bitmap()).pixel(3, 3)), QColor(value));

        QImage screenshot(5, 4, QImage::Format_RGB32);
        screenshot.fill(value); // sRGB, as a picture without a profile is taken
        QGuiApplication::clipboard()->setImage(screenshot);
        QTRY_VERIFY(!QGuiApplication::clipboard()->image().isNull());
        Press(QKeySequence::Paste);
        QCOMPARE(Bitmap().Width(), 5);
        const QRgb expected = QColorSpace(QColorSpace::SRgb).transformationToColorSpace(adobe).map(value);
        const QRgb held = ImageView(Bitmap()).pixel(2, 2);
        QVERIFY2(std::abs(qRed(held) - qRed(expected)) <= 1 && std::abs(qGreen(held) - qGreen(expected)) <= 1
                && std::abs(qBlue(held) - qBlue(expected)) <= 1,
            qPrintable(QStringLiteral("held %1, expected %2").arg(QColor(held).name(), QColor(expected).name())));
        const QImage shown = Form().Image1->grab().toImage();
        const int at = static_cast<int>(2 * shown.devicePixelRatio());
        const QRgb seen = shown.pixel(at, at);
        QVERIFY2(std::abs(qRed(seen) - qRed(value)) <= 2 && std::abs(qGreen(seen) - qGreen(value)) <= 2
                && std::abs(qBlue(seen) - qBlue(value)) <= 2,
            qPrintable(QStringLiteral("shown %1, pasted %2").arg(QColor(seen).name(), QColor(value).name())));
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
        QTRY_COMPARE(Bitmap().Height(), 12);
        WaitTillIdle();
        QCOMPARE(Caption(), QStringLiteral("dropped.png - Form1"));
    }

    // A picture under a name that is no UTF-8 (a Latin-1 "é", \xE9) opens
    // from the command line, as the program started with it does, and from
    // a drop of its URL; the caption shows the name with U+FFFD, and Ctrl+S
    // and Save as write the picture back into that same file.
    void aNameThatIsNoUtf8OpensAndIsSavedBack_data()
    {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("command line") << false;
        QTest::newRow("drop") << true;
    }

    void aNameThatIsNoUtf8OpensAndIsSavedBack()
    {
        QFETCH(bool, dropped);
        const QByteArray name = QByteArray(dropped ? "dropped" : "named") + " caf\xe9.png";
        const QByteArray path = QFile::encodeName(FFolder.path()) + '/' + name;
        QByteArray encoded;
        QBuffer buffer(&encoded);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && Gradient(14, 11, QImage::Format_RGB32).save(&buffer, "png"));
        const int out = ::open(path.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        QVERIFY(out >= 0);
        QCOMPARE(::write(out, encoded.constData(), static_cast<std::size_t>(encoded.size())), encoded.size());
        ::close(out);
        const auto removed = qScopeGuard([&] { ::unlink(path.constData()); });

        if (dropped) {
            QMimeData data;
            data.setUrls({ QUrl::fromEncoded("file://" + path.toPercentEncoding("/")) });
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&Form(), &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&Form(), &drop);
        } else {
            char program[] = "fuellfarbe";
            QByteArray argument = path;
            char* arguments[] = { program, argument.data(), nullptr };
            const TCommandLine line = ReadCommandLine(2, arguments);
            QVERIFY(!line.ExitCode && !line.Batch);
            Form().OpenPicture(TForm1::StartEarlyLoad(line.Picture));
        }
        // A message in place of the picture fails the test with its words
        // rather than holding it.
        QString refused;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                refused = box->text();
                box->close();
            }
        });
        watch.start(10);
        QTRY_VERIFY(Bitmap().Width() == 14 || !refused.isEmpty());
        QCOMPARE(refused, QString());
        WaitTillIdle();
        const QString shown = QString::fromLatin1(dropped ? "dropped" : "named") + QStringLiteral(" caf\uFFFD.png");
        QCOMPARE(Caption(), shown + QStringLiteral(" - Form1"));

        QTest::mouseClick(Form().Button1, Qt::LeftButton);
        QCOMPARE(Caption(), shown + QStringLiteral("* - Form1"));
        Press(QKeySequence::Save);
        WaitTillIdle();
        QCOMPARE(refused, QString());
        QCOMPARE(Caption(), shown + QStringLiteral(" - Form1"));
        const auto savedPixel = [&]() -> QRgb {
            const int in = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
            QFile written;
            if (in < 0 || !written.open(in, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
                return 0;
            const QImage saved = QImage::fromData(written.readAll());
            return saved.size() == QSize(14, 11) ? saved.pixel(7, 5) : 0;
        };
        QCOMPARE(savedPixel(), qRgb(0xFF, 0, 0));

        // Save as offers the file's own name; taken as it is, it writes
        // that file again, and no other.
        QVERIFY(::truncate(path.constData(), 0) == 0);
        AnswerNextModal([](QWidget* widget) {
            auto* chooser = qobject_cast<QFileDialog*>(widget);
            QVERIFY2(chooser, "a file dialog opens");
            QMetaObject::invokeMethod(chooser, "accept");
        });
        Press(QKeySequence("Ctrl+Shift+S"));
        WaitTillIdle();
        QCOMPARE(refused, QString());
        QCOMPARE(savedPixel(), qRgb(0xFF, 0, 0));
        QByteArrayList names;
        if (DIR* listing = ::opendir(QFile::encodeName(FFolder.path()).constData())) {
            while (const dirent* entry = ::readdir(listing))
                if (QByteArray(entry->d_name).contains("caf"))
                    names << entry->d_name;
            ::closedir(listing);
        }
        QCOMPARE(names, QByteArrayList { name });
    }

    // Ctrl+A outlines the whole picture with dashes drawn over it, never
    // into it; Ctrl+I and Ctrl+Shift+A take it away. A selection made in
    // the view limits Fuellen to its pixels, and undo brings them back.
    void selectionsOutlineThePictureAndLimitTheFill()
    {
        const auto shownAt = [&](QPoint point) {
            return Form()
                .Image1->grab()
                .toImage()
                .convertToFormat(QImage::Format_RGB32)
                .pixel(point * Form().devicePixelRatioF());
        };
        const auto dash = [](QRgb pixel) { return pixel == qRgb(0, 0, 0) || pixel == qRgb(255, 255, 255); };
        const QRgb before = shownAt({ 0, 50 });
        QVERIFY(!dash(before));
        Press(QKeySequence("Ctrl+A"));
        QVERIFY(dash(shownAt({ 0, 50 })));
        QCOMPARE(PixelsOf(Bitmap()), FInitial);
        Press(QKeySequence("Ctrl+I")); // nothing selected: no outline
        QCOMPARE(shownAt({ 0, 50 }), before);
        Press(QKeySequence("Ctrl+I"));
        QVERIFY(dash(shownAt({ 0, 50 })));
        Press(QKeySequence("Ctrl+Shift+A"));
        QCOMPARE(shownAt({ 0, 50 }), before);

        Form().ViewPicture1Execute();
        TPictureView* view = ShownView();
        QVERIFY(view);
        emit view->SelectionMade(RectangleRegion(Bitmap().Width(), Bitmap().Height(), { 10, 20, 30, 40 }),
            TPictureDocument::TSelectionChange::Replace);
        QTest::mouseClick(Form().Button1, Qt::LeftButton); // Fuellen
        WaitTillIdle();
        const auto redAt = [&](int x, int y) {
            const std::uint8_t* pixel = Bitmap().ScanLine(y) + x * 3;
            return pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0xFF;
        };
        QVERIFY(redAt(10, 20) && redAt(39, 59));
        QVERIFY(!redAt(9, 20) && !redAt(40, 59) && !redAt(10, 60));
        Press(QKeySequence::Undo);
        QCOMPARE(PixelsOf(Bitmap()), FInitial);
        Press(QKeySequence("Ctrl+Y"));
        QVERIFY(redAt(25, 30) && !redAt(100, 100));
    }

    // A fill of a part of a picture larger than its area: the preview and
    // the view's levels take the part's rows again, and are then what
    // making them afresh from the picture gives.
    void aPartsFillKeepsThePreviewAndTheViewsLevelsTrue()
    {
        const QImage large = Gradient(1200, 900, QImage::Format_RGB32);
        Form().OpenPicture(WritePicture("part.png", large));
        WaitTillIdle();
        QCOMPARE(Bitmap().Width(), 1200);
        Form().ViewPicture1Execute();
        TPictureView* view = ShownView();
        QVERIFY(view);
        QVERIFY(QTest::qWaitForWindowExposed(view));
        QVERIFY(view->Zoom() < 1);
        view->viewport()->repaint();
        QVERIFY(view->PyramidCurrent());
        const TBitmap& shown = Form().Image1->Shown();
        QVERIFY(shown.Width() < 1200);
        // The view's levels and the preview, as making them afresh gives them.
        const auto expectFresh = [&] {
            TPicturePyramid fresh;
            fresh.Rebuild(Bitmap());
            for (int level = 1; level <= fresh.LevelCount(); ++level)
                QCOMPARE(PixelsOf(view->Pyramid().Level(level)), PixelsOf(fresh.Level(level)));
            TBitmap averaged(shown.Width(), shown.Height(), shown.PixelFormat());
            ShrinkInto(Bitmap(), averaged);
            QCOMPARE(PixelsOf(Form().Image1->Shown()), PixelsOf(averaged));
        };
        for (const TRegionRectangle part :
            { TRegionRectangle { 100, 130, 300, 200 }, TRegionRectangle { 0, 895, 5, 5 } }) {
            emit view->SelectionMade(EllipseRegion(1200, 900, part), TPictureDocument::TSelectionChange::Replace);
            QTest::mouseClick(Form().Button3, Qt::LeftButton); // Mischen
            WaitTillIdle();
            QVERIFY(view->PyramidCurrent()); // taken again without a paint
            expectFresh();
        }
        // Undo and redo of a part bring back its rows alone, the same way.
        for (const QKeySequence& key : { QKeySequence(QKeySequence::Undo), QKeySequence(QKeySequence::Redo) }) {
            Press(key);
            WaitTillIdle();
            QVERIFY(view->PyramidCurrent());
            expectFresh();
        }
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
            // A paste onto a file's picture is a step of that file's.
            { "paste", "marked.png* - Form1" },
            { "undo", "marked.png - Form1" },
            { "redo", "marked.png* - Form1" },
            { "save", "marked.png - Form1" },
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
        QCOMPARE(QImage(fileName).size(), QSize(3, 3)); // saved into the file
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

    // Every road that replaces or closes a picture with unsaved changes,
    // answered every way, against what must remain: the file on disk, the
    // picture in the window, the caption's mark, the window itself.
    void everyRoadOutOfAnUnsavedPictureAsksFirst_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("answer");
        for (const char* road : { "close", "open by dialog", "open by drop" })
            for (const char* answer :
                { "save", "save on a full disk", "save, its dialog cancelled", "discard", "cancel" })
                QTest::addRow("%s, %s", road, answer) << road << answer;
    }

    void everyRoadOutOfAnUnsavedPictureAsksFirst()
    {
        QFETCH(QString, road);
        QFETCH(QString, answer);
        const bool fullDisk = answer == "save on a full disk";
        const bool withoutFile = answer == "save, its dialog cancelled";
        const QString folder = fullDisk ? qEnvironmentVariable("FUELLFARBE_SMALL_DISK") : FFolder.path();
        if (folder.isEmpty())
            QSKIP("no small disk to fill (FUELLFARBE_SMALL_DISK)");
        const QString fileName = folder + QStringLiteral("/photo.png");
        const QString other = WritePicture("other.png", Gradient(7, 9, QImage::Format_RGB32));
        QVERIFY(QImage(Gradient(40, 30, QImage::Format_RGB32)).save(fileName));
        QFile filler(folder + QStringLiteral("/filler"));
        auto cleanUp = qScopeGuard([&] {
            filler.remove();
            QFile::remove(fileName);
        });
        const QByteArray onDisk = ReadFile(fileName);

        if (withoutFile) {
            QGuiApplication::clipboard()->setImage(Gradient(20, 10, QImage::Format_RGB32));
            Press(QKeySequence::Paste);
        } else {
            Form().OpenPicture(fileName);
            WaitTillIdle();
        }
        QTest::mouseClick(Form().Button1, Qt::LeftButton);
        const QByteArray changed = PixelsOf(Bitmap());
        const QString markedCaption = Caption();
        QVERIFY(markedCaption.contains(QLatin1Char('*')));
        if (fullDisk) {
            QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size()) { }
            filler.close();
        }

        QList<std::function<void(QWidget*)>> answers;
        if (road == "open by dialog")
            answers << [&](QWidget* dialog) { ChooseFile(dialog, other); };
        QString question, failure;
        const QMessageBox::StandardButton button = answer.startsWith("save") ? QMessageBox::Save
            : answer == "discard"                                            ? QMessageBox::Discard
                                                                             : QMessageBox::Cancel;
        answers << [&, button](QWidget* dialog) { PressButton(dialog, button, &question); };
        if (fullDisk)
            answers << [&](QWidget* dialog) { PressButton(dialog, QMessageBox::Ok, &failure); };
        if (withoutFile)
            answers << [](QWidget* dialog) { QMetaObject::invokeMethod(dialog, "reject"); };
        int answered = 0;
        AnswerModalsInTurn(answers, &answered);

        if (road == "close") {
            Form().close();
        } else if (road == "open by dialog") {
            Press(QKeySequence::Open);
        } else {
            QMimeData data;
            data.setUrls({ QUrl::fromLocalFile(other) });
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&Form(), &enter);
            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&Form(), &drop);
        }
        QTRY_COMPARE_WITH_TIMEOUT(answered, answers.size(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!Form().Busy(), 10000);

        QVERIFY2(question.contains("not saved"), qPrintable(question));
        if (fullDisk)
            QVERIFY2(failure.contains("full"), qPrintable(failure));
        const bool saved = answer == "save";
        const bool letGo = saved || answer == "discard";
        if (saved)
            QCOMPARE(PixelsOf(BitmapFromImage(QImage(fileName))), changed);
        else if (!withoutFile)
            QCOMPARE(ReadFile(fileName), onDisk);
        if (road == "close") {
            QCOMPARE(Form().isVisible(), !letGo);
        } else if (letGo) {
            QCOMPARE(Bitmap().Height(), 9);
            QCOMPARE(Caption(), QStringLiteral("other.png - Form1"));
        }
        if (!letGo) {
            QVERIFY(Form().isVisible());
            QCOMPARE(PixelsOf(Bitmap()), changed);
            QCOMPARE(Caption(), markedCaption);
        }
    }

    void closingWhileBusyWaitsForTheResult()
    {
        // A close while a picture is read stops the load and is taken up
        // once it has ended: the picture it had stays, and goes with the
        // window.
        const QString large = WritePicture("large.png", Gradient(2000, 1500, QImage::Format_RGB32));
        Form().OpenPicture(large);
        QVERIFY(Form().Busy());
        QVERIFY(!Form().close());
        QVERIFY(Form().isVisible());
        WaitTillIdle();
        QCOMPARE(PixelsOf(Bitmap()), FInitial);
        QTRY_VERIFY(!Form().isVisible()); // unchanged: no question

        // A close right after a save has ended, before its result was
        // handled: a failed save keeps the window, with its message.
        const QString disk = qEnvironmentVariable("FUELLFARBE_SMALL_DISK");
        if (disk.isEmpty())
            QSKIP("no small disk to fill (FUELLFARBE_SMALL_DISK)");
        FForm = std::make_unique<TForm1>();
        Form().show();
        QVERIFY(QTest::qWaitForWindowExposed(&Form()));
        QGuiApplication::clipboard()->setImage(Noise(300, 300));
        Press(QKeySequence::Paste);
        QString failure;
        AnswerModalsInTurn({ [](QWidget* dialog) { ChooseFile(dialog, QString()); },
            [&](QWidget* dialog) { PressButton(dialog, QMessageBox::Ok, &failure); } });
        // The file dialog is answered with a name on the small disk, too
        // small for the picture.
        FChosenFile = disk + QStringLiteral("/too-large.png");
        Press(QKeySequence::Save);
        QVERIFY(Form().Busy());
        QThreadPool::globalInstance()->waitForDone(); // written, not yet handled
        QVERIFY(!Form().close());
        QTRY_VERIFY_WITH_TIMEOUT(!failure.isEmpty(), 10000);
        QVERIFY2(failure.contains("full"), qPrintable(failure));
        QVERIFY(Form().isVisible());
        QCOMPARE(Caption(), QStringLiteral("Pasted picture* - Form1"));
        QFile::remove(FChosenFile);
    }

    void aWindowTornDownWhileSavingLetsTheSaveEnd()
    {
        QGuiApplication::clipboard()->setImage(Gradient(2000, 2000, QImage::Format_ARGB32));
        Press(QKeySequence::Paste);
        AnswerFileDialog(Path("torn.png"));
        Press(QKeySequence("Ctrl+Shift+S"));
        QVERIFY(Form().Busy());
        FForm.reset(); // waits for the save, whose rows are the window's
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(QImage(Path("torn.png")).size(), QSize(2000, 2000));
    }

    void theFocusComesBackAfterWork()
    {
        const QString fileName = WritePicture("focus.png", Gradient(30, 20, QImage::Format_RGB32));
        Form().Button3->setFocus();
        Form().OpenPicture(fileName);
        WaitTillIdle();
        QCOMPARE(QApplication::focusWidget(), Form().Button3);
        // The first key works at once: Space mixes.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(Caption().contains(QLatin1Char('*')));

        // Through Ctrl+O the file dialog has the focus when the load starts;
        // the window's own focus comes back all the same.
        Form().Button2->setFocus();
        AnswerModalsInTurn({ [&](QWidget* dialog) { ChooseFile(dialog, fileName); },
            [](QWidget* dialog) { PressButton(dialog, QMessageBox::Discard, nullptr); } });
        Press(QKeySequence::Open);
        WaitTillIdle();
        QVERIFY(QTest::qWaitForWindowActive(&Form()));
        QTRY_COMPARE(QApplication::focusWidget(), Form().Button2);

        // At the start the first tab stop has it, and gets it back.
        FForm = std::make_unique<TForm1>();
        Form().show();
        QVERIFY(QTest::qWaitForWindowActive(&Form()));
        QCOMPARE(QApplication::focusWidget(), Form().Button1);
        Form().OpenPicture(fileName);
        WaitTillIdle();
        QCOMPARE(QApplication::focusWidget(), Form().Button1);
    }

    void returnAndEnterPressTheFocusedButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("button");
        for (int key : { int(Qt::Key_Return), int(Qt::Key_Enter) })
            for (const char* button : { "Button1", "Button2", "Button3" })
                QTest::addRow("%s on %s", key == Qt::Key_Return ? "Return" : "Enter", button) << key << button;
    }

    void returnAndEnterPressTheFocusedButton()
    {
        QFETCH(int, key);
        QFETCH(QString, button);
        auto* target = Form().findChild<QPushButton*>(button);
        target->setFocus();
        bool chooserOpened = false;
        if (button == "Button2")
            AnswerNextModal([&](QWidget* dialog) {
                chooserOpened = true;
                QMetaObject::invokeMethod(dialog, "reject");
            });
        QTest::keyClick(target, Qt::Key(key));
        if (button == "Button2") {
            QTRY_VERIFY(chooserOpened);
            QCOMPARE(PixelsOf(Bitmap()), FInitial);
            return;
        }
        // Fill makes every pixel red; a mix ORs red into each one.
        const TBitmap& bitmap = Bitmap();
        const std::uint8_t* pixel = bitmap.ScanLine(7) + 3 * 11;
        const std::uint8_t* before = reinterpret_cast<const std::uint8_t*>(FInitial.constData()) + (7 * 256 + 11) * 3;
        if (button == "Button1")
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(pixel), 3), QByteArray("\x00\x00\xFF", 3));
        else
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(pixel), 3),
                QByteArray(reinterpret_cast<const char*>(before), 2) + QByteArray("\xFF", 1));
    }

    void saveWritesNothingWhenNothingIsUnsaved()
    {
        QImage image = Gradient(16, 16, QImage::Format_RGB32);
        image.setText(QStringLiteral("Comment"), QStringLiteral("written by another program"));
        const QString fileName = WritePicture("kept.png", image);
        const QByteArray bytes = ReadFile(fileName);
        Form().OpenPicture(fileName);
        WaitTillIdle();
        Press(QKeySequence::Save);
        QVERIFY(!Form().Busy());
        // A step and its undo: back at the state that was saved.
        QTest::mouseClick(Form().Button1, Qt::LeftButton);
        Press(QKeySequence::Undo);
        Press(QKeySequence::Save);
        QVERIFY(!Form().Busy());
        QCOMPARE(ReadFile(fileName), bytes);
    }

    void aFileWhoseFormatIsNotWrittenIsSavedAsPngBesideIt()
    {
        QDir(FFolder.path()).mkpath("sub");
        QVERIFY(QFile::copy(QStringLiteral(PICTURES "/two-colours.gif"), Path("sub/anim.gif")));
        const QByteArray gif = ReadFile(Path("sub/anim.gif"));
        // Opened by a name relative to the current folder.
        const QString here = QDir::currentPath();
        QVERIFY(QDir::setCurrent(FFolder.path()));
        Form().OpenPicture(QStringLiteral("sub/anim.gif"));
        WaitTillIdle();
        QDir::setCurrent(here);
        QTest::mouseClick(Form().Button1, Qt::LeftButton);
        QString suggested, folder;
        AnswerNextModal([&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            QVERIFY2(dialog, "Save asks for a name, as Save as does");
            suggested = dialog->selectedFiles().value(0);
            folder = dialog->directory().absolutePath();
            QMetaObject::invokeMethod(dialog, "accept");
        });
        Press(QKeySequence::Save);
        WaitTillIdle();
        QCOMPARE(suggested, Path("sub/anim.png"));
        QCOMPARE(folder, Path("sub"));
        QCOMPARE(QImageReader(Path("sub/anim.png")).format(), QByteArray("png"));
        QCOMPARE(ReadFile(Path("sub/anim.gif")), gif);
        QCOMPARE(Caption(), QStringLiteral("anim.png - Form1"));
    }

    // A load that lasts shows its file in the caption and how far it has
    // come in a bar over the picture, moving to and fro while the decoder
    // cannot tell; Esc stops it without a word and the picture stays. One
    // let through shows its picture, and the bar goes.
    void aLongLoadShowsItselfAndEscStopsIt()
    {
        const QString fileName = WritePicture("slow.png", Gradient(40, 30, QImage::Format_RGB32));
        const auto held = std::make_shared<THeldLoad>();
        Form().BeforeLoading = THeldLoad::Hook(held);
        auto* bar = Form().findChild<QProgressBar*>(QStringLiteral("LoadProgress"));
        QVERIFY(bar);
        QVERIFY(bar->isHidden());

        Form().OpenPicture(fileName);
        QVERIFY(Form().Busy());
        QCOMPARE(Caption(), QStringLiteral("Form1")); // not before half a second
        QTRY_COMPARE(Caption(), QStringLiteral("Loading slow.png..."));
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->maximum(), 0);
        QVERIFY(Form().Image1->rect().contains(bar->geometry()));
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        held->Report = 250;
        QTRY_COMPARE(bar->value(), 250);
        QCOMPARE(bar->maximum(), 1000);

        Press(QKeySequence(Qt::Key_Escape));
        QTRY_VERIFY(!Form().Busy());
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(PixelsOf(Bitmap()), FInitial);
        QCOMPARE(Caption(), QStringLiteral("Form1"));
        QVERIFY(bar->isHidden());
        QVERIFY(!QApplication::overrideCursor());

        held->Report = 600;
        Form().OpenPicture(fileName);
        QTRY_COMPARE(bar->value(), 600);
        held->Released = true;
        WaitTillIdle();
        QCOMPARE(Bitmap().Width(), 40);
        QCOMPARE(Caption(), QStringLiteral("slow.png - Form1"));
        QVERIFY(bar->isHidden());
        // Esc now stops nothing, and changes nothing.
        Press(QKeySequence(Qt::Key_Escape));
        QCOMPARE(Bitmap().Width(), 40);
    }

    // At a scale factor of 2 the preview of a picture larger than the area
    // is made at the device's resolution and drawn pixel for pixel, not
    // in blocks of 2 x 2; the area keeps its size in the widget's pixels.
    // Run as picture_actions_hidpi, under QT_SCALE_FACTOR=2.
    void thePreviewIsMadeAtTheDevicesResolution()
    {
        if (Form().Image1->devicePixelRatioF() < 2)
            QSKIP("for a scale factor of 2 (the test picture_actions_hidpi)");
        // 256 x 192 and 256 x 171 in the widget's pixels, twice that on the screen.
        for (const auto& [size, device] :
            { std::pair { QSize(2400, 1600), QSize(512, 342) }, std::pair { QSize(1024, 768), QSize(512, 384) } }) {
            QGuiApplication::clipboard()->setImage(Gradient(size.width(), size.height(), QImage::Format_RGB32));
            Press(QKeySequence::Paste);
            WaitTillIdle();
            QCOMPARE(Bitmap().Width(), size.width());
            const TBitmap& shown = Form().Image1->Shown();
            QCOMPARE(QSize(shown.Width(), shown.Height()), device);
            TBitmap expected(device.width(), device.height(), Bitmap().PixelFormat());
            ShrinkInto(Bitmap(), expected);
            QCOMPARE(PixelsOf(shown), PixelsOf(expected));
            // What the widget paints, in device pixels, is that preview.
            const QImage painted = Form().Image1->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QImage preview = ImageView(expected).convertToFormat(QImage::Format_RGB32);
            for (int y = 0; y < device.height(); y += 7)
                for (int x = 0; x < device.width(); x += 5)
                    QVERIFY2(painted.pixel(x, y) == preview.pixel(x, y),
                        qPrintable(QStringLiteral("at %1, %2").arg(x).arg(y)));
        }
        // A first look at a JPEG comes at the screen's pixels too (at 1/8 of
        // its size it would cover the area's 256 x 192, not the screen's).
        const QString fileName = WritePicture("first-look.jpg", Gradient(2400, 1600, QImage::Format_RGB32));
        const auto held = std::make_shared<THeldLoad>();
        const auto release = qScopeGuard([&] { held->Released = true; }); // a failure leaves no load waiting
        Form().BeforeLoading = THeldLoad::Hook(held);
        AnswerMessageBox(QMessageBox::Discard); // the pasted picture is not saved
        Form().OpenPicture(fileName);
        QTRY_VERIFY2(Form().Image1->Shown().Width() == 512 && Form().Image1->Shown().Height() == 342,
            qPrintable(
                QStringLiteral("%1 x %2").arg(Form().Image1->Shown().Width()).arg(Form().Image1->Shown().Height())));
        QVERIFY(Form().Busy());
        held->Released = true;
        WaitTillIdle();
        QCOMPARE(Bitmap().Width(), 2400);
        QCOMPARE(Form().Image1->Shown().Height(), 342);
    }

    // A JPEG whose data ends early opens with the part that is there, and
    // a message says that the rest is missing; the picture is the file's,
    // with nothing unsaved.
    void aCutJpegShowsWhatIsThereAndSaysSo()
    {
        const QString fileName = WritePicture("whole.jpg", Gradient(300, 200, QImage::Format_RGB32));
        QFile whole(fileName);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        QFile cut(Path("cut.jpg"));
        QVERIFY(cut.open(QIODevice::WriteOnly) && cut.write(bytes.left(bytes.size() / 2)) == bytes.size() / 2);
        cut.close();
        QString said;
        AnswerModalsInTurn({ [&](QWidget* dialog) { PressButton(dialog, QMessageBox::Ok, &said); } });
        Form().OpenPicture(Path("cut.jpg"));
        QTRY_VERIFY_WITH_TIMEOUT(!said.isEmpty(), 10000);
        QVERIFY2(said.contains(QLatin1String("cut short")) && said.contains(QLatin1String("the rest is missing")),
            qPrintable(said));
        WaitTillIdle();
        QCOMPARE(QSize(Bitmap().Width(), Bitmap().Height()), QSize(300, 200));
        QCOMPARE(Caption(), QStringLiteral("cut.jpg - Form1"));
        QVERIFY(!Form().Unsaved());
        // Filled and saved, it is not written over the cut file, whose
        // rest may yet be had: Save asks for a name, as Save as does.
        QTest::mouseClick(Form().Button1, Qt::LeftButton);
        QVERIFY(Form().Unsaved());
        bool asked = false;
        AnswerNextModal([&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            asked = dialog != nullptr;
            if (dialog)
                QMetaObject::invokeMethod(dialog, "reject");
        });
        // The message box's window gave the focus back: Ctrl+S reaches an
        // active window only.
        Form().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&Form()));
        Press(QKeySequence::Save);
        QTRY_VERIFY(asked);
        WaitTillIdle();
        QCOMPARE(ReadFile(Path("cut.jpg")), bytes.left(bytes.size() / 2));
    }

    // A JPEG larger than the picture's area shows a first look, decoded at a
    // small scale, while the whole is read: the preview the whole picture
    // makes, within a step of rounding, the window still busy. The whole
    // picture's own preview takes its place once it is there; a load
    // stopped meanwhile leaves the old picture showing.
    void aJpegShowsAFirstLookWhileItLoads()
    {
        QImage smooth(2400, 1600, QImage::Format_RGB32);
        for (int y = 0; y < smooth.height(); ++y)
            for (int x = 0; x < smooth.width(); ++x)
                smooth.setPixel(x, y, qRgb(x / 10, y / 7, (x + y) / 16));
        const QString fileName = WritePicture("first-look.jpg", smooth);
        const TLoadedPicture whole = LoadPictureFile(fileName);
        QVERIFY(!whole.Error);
        const TPreviewSize shown = PreviewSize(2400, 1600, Form().Image1->width(), Form().Image1->height());
        TBitmap expected(shown.Width, shown.Height, pf24bit);
        ShrinkInto(whole.Bitmap, expected);
        const auto held = std::make_shared<THeldLoad>();
        Form().BeforeLoading = THeldLoad::Hook(held);

        Form().OpenPicture(fileName);
        QTRY_VERIFY(Form().Image1->Shown().Width() == shown.Width && Form().Image1->Shown().Height() == shown.Height);
        QVERIFY(Form().Busy());
        const TBitmap& look = Form().Image1->Shown();
        int furthest = 0;
        for (int y = 0; y < look.Height(); ++y)
            for (int x = 0; x < look.Width() * 3; ++x)
                furthest = std::max(furthest, std::abs(look.ScanLine(y)[x] - expected.ScanLine(y)[x]));
        QVERIFY2(furthest <= 1, qPrintable(QStringLiteral("a byte %1 away").arg(furthest)));

        Press(QKeySequence(Qt::Key_Escape));
        QTRY_VERIFY(!Form().Busy());
        QCOMPARE(PixelsOf(Form().Image1->Shown()), FInitial);

        Form().OpenPicture(fileName);
        QTRY_VERIFY(Form().Image1->Shown().Width() == shown.Width && Form().Image1->Shown().Height() == shown.Height);
        held->Released = true;
        WaitTillIdle();
        QCOMPARE(Bitmap().Width(), 2400);
        QCOMPARE(PixelsOf(Form().Image1->Shown()), PixelsOf(expected));
    }

    // Closing the window during a load stops it; the close then goes on as
    // any other, with its question about the unsaved picture.
    void closingDuringALoadStopsItAndAsksAsUsual()
    {
        QGuiApplication::clipboard()->setImage(Gradient(50, 40, QImage::Format_RGB32));
        Press(QKeySequence::Paste);
        const QString fileName = WritePicture("held.png", Gradient(40, 30, QImage::Format_RGB32));
        const auto held = std::make_shared<THeldLoad>();
        Form().BeforeLoading = THeldLoad::Hook(held);
        AnswerMessageBox(QMessageBox::Discard);
        Form().OpenPicture(fileName);
        QVERIFY(Form().Busy());

        QString asked;
        AnswerMessageBox(QMessageBox::Cancel, &asked);
        QVERIFY(!Form().close());
        QTRY_VERIFY(!asked.isEmpty());
        QVERIFY2(asked.contains("before closing"), qPrintable(asked));
        QVERIFY(!Form().Busy());
        QVERIFY(Form().isVisible());
        QCOMPARE(Bitmap().Width(), 50);
        QCOMPARE(Caption(), QStringLiteral("Pasted picture* - Form1"));
    }

    // A fill of a large picture shows the busy state while it runs, and a
    // click on Mischen meanwhile is dropped rather than mixing once the fill
    // is done. The click is posted from within the fill, as the window
    // system's events are queued while the window's thread works.
    void aClickDuringALongFillIsDropped()
    {
        // Just over TForm1::LongOperationBytes as a 32-bit bitmap.
        const QImage large = Gradient(2048, 2100, QImage::Format_ARGB32);
        QGuiApplication::clipboard()->setImage(large);
        Press(QKeySequence::Paste);
        QVERIFY(Bitmap().HeldBytes() >= TForm1::LongOperationBytes);
        TBitmap filled = BitmapFromImage(large);
        QVERIFY(FillBitmap(filled, clRed));

        bool busyMeanwhile = false;
        const QMetaObject::Connection during = connect(Form().Image1, &TImage::Changed, this, [&] {
            const QCursor* cursor = QApplication::overrideCursor();
            busyMeanwhile = Form().Busy() && cursor && cursor->shape() == Qt::WaitCursor && !Form().Button3->isEnabled()
                && !Form().EditUndo1->isEnabled();
            QPushButton* mix = Form().Button3;
            const QPointF centre = QRectF(mix->rect()).center();
            QCoreApplication::postEvent(mix,
                new QMouseEvent(QEvent::MouseButtonPress, centre, mix->mapToGlobal(centre), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier));
            QCoreApplication::postEvent(mix,
                new QMouseEvent(QEvent::MouseButtonRelease, centre, mix->mapToGlobal(centre), Qt::LeftButton,
                    Qt::NoButton, Qt::NoModifier));
        });
        QTest::mouseClick(Form().Button1, Qt::LeftButton);
        disconnect(during);
        QCoreApplication::processEvents(); // whatever is still queued comes now
        QVERIFY(busyMeanwhile);
        QVERIFY(!Form().Busy());
        QVERIFY(Form().Button3->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(PixelsOf(Bitmap()) == PixelsOf(filled));
        // Red mixed into red stays red: the history tells whether the mix
        // ran too. One undo must bring back the pasted picture.
        Press(QKeySequence::Undo);
        QVERIFY2(PixelsOf(Bitmap()) == PixelsOf(BitmapFromImage(large)), "the fill alone was a step");
    }

    // Copy offers PNG alone, made off the window's thread: it decodes to the
    // picture, and another program reads it while the window answers (the
    // timeout guards against a hang only). A picture another program has
    // copied is pasted.
    void copyOffersAPngThatAnotherProgramReads()
    {
        QGuiApplication::clipboard()->setImage(Gradient(700, 500, QImage::Format_ARGB32));
        Press(QKeySequence::Paste);
        Press(QKeySequence::Copy);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        QCOMPARE(data->formats(), QStringList { QStringLiteral("image/png") });
        const QByteArray png = data->data(QStringLiteral("image/png"));
        QVERIFY(png.startsWith("\x89PNG"));
        QCOMPARE(PixelsOf(BitmapFromImage(QImage::fromData(png, "PNG"))), PixelsOf(Bitmap()));

        QProcess reader;
        reader.start(QStringLiteral("xclip"), { "-selection", "clipboard", "-o", "-t", "image/png" });
        QVERIFY2(reader.waitForStarted(), "xclip runs");
        QTRY_VERIFY_WITH_TIMEOUT(reader.state() == QProcess::NotRunning, 60000);
        QCOMPARE(reader.exitCode(), 0);
        QVERIFY(reader.readAllStandardOutput() == png);

        const QString fileName = WritePicture("theirs.png", Gradient(90, 70, QImage::Format_RGB32));
        auto* owner = new QProcess;
        FPrograms << owner;
        owner->start(
            QStringLiteral("xclip"), { "-quiet", "-selection", "clipboard", "-i", "-t", "image/png", fileName });
        QVERIFY2(owner->waitForStarted(), "xclip runs");
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), 10000);
        Press(QKeySequence::Paste);
        QCOMPARE(Bitmap().Width(), 90);
        QCOMPARE(PixelsOf(Bitmap()), PixelsOf(BitmapFromImage(QImage(fileName))));
        QVERIFY(!Form().Busy());
    }

    // Another program reading a copy of a picture in a colour space of its
    // own gets the profile with the values, in the PNG's iCCP chunk.
    void aCopyCarriesThePicturesProfile()
    {
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(qRgb(200, 100, 50));
        image.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        Form().OpenPicture(WritePicture("p3-copy.png", image));
        WaitTillIdle();
        QCOMPARE(Bitmap().Width(), 8);
        Press(QKeySequence::Copy);
        QProcess reader;
        reader.start(QStringLiteral("xclip"), { "-selection", "clipboard", "-o", "-t", "image/png" });
        QVERIFY2(reader.waitForStarted(), "xclip runs");
        QTRY_VERIFY_WITH_TIMEOUT(reader.state() == QProcess::NotRunning, 60000);
        QCOMPARE(reader.exitCode(), 0);
        const QByteArray png = reader.readAllStandardOutput();
        QVERIFY(png.startsWith("\x89PNG"));
        QVERIFY2(png.indexOf("iCCP") > 0 && png.indexOf("iCCP") < png.indexOf("IDAT"), "a profile before the pixels");
        const QImage pasted = QImage::fromData(png, "PNG");
        QCOMPARE(pasted.colorSpace(), QColorSpace(QColorSpace::DisplayP3));
        QCOMPARE(QColor(pasted.pixel(3, 3)), QColor(qRgb(200, 100, 50)));
    }

    // Another program's picture larger than Qt's own limit for its readers
    // (128 MiB: 6200 x 6200 with alpha is 147 MiB) is pasted, as the same
    // file opens; one past the program's own limit is refused with that
    // reason, not as no picture at all.
    void anotherProgramsLargePictureIsPasted()
    {
        QImage large(6200, 6200, QImage::Format_ARGB32);
        large.fill(qRgba(10, 200, 30, 128));
        const QString fileName = WritePicture("large-theirs.png", large);
        // Taken from this program, so that the clipboard changing hands says
        // xclip has it.
        auto offer = [&](const QString& file, const QString& type = QStringLiteral("image/png")) {
            QGuiApplication::clipboard()->setText(QStringLiteral("ours"));
            QTRY_VERIFY(QGuiApplication::clipboard()->ownsClipboard());
            auto* owner = new QProcess;
            FPrograms << owner;
            owner->start(QStringLiteral("xclip"), { "-quiet", "-selection", "clipboard", "-i", "-t", type, file });
            QVERIFY2(owner->waitForStarted(), "xclip runs");
            QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::clipboard()->ownsClipboard(), 10000);
        };
        offer(fileName);
        Press(QKeySequence::Paste);
        WaitTillIdle();
        QCOMPARE(Bitmap().Width(), 6200);
        QCOMPARE(Bitmap().PixelFormat(), pf32bit);
        QCOMPARE(Caption(), QStringLiteral("Pasted picture* - Form1"));

        // A PNG whose header claims 100000 x 100000 pixels, far past what the
        // program opens, with hardly any data behind it.
        QByteArray claim("\x89PNG\r\n\x1a\n", 8);
        auto chunk = [&](const QByteArray& type, const QByteArray& data) {
            QByteArray length(4, '\0');
            qToBigEndian(static_cast<quint32>(data.size()), length.data());
            const QByteArray body = type + data;
            QByteArray crc(4, '\0');
            qToBigEndian(static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(body.constData()),
                             static_cast<uInt>(body.size()))),
                crc.data());
            claim += length + body + crc;
        };
        QByteArray header(13, '\0');
        qToBigEndian(quint32(100000), header.data());
        qToBigEndian(quint32(100000), header.data() + 4);
        header[8] = 8; // bits a channel
        header[9] = 6; // RGBA
        chunk("IHDR", header);
        chunk("IDAT", QByteArray::fromHex("789c030000000001"));
        chunk("IEND", {});
        const QString huge = Path("huge-theirs.png");
        QFile file(huge);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(claim) == claim.size());
        file.close();
        offer(huge);
        QString said;
        AnswerModalsInTurn({ [&](QWidget* dialog) { PressButton(dialog, QMessageBox::Ok, &said); } });
        Press(QKeySequence::Paste);
        QTRY_VERIFY_WITH_TIMEOUT(!said.isEmpty(), 10000);
        QVERIFY2(said.contains(QLatin1String("100000 x 100000")) && said.contains(QLatin1String("too large")),
            qPrintable(said));
        QCOMPARE(Bitmap().Width(), 6200);

        // One of 16 x 16 whose text chunk claims 2 GiB, which the readers
        // would ask for at once: refused as cut short before they see it.
        qToBigEndian(quint32(16), header.data());
        qToBigEndian(quint32(16), header.data() + 4);
        claim = QByteArray("\x89PNG\r\n\x1a\n", 8);
        chunk("IHDR", header);
        claim += QByteArray("\x7F\xFF\xFF\xFFtEXtComment\0Kaffee", 22);
        const QString text = Path("text-theirs.png");
        QFile textFile(text);
        QVERIFY(textFile.open(QIODevice::WriteOnly) && textFile.write(claim) == claim.size());
        textFile.close();
        offer(text);
        said.clear();
        AnswerModalsInTurn({ [&](QWidget* dialog) { PressButton(dialog, QMessageBox::Ok, &said); } });
        Press(QKeySequence::Paste);
        QTRY_VERIFY_WITH_TIMEOUT(!said.isEmpty(), 10000);
        QVERIFY2(said.contains(QLatin1String("cut short")), qPrintable(said));
        QCOMPARE(Bitmap().Width(), 6200);

        // Another program's photo is opened as its file would be: a JPEG of
        // 40 x 20 whose EXIF says to turn it a quarter comes upright.
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(Gradient(40, 20, QImage::Format_RGB32).save(&buffer, "jpeg"));
        const QByteArray exif = QByteArray::fromHex("ffe10022" // APP1 of 32 bytes
                                                    "457869660000" // Exif
                                                    "49492a0008000000" // little-endian TIFF, its directory at 8
                                                    "0100"
                                                    "120103000100000006000000" // one entry: orientation 6
                                                    "00000000");
        jpeg.insert(2, exif);
        const QString turned = Path("turned-theirs.jpg");
        QFile turnedFile(turned);
        QVERIFY(turnedFile.open(QIODevice::WriteOnly) && turnedFile.write(jpeg) == jpeg.size());
        turnedFile.close();
        offer(turned, QStringLiteral("image/jpeg"));
        Press(QKeySequence::Paste);
        WaitTillIdle();
        QCOMPARE(QSize(Bitmap().Width(), Bitmap().Height()), QSize(20, 40));
    }

    // With the view open below 100 %, every step leaves its pyramid as one
    // made afresh of the picture, the view's screen what such a pyramid
    // shows and the window's preview as ShrinkInto makes it; a mix makes
    // them in its own pass, before any paint, the picture as the view shows
    // it whole among them.
    void theViewsPyramidAndThePreviewFollowEveryStep_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("opaque") << int(QImage::Format_RGB888);
        QTest::newRow("with alpha") << int(QImage::Format_ARGB32);
    }
    void theViewsPyramidAndThePreviewFollowEveryStep()
    {
        QFETCH(int, format);
        // Larger than the window's picture area, so that it shows a preview.
        QGuiApplication::clipboard()->setImage(Gradient(1501, 1003, QImage::Format(format)));
        Form().EditPaste1Execute();
        QCOMPARE(Bitmap().Width(), 1501);
        Press(QKeySequence("F8"));
        TPictureView* view = ShownView();
        QVERIFY(view);
        // Made as the window is shown, while the window manager frames it,
        // not in the first paint after that.
        QVERIFY(view->Zoom() < 1);
        QVERIFY2(view->PyramidCurrent(), "made as the view was shown");
        QVERIFY(QTest::qWaitForWindowExposed(view));
        view->SetZoom(0.3, view->viewport()->rect().center());
        const auto levelsOf = [](const TPicturePyramid& pyramid) {
            QList<QByteArray> levels;
            for (int level = 1; level <= pyramid.LevelCount(); ++level)
                levels << PixelsOf(pyramid.Level(level));
            return levels;
        };
        const auto shownWhole = [&] {
            const TZoomedSize zoomed = ZoomedSize(Bitmap().Width(), Bitmap().Height(), view->Zoom());
            return view->Pyramid().Shown(RenderLevel(Bitmap(), &view->Pyramid(), zoomed),
                { static_cast<int>(zoomed.Width), static_cast<int>(zoomed.Height) });
        };
        const auto expectFresh = [&](const char* step) {
            // A paint, which rebuilds a stale pyramid.
            const QImage grabbed = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            QVERIFY2(view->PyramidCurrent(), step);
            TPicturePyramid fresh;
            fresh.Rebuild(Bitmap());
            QVERIFY2(levelsOf(view->Pyramid()) == levelsOf(fresh), step);
            const QColor window = view->viewport()->palette().color(QPalette::Window);
            TBitmap frame(grabbed.width(), grabbed.height(), pf32bit);
            RenderPicture(Bitmap(), &fresh,
                { view->Zoom(), view->OffsetLeft(), view->OffsetTop(),
                    TColor(window.red() | (window.green() << 8) | (window.blue() << 16)) },
                frame);
            QVERIFY2(grabbed
                    == QImage(frame.ScanLine(0), frame.Width(), frame.Height(), qsizetype(frame.RowStride()),
                        QImage::Format_RGB32),
                step);
            const TBitmap& shown = Form().Image1->Shown();
            QVERIFY2(shown.Width() < Bitmap().Width(), step);
            TBitmap preview(shown.Width(), shown.Height(), shown.PixelFormat());
            ShrinkInto(Bitmap(), preview);
            QVERIFY2(PixelsOf(shown) == PixelsOf(preview), step);
        };
        expectFresh("opened");
        Form().SetFillColor(0x00205080);
        QTest::mouseClick(Form().Button3, Qt::LeftButton);
        QVERIFY2(view->PyramidCurrent(), "made in the mix's pass");
        QVERIFY2(shownWhole(), "made in the mix's pass");
        expectFresh("mix");
        QTest::mouseClick(Form().Button1, Qt::LeftButton);
        QVERIFY2(view->PyramidCurrent(), "filled with the picture");
        QVERIFY2(shownWhole(), "filled with the picture");
        expectFresh("fill");
        // At a new zoom the next fill makes the picture as shown whole of
        // the levels, and fills it.
        view->SetZoom(0.28, view->viewport()->rect().center());
        expectFresh("new zoom");
        QVERIFY2(!shownWhole(), "a new zoom");
        Form().SetFillColor(0x00403020);
        QTest::mouseClick(Form().Button1, Qt::LeftButton);
        QVERIFY2(shownWhole(), "made of the levels by a fill at a new zoom");
        expectFresh("fill at a new zoom");
        Form().SetFillColor(0x00F0E0D0);
        QTest::mouseClick(Form().Button3, Qt::LeftButton);
        QVERIFY2(view->PyramidCurrent(), "made in the second mix's pass");
        expectFresh("second mix");
        Form().EditUndo1Execute();
        expectFresh("undo");
        Form().EditRedo1Execute();
        expectFresh("redo");
        QGuiApplication::clipboard()->setImage(Gradient(1203, 999, QImage::Format(format)));
        Form().EditPaste1Execute();
        QCOMPARE(Bitmap().Width(), 1203);
        view->SetZoom(0.3, view->viewport()->rect().center());
        expectFresh("paste");
        QTest::mouseClick(Form().Button3, Qt::LeftButton);
        QVERIFY2(view->PyramidCurrent(), "made in the pass of a mix after the paste");
        expectFresh("mix after the paste");
        // At 100 % the view needs no pyramid: the mix leaves it to the paint.
        view->ShowActualSize();
        QTest::mouseClick(Form().Button3, Qt::LeftButton);
        QVERIFY(!view->PyramidCurrent());
        view->FitToWindow();
        view->SetZoom(0.3, view->viewport()->rect().center());
        expectFresh("back below 100 %");
    }

    // The view of the picture: opened by its key (and raised, not opened
    // twice, by a double-click), live with the window, the window's keys
    // and the picture's menu in it, closed by Esc.
    void theViewFollowsThePictureAndTakesTheWindowsKeys()
    {
        auto views = [] {
            QList<TPictureView*> shown;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* view = qobject_cast<TPictureView*>(widget); view && view->isVisible())
                    shown << view;
            return shown;
        };
        Press(QKeySequence("F8"));
        QCOMPARE(views().size(), 1);
        TPictureView* view = views().constFirst();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        QCOMPARE(view->windowTitle(), QStringLiteral("Form1 (256 x 192) 100%"));
        QTest::mouseDClick(Form().Image1, Qt::LeftButton, {}, QPoint(10, 10));
        QCOMPARE(views().size(), 1);
        QCOMPARE(views().constFirst(), view);
        QStringList menu;
        for (QAction* item : view->actions())
            if (!item->isSeparator())
                menu << item->text();
        QVERIFY(menu.contains("Fuellen") && menu.contains("Undo") && menu.contains("Save"));

        const QPoint centre = view->viewport()->rect().center();
        auto shownAtCentre
            = [&] { return view->viewport()->grab().toImage().pixelColor(centre * view->devicePixelRatioF()); };
        QTest::mouseClick(Form().Button1, Qt::LeftButton);
        QTRY_COMPARE(shownAtCentre(), QColor(Qt::red));

        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view));
        QTest::keySequence(view, QKeySequence("Ctrl+Z"));
        QCOMPARE(PixelsOf(Bitmap()), FInitial);
        QTRY_VERIFY(shownAtCentre() != QColor(Qt::red));

        QTest::keyClick(view, Qt::Key_Escape);
        QVERIFY(!view->isVisible());
        // Closing the window closes its view too.
        Form().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&Form()));
        Press(QKeySequence("F8"));
        QVERIFY(view->isVisible());
        QVERIFY(Form().close());
        QVERIFY(!view->isVisible());
    }
};

QTEST_MAIN(TPictureActionsTest)
#include "picture_actions_test.moc"
