// A long session on the real window: fill, mix, a new fill colour, the
// colour chooser opened and cancelled, undo and redo, the picture saved to
// its file and now and then opened from it again (unsaved changes let go
// when asked), round and round; every
// thousand operations a large picture with transparency (split over the
// worker threads, shown scaled down) is opened, filled, mixed, undone and
// redone. Resident memory is
// read once the first large picture has come and gone (its buffers stay
// with the allocator for the next one) and at the end; the run fails if
// it has grown by more than the undo history's budget and a mebibyte.
//
//   tools/with-desktop build/tests/soak/window_soak [operations]

#include "picturefiles/BitmapImage.h"
#include "platform/system_memory.h"
#include "ui/Unit1.h"
#include "ui/WidgetColours.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// Operations before the first reading: the first large picture's session is
// among them.
constexpr int WarmUp = 600;

long ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

void CancelTheChooserOnceItIsOpen()
{
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
        else
            CancelTheChooserOnceItIsOpen();
    });
}

// Opening a picture over unsaved changes asks first: they are let go.
void DiscardOnceAsked()
{
    QTimer::singleShot(0, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Discard)->click();
        else
            DiscardOnceAsked();
    });
}

} // namespace

int main(int argc, char* argv[])
{
    ShareAllocatorHeaps(); // as the program starts
    QApplication application(argc, argv);
    InstallDesktopSysColors();
    const int operations = argc > 1 ? std::atoi(argv[1]) : 10000;
    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fputs("window_soak: the window was never shown\n", stderr);
        return 1;
    }

    // The picture is saved to a file of its own first, which Save then keeps
    // writing and Open keeps reading.
    QTemporaryDir folder;
    const QString fileName = folder.filePath(QStringLiteral("soak.png"));
    if (!folder.isValid() || !ImageView(form.Image1->Picture().Bitmap()).save(fileName)) {
        std::fputs("window_soak: cannot write the picture to open\n", stderr);
        return 1;
    }
    // 2048 x 1536 at 32 bits: 12 MiB, well past the size that is split over
    // the cores, and within the session's 32 MiB history.
    const QString largeFileName = folder.filePath(QStringLiteral("large.png"));
    {
        QImage large(2048, 1536, QImage::Format_ARGB32);
        for (int y = 0; y < large.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(large.scanLine(y));
            for (int x = 0; x < large.width(); ++x)
                row[x] = qRgba(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF, (x + y) & 0xFF);
        }
        if (!large.save(largeFileName)) {
            std::fputs("window_soak: cannot write the large picture\n", stderr);
            return 1;
        }
    }
    auto waitTillIdle = [&] {
        if (form.Busy()) {
            QSignalSpy ended(&form, &TForm1::BusyEnded);
            ended.wait(10000);
        }
    };
    auto open = [&](const QString& name) {
        if (form.Unsaved())
            DiscardOnceAsked();
        form.OpenPicture(name);
        waitTillIdle();
    };
    open(fileName);
    int filesWritten = 0, filesRead = 0, undone = 0, largeSessions = 0;

    long afterWarmUp = ResidentKiB();
    int chooserCancelled = 0;
    for (int operation = 0; operation < operations; ++operation) {
        switch (operation % 8) {
        case 0:
            QTest::mouseClick(form.Button1, Qt::LeftButton);
            break;
        case 1:
            QTest::mouseClick(form.Button3, Qt::LeftButton);
            break;
        case 2:
            form.SetFillColor(static_cast<TColor>((operation * 2654435761u) & 0x00FFFFFF));
            break;
        case 3:
            CancelTheChooserOnceItIsOpen();
            QTest::mouseClick(form.Button2, Qt::LeftButton);
            ++chooserCancelled;
            break;
        case 4:
            form.FileSave1Execute();
            waitTillIdle();
            ++filesWritten;
            break;
        case 5:
            form.EditUndo1Execute();
            form.EditUndo1Execute();
            ++undone;
            break;
        case 6:
            form.EditRedo1Execute();
            break;
        case 7:
            if (operation % 1000 == 503) {
                open(largeFileName);
                QTest::mouseClick(form.Button1, Qt::LeftButton);
                QTest::mouseClick(form.Button3, Qt::LeftButton);
                QCoreApplication::processEvents();
                form.EditUndo1Execute();
                form.EditRedo1Execute();
                QCoreApplication::processEvents();
                if (form.PictureName() != QStringLiteral("large.png")
                    || form.Image1->Picture().Bitmap().Width() != 2048) {
                    std::fputs("window_soak: the large picture did not open\n", stderr);
                    return 1;
                }
                open(fileName);
                ++largeSessions;
            } else if (operation % 400 == 7) { // a fresh history now and then
                open(fileName);
                ++filesRead;
            } else {
                form.EditUndo1Execute();
            }
            break;
        }
        QCoreApplication::processEvents(); // the repaints each operation asks for
        if (operation == WarmUp - 1)
            afterWarmUp = ResidentKiB();
    }
    const long atEnd = ResidentKiB();
    const long growth = atEnd - afterWarmUp;
    const long allowed = static_cast<long>(TPictureHistory::DefaultBudget() / 1024) + 1024;
    std::printf("%d operations (%d chooser openings, %d saves, %d openings, %d double undos, %d with a large picture): "
                "resident memory %ld "
                "KiB after %d, %ld KiB at the end, growth %ld KiB (allowed: the history's budget and 1 MiB, %ld KiB)\n",
        operations, chooserCancelled, filesWritten, filesRead, undone, largeSessions, afterWarmUp, WarmUp, atEnd,
        growth, allowed);
    const bool pictureIntact = form.PictureName() == QStringLiteral("soak.png");
    if (!pictureIntact)
        std::fputs("window_soak: the picture did not come back from its file\n", stderr);
    return growth <= allowed && pictureIntact ? 0 : 1;
}
