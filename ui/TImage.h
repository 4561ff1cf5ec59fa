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

    QString PictureFile() const { return FPictureFile; }
    // Loads the picture from a file or resource; throws if it cannot be read.
    void SetPictureFile(const QString& fileName);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TPicture FPicture;
    QString FPictureFile;
};
