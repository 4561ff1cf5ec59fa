#pragma once

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QMimeData>

// The picture as the clipboard offers it to other programs: a PNG made on a
// worker thread as soon as the picture is copied, so that the window need
// not encode it when a program asks (Qt's own clipboard would, on the
// window's thread, at zlib's slowest levels). It offers "image/png" alone;
// a program that asks before the PNG is ready waits for it, with the
// window, for what is left of the encoding. This program's own paste takes
// the copied image itself, without a PNG.
class TClipboardPicture : public QMimeData {
    Q_OBJECT

public:
    // `image` must have rows of its own (not a view of a bitmap that a fill
    // may rewrite).
    explicit TClipboardPicture(QImage image);

    const QImage& Image() const { return FImage; }
    // The PNG, once made; waits for it where it is not yet. Empty where it
    // could not be made.
    QByteArray Png() const;
    bool PngReady() const { return FPng.isFinished(); }

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QImage FImage;
    QFuture<QByteArray> FPng;
};
