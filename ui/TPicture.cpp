#include "ui/TPicture.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

TPicture::TPicture()
    : FBitmap(0, 0, pf24bit)
{
    FBitmap.OnChange = [this] { Changed(); };
}

namespace {

std::runtime_error Unreadable(const QString& fileName, const QString& reason)
{
    return std::runtime_error("picture " + fileName.toStdString() + " cannot be read: " + reason.toStdString());
}

std::uint64_t LittleEndian(const QByteArray& bytes, int offset, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[offset + i]);
    return value;
}

// Qt's reader takes a BMP file that was cut short and makes up the missing
// rows. The header says how many bytes the file and its pixels take, so a
// shorter file is refused here.
void CheckBmpIsWhole(const QByteArray& bytes, const QString& fileName)
{
    constexpr int headerBytes = 54;
    if (!bytes.startsWith("BM") || bytes.size() < headerBytes)
        return; // no BMP file: the reader decides
    const auto size = static_cast<std::uint64_t>(bytes.size());
    const std::uint64_t fileSize = LittleEndian(bytes, 2, 4);
    const std::uint64_t pixelOffset = LittleEndian(bytes, 10, 4);
    const auto width = static_cast<std::int32_t>(LittleEndian(bytes, 18, 4));
    const auto height = static_cast<std::int32_t>(LittleEndian(bytes, 22, 4));
    const std::uint64_t bits = LittleEndian(bytes, 28, 2);
    const std::uint64_t compression = LittleEndian(bytes, 30, 4);
    const std::uint64_t rowBytes
        = (static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(width))) * bits + 31) / 32 * 4;
    const std::uint64_t pixelEnd
        = pixelOffset + rowBytes * static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(height)));
    const bool uncompressed = compression == 0;
    if (fileSize > size || (uncompressed && pixelEnd > size))
        throw Unreadable(fileName,
            QStringLiteral("the file is cut short (%1 bytes, its header asks for %2)")
                .arg(size)
                .arg(std::max(fileSize, uncompressed ? pixelEnd : 0)));
}

} // namespace

void TPicture::LoadFromFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Unreadable(fileName, file.errorString());
    const QByteArray bytes = file.readAll();
    CheckBmpIsWhole(bytes, fileName);

    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    QImage image;
    if (!reader.read(&image))
        throw Unreadable(fileName, reader.errorString());
    image.convertTo(QImage::Format_BGR888);

    // Our 24-bit rows hold blue, green, red, as BGR888 does.
    TBitmap bitmap(image.width(), image.height(), pf24bit);
    const auto rowBytes = static_cast<std::size_t>(image.width()) * 3;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(bitmap.ScanLine(y), image.constScanLine(y), rowBytes);
    FBitmap = std::move(bitmap); // OnChange stays with our bitmap
    Changed();
}

void TPicture::Changed()
{
    if (OnChange)
        OnChange();
}
