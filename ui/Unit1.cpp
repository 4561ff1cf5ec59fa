#include "ui/Unit1.h"

#include "colouring/pixel_operations.h"
#include "picturefiles/PngFile.h"
#include "ui/TPictureTransfer.h"
#include "ui/WidgetColours.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMetaEnum>
#include <QScreen>
#include <QWindow>

#include <optional>
#include <stdexcept>
#include <string>

TForm1* Form1 = nullptr;

namespace {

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
    FFiles = std::make_unique<TFileActions>(*this);
    FTransfer = std::make_unique<TPictureTransfer>(*this);

    emit OnCreate();
}

TForm1::~TForm1()
{
    // The file actions stop a load and wait for the work in the background
    // first, while the picture it reads is still there.
    FFiles.reset();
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

void TForm1::BackgroundWorkEnded()
{
    emit BusyEnded();
    if (std::exchange(FCloseWhenIdle, false))
        close();
}

void TForm1::OpenPicture(const QString& fileName)
{
    FFiles->OpenPicture(fileName);
}

TForm1::TEarlyLoad TForm1::StartEarlyLoad(const QString& fileName)
{
    // The window is not made yet; its screen's scale is the application's.
    return TFileActions::StartEarlyLoad(fileName, PictureArea * qApp->devicePixelRatio());
}

void TForm1::OpenPicture(const TEarlyLoad& load)
{
    FFiles->OpenPicture(load);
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
    if (!FBusy)
        FFiles->Open();
}

void TForm1::FileSave1Execute()
{
    if (FBusy || !FDocument->NeedsSaving())
        return; // nothing unsaved: the file keeps its bytes
    FFiles->Save();
}

void TForm1::FileSaveAs1Execute()
{
    if (!FBusy)
        FFiles->SaveAs();
}

void TForm1::EditCopy1Execute()
{
    FTransfer->Copy();
}

void TForm1::EditPaste1Execute()
{
    FTransfer->Paste();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (FBusy) {
        // A picture being read or written: the close is taken up once its
        // result is in (after a failed save, not at all). A load is stopped
        // first: its picture would go with the window.
        FFiles->CancelLoading();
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
    switch (FFiles->AskAboutUnsaved(
        tr("%1 has changes that are not saved. Save them before closing?").arg(FDocument->Name()))) {
    case QMessageBox::Discard:
        event->accept();
        if (FView)
            FView->close();
        return;
    case QMessageBox::Save:
        event->ignore();
        FFiles->Save([this] {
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

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    FTransfer->DragEnter(event);
}

void TForm1::dropEvent(QDropEvent* event)
{
    FTransfer->Drop(event);
}
