#include "ui/TPictureTransfer.h"

#include "picturefiles/BitmapImage.h"
#include "picturefiles/FileNames.h"
#include "ui/TClipboardPicture.h"
#include "ui/Unit1.h"

#include <QClipboard>
#include <QColorSpace>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImageReader>
#include <QMessageBox>
#include <QMimeData>

TPictureTransfer::TPictureTransfer(TForm1& window)
    : FWindow(window)
{
}

QImage TPictureTransfer::OtherProgramsImage(const QMimeData* data, const QString& name, TFileError& problem)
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

QString TPictureTransfer::DroppedFile(const QMimeData* data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().constFirst().isLocalFile())
        return {};
    return FileNameFromUrl(data->urls().constFirst());
}

void TPictureTransfer::Copy()
{
    // The clipboard takes the mime data and deletes it when replaced.
    QImage image = ImageCopy(FWindow.Image1->Picture().Bitmap());
    // Tagged with the profile its values are in, so that a paste back
    // takes them as they are.
    image.setColorSpace(FWindow.FDocument->Metadata().ColorSpace);
    QGuiApplication::clipboard()->setMimeData(new TClipboardPicture(std::move(image)));
}

void TPictureTransfer::Paste()
{
    if (FWindow.Busy())
        return;
    QImage image;
    TFileError problem;
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Another program's picture comes when that program sends it, and may
    // need decoding: that is long work of unknown length.
    FWindow.WhileBusy(!clipboard->ownsClipboard(), [&] {
        if (const auto* own = qobject_cast<const TClipboardPicture*>(clipboard->mimeData()))
            image = own->Image();
        else if (clipboard->ownsClipboard())
            image = clipboard->image();
        else
            image = OtherProgramsImage(clipboard->mimeData(), TForm1::tr("The picture on the clipboard"), problem);
        // Offered in no image type (an X11 pixmap, say): as Qt's clipboard
        // converts it.
        if (image.isNull() && !problem)
            image = clipboard->image();
    });
    if (image.isNull()) {
        if (problem)
            FWindow.ShowFailure(problem);
        else
            QMessageBox::information(
                &FWindow, FWindow.FCaption, TForm1::tr("The clipboard holds no picture to paste."));
        return;
    }
    TakeImage(image, TForm1::tr("The picture on the clipboard"), TForm1::tr("Pasted picture"));
}

void TPictureTransfer::TakeImage(const QImage& image, const QString& describedAs, const QString& name)
{
    TLoadedPicture picture;
    bool undoable = true;
    FWindow.WhileBusy(image.sizeInBytes() >= qsizetype(TForm1::LongOperationBytes), [&] {
        // The values are brought into the profile of the picture they join
        // (a file's step keeps its file's profile; anything else is sRGB),
        // so that they show, and are saved, as the colours they were.
        const QColorSpace sRgb(QColorSpace::SRgb);
        const QColorSpace from = image.colorSpace().isValid() ? image.colorSpace() : sRgb;
        const QColorSpace into
            = !FWindow.FDocument->FileName().isEmpty() && FWindow.FDocument->Metadata().ColorSpace.isValid()
            ? FWindow.FDocument->Metadata().ColorSpace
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
            undoable = FWindow.FDocument->TakeImage(std::move(picture.Bitmap), name);
    });
    if (picture.Error) {
        picture.Error.FileName = describedAs;
        FWindow.ShowFailure(picture.Error);
        return;
    }
    FWindow.StepRecorded(undoable);
}

void TPictureTransfer::DragEnter(QDragEnterEvent* event)
{
    if (!FWindow.Busy() && (!DroppedFile(event->mimeData()).isEmpty() || event->mimeData()->hasImage()))
        event->acceptProposedAction();
}

void TPictureTransfer::Drop(QDropEvent* event)
{
    if (FWindow.Busy())
        return;
    const QString fileName = DroppedFile(event->mimeData());
    if (!fileName.isEmpty()) {
        event->acceptProposedAction();
        // Asked about unsaved changes once the drop is over, not while the
        // program it came from waits for its end.
        QMetaObject::invokeMethod(
            &FWindow, [window = &FWindow, fileName] { window->OpenPicture(fileName); }, Qt::QueuedConnection);
        return;
    }
    TFileError problem;
    QImage image = OtherProgramsImage(event->mimeData(), TForm1::tr("The dropped picture"), problem);
    if (image.isNull() && !problem)
        image = qvariant_cast<QImage>(event->mimeData()->imageData());
    if (image.isNull()) {
        if (problem) {
            event->acceptProposedAction();
            QMetaObject::invokeMethod(
                &FWindow, [window = &FWindow, problem] { window->ShowFailure(problem); }, Qt::QueuedConnection);
        }
        return;
    }
    event->acceptProposedAction();
    TakeImage(image, TForm1::tr("The dropped picture"), TForm1::tr("Dropped picture"));
}
