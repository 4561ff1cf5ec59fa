#include "ui/Unit1.h"

#include "colouring/pixel_operations.h"
#include "picturefiles/BitmapImage.h"
#include "picturefiles/FileNames.h"
#include "picturefiles/PngFile.h"
#include "ui/TClipboardPicture.h"
#include "ui/WidgetColours.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMetaEnum>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QWindow>
#include <QtConcurrent>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

TForm1* Form1 = nullptr;

namespace {

// Another program's picture, from the first image type it offers that Qt
// reads, in the order Qt's clipboard takes them (PNG first, then as Qt's
// readers list them), checked before it is decoded. A null image where
// none comes: `problem` says why, or stays empty where no image type is
// offered at all.
QImage OtherProgramsImage(const QMimeData* data, const QString& name, TFileError& problem)
{
    if (!data)
        return {};
    QList<QByteArray> types = QImageReader::supportedMimeTypes();
    if (const qsizetype png = types.indexOf("image/png"); png > 0)
        types.move(png, 0);
    for (const QByteArray& type : types) {
        const QString mimeType = QString::fromLatin1(type);
        if (!data->hasFormat(mimeType))
            continue;
        const QByteArray bytes = data->data(mimeType);
        if (!bytes.isEmpty())
            return ImageFromEncoded(bytes, mimeType, name, problem);
    }
    // An image type no reader here knows: said so.
    for (const QString& format : data->formats())
        if (format.startsWith(QLatin1String("image/")))
            if ((problem = EncodedPictureProblem(data->data(format), format, name)))
                return {};
    return {};
}

// The window's icon, the resource MAINICON, read here and not by the window
// definition: Qt reads an icon file whose name has no extension by asking
// the MIME database and then every image plugin what it is, loading them
// all with their libraries (TIFF, WebP, MNG, ...), which costs every start
// some tens of milliseconds. A PNG, as ours is, is read by libpng: even
// told the format, Qt's reader first reads every image plugin's metadata.
// Anything else, or a PNG libpng refuses, is left to Qt's reader.
QIcon MainIcon()
{
    QFile file(QStringLiteral(":/MAINICON"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const bool png = file.peek(8).startsWith("\x89PNG\r\n\x1a\n");
    constexpr int largestIcon = 1024;
    QImage image = png ? DecodePngPixels(file, largestIcon) : QImage();
    if (image.isNull() && file.seek(0)) {
        QImageReader reader(&file, png ? QByteArray("png") : QByteArray());
        reader.setAutoDetectImageFormat(!png);
        image = reader.read();
    }
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

} // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent)
{
    AllowPicturesUpToTheLimit();
    setupUi(this);
    setWindowIcon(MainIcon());
    Loaded();

    // The definition gives the outer frame's place and size. Qt places a
    // window by its frame but sizes it by its inside, so the inside is set
    // once the window manager has said how wide its frame is.
    FStoredFrameGeometry = QRect(property("Left").toInt(), property("Top").toInt(), width(), height());
    move(FrameOnScreen(FStoredFrameGeometry).topLeft());

    // The first tab stop has the focus from the start, also where no window
    // manager activates the window and so hands the focus out.
    focusNextPrevChild(true);

    FCaption = windowTitle();
    FDocument = std::make_unique<TPictureDocument>(Image1->Picture());
    Image1->Outline().Source = [this] { return FDocument->Selection(); };
    connect(Image1, &TImage::DoubleClicked, this, &TForm1::ViewPicture1Execute);
    ApplyStandardKeys();
    UpdateActions();
    setAcceptDrops(true);
    connect(&FLoading, &QFutureWatcherBase::finished, this, &TForm1::LoadFinished);
    connect(&FFirstLook, &QFutureWatcherBase::finished, this, &TForm1::FirstLookReady);
    // A bar over the picture's lower edge: the definition's components keep
    // their places, and it shows only while a load lasts.
    FLoadProgress = new QProgressBar(Image1);
    FLoadProgress->setObjectName(QStringLiteral("LoadProgress"));
    FLoadProgress->setAccessibleName(tr("Loading"));
    FLoadProgress->setToolTip(tr("Esc stops loading"));
    FLoadProgress->setFormat(tr("%p %"));
    FLoadProgress->hide();
    FLoadProgressTimer.setInterval(100);
    connect(&FLoadProgressTimer, &QTimer::timeout, this, &TForm1::ShowLoadProgress);
    FCancelLoading = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    FCancelLoading->setContext(Qt::WindowShortcut);
    FCancelLoading->setEnabled(false);
    connect(FCancelLoading, &QShortcut::activated, this, &TForm1::CancelLoading);
    connect(&FSaving, &QFutureWatcherBase::finished, this, [this] {
        SetBusy(false);
        const TFileError error = FSaving.result();
        if (error) {
            FAfterSave = {};
            FCloseWhenIdle = false; // the changes are not safe yet: the window stays
            ShowFailure(error);
        } else {
            FDocument->Saved(FSavingFileName, FSavingFormat);
            ShowDocument();
            if (FAfterSave)
                std::exchange(FAfterSave, {})();
        }
        emit BusyEnded();
        if (std::exchange(FCloseWhenIdle, false))
            close();
    });

    emit OnCreate();
}

TForm1::~TForm1()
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
    // The busy cursor is the application's: it goes with the window.
    if (FBusy)
        QApplication::restoreOverrideCursor();
    if (FView)
        Image1->Picture().RemoveListener(FView.get());
}

void TForm1::Loaded()
{
    if (windowIcon().availableSizes().isEmpty())
        throw std::runtime_error("the window icon :/MAINICON cannot be read");
    try {
        FColor = ColorCodeOf(FColorName);
        FFont.Loaded();
        Label1->Loaded();
    } catch (const std::invalid_argument& error) {
        throw std::runtime_error(std::string("the window definition is corrupt: ") + error.what());
    }
    ApplyColours();
    Image1->Loaded();
}

void TForm1::ApplyColours()
{
    SetPaletteColor(*this, QPalette::Window, FColor);
    FFont.ApplyColor(*this);
    setAutoFillBackground(true);
}

bool TForm1::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
        ApplyColours(); // the system colours have changed with the theme
        break;
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
        if (!FFramePlaced && isVisible())
            PlaceFrame();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void TForm1::PlaceFrame()
{
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame.isNull())
        return; // no frame yet: either no window manager, or it has not answered
    FFramePlaced = true;
    resize(FStoredFrameGeometry.width() - frame.left() - frame.right(),
        FStoredFrameGeometry.height() - frame.top() - frame.bottom());
    move(FrameOnScreen(FStoredFrameGeometry).topLeft());
}

QRect TForm1::FrameOnScreen(QRect frame) const
{
    const QScreen* screen = QGuiApplication::screenAt(frame.topLeft());
    if (!screen)
        screen = this->screen();
    if (!screen)
        return frame;
    // Pushed back from the right and bottom edges first, so that a frame
    // larger than the screen still shows its title bar and its left side.
    const QRect available = screen->availableGeometry();
    if (frame.right() > available.right())
        frame.moveRight(available.right());
    if (frame.bottom() > available.bottom())
        frame.moveBottom(available.bottom());
    if (frame.left() < available.left())
        frame.moveLeft(available.left());
    if (frame.top() < available.top())
        frame.moveTop(available.top());
    return frame;
}

void TForm1::Button2Click()
{
    if (ColorDialog1->Execute())
        SetFillColor(ColorDialog1->Color());
}

void TForm1::FormCreate()
{
    SetFillColor(clRed);
}

void TForm1::SetFillColor(TColor colour)
{
    Label1->SetColor(colour);
    FFillColor = colour;
}

void TForm1::Button1Click()
{
    Operate(false);
}

void TForm1::Button3Click()
{
    Operate(true);
}

void TForm1::Operate(bool mix)
{
    if (FBusy)
        return; // a save in the background reads the picture's rows
    if (const TRegionMask* selection = FDocument->Selection()) {
        OperateInRegion(mix, *selection);
        return;
    }
    TPicture& picture = Image1->Picture();
    const TBitmap& current = picture.Bitmap();
    if (current.HeldBytes() > FDocument->HistoryBudget()) {
        // Its old pixels would not fit the history: done in place, as one
        // step that cannot be undone.
        bool done = false;
        const bool ended = WhileBusy(IsLong(current), [&] {
            done = mix ? picture.Mix(FFillColor) : picture.Fill(FFillColor);
            if (done)
                FDocument->RecordStepWithoutUndo();
        });
        if (!ended) {
            // Part of the picture may have taken the step: it is shown as
            // it is now, and taken as changed.
            picture.Assign(picture.Exchange(TBitmap(0, 0, pf24bit), {}));
            FDocument->RecordStepWithoutUndo();
        }
        if (done || !ended)
            StepRecorded(false);
        return;
    }
    TOutcome outcome = TOutcome::NoMemory;
    bool undoable = true;
    if (!WhileBusy(IsLong(current), [&] {
            std::optional<TBitmap> buffer
                = FDocument->TakeBuffer(current.Width(), current.Height(), current.PixelFormat());
            if (!buffer)
                return;
            TBitmap next = std::move(*buffer);
            // A mix makes the window's preview and the view's levels in its
            // own pass, where they are shown.
            const std::optional<TPictureChange> change
                = mix ? picture.MixInto(next, FFillColor) : picture.FillInto(next, FFillColor);
            if (!change) {
                FDocument->GiveBack(std::move(next)); // a refused operation is no step
                outcome = TOutcome::Refused;
                return;
            }
            undoable = FDocument->RecordStep(picture.Exchange(std::move(next), *change));
            outcome = TOutcome::Done;
        }))
        return; // the picture is as it was, and the failure told
    StepEnded(outcome, undoable);
}

void TForm1::OperateInRegion(bool mix, const TRegionMask& region)
{
    if (FBusy)
        return;
    TPicture& picture = Image1->Picture();
    const TBitmap& bitmap = picture.Bitmap();
    TOutcome outcome = TOutcome::NoMemory;
    bool undoable = true;
    bool started = false;
    if (!WhileBusy(IsLong(bitmap), [&] {
            std::optional<TPicturePatch> patch;
            try {
                patch.emplace(bitmap, region);
            } catch (const std::bad_alloc&) {
                return;
            }
            // The step changes the picture in place; the preview and the
            // view's levels take the region's rows again.
            started = true;
            if (!(mix ? picture.Mix(FFillColor, &region) : picture.Fill(FFillColor, &region))) {
                outcome = TOutcome::Refused;
                return;
            }
            undoable = FDocument->RecordPatch(std::move(*patch));
            outcome = TOutcome::Done;
        })) {
        // Ended part way, the picture may have taken part of the step: it
        // is taken as changed, and what came before cannot be undone.
        if (started) {
            FDocument->RecordStepWithoutUndo();
            StepRecorded(false);
        }
        return;
    }
    StepEnded(outcome, undoable);
}

void TForm1::SelectionMade(const TRegionMask& region, TPictureDocument::TSelectionChange how)
{
    if (FBusy)
        return;
    try {
        FDocument->ChangeSelection(region, how);
    } catch (const std::bad_alloc&) {
        QMessageBox::warning(this, FCaption, tr("There is not enough memory to select that part."));
    }
    ShowSelection();
}

void TForm1::BucketClicked(TRegionMask region)
{
    if (FBusy)
        return;
    // Within the selection, where there is one.
    if (const TRegionMask* selection = FDocument->Selection()) {
        TRegionMask outside = *selection;
        outside.Invert();
        region.Subtract(outside);
    }
    if (!region.Empty())
        OperateInRegion(false, region);
}

void TForm1::ShowSelection()
{
    Image1->SelectionChanged();
    if (FView)
        FView->SelectionChanged();
}

void TForm1::EditSelectAll1Execute()
{
    if (FBusy)
        return;
    FDocument->SelectAll();
    ShowSelection();
}

void TForm1::EditSelectNone1Execute()
{
    if (FBusy)
        return;
    FDocument->SelectNone();
    ShowSelection();
}

void TForm1::EditInvertSelection1Execute()
{
    if (FBusy)
        return;
    FDocument->InvertSelection();
    ShowSelection();
}

void TForm1::StepEnded(TOutcome outcome, bool undoable)
{
    switch (outcome) {
    case TOutcome::NoMemory:
        QMessageBox::warning(
            this, FCaption, tr("There is not enough memory for the new state of the picture: it stays as it was."));
        return;
    case TOutcome::Refused:
        UpdateActions(); // but it has ended what could be redone
        return;
    case TOutcome::Done:
        StepRecorded(undoable);
        return;
    }
}

void TForm1::StepRecorded(bool undoable)
{
    ShowDocument();
    if (!undoable && !FToldCannotUndo) {
        FToldCannotUndo = true;
        QMessageBox::information(this, FCaption,
            tr("The picture is too large to keep its earlier state in memory: this step, and those before it, "
               "cannot be undone."));
    }
}

void TForm1::EditUndo1Execute()
{
    if (!FBusy && FDocument->CanUndo())
        TakeHistoryStep(true);
}

void TForm1::EditRedo1Execute()
{
    if (!FBusy && FDocument->CanRedo())
        TakeHistoryStep(false);
}

void TForm1::TakeHistoryStep(bool undo)
{
    // Judged by the state shown: the one that comes back is mostly of its size.
    WhileBusy(IsLong(Image1->Picture().Bitmap()), [&] { undo ? FDocument->Undo() : FDocument->Redo(); });
    ShowDocument();
}

void TForm1::ShowDocument()
{
    Image1->SetColorSpace(FDocument->Metadata().ColorSpace);
    if (FView)
        FView->SetColorSpace(FDocument->Metadata().ColorSpace);
    UpdateCaption();
    UpdateActions();
}

void TForm1::UpdateActions()
{
    for (QAction* action : findChildren<QAction*>())
        action->setEnabled(!FBusy);
    EditUndo1->setEnabled(!FBusy && FDocument->CanUndo());
    EditRedo1->setEnabled(!FBusy && FDocument->CanRedo());
}

void TForm1::ApplyStandardKeys()
{
    const QMetaEnum keys = QMetaEnum::fromType<QKeySequence::StandardKey>();
    for (QAction* action : findChildren<QAction*>()) {
        const QByteArray name = action->property("StandardKey").toString().toLatin1();
        if (name.isEmpty())
            continue;
        bool known = false;
        const int key = keys.keyToValue(name.constData(), &known);
        if (!known)
            throw std::runtime_error(
                "the window definition is corrupt: \"" + name.toStdString() + "\" is no standard key");
        QList<QKeySequence> shortcuts = QKeySequence::keyBindings(static_cast<QKeySequence::StandardKey>(key));
        if (!action->shortcut().isEmpty() && !shortcuts.contains(action->shortcut()))
            shortcuts.prepend(action->shortcut());
        action->setShortcuts(shortcuts);
    }
}

QString TForm1::ViewName() const
{
    return FDocument->IsBuiltIn() ? FCaption : FDocument->Name();
}

void TForm1::ViewPicture1Execute()
{
    if (!FView) {
        // A window of its own, not one kept above this one.
        FView = std::make_unique<TPictureView>();
        FView->setWindowIcon(windowIcon());
        // The picture's menu, and its keys, in the view too.
        FView->addActions(Image1->actions());
        FView->SetPicture(&Image1->Picture().Bitmap(), ViewName());
        // Every change of the picture shows in the view at once.
        Image1->Picture().AddListener(FView.get());
        FView->SetColorSpace(FDocument->Metadata().ColorSpace);
        FView->Outline().Source = [this] { return FDocument->Selection(); };
        connect(FView.get(), &TPictureView::SelectionMade, this, &TForm1::SelectionMade);
        connect(FView.get(), &TPictureView::BucketClicked, this, &TForm1::BucketClicked);
        connect(FView.get(), &TPictureView::ColourPicked, this, [this](TColor colour) {
            if (!FBusy)
                SetFillColor(colour);
        });
        FViewGeneration = Image1->Picture().Generation();
    } else if (!FView->isVisible() && FViewGeneration != Image1->Picture().Generation()) {
        // Another picture than the one it last showed: the view opens
        // fitted to this one.
        FView->SetPicture(&Image1->Picture().Bitmap(), ViewName());
        FViewGeneration = Image1->Picture().Generation();
    }
    FView->show();
    FView->raise();
    FView->activateWindow();
    FView->PrepareLevels();
}

void TForm1::UpdateCaption()
{
    if (FView)
        FView->SetPictureName(ViewName());
    // The built-in picture has no name of its own: the caption is the
    // window's own, and nothing is marked.
    if (FDocument->IsBuiltIn()) {
        setWindowTitle(FCaption);
        setWindowModified(false);
        return;
    }
    QString name = FDocument->Name();
    name.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
    setWindowTitle(name + QStringLiteral("[*] - ") + FCaption);
    setWindowModified(FDocument->Unsaved());
}

void TForm1::SetBusy(bool busy)
{
    if (busy == FBusy)
        return;
    FBusy = busy;
    if (busy) {
        // Disabled buttons give up the focus; it comes back when the work is
        // done. The window's own focus widget, not the application's: a
        // dialog just closed (the file dialog, the question before opening)
        // may still hold that when the work starts.
        FFocusBeforeBusy = focusWidget();
    }
    for (QPushButton* button : { Button1, Button2, Button3 })
        button->setEnabled(!busy);
    UpdateActions();
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return;
    }
    QApplication::restoreOverrideCursor();
    if (FFocusBeforeBusy && FFocusBeforeBusy->isEnabled())
        FFocusBeforeBusy->setFocus(Qt::OtherFocusReason);
    else if (!focusWidget() || !focusWidget()->isEnabled())
        focusNextPrevChild(true);
    FFocusBeforeBusy = nullptr;
}

