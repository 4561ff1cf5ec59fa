#include "picturefiles/TiffFile.h"

#include "picturefiles/FileFormats.h"

#include "imagefiles/picture_checks.h"

#include <QColorSpace>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

// libtiff is opened when a TIFF is first read, as Qt's own TIFF plugin
// opens it then: most runs never read one. Its calls are reached through
// this table; without the library every TIFF goes to Qt's reader.
#define FUELLFARBE_TIFF_CALLS(X)                                                                                       \
    X(TIFFClose)                                                                                                       \
    X(TIFFComputeTile)                                                                                                 \
    X(TIFFFdOpenExt)                                                                                                   \
    X(TIFFGetField)                                                                                                    \
    X(TIFFGetFieldDefaulted)                                                                                           \
    X(TIFFIsTiled)                                                                                                     \
    X(TIFFNumberOfDirectories)                                                                                         \
    X(TIFFOpenOptionsAlloc)                                                                                            \
    X(TIFFOpenOptionsFree)                                                                                             \
    X(TIFFOpenOptionsSetErrorHandlerExtR)                                                                              \
    X(TIFFOpenOptionsSetWarningHandlerExtR)                                                                            \
    X(TIFFReadEncodedTile)                                                                                             \
    X(TIFFReadScanline)                                                                                                \
    X(TIFFScanlineSize)                                                                                                \
    X(TIFFSetWarningHandler)                                                                                           \
    X(TIFFTileSize)

struct TTiffLibrary {
#define FUELLFARBE_TIFF_POINTER(name) decltype(&::name) name = nullptr;
    FUELLFARBE_TIFF_CALLS(FUELLFARBE_TIFF_POINTER)
#undef FUELLFARBE_TIFF_POINTER
    bool Opened = false;
};

