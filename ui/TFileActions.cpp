#include "ui/TFileActions.h"

#include "picturefiles/BitmapImage.h"
#include "picturefiles/FileNames.h"
#include "ui/Unit1.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QProgressBar>
#include <QShortcut>
#include <QtConcurrent>

#include <algorithm>
#include <utility>

namespace {

// A file read on the pool. A failure of any kind comes back as data:
// nothing thrown there may reach the event loop.
QFuture<TLoadedPicture> LoadInBackground(const QString& fileName, const std::shared_ptr<TLoadControl>& control,
    const std::function<void(TLoadControl& control)>& before)
{
    return QtConcurrent::run([fileName, control, before]() -> TLoadedPicture {
        try {
            if (before)
                before(*control);
            return LoadPictureFile(fileName, control.get());
        } catch (const std::exception& error) {
            TLoadedPicture refused;
            refused.Error.Problem = TFileProblem::NoMemory;
            refused.Error.FileName = fileName;
            refused.Error.Detail = QString::fromLocal8Bit(error.what());
            return refused;
        }
    });
}

// A first look at a file being loaded, made on the pool beside the load.
QFuture<std::optional<TFirstLook>> LookInBackground(
    const QString& fileName, const std::shared_ptr<TLoadControl>& control, QSize area)
{
    return QtConcurrent::run([fileName, control, area] { return FirstLookAt(fileName, area, control.get()); });
}

} // namespace

TFileActions::TEarlyLoad TFileActions::StartEarlyLoad(const QString& fileName, QSize area)
{
    TEarlyLoad load { fileName, std::make_shared<TLoadControl>(), {}, std::make_shared<TLoadControl>(), {} };
    // The window shows what a broken JPEG holds, and says what is missing.
    load.Control->TakeWhatIsThere = true;
    load.Work = LoadInBackground(fileName, load.Control, {});
    load.Look = LookInBackground(fileName, load.LookControl, area);
    return load;
}

TFileActions::TFileActions(TForm1& window)
    : FWindow(window)
{
    // The watchers and the timer are the connections' context: they go
    // with this object, and nothing reaches it after.
    QObject::connect(&FLoading, &QFutureWatcherBase::finished, &FLoading, [this] { LoadFinished(); });
    QObject::connect(&FFirstLook, &QFutureWatcherBase::finished, &FFirstLook, [this] { FirstLookReady(); });
    // A bar over the picture's lower edge: the definition's components keep
    // their places, and it shows only while a load lasts.
    FLoadProgress = new QProgressBar(FWindow.Image1);
    FLoadProgress->setObjectName(QStringLiteral("LoadProgress"));
    FLoadProgress->setAccessibleName(TForm1::tr("Loading"));
    FLoadProgress->setToolTip(TForm1::tr("Esc stops loading"));
    FLoadProgress->setFormat(TForm1::tr("%p %"));
    FLoadProgress->hide();
    FLoadProgressTimer.setInterval(100);
    QObject::connect(&FLoadProgressTimer, &QTimer::timeout, &FLoadProgressTimer, [this] { ShowLoadProgress(); });
    FCancelLoading = new QShortcut(QKeySequence(Qt::Key_Escape), &FWindow);
    FCancelLoading->setContext(Qt::WindowShortcut);
    FCancelLoading->setEnabled(false);
    QObject::connect(FCancelLoading, &QShortcut::activated, &FLoading, [this] { CancelLoading(); });
    QObject::connect(&FSaving, &QFutureWatcherBase::finished, &FSaving, [this] { SaveFinished(); });
}

TFileActions::~TFileActions()
{
    // Their results have nowhere to go.
    for (const std::shared_ptr<TLoadControl>& control : { FLoadControl, FFirstLookControl })
        if (control)
            control->Cancelled = true;
    // Only a future that was started can be waited for: a watcher without
    // one would wait for ever.
    for (QFutureWatcherBase* work : { static_cast<QFutureWatcherBase*>(&FSaving),
             static_cast<QFutureWatcherBase*>(&FLoading), static_cast<QFutureWatcherBase*>(&FFirstLook) })
        if (work->isRunning())
            work->waitForFinished();
}

