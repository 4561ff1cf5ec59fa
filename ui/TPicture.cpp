#include "ui/TPicture.h"

#include <QImage>
#include <QImageReader>

#include <cstring>
#include <stdexcept>

TPicture::TPicture()
    : FBitmap(0, 0, pf24bit)
{
    FBitmap.OnChange = [this] { Changed(); };
}

void TPicture::LoadFromFile(const QString& fileName)
{
    QImageReader reader(fileName);
    QImage image;
    if (!reader.read(&image))
        throw std::runtime_error("picture " + fileName.toStdString() + " cannot be read: "
                                 + reader.errorString().toStdString());
    image.convertTo(QImage::Format_BGR888);

    // Our 24-bit rows hold blue, green, red, as BGR888 does.
    TBitmap bitmap(image.width(), image.height(), pf24bit);
    const auto rowBytes = static_cast<std::size_t>(image.width()) * 3;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(bitmap.ScanLine(y), image.constScanLine(y), rowBytes);
    FBitmap = std::move(bitmap);
    FBitmap.OnChange = [this] { Changed(); };
    Changed();
}

void TPicture::Changed()
{
    if (OnChange)
        OnChange();
}