TTiffLibrary OpenTiffLibrary()
{
    TTiffLibrary library;
    // The library Qt's TIFF plugin on Debian 12 is built against.
    void* handle = dlopen("libtiff.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return library;
    bool complete = true;
#define FUELLFARBE_TIFF_RESOLVE(name)                                                                                  \
    library.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                                          \
    complete = complete && library.name;
    FUELLFARBE_TIFF_CALLS(FUELLFARBE_TIFF_RESOLVE)
#undef FUELLFARBE_TIFF_RESOLVE
    library.Opened = complete;
    // Qt's TIFF plugin leaves libtiff's warnings to its default handler,
    // which prints them to the terminal ("Bogus StripByteCounts field",
    // five times for one file) even where the picture reads well. A
    // warning that matters ends in a read that fails, which the program
    // words itself: the rest are not printed.
    if (complete)
        library.TIFFSetWarningHandler(nullptr);
    return library;
}

// Opened once, on the first call, by whichever thread comes first.
const TTiffLibrary& Tiff()
{
    static const TTiffLibrary library = OpenTiffLibrary();
    return library;
}

// libtiff's errors and warnings on this file stay with it (the read then
// fails, and Qt's reader words the fault); nothing goes to the terminal.
int Quiet(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct TTiffCloser {
    void operator()(TIFF* tiff) const { Tiff().TIFFClose(tiff); }
};
using TTiffHandle = std::unique_ptr<TIFF, TTiffCloser>;

struct TOptionsFreer {
    void operator()(TIFFOpenOptions* options) const { Tiff().TIFFOpenOptionsFree(options); }
};

// The pixels of one run of a row, RGBA or grey and alpha, into the
// bitmap's blue, green, red and alpha.
void ConvertRun(const std::uint8_t* from, std::uint8_t* to, std::size_t pixels, int samples)
{
    if (samples == 4) {
        for (std::size_t x = 0; x < pixels; ++x, from += 4, to += 4) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
            to[3] = from[3];
        }
    } else {
        for (std::size_t x = 0; x < pixels; ++x, from += 2, to += 4) {
            to[0] = to[1] = to[2] = from[0];
            to[3] = from[1];
        }
    }
}

void Tell(TLoadControl* control, int row, int height)
{
    if (control)
        control->Permille.store(static_cast<int>(std::int64_t { row } * 1000 / height), std::memory_order_relaxed);
}

// The whole first page, row by row or tile by tile; false where libtiff
// fails on it, with `decoded.Cancelled` set where the control stopped it.
bool ReadPixels(TIFF* tiff, int samples, TTiffDecoded& decoded, TLoadControl* control)
{
    const TTiffLibrary& library = Tiff();
    TBitmap& bitmap = decoded.Bitmap;
    const int width = bitmap.Width(), height = bitmap.Height();
    const auto rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(samples);
    if (!library.TIFFIsTiled(tiff)) {
        if (library.TIFFScanlineSize(tiff) < static_cast<tmsize_t>(rowBytes))
            return false;
        std::vector<std::uint8_t> row(static_cast<std::size_t>(library.TIFFScanlineSize(tiff)));
        for (int y = 0; y < height; ++y) {
            if (y % 64 == 0) {
                Tell(control, y, height);
                if (WasCancelled(control)) {
                    decoded.Cancelled = true;
                    return false;
                }
            }
            if (library.TIFFReadScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) < 0)
                return false;
            ConvertRun(row.data(), bitmap.ScanLine(y), static_cast<std::size_t>(width), samples);
        }
        return true;
    }
    std::uint32_t tileWidth = 0, tileHeight = 0;
    if (!library.TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth)
        || !library.TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight) || tileWidth == 0 || tileHeight == 0)
        return false;
    // A tile holds its rows of pixels (in a division that cannot
    // overflow). Tools write tiles of 64 or 256 pixels a side whatever the
    // picture's size, so a tile may be larger than the picture, though no
    // larger than the picture's bytes or 16 MiB, whichever is more: a small
    // file cannot ask for gigabytes.
    const auto tileRowBytes = std::size_t { tileWidth } * static_cast<std::size_t>(samples);
    const tmsize_t tileBytes = library.TIFFTileSize(tiff);
    const std::uint64_t largestTile = std::max<std::uint64_t>(bitmap.ByteCount(), std::uint64_t { 16 } << 20);
    if (tileBytes <= 0 || static_cast<std::size_t>(tileBytes) / tileHeight < tileRowBytes
        || static_cast<std::uint64_t>(tileBytes) > largestTile)
        return false;
    const auto tile = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(tileBytes));
    for (std::uint32_t top = 0; top < static_cast<std::uint32_t>(height); top += tileHeight) {
        Tell(control, static_cast<int>(top), height);
        if (WasCancelled(control)) {
            decoded.Cancelled = true;
            return false;
        }
        const std::uint32_t rows = std::min(tileHeight, static_cast<std::uint32_t>(height) - top);
        for (std::uint32_t left = 0; left < static_cast<std::uint32_t>(width); left += tileWidth) {
            const std::uint32_t index = library.TIFFComputeTile(tiff, left, top, 0, 0);
            // The whole tile, -1: so asked, libtiff holds the tile's bytes
            // against its byte count in the file, where an uncompressed
            // tile of a given size would be read from its offset unchecked.
            if (library.TIFFReadEncodedTile(tiff, index, tile.get(), static_cast<tmsize_t>(-1)) < tileBytes)
                return false;
            const std::uint32_t columns = std::min(tileWidth, static_cast<std::uint32_t>(width) - left);
            for (std::uint32_t y = 0; y < rows; ++y)
                ConvertRun(tile.get() + y * tileRowBytes,
                    bitmap.ScanLine(static_cast<int>(top + y)) + std::size_t { left } * 4, columns, samples);
        }
    }
    return true;
}

