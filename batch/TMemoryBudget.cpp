#include "batch/TMemoryBudget.h"

#include <QFile>

#include <cstdlib>

TMemoryBudget::TMemoryBudget(std::uint64_t bytes)
    : FTotal(bytes)
{
}

bool TMemoryBudget::Take(std::uint64_t bytes, bool& waited)
{
    waited = false;
    if (bytes > FTotal)
        return false;
    std::unique_lock<std::mutex> guard(FLock);
    while (FTaken + bytes > FTotal) {
        waited = true;
        FFreed.wait(guard);
    }
    FTaken += bytes;
    return true;
}

void TMemoryBudget::Give(std::uint64_t bytes)
{
    {
        const std::lock_guard<std::mutex> guard(FLock);
        FTaken -= std::min(bytes, FTaken);
    }
    FFreed.notify_all();
}

std::uint64_t AvailableMemoryBytes()
{
    static const std::uint64_t available = []() -> std::uint64_t {
        if (const char* given = std::getenv("FUELLFARBE_MEMORY_AVAILABLE")) {
            char* end = nullptr;
            const unsigned long long bytes = std::strtoull(given, &end, 10);
            if (end != given && *end == '\0')
                return bytes;
        }
        QFile meminfo(QStringLiteral("/proc/meminfo"));
        if (!meminfo.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : meminfo.readAll().split('\n'))
            if (line.startsWith("MemAvailable:")) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                return fields.size() >= 2 ? fields[1].toULongLong() * 1024 : 0;
            }
        return 0;
    }();
    return available;
}

std::uint64_t ColouringBytes(std::uint64_t pixels, const QByteArray& inputFormat, const QByteArray& outputFormat)
{
    // Bytes a pixel, the peak resident memory of one picture of 4000 x 4000
    // coloured through the command line, less the program's own 19 MB:
    // from a PNG into PNG 5.9, JPEG 4.0, TIFF 10.2, BMP 9.9, WebP 19.8,
    // AVIF 28.3, HEIC 28.3, JPEG XL 51.9; into PNG from JPEG 6.2, TIFF 6.1,
    // WebP 8.2, AVIF 9.9, JPEG XL 7.3, HEIC 11.1. Reading takes the
    // bitmap and the decoder's rows, writing what the encoder holds.
    const QByteArray in = inputFormat.toLower(), out = outputFormat.toLower();
    const double reading = in == "png"                 ? 3.5
        : in == "jpeg" || in == "jpg"                  ? 3.8
        : in == "tif" || in == "tiff"                  ? 3.7
        : in == "webp"                                 ? 5.8
        : in == "avif" || in == "heic" || in == "heif" ? 8.7
        : in == "jxl"                                  ? 4.9
                                                       : 4.0;
    const double writing = out == "png"                   ? 2.4
        : out == "jpeg" || out == "jpg"                   ? 0.5
        : out == "tif" || out == "tiff"                   ? 6.7
        : out == "bmp"                                    ? 6.4
        : out == "webp"                                   ? 16.3
        : out == "avif" || out == "heic" || out == "heif" ? 24.8
        : out == "jxl"                                    ? 48.4
                                                          : 6.7;
    return static_cast<std::uint64_t>(static_cast<double>(pixels) * (reading + writing) * 1.2);
}
