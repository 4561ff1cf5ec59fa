#pragma once

#include "colouring/colour.h"
#include "document/TPictureDocument.h"
#include "ui/TDefinedFont.h"
#include "ui/TFileActions.h"
#include "ui/TPictureView.h"
#include "ui_Unit1.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class TPictureTransfer;

// The program's window: the picture, the swatch that shows the fill colour,
// and the buttons that choose the colour, fill the picture and mix the
// colour into it; actions open, save, copy and paste pictures, from their
// keys anywhere in the window and from the picture's context menu. Its
// components and their places come from the stored window definition; the
// methods here are the handlers it connects. Its file roads (TFileActions)
// and its clipboard and drops (TPictureTransfer) are classes of their own.
class TForm1 : public QWidget, public Ui::TForm1 {
    Q_OBJECT
    Q_PROPERTY(QString Color READ ColorName WRITE SetColorName)
    Q_PROPERTY(int FontHeight READ FontHeight WRITE SetFontHeight)
    Q_PROPERTY(QString FontColor READ FontColorName WRITE SetFontColorName)

public:
    // Builds the window from its definition, then raises OnCreate. Throws
    // std::runtime_error when a resource it starts with cannot be read.
    explicit TForm1(QWidget* parent = nullptr);
    // Waits for a picture being read or written in the background, which
    // reads the picture's rows or hands its result to the window.
    ~TForm1() override;

    TColor FillColor() const { return FFillColor; }

    // The window's background colour and its font, as the definition gives
    // them; the colour names take effect once the definition is read.
    QString ColorName() const { return FColorName; }
    void SetColorName(const QString& name) { FColorName = name; }
    int FontHeight() const { return FFont.Height(); }
    void SetFontHeight(int height) { FFont.SetHeight(*this, height); }
    QString FontColorName() const { return FFont.ColorName(); }
    void SetFontColorName(const QString& name) { FFont.SetColorName(name); }

    // The outer place and size the definition gives the window, frame and
    // title bar included. The window opens there where that fits the
    // screen, and is moved just enough to be wholly visible where not.
    QRect StoredFrameGeometry() const { return FStoredFrameGeometry; }

    // Opens a picture file in the background, as a command line or a drop
    // asks, once unsaved changes are saved or the user lets them go; a
    // failure is shown and the picture stays as it was.
    void OpenPicture(const QString& fileName);

    // A load begun before the window is made, for the command line's
    // picture (TFileActions::TEarlyLoad).
    using TEarlyLoad = TFileActions::TEarlyLoad;
    // The picture's area as the window definition places it, for a first
    // look made before the window is; a look that falls short of the area
    // it is shown in is not shown.
    static constexpr QSize PictureArea { 256, 192 };
    static TEarlyLoad StartEarlyLoad(const QString& fileName);
    void OpenPicture(const TEarlyLoad& load);

    // The document shown: the picture, where it came from, its history.
    const TPictureDocument& Document() const { return *FDocument; }
    // The picture's name in the caption (empty for the built-in picture),
    // the file it is saved in (empty where it has none) and its format.
    QString PictureName() const { return FDocument->Name(); }
    QString PictureFileName() const { return FDocument->FileName(); }
    QByteArray PictureFormat() const { return FDocument->Format(); }
    bool Unsaved() const { return FDocument->Unsaved(); }
    // True while a picture is being read or written in the background, or
    // while a long operation on a large picture runs.
    bool Busy() const { return FBusy; }

    // Runs on the loading thread before a file is read, where set: the
    // tests hold a load there, and tell how far it has come, to see the
    // window while it lasts.
    std::function<void(TLoadControl& control)> BeforeLoading;