QMessageBox::StandardButton TFileActions::AskAboutUnsaved(const QString& question)
{
    if (FWindow.FDocument->MayDropWithoutAsking())
        return QMessageBox::Discard;
    return QMessageBox::question(&FWindow, FWindow.FCaption, question,
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
}

void TFileActions::WhenPictureMayGo(const QString& question, std::function<void()> then)
{
    switch (AskAboutUnsaved(question)) {
    case QMessageBox::Discard:
        then();
        return;
    case QMessageBox::Save:
        Save(std::move(then));
        return;
    default:
        return;
    }
}

void TFileActions::OpenPicture(const QString& fileName)
{
    if (FWindow.Busy())
        return;
    WhenPictureMayGo(TForm1::tr("%1 has changes that are not saved. Save them before opening %2?")
                         .arg(FWindow.FDocument->Name(), ShownName(QFileInfo(fileName).fileName())),
        [this, fileName] { StartLoading(fileName); });
}

void TFileActions::OpenPicture(const TEarlyLoad& load)
{
    // Nothing is unsaved or busy at the start. Were something, the early
    // load is stopped and the file opened the usual way, question and all.
    if (FWindow.Busy() || FWindow.FDocument->Unsaved()) {
        load.Control->Cancelled = true;
        load.LookControl->Cancelled = true;
        OpenPicture(load.FileName);
        return;
    }
    StartLoading(load.FileName, &load);
}

void TFileActions::StartLoading(const QString& fileName, const TEarlyLoad* early)
{
    if (FWindow.Busy())
        return;
    FWindow.SetBusy(true);
    FLoadingFileName = fileName;
    FLoadControl = early ? early->Control : std::make_shared<TLoadControl>();
    if (!early)
        FLoadControl->TakeWhatIsThere = true; // as StartEarlyLoad sets it, before the load starts
    FLoadingFor.start();
    FLoadProgressTimer.start();
    FCancelLoading->setEnabled(true);
    FLoading.setFuture(early ? early->Work : LoadInBackground(fileName, FLoadControl, FWindow.BeforeLoading));
    FFirstLookControl = early ? early->LookControl : std::make_shared<TLoadControl>();
    // A look as large as the area in the screen's own pixels.
    TImage* const image = FWindow.Image1;
    FFirstLook.setFuture(early
            ? early->Look
            : LookInBackground(fileName, FFirstLookControl, image->size() * image->devicePixelRatioF()));
}

void TFileActions::FirstLookReady()
{
    // Shown only while the whole picture is still on its way, and not after
    // its load was stopped.
    if (!FLoading.isRunning() || FFirstLook.future().resultCount() == 0 || !FLoadControl
        || FLoadControl->Cancelled.load() || !FFirstLookControl || FFirstLookControl->Cancelled.load())
        return;
    if (const std::optional<TFirstLook> look = FFirstLook.future().takeResult())
        FWindow.Image1->ShowFirstLook(look->Bitmap, look->Eighths, look->Size, look->ColorSpace);
}

void TFileActions::ShowLoadProgress()
{
    if (!FLoading.isRunning() || !FLoadControl || FLoadingFor.elapsed() < 500)
        return;
    if (FLoadProgress->isHidden()) {
        FWindow.setWindowTitle(TForm1::tr("Loading %1...").arg(ShownName(QFileInfo(FLoadingFileName).fileName())));
        FWindow.setWindowModified(false);
        const int height = FLoadProgress->sizeHint().height();
        const int margin = 4;
        FLoadProgress->setGeometry(
            margin, FWindow.Image1->height() - height - margin, FWindow.Image1->width() - 2 * margin, height);
        FLoadProgress->show();
        FLoadProgress->raise();
    }
    const int permille = FLoadControl->Permille.load(std::memory_order_relaxed);
    if (permille < 0) {
        FLoadProgress->setRange(0, 0); // moves to and fro: the decoder cannot tell
    } else {
        FLoadProgress->setRange(0, 1000);
        FLoadProgress->setValue(std::min(permille, 1000));
    }
}

void TFileActions::EndLoadProgress()
{
    FLoadProgressTimer.stop();
    FLoadProgress->hide();
    FLoadProgress->reset();
    FCancelLoading->setEnabled(false);
}

void TFileActions::CancelLoading()
{
    if (FFirstLookControl)
        FFirstLookControl->Cancelled = true;
    if (FLoading.isRunning() && FLoadControl)
        FLoadControl->Cancelled = true;
}

void TFileActions::LoadFinished()
{
    EndLoadProgress();
    // The picture that came replaces the first look at it; where none came,
    // the picture that was there shows again.
    if (FFirstLookControl)
        FFirstLookControl->Cancelled = true;
    FWindow.Image1->ForgetFirstLook();
    TLoadedPicture picture = FLoading.future().takeResult();
    // Stopped on request: whatever came of it goes, the old picture stays,
    // and nothing needs saying.
    const bool cancelled = FLoadControl && FLoadControl->Cancelled.load();
    FLoadControl.reset();
    int frames = 1;
    TFileError incomplete;
    if (!cancelled && !picture.Error) {
        frames = picture.Metadata.Frames;
        incomplete = picture.Incomplete;
        FWindow.FDocument->Open(std::move(picture), FLoadingFileName);
        // The window is still busy: the preview of a large picture is made
        // now, and what was clicked meanwhile is dropped.
        FWindow.Image1->Shown();
        QCoreApplication::processEvents();
    }
    FWindow.SetBusy(false);
    FWindow.ShowDocument();
    if (!cancelled) {
        if (picture.Error)
            FWindow.ShowFailure(picture.Error);
        else if (incomplete)
            QMessageBox::warning(&FWindow, FWindow.FCaption,
                TForm1::tr("%1\n\nThe part of the picture that is there is shown; the rest is missing.")
                    .arg(DescribeFileError(incomplete)));
        else if (frames > 1)
            QMessageBox::information(&FWindow, FWindow.FCaption,
                TForm1::tr("%1 holds %2 images: the first is shown, and a save writes only that one.")
                    .arg(FWindow.FDocument->Name())
                    .arg(frames));
    }
    FWindow.BackgroundWorkEnded();
}

void TFileActions::Open()
{
    // Qt's own dialog, as with the colour chooser: the same everywhere.
    QFileDialog dialog(&FWindow, TForm1::tr("Open picture"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(OpenFilters());
    if (!FWindow.FDocument->FileName().isEmpty())
        dialog.setDirectory(QFileInfo(FWindow.FDocument->FileName()).absolutePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    OpenPicture(dialog.selectedFiles().constFirst());
}

bool TFileActions::Save(std::function<void()> then)
{
    if (!FWindow.FDocument->SavesInPlace())
        return SaveAs(std::move(then));
    SavePicture(FWindow.FDocument->FileName(), FWindow.FDocument->Format(), std::move(then));
    return true;
}

bool TFileActions::SaveAs(std::function<void()> then)
{
    QFileDialog dialog(&FWindow, TForm1::tr("Save picture as"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(SaveFilters());
    // A name typed without an extension gets the one of the format it is saved in.
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.selectFile(FWindow.FDocument->SuggestedFileName(TForm1::tr("picture")));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    QString fileName = dialog.selectedFiles().constFirst();
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QStringLiteral(".png");
    SavePicture(fileName, FormatForFileName(fileName), std::move(then));
    return true;
}

void TFileActions::SavePicture(const QString& fileName, const QByteArray& format, std::function<void()> then)
{
    const TBitmap& bitmap = FWindow.Image1->Picture().Bitmap();
    // Whether the format can be written at all comes before any question.
    TFileError refusal = CheckSavable(QSize(bitmap.Width(), bitmap.Height()), format, fileName);
    if (refusal) {
        FWindow.ShowFailure(refusal);
        return;
    }
    const QStringList losses = SaveLosses(bitmap, FWindow.FDocument->Metadata(), format);
    if (!losses.isEmpty()) {
        const QMessageBox::StandardButton answer = QMessageBox::warning(&FWindow, FWindow.FCaption,
            TForm1::tr("Saving %1 in the %2 format loses part of the picture:\n\n%3\n\nSave it all the same?")
                .arg(ShownName(QFileInfo(fileName).fileName()), FormatName(format),
                    QStringLiteral("\u2022 ") + losses.join(QStringLiteral("\n\u2022 "))),
            QMessageBox::Save | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Save)
            return;
    }
    FWindow.SetBusy(true);
    FSavingFileName = fileName;
    FSavingFormat = format;
    FAfterSave = std::move(then);
    // The view reads the bitmap's own rows: nothing changes them while the
    // window is busy.
    FSaving.setFuture(QtConcurrent::run(
        [image = ImageView(bitmap), fileName, format, metadata = FWindow.FDocument->Metadata()]() -> TFileError {
            try {
                return SavePictureFile(image, fileName, format, metadata);
            } catch (const std::exception& error) {
                TFileError failure;
                failure.Problem = TFileProblem::WriteFailed;
                failure.FileName = fileName;
                failure.Detail = QString::fromLocal8Bit(error.what());
                failure.Writing = true;
                return failure;
            }
        }));
}

void TFileActions::SaveFinished()
{
    FWindow.SetBusy(false);
    const TFileError error = FSaving.result();
    if (error) {
        FAfterSave = {};
        FWindow.FCloseWhenIdle = false; // the changes are not safe yet: the window stays
        FWindow.ShowFailure(error);
    } else {
        FWindow.FDocument->Saved(FSavingFileName, FSavingFormat);
        FWindow.ShowDocument();
        if (FAfterSave)
            std::exchange(FAfterSave, {})();
    }
    FWindow.BackgroundWorkEnded();
}
