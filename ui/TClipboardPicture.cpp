#include "ui/TClipboardPicture.h"

#include "picturefiles/QuickPng.h"

#include <QtConcurrent>

namespace {

const QString PngType = QStringLiteral("image/png");
const QString QtImageType = QStringLiteral("application/x-qt-image");

} // namespace

TClipboardPicture::TClipboardPicture(QImage image)
    : FImage(std::move(image))
    // The image is shared, never written, by the thread: its copy counts
    // references, so it outlives this object where the clipboard drops it first.
    , FPng(QtConcurrent::run([image = FImage] { return QuickPng(image); }))
{
}

QByteArray TClipboardPicture::Png() const
{
    return FPng.result();
}

QStringList TClipboardPicture::formats() const
{
    // Not application/x-qt-image: Qt would then offer every image format it
    // writes, and encode those on the window's thread.
    return { PngType };
}

bool TClipboardPicture::hasFormat(const QString& mimeType) const
{
    return mimeType == PngType;
}

QVariant TClipboardPicture::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (mimeType == PngType)
        return Png();
    // QClipboard::image() asks for this one; the image itself answers.
    if (mimeType == QtImageType && type.id() == QMetaType::QImage)
        return FImage;
    return QMimeData::retrieveData(mimeType, type);
}
