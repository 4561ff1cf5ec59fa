#pragma once

#include "picturefiles/TPictureFile.h"

#include <QElapsedTimer>
#include <QFuture>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QSize>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QProgressBar;
class QShortcut;
class TForm1;

// The window's file roads: opening a picture (from the file dialog, the
// command line or a drop) and reading it in the background, with the bar
// that shows how far a lasting load has come and the Esc that stops it;
// saving into the picture's own file or under a new name, after telling
// what the format would lose; and the question before a changed picture is
// replaced or closed. The window's busy state covers each load and save
// from its start to its result. Its messages are the window's own, in its
// name and its translation context.
class TFileActions {
public:
    // A load begun before the window is made: main starts the command
    // line's picture on a worker thread while the window is built and
    // shown, so that its decoding takes the other core meanwhile. Opening
    // it makes it the window's own load, as OpenPicture's, which Esc and
    // closing the window stop.
    // Beside it, a first look at the picture (a JPEG decoded at a small
    // scale, FirstLookAt) is made for the picture's area, shown until the
    // whole picture is there.
    struct TEarlyLoad {
        QString FileName;
        std::shared_ptr<TLoadControl> Control;
        QFuture<TLoadedPicture> Work;
        std::shared_ptr<TLoadControl> LookControl;
        QFuture<std::optional<TFirstLook>> Look;
    };
    // `area` is the picture's area in the screen's own pixels, for the
    // first look.
    static TEarlyLoad StartEarlyLoad(const QString& fileName, QSize area);

    // Made once the window's components are: the load's bar goes over its
    // picture, and Esc is one of its keys.
    explicit TFileActions(TForm1& window);
    // Stops a load and waits for work in the background, which reads the
    // picture's rows or hands its result to the window.
    ~TFileActions();
    TFileActions(const TFileActions&) = delete;
    TFileActions& operator=(const TFileActions&) = delete;

    // Asks for a picture in the file dialog and opens it.
    void Open();
    // Opens a picture file in the background once unsaved changes are saved
    // or the user lets them go; a failure is shown and the picture stays as
    // it was.
    void OpenPicture(const QString& fileName);
    void OpenPicture(const TEarlyLoad& load);
    // Saves into the picture's own file, or asks for a name where it has
    // none or its format is not written; false when nothing was started.
    // `then` runs after a successful save.
    bool Save(std::function<void()> then = {});
    bool SaveAs(std::function<void()> then = {});
    // Runs `then` once the picture may be replaced or closed: at once where
    // it has nothing unsaved, else after asking `question` (Save, Discard,
    // Cancel); Save runs `then` only once the save has succeeded.
    void WhenPictureMayGo(const QString& question, std::function<void()> then);
    // Discard where the picture may go without asking; else the user's
    // answer to `question`: Save, Discard or Cancel.
    QMessageBox::StandardButton AskAboutUnsaved(const QString& question);
    // Stops a picture that is being opened; the old one stays.
    void CancelLoading();

private:
    void StartLoading(const QString& fileName, const TEarlyLoad* early = nullptr);
    // A load that lasts shows itself: its file in the caption, how far it
    // has come in a bar over the picture. Esc stops it.
    void ShowLoadProgress();
    void EndLoadProgress();
    void LoadFinished();
    void FirstLookReady();
    // Saves in the background; `then` runs after a successful save.
    void SavePicture(const QString& fileName, const QByteArray& format, std::function<void()> then = {});
    void SaveFinished();

    TForm1& FWindow;
    QFutureWatcher<TLoadedPicture> FLoading;
    QString FLoadingFileName;
    // Shared with the loading thread, which may outlast the window's wait.
    std::shared_ptr<TLoadControl> FLoadControl;
    // The first look at the picture being loaded, and what stops it.
    QFutureWatcher<std::optional<TFirstLook>> FFirstLook;
    std::shared_ptr<TLoadControl> FFirstLookControl;
    QElapsedTimer FLoadingFor;
    QTimer FLoadProgressTimer;
    QProgressBar* FLoadProgress = nullptr;
    QShortcut* FCancelLoading = nullptr;
    QFutureWatcher<TFileError> FSaving;
    QString FSavingFileName;
    QByteArray FSavingFormat;
    std::function<void()> FAfterSave;
};
