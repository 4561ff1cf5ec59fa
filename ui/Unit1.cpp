#include "ui/Unit1.h"

#include "colouring/pixel_operations.h"
#include "picturefiles/BitmapImage.h"
#include "ui/WidgetColours.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QMetaEnum>
#include <QMimeData>
#include <QScreen>
#include <QWindow>
#include <QtConcurrent>

#include <optional>
#include <stdexcept>
#include <string>

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent)
    : QWidget(parent)
{
    setupUi(this);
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
    FHistory.Reset(0, true);
    ApplyStandardKeys();
    UpdateActions();
    setAcceptDrops(true);
    connect(&FLoading, &QFutureWatcherBase::finished, this, [this] {
        SetBusy(false);
        TLoadedPicture picture = FLoading.future().takeResult();
        if (picture.Error)
            ShowFailure(picture.Error);
        else
            TakePicture(std::move(picture), QFileInfo(FLoadingFileName).fileName(), FLoadingFileName, false);
        emit BusyEnded();
    });
    connect(&FSaving, &QFutureWatcherBase::finished, this, [this] {
        SetBusy(false);
        const TFileError error = FSaving.result();
        if (error) {
            FAfterSave = {};
            ShowFailure(error);
        } else {
            FDocuments[FHistory.CurrentTag()]
                = { QFileInfo(FSavingFileName).fileName(), FSavingFileName, FSavingFormat };
            FHistory.MarkSaved();
            ShowDocument();
            if (FAfterSave)
                std::exchange(FAfterSave, {})();
        }
        emit BusyEnded();
    });

    emit OnCreate();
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
    TPicture& picture = Image1->Picture();
    const TBitmap& current = picture.Bitmap();
    const std::uint64_t tag = FHistory.CurrentTag();
    if (current.HeldBytes() > FHistory.Budget()) {
        // Its old pixels would not fit the history: done in place, as one
        // step that cannot be undone.
        if (!(mix ? Image1->MixShown(picture.Bitmap(), picture.Bitmap(), FFillColor)
                  : FillBitmap(picture.Bitmap(), FFillColor)))
            return;
        if (!mix)
            Image1->PictureFilled(FFillColor);
        RecordStep(TBitmap(0, 0, pf24bit), tag);
        return;
    }
    std::optional<TBitmap> buffer = FHistory.TakeBuffer(current.Width(), current.Height(), current.PixelFormat());
    if (!buffer) {
        QMessageBox::warning(
            this, FCaption, tr("There is not enough memory for the new state of the picture: it stays as it was."));
        return;
    }
    TBitmap next = std::move(*buffer);
    const bool done = mix ? Image1->MixShown(current, next, FFillColor) : FillBitmapInto(current, next, FFillColor);
    if (!done) {
        FHistory.GiveBack(std::move(next)); // a refused operation is no step
        UpdateActions(); // but it has ended what could be redone
        return;
    }
    RecordStep(picture.Exchange(std::move(next), true), tag);
    if (!mix)
        Image1->PictureFilled(FFillColor);
}

void TForm1::RecordStep(TBitmap before, std::uint64_t tag)
{
    bool undoable = before.HeldBytes() > 0 && before.HeldBytes() <= FHistory.Budget();
    if (undoable)
        undoable = FHistory.Record(std::move(before), tag);
    else
        FHistory.RecordWithoutUndo(tag);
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
    if (!FBusy && FHistory.CanUndo())
        TakeHistoryStep(true);
}

void TForm1::EditRedo1Execute()
{
    if (!FBusy && FHistory.CanRedo())
        TakeHistoryStep(false);
}

void TForm1::TakeHistoryStep(bool undo)
{
    // The picture's bitmap goes into the history and the state taken from
    // it comes in its place, with one notification.
    TPicture& picture = Image1->Picture();
    TBitmap current = std::move(picture.Bitmap());
    TBitmap state = undo ? FHistory.Undo(std::move(current)) : FHistory.Redo(std::move(current));
    static_cast<void>(picture.Exchange(std::move(state), false));
    ShowDocument();
}

void TForm1::ShowDocument()
{
    const TDocument& document = FDocuments.at(FHistory.CurrentTag());
    FPictureName = document.Name;
    FFileName = document.FileName;
    FFileFormat = document.Format;
    UpdateCaption();
    UpdateActions();
}

