#pragma once

#include "picturefiles/TPictureFile.h"

#include <QImage>
#include <QString>

class QDragEnterEvent;
class QDropEvent;
class QMimeData;
class TForm1;

// Pictures in and out of the window by other roads than files: copy to and
// paste from the clipboard, and drops of a file or of a picture another
// program drags. A pasted or dropped picture is a step of the history;
// a dropped file opens as the file dialog's would. Its messages are the
// window's own, in its name and its translation context.
class TPictureTransfer {
public:
    explicit TPictureTransfer(TForm1& window);

    // The full-size picture on the clipboard, tagged with its profile.
    void Copy();
    // The clipboard's picture as a step; a refusal says why.
    void Paste();
    // Accepts a drag that carries one local file or a picture.
    void DragEnter(QDragEnterEvent* event);
    void Drop(QDropEvent* event);

    // Another program's picture, from the first image type it offers that Qt
    // reads, in the order Qt's clipboard takes them (PNG first, then as Qt's
    // readers list them), checked before it is decoded. A null image where
    // none comes: `problem` says why, or stays empty where no image type is
    // offered at all. `name` names it in that problem.
    static QImage OtherProgramsImage(const QMimeData* data, const QString& name, TFileError& problem);
    // The one local file a drag carries, if that is all it carries.
    static QString DroppedFile(const QMimeData* data);

private:
    // A picture from the clipboard or a drop, as a step; `describedAs` names
    // it in a message should it be refused.
    void TakeImage(const QImage& image, const QString& describedAs, const QString& name);

    TForm1& FWindow;
};
