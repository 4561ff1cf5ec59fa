/*
 * Walks the RIFF chunks of a WebP file to tell its coding or fetch one chunk, and rebuilds such a
 * file with metadata added. The readers rewind the device and check the 12-byte header first, so
 * its position on entry does not matter; they leave it where the walk ended. WithWebpMetadata
 * works on a whole file in memory instead.
 */
#include "picturefiles/WebpFile.h"

#include "picturefiles/FileFormats.h"

#include <QtEndian>

#include <algorithm>

bool WebpIsLossless(QIODevice& device)
{
    if (!device.seek(0))
        return false;
    const QByteArray header = device.read(12);
    if (header.size() != 12 || !header.startsWith("RIFF") || header.mid(8, 4) != "WEBP")
        return false;
    qint64 at = 12;
    for (int chunk = 0; chunk < 64 && device.seek(at); ++chunk) {
        const QByteArray chunkHeader = device.read(8);
        if (chunkHeader.size() != 8)
            return false;
        const QByteArray kind = chunkHeader.left(4);
        if (kind == "VP8L")
            return true;
        if (kind == "VP8 ")
            return false;
        // An ANMF chunk is stepped into, not over: 24 bytes on stands the header of the frame's
        // first own chunk, which this same loop then reads. Other chunks are skipped with their
        // pad byte, so a size of 5 moves on by 14.
        const auto size = qFromLittleEndian<quint32>(chunkHeader.constData() + 4);
        // A frame's own chunks follow its 16 bytes of position and timing.
        at += kind == "ANMF" ? 8 + 16 : 8 + static_cast<qint64>(size) + (size & 1);
    }
    return false;
}

QByteArray WebpChunk(QIODevice& device, const char* kind, quint32 largest)
{
    if (!device.seek(0))
        return {};
    const QByteArray header = device.read(12);
    if (header.size() != 12 || !header.startsWith("RIFF") || header.mid(8, 4) != "WEBP")
        return {};
    // The RIFF size counts from byte 8, hence the 8 added; bytes that follow the container are not
    // searched.
    const qint64 end
        = std::min<qint64>(device.size(), 8 + qint64 { qFromLittleEndian<quint32>(header.constData() + 4) });
    qint64 at = 12;
    for (int chunk = 0; chunk < 4096 && at + 8 <= end && device.seek(at); ++chunk) {
        const QByteArray chunkHeader = device.read(8);
        if (chunkHeader.size() != 8)
            return {};
        const auto size = qFromLittleEndian<quint32>(chunkHeader.constData() + 4);
        if (chunkHeader.startsWith(kind)) {
            // Checked before the read, so that a huge stated size costs no memory.
            if (size > largest)
                return {};
            QByteArray data = device.read(size);
            return data.size() == static_cast<qsizetype>(size) ? data : QByteArray();
        }
        at += 8 + static_cast<qint64>(size) + (size & 1);
    }
    return {};
}

QByteArray WebpExif(QIODevice& device)
{
    // An APP1's 16-bit length counts its own 2 bytes and the 6 of the prefix, which leaves 65527
    // for the data.
    const QByteArray data = WebpChunk(device, "EXIF", 0xFFFF - 8);
    if (data.size() < 8)
        return {};
    return data.startsWith(QByteArray("Exif\0\0", 6)) ? data : QByteArray("Exif\0\0", 6) + data;
}

QByteArray WithWebpMetadata(const QByteArray& webp, const QByteArray& exif, const QByteArray& xmp, QSize size)
{
    if (webp.size() < 20 || !webp.startsWith("RIFF") || webp.mid(8, 4) != "WEBP")
        return webp;
    QByteArray body = webp.mid(12);
    auto chunk = [](const char* kind, const QByteArray& data) {
        QByteArray bytes(kind, 4);
        QByteArray length(4, '\0');
        qToLittleEndian<quint32>(static_cast<quint32>(data.size()), length.data());
        bytes += length + data;
        // The pad byte stays out of the length; without it the next chunk would start where no
        // reader looks for it.
        if (data.size() & 1)
            bytes += '\0';
        return bytes;
    };
    const char flagExif = 0x08, flagXmp = 0x04, flagAlpha = 0x10;
    char flags = (exif.isEmpty() ? 0 : flagExif) | (xmp.isEmpty() ? 0 : flagXmp);
    // A chunk header and its 10 bytes of payload make 18; or-ing into the flags keeps those
    // already set.
    if (body.startsWith("VP8X") && body.size() >= 18) {
        body[8] = static_cast<char>(body[8] | flags);
    } else {
        // A simple file: lossy (no alpha) or lossless, whose header says
        // whether it uses its alpha.
        if (body.startsWith("VP8L") && body.size() >= 13) {
            // Past the chunk header and a signature byte come 14 bits of width, 14 of height, then
            // the alpha bit.
            const quint32 bits = qFromLittleEndian<quint32>(body.constData() + 9);
            if ((bits >> 28) & 1)
                flags |= flagAlpha;
        }
        QByteArray extended(10, '\0');
        extended[0] = flags;
        // Sides are stored less one in three bytes, lowest first: 1920 becomes 1919, written 7F 07
        // 00. A side of 0 would wrap round.
        const quint32 width = static_cast<quint32>(size.width() - 1), height = static_cast<quint32>(size.height() - 1);
        for (int i = 0; i < 3; ++i) {
            extended[4 + i] = static_cast<char>(width >> (8 * i));
            extended[7 + i] = static_cast<char>(height >> (8 * i));
        }
        body = chunk("VP8X", extended) + body;
    }
    if (!exif.isEmpty())
        body += chunk("EXIF", exif);
    if (!xmp.isEmpty())
        body += chunk("XMP ", xmp);
    QByteArray file("RIFF");
    QByteArray length(4, '\0');
    // The size counts the four bytes of WEBP but not the eight before them: a body of 100 gives
    // 104 in a file of 112.
    qToLittleEndian<quint32>(static_cast<quint32>(body.size() + 4), length.data());
    return file + length + "WEBP" + body;
}

std::vector<TFileFormat> WebpFileFormats()
{
    // Read and written by Qt's plugin; its EXIF data and XMP packet go into
    // chunks of their own beside what Qt's writer makes.
    return {
        { .Key = "webp",
            .Name = QStringLiteral("WebP"),
            .Extensions = { "webp" },
            .HasContent =
                [](const QByteArray& head) {
                    // RIFF alone also opens WAV and AVI files.
                    return head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WEBP";
                },
            .HeaderReadQuietly = true,
            .QtReads = true,
            .QtWrites = true,
            .Keeps = { .Transparency = true, .ColourProfile = true, .Exif = true, .Xmp = true },
            .FramesAre = TFrameKind::Frames },
    };
}