void TForm1::UpdateActions()
{
    for (QAction* action : findChildren<QAction*>())
        action->setEnabled(!FBusy);
    EditUndo1->setEnabled(!FBusy && FHistory.CanUndo());
    EditRedo1->setEnabled(!FBusy && FHistory.CanRedo());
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

void TForm1::UpdateCaption()
{
    // The built-in picture has no name of its own: the caption is the
    // window's own, and nothing is marked.
    if (FPictureName.isEmpty()) {
        setWindowTitle(FCaption);
        setWindowModified(false);
        return;
    }
    QString name = FPictureName;
    name.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
    setWindowTitle(name + QStringLiteral("[*] - ") + FCaption);
    setWindowModified(!FHistory.AtSaved());
}

void TForm1::SetBusy(bool busy)
{
    if (busy == FBusy)
        return;
    FBusy = busy;
    for (QPushButton* button : { Button1, Button2, Button3 })
        button->setEnabled(!busy);
    UpdateActions();
    if (busy)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TForm1::ShowFailure(const TFileError& error)
{
    QMessageBox::warning(this, FCaption, DescribeFileError(error));
}

void TForm1::TakePicture(TLoadedPicture picture, const QString& name, const QString& fileName, bool asStep)
{
    FDocuments.push_back({ name, fileName, picture.Format });
    const std::uint64_t tag = FDocuments.size() - 1;
    if (asStep) {
        RecordStep(Image1->Picture().Exchange(std::move(picture.Bitmap), false), tag);
        return;
    }
    Image1->Picture().Assign(std::move(picture.Bitmap));
    FHistory.Reset(tag, true);
    ShowDocument();
}

void TForm1::OpenPicture(const QString& fileName)
{
    if (FBusy)
        return;
    SetBusy(true);
    FLoadingFileName = fileName;
    FLoading.setFuture(QtConcurrent::run(LoadPictureFile, fileName));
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
    if (!FFileName.isEmpty())
        dialog.setDirectory(QFileInfo(FFileName).absolutePath());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    OpenPicture(dialog.selectedFiles().constFirst());
}

void TForm1::FileSave1Execute()
{
    if (FBusy)
        return;
    if (FFileName.isEmpty())
        SaveAs();
    else
        SavePicture(FFileName, FFileFormat);
}

void TForm1::FileSaveAs1Execute()
{
    if (!FBusy)
        SaveAs();
}

bool TForm1::SaveAs(std::function<void()> then)
{
    QFileDialog dialog(this, tr("Save picture as"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(SaveFilters());
    if (FFileName.isEmpty())
        dialog.selectFile(FPictureName.isEmpty() ? tr("picture.png") : FPictureName);
    else
        dialog.selectFile(FFileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    const QString fileName = dialog.selectedFiles().constFirst();
    SavePicture(fileName, FormatForFileName(fileName), std::move(then));
    return true;
}

void TForm1::SavePicture(const QString& fileName, const QByteArray& format, std::function<void()> then)
{
    if (format.isEmpty()) {
        TFileError error;
        error.Problem = TFileProblem::UnknownFormat;
        error.FileName = fileName;
        error.Detail = QFileInfo(fileName).suffix();
        error.Writing = true;
        ShowFailure(error);
        return;
    }
    const TBitmap& bitmap = Image1->Picture().Bitmap();
    if (bitmap.PixelFormat() == pf32bit && !FormatKeepsTransparency(format)) {
        const QMessageBox::StandardButton answer = QMessageBox::warning(this, FCaption,
            tr("The %1 format cannot keep the picture's transparency: its transparent parts would be saved "
               "opaque.\n\nSave %2 all the same?")
                .arg(QString::fromLatin1(format.toUpper()), QFileInfo(fileName).fileName()),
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
    FSaving.setFuture(QtConcurrent::run(SavePictureFile, ImageView(bitmap), fileName, format));
}

void TForm1::EditCopy1Execute()
{
    QGuiApplication::clipboard()->setImage(ImageCopy(Image1->Picture().Bitmap()));
}

void TForm1::EditPaste1Execute()
{
    if (FBusy)
        return;
    const QImage image = QGuiApplication::clipboard()->image();
    if (image.isNull()) {
        QMessageBox::information(this, FCaption, tr("The clipboard holds no picture to paste."));
        return;
    }
    TakeImage(image, tr("The picture on the clipboard"), tr("Pasted picture"));
}

void TForm1::TakeImage(const QImage& image, const QString& describedAs, const QString& name)
{
    TLoadedPicture picture = PictureFromImage(image);
    if (picture.Error) {
        picture.Error.FileName = describedAs;
        ShowFailure(picture.Error);
        return;
    }
    TakePicture(std::move(picture), name, QString(), true);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (FBusy && FSaving.isRunning()) {
        // The window closes once the picture is safely written.
        FAfterSave = [this] { close(); };
        event->ignore();
        return;
    }
    if (FHistory.AtSaved() || FPictureName.isEmpty() || FBusy) {
        event->accept();
        return;
    }
    const QMessageBox::StandardButton answer = QMessageBox::question(this, FCaption,
        tr("%1 has changes that are not saved. Save them before closing?").arg(FPictureName),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    switch (answer) {
    case QMessageBox::Discard:
        event->accept();
        return;
    case QMessageBox::Save:
        event->ignore();
        if (FFileName.isEmpty())
            SaveAs([this] { close(); });
        else
            SavePicture(FFileName, FFileFormat, [this] { close(); });
        return;
    default:
        event->ignore();
        return;
    }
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
    return data->urls().constFirst().toLocalFile();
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
        OpenPicture(fileName);
        return;
    }
    const QImage image = qvariant_cast<QImage>(event->mimeData()->imageData());
    if (image.isNull())
        return;
    event->acceptProposedAction();
    TakeImage(image, tr("The dropped picture"), tr("Dropped picture"));
}