// Whether the page is one this road reads: 8-bit unsigned samples in one
// plane, RGB and one unassociated alpha or grey and one, upright.
bool IsUnassociatedAlpha(TIFF* tiff, int& samples)
{
    const TTiffLibrary& library = Tiff();
    std::uint16_t bits = 0, perPixel = 0, photometric = 0, planar = 0, format = 0, orientation = 0;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    if (!library.TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits)
        || !library.TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &perPixel)
        || !library.TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)
        || !library.TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar)
        || !library.TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format)
        || !library.TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation)
        || !library.TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes))
        return false;
    const bool rgb = photometric == PHOTOMETRIC_RGB && perPixel == 4;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK && perPixel == 2;
    if (bits != 8 || (!rgb && !grey) || planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT
        || orientation != ORIENTATION_TOPLEFT || extraCount != 1 || !extraTypes
        || extraTypes[0] != EXTRASAMPLE_UNASSALPHA)
        return false;
    samples = perPixel;
    return true;
}

} // namespace

void QuietTiffWarnings()
{
    Tiff();
}

std::optional<TTiffDecoded> DecodeUnassociatedTiff(QFile& file, TLoadControl* control)
{
    const TTiffLibrary& library = Tiff();
    if (!library.Opened || file.handle() < 0)
        return std::nullopt;
    const std::unique_ptr<TIFFOpenOptions, TOptionsFreer> options(library.TIFFOpenOptionsAlloc());
    if (!options)
        return std::nullopt;
    library.TIFFOpenOptionsSetErrorHandlerExtR(options.get(), Quiet, nullptr);
    library.TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Quiet, nullptr);
    // A descriptor of its own, which libtiff closes; "m": read, not mapped,
    // so that a file cut short meanwhile fails a read instead of faulting.
    const int descriptor = fcntl(file.handle(), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0)
        return std::nullopt;
    if (lseek(descriptor, 0, SEEK_SET) != 0) {
        close(descriptor);
        return std::nullopt;
    }
    TTiffHandle tiff(library.TIFFFdOpenExt(descriptor, "picture", "rm", options.get()));
    if (!tiff) {
        close(descriptor);
        return std::nullopt;
    }
    int samples = 0;
    std::uint32_t width = 0, height = 0;
    if (!IsUnassociatedAlpha(tiff.get(), samples) || !library.TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width)
        || !library.TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0
        || width > 0x7FFFFFFF || height > 0x7FFFFFFF
        || !PictureFitsLimit(static_cast<int>(width), static_cast<int>(height), PictureByteLimit()))
        return std::nullopt;
    TTiffDecoded decoded;
    bool read = false;
    try {
        decoded.Bitmap = TBitmap(static_cast<int>(width), static_cast<int>(height), pf32bit);
        std::uint32_t profileBytes = 0;
        const void* profile = nullptr;
        if (library.TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &profileBytes, &profile) && profile
            && profileBytes > 0)
            decoded.Metadata.ColorSpace = QColorSpace::fromIccProfile(
                QByteArray(static_cast<const char*>(profile), static_cast<qsizetype>(profileBytes)));
        read = ReadPixels(tiff.get(), samples, decoded, control);
    } catch (const std::bad_alloc&) {
        read = false; // the pixels, a row or tile buffer, the profile
    } catch (const std::length_error&) {
        read = false;
    }
    if (decoded.Cancelled) {
        decoded.Bitmap = TBitmap(0, 0, pf32bit);
        return decoded;
    }
    if (!read) {
        if (control)
            control->Permille.store(-1, std::memory_order_relaxed); // Qt's reader tells nothing
        return std::nullopt;
    }
    decoded.Metadata.Frames = std::max(1, static_cast<int>(library.TIFFNumberOfDirectories(tiff.get())));
    if (control)
        control->Permille.store(1000, std::memory_order_relaxed);
    return decoded;
}

std::vector<TFileFormat> TiffFileFormats()
{
    // Qt's writer makes the file; its EXIF, XMP and IPTC data go into the
    // first directory after. Qt's reader of its header says libtiff's
    // warnings on a damaged directory.
    return { { .Key = "tiff",
        .Name = QStringLiteral("TIFF"),
        .Extensions = { "tiff", "tif" },
        .HasContent =
            [](const QByteArray& head) {
                return head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4));
            },
        .QtReads = true,
        .QtWrites = true,
        .Keeps = { .Transparency = true, .ColourProfile = true, .Exif = true, .Xmp = true, .Iptc = true },
        .FramesAre = TFrameKind::Pages } };
}
