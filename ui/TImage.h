#pragma once

#include "ui/TPicture.h"

#include <QWidget>

// Shows a picture at its natural size from the top-left corner, painting
// the bitmap's rows in place, and repaints whenever the bitmap changes.
class TImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString PictureFile READ PictureFile WRITE SetPictureFile)

public:
    explicit TImage(QWidget* parent = nullptr);

    TPicture& Picture() { return FPicture; }

    // The file or resource the picture comes from; it is read by Loaded.
    QString PictureFile() const { return FPictureFile; }
    void SetPictureFile(const QString& fileName) { FPictureFile = fileName; }

    // Reads the picture once the window definition has been read; throws
    // std::runtime_error naming the file when it cannot be read.
    void Loaded();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TPicture FPicture;
    QString FPictureFile;
};