void TForm1::ShowFailure(const TFileError& error)
{
    QMessageBox::warning(this, FCaption, DescribeFileError(error));
}

QMessageBox::StandardButton TForm1::AskAboutUnsaved(const QString& question)
{
    if (FDocument->MayDropWithoutAsking())
        return QMessageBox::Discard;
    return QMessageBox::question(
        this, FCaption, question, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
}

void TForm1::WhenPictureMayGo(const QString& question, std::function<void()> then)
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

void TForm1::OpenPicture(const QString& fileName)
{
    if (FBusy)
        return;
    WhenPictureMayGo(tr("%1 has changes that are not saved. Save them before opening %2?")
                         .arg(FDocument->Name(), ShownName(QFileInfo(fileName).fileName())),
        [this, fileName] { StartLoading(fileName); });
}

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

TForm1::TEarlyLoad TForm1::StartEarlyLoad(const QString& fileName)
{
    TEarlyLoad load { fileName, std::make_shared<TLoadControl>(), {}, std::make_shared<TLoadControl>(), {} };
    // The window shows what a broken JPEG holds, and says what is missing.
    load.Control->TakeWhatIsThere = true;
    load.Work = LoadInBackground(fileName, load.Control, {});
    // The window is not made yet; its screen's scale is the application's.
    load.Look = LookInBackground(fileName, load.LookControl, PictureArea * qApp->devicePixelRatio());
    return load;
}

void TForm1::OpenPicture(const TEarlyLoad& load)
{
    // Nothing is unsaved or busy at the start. Were something, the early
    // load is stopped and the file opened the usual way, question and all.
    if (FBusy || FDocument->Unsaved()) {
        load.Control->Cancelled = true;
        load.LookControl->Cancelled = true;
        OpenPicture(load.FileName);
        return;
    }
    StartLoading(load.FileName, &load);
}

void TForm1::StartLoading(const QString& fileName, const TEarlyLoad* early)
{
    if (FBusy)
        return;
    SetBusy(true);
    FLoadingFileName = fileName;
    FLoadControl = early ? early->Control : std::make_shared<TLoadControl>();
    if (!early)
        FLoadControl->TakeWhatIsThere = true; // as StartEarlyLoad sets it, before the load starts
    FLoadingFor.start();
    FLoadProgressTimer.start();
    FCancelLoading->setEnabled(true);
    FLoading.setFuture(early ? early->Work : LoadInBackground(fileName, FLoadControl, BeforeLoading));
    FFirstLookControl = early ? early->LookControl : std::make_shared<TLoadControl>();
    // A look as large as the area in the screen's own pixels.
    FFirstLook.setFuture(early
            ? early->Look
            : LookInBackground(fileName, FFirstLookControl, Image1->size() * Image1->devicePixelRatioF()));
}

void TForm1::FirstLookReady()
{
    // Shown only while the whole picture is still on its way, and not after
    // its load was stopped.
    if (!FLoading.isRunning() || FFirstLook.future().resultCount() == 0 || !FLoadControl
        || FLoadControl->Cancelled.load() || !FFirstLookControl || FFirstLookControl->Cancelled.load())
        return;
    if (const std::optional<TFirstLook> look = FFirstLook.future().takeResult())
        Image1->ShowFirstLook(look->Bitmap, look->Eighths, look->Size, look->ColorSpace);
}

void TForm1::ShowLoadProgress()
{
    if (!FLoading.isRunning() || !FLoadControl || FLoadingFor.elapsed() < 500)
        return;
    if (FLoadProgress->isHidden()) {
        setWindowTitle(tr("Loading %1...").arg(ShownName(QFileInfo(FLoadingFileName).fileName())));
        setWindowModified(false);
        const int height = FLoadProgress->sizeHint().height();
        const int margin = 4;
        FLoadProgress->setGeometry(margin, Image1->height() - height - margin, Image1->width() - 2 * margin, height);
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

void TForm1::EndLoadProgress()
{
    FLoadProgressTimer.stop();
    FLoadProgress->hide();
    FLoadProgress->reset();
    FCancelLoading->setEnabled(false);
}

void TForm1::CancelLoading()
{
    if (FFirstLookControl)
        FFirstLookControl->Cancelled = true;
    if (FLoading.isRunning() && FLoadControl)
        FLoadControl->Cancelled = true;
}

void TForm1::LoadFinished()
{
    EndLoadProgress();
    // The picture that came replaces the first look at it; where none came,
    // the picture that was there shows again.
    if (FFirstLookControl)
        FFirstLookControl->Cancelled = true;
    Image1->ForgetFirstLook();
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
        FDocument->Open(std::move(picture), FLoadingFileName);
        // The window is still busy: the preview of a large picture is made
        // now, and what was clicked meanwhile is dropped.
        Image1->Shown();
        QCoreApplication::processEvents();
    }
    SetBusy(false);
    ShowDocument();
    if (!cancelled) {
        if (picture.Error)
            ShowFailure(picture.Error);
        else if (incomplete)
            QMessageBox::warning(this, FCaption,
                tr("%1\n\nThe part of the picture that is there is shown; the rest is missing.")
                    .arg(DescribeFileError(incomplete)));
        else if (frames > 1)
            QMessageBox::information(this, FCaption,
                tr("%1 holds %2 images: the first is shown, and a save writes only that one.")
                    .arg(FDocument->Name())
                    .arg(frames));
    }
    emit BusyEnded();
    if (std::exchange(FCloseWhenIdle, false))
        close();
}

bool TForm1::WhileBusy(bool longWork, const std::function<void()>& work)
{
    // Work that fails for lack of memory (a band of the worker pool, a
    // preview's rows) is told, and never left to end the program.
    const auto guarded = [&] {
        try {
            work();
            return true;
        } catch (const std::exception&) {
            QMessageBox::warning(this, FCaption, tr("This step could not be finished: there is not enough memory."));
            return false;
        }
    };
    if (!longWork || FBusy)
        return guarded();
    SetBusy(true);
    // The cursor and the greyed buttons reach the screen before the work
    // holds the window's thread; clicks and keys wait.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    bool done = false;
    try {
        work();
        done = true;
    } catch (const std::exception&) {
    }
    Image1->Shown();
    // Now they come, while the buttons and actions are still disabled.
    QCoreApplication::processEvents();
    SetBusy(false);
    if (!done)
        QMessageBox::warning(this, FCaption, tr("This step could not be finished: there is not enough memory."));
    emit BusyEnded();
    if (std::exchange(FCloseWhenIdle, false))
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    return done;
}

void TForm1::FileOpen1Execute()
{
    if (FBusy)
        return;
    // Qt's own dialog, as with the colour chooser: the same everywhere.
    QFileDialog dialog(this, tr("Open picture"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(OpenFilters());
    if (!FDocument->FileName().isEmpty())
        dialog.setDirectory(QFileInfo(FDocument->FileName()).absolutePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    OpenPicture(dialog.selectedFiles().constFirst());
}

void TForm1::FileSave1Execute()
{
    if (FBusy || !FDocument->NeedsSaving())
        return; // nothing unsaved: the file keeps its bytes
    Save();
}

void TForm1::FileSaveAs1Execute()
{
    if (!FBusy)
        SaveAs();
}

bool TForm1::Save(std::function<void()> then)
{
    if (!FDocument->SavesInPlace())
        return SaveAs(std::move(then));
    SavePicture(FDocument->FileName(), FDocument->Format(), std::move(then));
    return true;
}

bool TForm1::SaveAs(std::function<void()> then)
{
    QFileDialog dialog(this, tr("Save picture as"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(SaveFilters());
    // A name typed without an extension gets the one of the format it is saved in.
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.selectFile(FDocument->SuggestedFileName(tr("picture")));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    QString fileName = dialog.selectedFiles().constFirst();
    if (QFileInfo(fileName).suffix().isEmpty())
        fileName += QStringLiteral(".png");
    SavePicture(fileName, FormatForFileName(fileName), std::move(then));
    return true;
}

void TForm1::SavePicture(const QString& fileName, const QByteArray& format, std::function<void()> then)
{
    const TBitmap& bitmap = Image1->Picture().Bitmap();
    // Whether the format can be written at all comes before any question.
    TFileError refusal = CheckSavable(QSize(bitmap.Width(), bitmap.Height()), format, fileName);
    if (refusal) {
        ShowFailure(refusal);
        return;
    }
    const QStringList losses = SaveLosses(bitmap, FDocument->Metadata(), format);
    if (!losses.isEmpty()) {
        const QMessageBox::StandardButton answer = QMessageBox::warning(this, FCaption,
            tr("Saving %1 in the %2 format loses part of the picture:\n\n%3\n\nSave it all the same?")
                .arg(ShownName(QFileInfo(fileName).fileName()), FormatName(format),
                    QStringLiteral("\u2022 ") + losses.join(QStringLiteral("\n\u2022 "))),
            QMessageBox::Save | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Save)
            return;
    }
    SetBusy(true);
    FSavingFileName = fileName;
    FSavingFormat = format;
    FAfterSave = std::move(then);
    // The view reads the bitmap's own rows: nothing changes them while the
    // window is busy.
    FSaving.setFuture(QtConcurrent::run(
        [image = ImageView(bitmap), fileName, format, metadata = FDocument->Metadata()]() -> TFileError {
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

void TForm1::EditCopy1Execute()
{
    // The clipboard takes the mime data and deletes it when replaced.
    QImage image = ImageCopy(Image1->Picture().Bitmap());
    // Tagged with the profile its values are in, so that a paste back
    // takes them as they are.
    image.setColorSpace(FDocument->Metadata().ColorSpace);
    QGuiApplication::clipboard()->setMimeData(new TClipboardPicture(std::move(image)));
}

void TForm1::EditPaste1Execute()
{
    if (FBusy)
        return;
    QImage image;
    TFileError problem;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Another program's picture comes when that program sends it, and may
    // need decoding: that is long work of unknown length.
    WhileBusy(!clipboard->ownsClipboard(), [&] {
        if (const auto* own = qobject_cast<const TClipboardPicture*>(clipboard->mimeData()))
            image = own->Image();
        else if (clipboard->ownsClipboard())
            image = clipboard->image();
        else
            image = OtherProgramsImage(clipboard->mimeData(), tr("The picture on the clipboard"), problem);
        // Offered in no image type (an X11 pixmap, say): as Qt's clipboard
        // converts it.
        if (image.isNull() && !problem)
            image = clipboard->image();
    });
    if (image.isNull()) {
        if (problem)
            ShowFailure(problem);
        else
            QMessageBox::information(this, FCaption, tr("The clipboard holds no picture to paste."));
        return;
    }
    TakeImage(image, tr("The picture on the clipboard"), tr("Pasted picture"));
}

void TForm1::TakeImage(const QImage& image, const QString& describedAs, const QString& name)
{
    TLoadedPicture picture;
    bool undoable = true;
    WhileBusy(image.sizeInBytes() >= qsizetype(LongOperationBytes), [&] {
        // The values are brought into the profile of the picture they join
        // (a file's step keeps its file's profile; anything else is sRGB),
        // so that they show, and are saved, as the colours they were.
        const QColorSpace sRgb(QColorSpace::SRgb);
        const QColorSpace from = image.colorSpace().isValid() ? image.colorSpace() : sRgb;
        const QColorSpace into = !FDocument->FileName().isEmpty() && FDocument->Metadata().ColorSpace.isValid()
            ? FDocument->Metadata().ColorSpace
            : sRgb;
        if (from == into) {
            picture = PictureFromImage(image);
        } else {
            QImage values = image;
            values.setColorSpace(from);
            values.convertToColorSpace(into);
            picture = PictureFromImage(values);
        }
        if (!picture.Error)
            undoable = FDocument->TakeImage(std::move(picture.Bitmap), name);
    });
    if (picture.Error) {
        picture.Error.FileName = describedAs;
        ShowFailure(picture.Error);
        return;
    }
    StepRecorded(undoable);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (FBusy) {
        // A picture being read or written: the close is taken up once its
        // result is in (after a failed save, not at all). A load is stopped
        // first: its picture would go with the window.
        CancelLoading();
        FCloseWhenIdle = true;
        event->ignore();
        return;
    }
    if (FMayClose) {
        event->accept();
        if (FView)
            FView->close();
        return;
    }
    switch (
        AskAboutUnsaved(tr("%1 has changes that are not saved. Save them before closing?").arg(FDocument->Name()))) {
    case QMessageBox::Discard:
        event->accept();
        if (FView)
            FView->close();
        return;
    case QMessageBox::Save:
        event->ignore();
        Save([this] {
            FMayClose = true;
            close();
        });
        return;
    default:
        event->ignore();
        return;
    }
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter press the focused button, as Space does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled()) {
            button->click();
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void TForm1::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu key reaches the focused button first, which passes it on:
    // the picture's menu opens on the picture.
    if (event->reason() != QContextMenuEvent::Keyboard) {
        event->ignore();
        return;
    }
    QMenu::exec(Image1->actions(), Image1->mapToGlobal(QPoint(8, 8)), nullptr, this);
}

namespace {

// The one local file a drag carries, if that is all it carries.
QString DroppedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().constFirst().isLocalFile())
        return {};
    return FileNameFromUrl(data->urls().constFirst());
}

} // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (!FBusy && (!DroppedFile(event->mimeData()).isEmpty() || event->mimeData()->hasImage()))
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    if (FBusy)
        return;
    const QString fileName = DroppedFile(event->mimeData());
    if (!fileName.isEmpty()) {
        event->acceptProposedAction();
        // Asked about unsaved changes once the drop is over, not while the
        // program it came from waits for its end.
        QMetaObject::invokeMethod(
            this, [this, fileName] { OpenPicture(fileName); }, Qt::QueuedConnection);
        return;
    }
    TFileError problem;
    QImage image = OtherProgramsImage(event->mimeData(), tr("The dropped picture"), problem);
    if (image.isNull() && !problem)
        image = qvariant_cast<QImage>(event->mimeData()->imageData());
    if (image.isNull()) {
        if (problem) {
            event->acceptProposedAction();
            QMetaObject::invokeMethod(this, [this, problem] { ShowFailure(problem); }, Qt::QueuedConnection);
        }
        return;
    }
    event->acceptProposedAction();
    TakeImage(image, tr("The dropped picture"), tr("Dropped picture"));
}