    // A picture of this many bytes or more makes fill, mix, undo, redo and
    // taking a picture long enough (a tenth of a second and up on a slow
    // machine) to show the busy state while they run.
    static constexpr std::uint64_t LongOperationBytes = std::uint64_t(16) << 20;

signals:
    void OnCreate();
    // Raised when background work has ended, whatever its outcome.
    void BusyEnded();

public slots:
    void Button2Click();
    void FormCreate();
    void SetFillColor(TColor colour);
    void Button1Click();
    void Button3Click();
    void FileOpen1Execute();
    void FileSave1Execute();
    void FileSaveAs1Execute();
    void EditCopy1Execute();
    void EditPaste1Execute();
    void EditUndo1Execute();
    void EditRedo1Execute();
    // Ctrl+A, Ctrl+Shift+A and Ctrl+I: the selection fill and mix are
    // limited to, here and in the view.
    void EditSelectAll1Execute();
    void EditSelectNone1Execute();
    void EditInvertSelection1Execute();
    // Opens the view of the picture at any zoom, or raises it.
    void ViewPicture1Execute();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Finishes what reading the definition started: resolves the colour
    // names and loads the picture. Throws std::runtime_error or
    // std::invalid_argument naming what is missing or wrong.
    void Loaded();
    void ApplyColours();
    void PlaceFrame();
    // The frame moved just enough to lie wholly on its screen's available area.
    QRect FrameOnScreen(QRect frame) const;
    // Gives each action the keys its standard key has on this desktop, as
    // well as the one the definition names.
    void ApplyStandardKeys();

    // Fill or mix as a step of the history: the old pixels stay as they are
    // for undo, and the result is made in a buffer of the history's.
    void Operate(bool mix);
    // Fill or mix limited to `region`, in place: the history keeps the
    // region's old pixels alone.
    void OperateInRegion(bool mix, const TRegionMask& region);
    // The view's tools: a selection made, the bucket and the picker.
    void SelectionMade(const TRegionMask& region, TPictureDocument::TSelectionChange how);
    void BucketClicked(TRegionMask region);
    // The selection as it is now, outlined in the picture and the view.
    void ShowSelection();
    // How a fill or mix ended: without the memory for its new state,
    // refused by the engine, or done; then says so as the outcome asks.
    enum class TOutcome { NoMemory, Refused, Done };
    void StepEnded(TOutcome outcome, bool undoable);
    // Tells, once, that a step could not be undone.
    void StepRecorded(bool undoable);
    // Undo (or redo) one step of the history.
    void TakeHistoryStep(bool undo);
    // Shows the current state's document: its name in the caption, the
    // unsaved mark, and which of undo and redo there is.
    void ShowDocument();
    void UpdateActions();
    void ShowFailure(const TFileError& error);
    // A load or save in the background has ended, whatever its outcome:
    // says so, and takes up a close asked for meanwhile.
    void BackgroundWorkEnded();
    // Runs `work` (which shows no message) in the busy state where `long`
    // says it takes a while: the busy cursor and the disabled buttons are
    // shown before it starts, and the clicks and keys that came meanwhile
    // reach the disabled buttons and actions after it, which drop them,
    // instead of taking effect once it is over.
    bool WhileBusy(bool longWork, const std::function<void()>& work);
    bool IsLong(const TBitmap& bitmap) const { return bitmap.HeldBytes() >= LongOperationBytes; }
    void SetBusy(bool busy);
    void UpdateCaption();
    // The picture's name in the view's title.
    QString ViewName() const;

    QString FCaption;
    std::unique_ptr<TPictureDocument> FDocument;
    // The view of the picture, once asked for: a window of its own.
    std::unique_ptr<TPictureView> FView;
    unsigned FViewGeneration = 0; // the picture's generation the view was last fitted to
    bool FToldCannotUndo = false;
    bool FBusy = false;
    // Where the focus was when the window became busy, to go back there.
    QPointer<QWidget> FFocusBeforeBusy;
    // A close asked for while busy, taken up once the window is idle.
    bool FCloseWhenIdle = false;
    // Unsaved changes were saved on closing: the close may go ahead.
    bool FMayClose = false;

    TColor FFillColor = clBlack;
    TColor FColor = clBtnFace;
    QString FColorName = QStringLiteral("clBtnFace");
    TDefinedFont FFont;
    QRect FStoredFrameGeometry;
    bool FFramePlaced = false;
    // The window's file and transfer actions are parts of it: they reach
    // its document and its busy state as its own handlers do.
    friend class TFileActions;
    friend class TPictureTransfer;
    std::unique_ptr<TFileActions> FFiles;
    std::unique_ptr<TPictureTransfer> FTransfer;
};

// The program's one window, from its creation to the end of the program.
extern TForm1* Form1;
