#include "picturefiles/FileFormats.h"

// The formats read and written by Qt's own readers and writers alone (its
// image plugins): those that no codec file of ours takes a part of.

namespace {

bool IsBmp(const QByteArray& head)
{
    return head.startsWith("BM");
}

bool IsGif(const QByteArray& head)
{
    return head.startsWith("GIF8");
}

bool IsXpm(const QByteArray& head)
{
    return head.startsWith("/* XPM */");
}

// An icon directory's header: reserved 0, then its type (1 icons, 2 cursors).
bool IsIco(const QByteArray& head)
{
    return head.startsWith(QByteArray("\0\0\1\0", 4));
}

bool IsCur(const QByteArray& head)
{
    return head.startsWith(QByteArray("\0\0\2\0", 4));
}

// The portable maps, plain and raw: P1 and P4 bits, P2 and P5 greys, P3
// and P6 colours.
bool IsPbm(const QByteArray& head)
{
    return head.startsWith("P1") || head.startsWith("P4");
}

bool IsPgm(const QByteArray& head)
{
    return head.startsWith("P2") || head.startsWith("P5");
}

bool IsPpm(const QByteArray& head)
{
    return head.startsWith("P3") || head.startsWith("P6");
}

// The largest icon or cursor the ICO and CUR formats hold, each way.
constexpr int IconSizeLimit = 256;

} // namespace

std::vector<TFileFormat> QtReaderFileFormats()
{
    // Not written: the 1-bit and grey maps (PBM, PGM), which would drop the
    // colours without a word, and GIF, for which Qt has no writer. XBM, MNG
    // and WBMP are not opened: their decoders make up missing pixels or
    // cannot be told by content, and Qt's TGA decoder reads too few of the
    // files out there to offer.
    return {
        { .Key = "bmp",
            .Name = QStringLiteral("BMP"),
            .Extensions = { "bmp" },
            .HasContent = IsBmp,
            .NamedByContent = true,
            .CheckedWhole = true,
            .HeaderReadQuietly = true,
            .QtReads = true,
            .QtWrites = true },
        { .Key = "cur",
            .Name = QStringLiteral("CUR"),
            .Extensions = { "cur" },
            .HasContent = IsCur,
            .QtReads = true,
            .QtWrites = true,
            .Keeps = { .Transparency = true },
            .LargestSide = IconSizeLimit },
        { .Key = "gif",
            .Name = QStringLiteral("GIF"),
            .Extensions = { "gif" },
            .HasContent = IsGif,
            .CheckedWhole = true,
            .HeaderReadQuietly = true,
            .QtReads = true,
            .FramesAre = TFrameKind::Frames },
        { .Key = "ico",
            .Name = QStringLiteral("ICO"),
            .Extensions = { "ico" },
            .HasContent = IsIco,
            .QtReads = true,
            .QtWrites = true,
            .Keeps = { .Transparency = true },
            .LargestSide = IconSizeLimit },
        { .Key = "pbm",
            .Name = QStringLiteral("PBM"),
            .Extensions = { "pbm" },
            .HasContent = IsPbm,
            .HeaderReadQuietly = true,
            .QtReads = true },
        { .Key = "pgm",
            .Name = QStringLiteral("PGM"),
            .Extensions = { "pgm" },
            .HasContent = IsPgm,
            .HeaderReadQuietly = true,
            .QtReads = true },
        { .Key = "ppm",
            .Name = QStringLiteral("PPM"),
            .Extensions = { "ppm" },
            .HasContent = IsPpm,
            .HeaderReadQuietly = true,
            .QtReads = true,
            .QtWrites = true },
        { .Key = "xpm",
            .Name = QStringLiteral("XPM"),
            .Extensions = { "xpm" },
            .HasContent = IsXpm,
            .CheckedWhole = true,
            .QtReads = true,
            .QtWrites = true },
    };
}
