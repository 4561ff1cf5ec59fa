#include "picturefiles/TiffFile.h"

#include "picturefiles/FileFormats.h"

#include "imagefiles/jpeg_metadata.h"
#include "imagefiles/picture_checks.h"
#include "imagefiles/tiff_tags.h"
#include "picturefiles/PictureFileParts.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <QScopeGuard>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <exception>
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
    X(TIFFIsCODECConfigured)                                                                                           \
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
// bitmap's blue, green, red and alpha; RGB into its blue, green and red.
void ConvertRun(const std::uint8_t* from, std::uint8_t* to, std::size_t pixels, int samples)
{
    if (samples == 3) {
        for (std::size_t x = 0; x < pixels; ++x, from += 3, to += 3) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
    } else if (samples == 4) {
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

// The rows of a page's samples (one plane, 8 bits a sample), one after the
// other from the top: row by row from strips, a row of tiles at a time
// from tiles.
class TTiffRows {
public:
    TTiffRows(TIFF* tiff, int width, int height, int samples)
        : FTiff(tiff)
        , FWidth(static_cast<std::uint32_t>(width))
        , FHeight(static_cast<std::uint32_t>(height))
        , FRowBytes(static_cast<std::size_t>(width) * static_cast<std::size_t>(samples))
        , FSamples(samples)
    {
    }

    // Makes the buffers; false where the page's layout is not one of rows
    // or tiles of those samples. Throws std::bad_alloc.
    bool Start()
    {
        const TTiffLibrary& library = Tiff();
        if (!library.TIFFIsTiled(FTiff)) {
            if (library.TIFFScanlineSize(FTiff) < static_cast<tmsize_t>(FRowBytes))
                return false;
            FRow.resize(static_cast<std::size_t>(library.TIFFScanlineSize(FTiff)));
            return true;
        }
        if (!library.TIFFGetField(FTiff, TIFFTAG_TILEWIDTH, &FTileWidth)
            || !library.TIFFGetField(FTiff, TIFFTAG_TILELENGTH, &FTileHeight) || FTileWidth == 0 || FTileHeight == 0)
            return false;
        // A tile holds its rows of pixels (in a division that cannot
        // overflow). Tools write tiles of 64 or 256 pixels a side whatever
        // the picture's size, so a tile may be larger than the picture,
        // though no larger than the picture's bytes or 16 MiB, whichever is
        // more: a small file cannot ask for gigabytes.
        FTileRowBytes = std::size_t { FTileWidth } * static_cast<std::size_t>(FSamples);
        FTileBytes = library.TIFFTileSize(FTiff);
        const std::uint64_t pictureBytes = std::uint64_t { FHeight } * FRowBytes;
        const std::uint64_t largestTile = std::max<std::uint64_t>(pictureBytes, std::uint64_t { 16 } << 20);
        if (FTileBytes <= 0 || static_cast<std::size_t>(FTileBytes) / FTileHeight < FTileRowBytes
            || static_cast<std::uint64_t>(FTileBytes) > largestTile)
            return false;
        FTile = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(FTileBytes));
        FBand = std::make_unique_for_overwrite<std::uint8_t[]>(std::min(FTileHeight, FHeight) * FRowBytes);
        return true;
    }

    // The next row's samples, valid until the next call; nothing where
    // libtiff fails on it or every row has been given.
    const std::uint8_t* Next()
    {
        if (FNext >= FHeight)
            return nullptr;
        const std::uint32_t y = FNext++;
        const TTiffLibrary& library = Tiff();
        if (!FTile) {
            if (library.TIFFReadScanline(FTiff, FRow.data(), y, 0) < 0)
                return nullptr;
            return FRow.data();
        }
        if (y % FTileHeight == 0 && !ReadBand(y))
            return nullptr;
        return FBand.get() + (y % FTileHeight) * FRowBytes;
    }

private:
    // The row of tiles whose top row is `top`, into the band.
    bool ReadBand(std::uint32_t top)
    {
        const TTiffLibrary& library = Tiff();
        const std::uint32_t rows = std::min(FTileHeight, FHeight - top);
        for (std::uint32_t left = 0; left < FWidth; left += FTileWidth) {
            const std::uint32_t index = library.TIFFComputeTile(FTiff, left, top, 0, 0);
            // The whole tile, -1: so asked, libtiff holds the tile's bytes
            // against its byte count in the file, where an uncompressed
            // tile of a given size would be read from its offset unchecked.
            if (library.TIFFReadEncodedTile(FTiff, index, FTile.get(), static_cast<tmsize_t>(-1)) < FTileBytes)
                return false;
            const std::size_t columnBytes
                = std::size_t { std::min(FTileWidth, FWidth - left) } * static_cast<std::size_t>(FSamples);
            for (std::uint32_t y = 0; y < rows; ++y)
                std::memcpy(FBand.get() + y * FRowBytes + std::size_t { left } * static_cast<std::size_t>(FSamples),
                    FTile.get() + y * FTileRowBytes, columnBytes);
        }
        return true;
    }

    TIFF* FTiff;
    std::uint32_t FWidth, FHeight;
    std::size_t FRowBytes;
    int FSamples;
    std::uint32_t FNext = 0;
    std::vector<std::uint8_t> FRow; // a row of a page in strips
    std::uint32_t FTileWidth = 0, FTileHeight = 0;
    std::size_t FTileRowBytes = 0;
    tmsize_t FTileBytes = 0;
    std::unique_ptr<std::uint8_t[]> FTile, FBand; // a tile, and the rows of a row of tiles
};

// The whole first page; false where libtiff fails on it, with
// `decoded.Cancelled` set where the control stopped it.
bool ReadPixels(TIFF* tiff, int samples, TTiffDecoded& decoded, TLoadControl* control)
{
    TBitmap& bitmap = decoded.Bitmap;
    const int width = bitmap.Width(), height = bitmap.Height();
    TTiffRows rows(tiff, width, height, samples);
    if (!rows.Start())
        return false;
    for (int y = 0; y < height; ++y) {
        if (y % 64 == 0) {
            Tell(control, y, height);
            if (WasCancelled(control)) {
                decoded.Cancelled = true;
                return false;
            }
        }
        const std::uint8_t* row = rows.Next();
        if (!row)
            return false;
        ConvertRun(row, bitmap.ScanLine(y), static_cast<std::size_t>(width), samples);
    }
    return true;
}

// What a page's tags say of its samples, told by libtiff (with the
// defaults it gives where a tag is not there); nothing where it cannot.
struct TPageSamples {
    std::uint16_t Bits = 0, PerPixel = 0, Photometric = 0, Planar = 0, Format = 0, Orientation = 0;
};

std::optional<TPageSamples> PageSamples(TIFF* tiff)
{
    const TTiffLibrary& library = Tiff();
    TPageSamples page;
    if (!library.TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &page.Bits)
        || !library.TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &page.PerPixel)
        || !library.TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &page.Photometric)
        || !library.TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &page.Planar)
        || !library.TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &page.Format)
        || !library.TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &page.Orientation))
        return std::nullopt;
    return page;
}

// Whether the page is one this road reads: 8-bit unsigned samples in one
// plane, RGB and one unassociated alpha or grey and one, upright.
bool IsUnassociatedAlpha(TIFF* tiff, int& samples)
{
    const std::optional<TPageSamples> page = PageSamples(tiff);
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    if (!page || !Tiff().TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes))
        return false;
    const auto [bits, perPixel, photometric, planar, format, orientation] = *page;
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

void ReadTiffBlobs(QIODevice& file, TPictureMetadata& metadata)
{
    auto* const plain = qobject_cast<QFile*>(&file);
    uchar* const mapped = plain ? plain->map(0, plain->size()) : nullptr;
    const auto unmap = qScopeGuard([&] {
        if (mapped)
            plain->unmap(mapped);
    });
    QByteArray read;
    if (!mapped) {
        auto* const buffer = qobject_cast<QBuffer*>(&file);
        if (buffer)
            read = buffer->data();
        else if (file.seek(0))
            read = file.readAll();
    }
    const TFileBytes bytes = mapped
        ? TFileBytes(mapped, static_cast<std::size_t>(plain->size()))
        : TFileBytes(reinterpret_cast<const std::uint8_t*>(read.constData()), static_cast<std::size_t>(read.size()));
    if (const std::optional<TTiffTagBlobs> blobs = ReadTiffTagBlobs(bytes)) {
        metadata.Xmp
            = QByteArray(reinterpret_cast<const char*>(blobs->Xmp.data()), static_cast<qsizetype>(blobs->Xmp.size()));
        if (!blobs->Exif.empty())
            metadata.Exif = QByteArray("Exif\0\0", 6)
                + QByteArray(
                    reinterpret_cast<const char*>(blobs->Exif.data()), static_cast<qsizetype>(blobs->Exif.size()));
        // Held as a JPEG's APP13 holds it.
        const std::vector<std::uint8_t> app13 = App13Holding(blobs->Iptc);
        metadata.Iptc = QByteArray(reinterpret_cast<const char*>(app13.data()), static_cast<qsizetype>(app13.size()));
    }
}

namespace {

// How a page that streams holds its alpha, and so which road its whole
// read takes.
enum class TTiffAlpha {
    None, // RGB: Qt's reader, into RGB32
    Associated, // premultiplied: Qt's reader, into ARGB32_Premultiplied, then converted
    Unassociated, // DecodeUnassociatedTiff's road
};

// The first page's alpha where the page streams; nothing else.
std::optional<TTiffAlpha> StreamedAlpha(TIFF* tiff)
{
    const TTiffLibrary& library = Tiff();
    const std::optional<TPageSamples> page = PageSamples(tiff);
    std::uint16_t compression = 0;
    if (!page || !library.TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression))
        return std::nullopt;
    const auto [bits, perPixel, photometric, planar, format, orientation] = *page;
    // Old-style JPEG is decoded by libtiff's RGBA road with guesses of its
    // own; a codec libtiff was built without fails every read.
    if (bits != 8 || photometric != PHOTOMETRIC_RGB || planar != PLANARCONFIG_CONTIG || format != SAMPLEFORMAT_UINT
        || orientation != ORIENTATION_TOPLEFT || compression == COMPRESSION_OJPEG
        || !library.TIFFIsCODECConfigured(compression))
        return std::nullopt;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    const bool extras = library.TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) != 0;
    // Qt's reader fails on many pages of 8-bit RGB in tiles ("Invalid tile
    // byte count"), with or without an associated alpha, by rules of its
    // own: a stream could give a picture where the whole read gives none.
    const bool tiled = library.TIFFIsTiled(tiff) != 0;
    if (perPixel == 3 && !tiled)
        return TTiffAlpha::None;
    // An alpha of no stated kind is taken for associated by libtiff and
    // for unassociated by Qt: it takes the whole road.
    if (perPixel != 4 || !extras || extraCount != 1 || !extraTypes)
        return std::nullopt;
    if (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA && !tiled)
        return TTiffAlpha::Associated;
    if (extraTypes[0] == EXTRASAMPLE_UNASSALPHA)
        return TTiffAlpha::Unassociated;
    return std::nullopt;
}

// The resolution as Qt's reader sets it on its image (none where the file
// gives none, or another unit than the inch and the centimetre), where it
// differs from a new image's, as the whole read keeps it.
QSize QtReadersResolution(TIFF* tiff)
{
    const TTiffLibrary& library = Tiff();
    std::uint16_t unit = RESUNIT_INCH;
    float across = 0, down = 0;
    if (!library.TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit))
        unit = RESUNIT_INCH;
    QImage image(1, 1, QImage::Format_RGB32);
    const QImage plain = image;
    if (library.TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &across)
        && library.TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &down)) {
        if (unit == RESUNIT_CENTIMETER) {
            image.setDotsPerMeterX(qRound(across * 100));
            image.setDotsPerMeterY(qRound(down * 100));
        } else if (unit == RESUNIT_INCH) {
            image.setDotsPerMeterX(qRound(across * (100 / 2.54)));
            image.setDotsPerMeterY(qRound(down * (100 / 2.54)));
        }
    }
    if (image.dotsPerMeterX() == plain.dotsPerMeterX() && image.dotsPerMeterY() == plain.dotsPerMeterY())
        return {};
    return QSize(image.dotsPerMeterX(), image.dotsPerMeterY());
}

class TTiffStripReader final : public TStripReader {
public:
    bool Open(const QString& fileName)
    {
        const TTiffLibrary& library = Tiff();
        if (!library.Opened || OpenRegularFile(fileName, FFile) || FFile.handle() < 0)
            return false;
        FOptions.reset(library.TIFFOpenOptionsAlloc());
        if (!FOptions)
            return false;
        library.TIFFOpenOptionsSetErrorHandlerExtR(FOptions.get(), Quiet, nullptr);
        library.TIFFOpenOptionsSetWarningHandlerExtR(FOptions.get(), Quiet, nullptr);
        // A descriptor of its own, which libtiff closes; read, not mapped,
        // so that a file cut meanwhile fails a read instead of faulting.
        const int descriptor = fcntl(FFile.handle(), F_DUPFD_CLOEXEC, 0);
        if (descriptor < 0)
            return false;
        FTiff.reset(library.TIFFFdOpenExt(descriptor, "picture", "rm", FOptions.get()));
        if (!FTiff) {
            close(descriptor);
            return false;
        }
        std::uint32_t width = 0, height = 0;
        const std::optional<TTiffAlpha> alpha = StreamedAlpha(FTiff.get());
        if (!alpha || !library.TIFFGetField(FTiff.get(), TIFFTAG_IMAGEWIDTH, &width)
            || !library.TIFFGetField(FTiff.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0
            || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
            return false;
        FAlpha = *alpha;
        Width = static_cast<int>(width);
        Height = static_cast<int>(height);
        PixelFormat = FAlpha == TTiffAlpha::None ? pf24bit : pf32bit;
        Format = "tiff";
        FRows = std::make_unique<TTiffRows>(FTiff.get(), Width, Height, FAlpha == TTiffAlpha::None ? 3 : 4);
        if (!FRows->Start())
            return false;
        std::uint32_t profileBytes = 0;
        const void* profile = nullptr;
        if (library.TIFFGetField(FTiff.get(), TIFFTAG_ICCPROFILE, &profileBytes, &profile) && profile
            && profileBytes > 0)
            Metadata.ColorSpace = QColorSpace::fromIccProfile(
                QByteArray(static_cast<const char*>(profile), static_cast<qsizetype>(profileBytes)));
        if (FAlpha == TTiffAlpha::Unassociated) {
            Metadata.Frames = std::max(1, static_cast<int>(library.TIFFNumberOfDirectories(FTiff.get())));
        } else {
            Metadata.DotsPerMeter = QtReadersResolution(FTiff.get());
            // Counted as the whole read counts them, by Qt's reader.
            if (!FFile.seek(0))
                return false;
            QImageReader counter(&FFile, "tiff");
            counter.setAutoDetectImageFormat(false);
            Metadata.Frames = std::max(1, counter.imageCount());
        }
        ReadTiffBlobs(FFile, Metadata);
        return true;
    }

    bool ReadRows(TBitmap& strip, int rows) override
    {
        try {
            for (int y = 0; y < rows; ++y) {
                const std::uint8_t* row = FRows->Next();
                if (!row)
                    return false;
                ConvertRun(row, strip.ScanLine(y), static_cast<std::size_t>(Width), FAlpha == TTiffAlpha::None ? 3 : 4);
            }
            if (FAlpha != TTiffAlpha::Associated)
                return true;
            // Qt's reader gives such a page premultiplied, and the whole
            // read converts it: the same conversion of Qt's, row for row.
            const QImage premultiplied(strip.ScanLine(0), Width, rows, static_cast<qsizetype>(strip.RowStride()),
                QImage::Format_ARGB32_Premultiplied);
            const QImage straight = premultiplied.convertToFormat(QImage::Format_ARGB32);
            if (straight.isNull())
                return false;
            for (int y = 0; y < rows; ++y)
                std::memcpy(strip.ScanLine(y), straight.constScanLine(y), static_cast<std::size_t>(Width) * 4);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    QFile FFile;
    std::unique_ptr<TIFFOpenOptions, TOptionsFreer> FOptions;
    TTiffHandle FTiff;
    TTiffAlpha FAlpha = TTiffAlpha::None;
    std::unique_ptr<TTiffRows> FRows;
};

} // namespace

std::unique_ptr<TStripReader> OpenTiffStrips(const QString& fileName)
{
    try {
        auto reader = std::make_unique<TTiffStripReader>();
        if (reader->Open(fileName))
            return reader;
    } catch (const std::exception&) {
    }
    return nullptr;
}

namespace {

// The rows of a picture of `format` as the encoder writes them, and how
// many samples a pixel then has (0: not taken).
int EncodedSamples(QImage::Format format)
{
    if (format == QImage::Format_BGR888 || format == QImage::Format_RGB888 || format == QImage::Format_RGB32)
        return 3;
    return format == QImage::Format_ARGB32 ? 4 : 0;
}

// A little-endian TIFF directory, its values out of line after it.
class TDirectoryWriter {
public:
    explicit TDirectoryWriter(std::size_t entries)
        : FEntries(entries)
    {
        // The header, then the directory's count, entries and next offset.
        FBytes = QByteArray("II*\0\x08\0\0\0", 8);
        Put16(static_cast<std::uint16_t>(entries));
        FBytes.append(static_cast<qsizetype>(entries * 12 + 4), '\0');
    }

    // An entry, in the order of its tag (the entries are written in the
    // order they come); a value of more than four bytes goes after the
    // directory, on an even offset. The offset of its value.
    std::size_t Add(std::uint16_t tag, std::uint16_t type, std::uint32_t count, const QByteArray& value)
    {
        const std::size_t entry = 10 + FAdded++ * 12;
        Q_ASSERT(FAdded <= FEntries);
        std::size_t at = entry + 8;
        if (value.size() > 4) {
            if (FBytes.size() % 2 != 0)
                FBytes.append('\0');
            at = static_cast<std::size_t>(FBytes.size());
            FBytes.append(value);
            PutAt(entry + 8, static_cast<std::uint32_t>(at), 4);
        } else {
            std::memcpy(FBytes.data() + entry + 8, value.constData(), static_cast<std::size_t>(value.size()));
        }
        PutAt(entry, tag, 2);
        PutAt(entry + 2, type, 2);
        PutAt(entry + 4, count, 4);
        return at;
    }

    void PutAt(std::size_t at, std::uint32_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            FBytes[static_cast<qsizetype>(at) + i] = static_cast<char>(value >> (8 * i));
    }

    QByteArray& Bytes() { return FBytes; }

private:
    void Put16(std::uint16_t value)
    {
        FBytes.append(static_cast<char>(value & 0xFF));
        FBytes.append(static_cast<char>(value >> 8));
    }

    QByteArray FBytes;
    std::size_t FEntries;
    std::size_t FAdded = 0;
};

QByteArray Little(std::initializer_list<std::uint32_t> values, int bytes)
{
    QByteArray out;
    for (const std::uint32_t value : values)
        for (int i = 0; i < bytes; ++i)
            out.append(static_cast<char>(value >> (8 * i)));
    return out;
}

constexpr std::uint16_t ShortType = 3, LongType = 4, RationalType = 5, UndefinedType = 7;

// The bytes before the pixels: the header, the directory and its values,
// and the extras' directory after it; nothing where they cannot be made.
std::optional<QByteArray> TiffHead(int width, int height, int samples, const TTiffExtras& extras)
{
    const std::uint64_t rowBytes = std::uint64_t(width) * static_cast<std::uint64_t>(samples);
    // Strips of about 4 MiB, as many rows as fit.
    const auto rowsPerStrip
        = static_cast<std::uint32_t>(std::clamp<std::uint64_t>((std::uint64_t { 4 } << 20) / rowBytes, 1, height));
    const std::uint32_t strips = (static_cast<std::uint32_t>(height) + rowsPerStrip - 1) / rowsPerStrip;
    const QByteArray profile = extras.ColorSpace.isValid() ? extras.ColorSpace.iccProfile() : QByteArray();
    // The resolution in whole dots a centimetre where it is one, else in
    // dots an inch, rounded.
    const int across = extras.DotsPerMeter.width(), down = extras.DotsPerMeter.height();
    const bool centimetres = across % 100 == 0 && down % 100 == 0;
    const auto resolution = [&](int dotsPerMeter) {
        const int value = centimetres ? dotsPerMeter / 100 : qRound(dotsPerMeter * 0.0254);
        return Little({ static_cast<std::uint32_t>(std::max(value, 0)), 1 }, 4);
    };
    std::vector<std::uint32_t> counts(strips), offsets(strips);
    for (std::uint32_t strip = 0; strip < strips; ++strip)
        counts[strip] = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(rowsPerStrip, static_cast<std::uint32_t>(height) - strip * rowsPerStrip)
            * rowBytes);
    const auto longs = [](const std::vector<std::uint32_t>& values) {
        QByteArray out;
        for (const std::uint32_t value : values)
            out.append(Little({ value }, 4));
        return out;
    };
    const bool blobs = !extras.Blobs.Xmp.empty() || !extras.Blobs.Iptc.empty() || !extras.Blobs.Exif.empty();
    std::uint64_t pixelsAt = 0;
    // Twice: where the pixels start is known once the bytes before them
    // are made, and the second time the offsets change but no size does.
    for (int pass = 0; pass < 2; ++pass) {
        TDirectoryWriter directory(samples == 4 ? 16 - profile.isEmpty() : 15 - profile.isEmpty());
        directory.Add(256, LongType, 1, Little({ static_cast<std::uint32_t>(width) }, 4));
        directory.Add(257, LongType, 1, Little({ static_cast<std::uint32_t>(height) }, 4));
        directory.Add(258, ShortType, static_cast<std::uint32_t>(samples),
            samples == 4 ? Little({ 8, 8, 8, 8 }, 2) : Little({ 8, 8, 8 }, 2));
        directory.Add(259, ShortType, 1, Little({ COMPRESSION_NONE }, 2));
        directory.Add(262, ShortType, 1, Little({ PHOTOMETRIC_RGB }, 2));
        for (std::uint32_t strip = 0; strip < strips; ++strip)
            offsets[strip] = static_cast<std::uint32_t>(pixelsAt + std::uint64_t { strip } * rowsPerStrip * rowBytes);
        directory.Add(273, LongType, strips, longs(offsets));
        directory.Add(274, ShortType, 1, Little({ ORIENTATION_TOPLEFT }, 2));
        directory.Add(277, ShortType, 1, Little({ static_cast<std::uint32_t>(samples) }, 2));
        directory.Add(278, LongType, 1, Little({ rowsPerStrip }, 4));
        directory.Add(279, LongType, strips, longs(counts));
        directory.Add(282, RationalType, 1, resolution(across));
        directory.Add(283, RationalType, 1, resolution(down));
        directory.Add(284, ShortType, 1, Little({ PLANARCONFIG_CONTIG }, 2));
        directory.Add(296, ShortType, 1,
            Little({ centimetres ? std::uint32_t { RESUNIT_CENTIMETER } : std::uint32_t { RESUNIT_INCH } }, 2));
        if (samples == 4)
            directory.Add(338, ShortType, 1, Little({ EXTRASAMPLE_UNASSALPHA }, 2));
        if (!profile.isEmpty())
            directory.Add(34675, UndefinedType, static_cast<std::uint32_t>(profile.size()), profile);
        QByteArray head = std::move(directory.Bytes());
        if (blobs) {
            const std::optional<std::vector<std::uint8_t>> tagged
                = WithTiffTagBlobs(TFileBytes(reinterpret_cast<const std::uint8_t*>(head.constData()),
                                       static_cast<std::size_t>(head.size())),
                    extras.Blobs);
            if (!tagged)
                return std::nullopt;
            head = QByteArray(reinterpret_cast<const char*>(tagged->data()), static_cast<qsizetype>(tagged->size()));
        }
        if (head.size() % 2 != 0)
            head.append('\0');
        if (pixelsAt == static_cast<std::uint64_t>(head.size())) {
            if (pixelsAt + rowBytes * static_cast<std::uint64_t>(height) > 0xFFFFFFFFu)
                return std::nullopt; // past what classic TIFF addresses
            return head;
        }
        pixelsAt = static_cast<std::uint64_t>(head.size());
    }
    return std::nullopt;
}

class TTiffRowEncoder final : public TRowEncoder {
public:
    TTiffRowEncoder(int width, int height, QImage::Format format, QByteArray head, TByteSink sink)
        : FWidth(width)
        , FHeight(height)
        , FSamples(EncodedSamples(format))
        , FPending(std::move(head))
        , FSink(std::move(sink))
    {
    }

    bool Add(const QImage& rows) override
    {
        try {
            if (FFailed || rows.width() != FWidth || FRows + rows.height() > FHeight)
                return Fail();
            // Rows of RGB32 or RGB888 as our 24-bit rows are, by Qt's own conversion.
            const QImage own = FSamples == 3 && rows.format() != QImage::Format_BGR888
                ? rows.convertToFormat(QImage::Format_BGR888)
                : rows;
            if (own.isNull() || (FSamples == 4 && own.format() != QImage::Format_ARGB32))
                return Fail();
            const auto rowBytes = static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FSamples);
            for (int y = 0; y < own.height(); ++y) {
                const qsizetype at = FPending.size();
                FPending.resize(at + static_cast<qsizetype>(rowBytes));
                const std::uint8_t* from = own.constScanLine(y);
                auto* to = reinterpret_cast<std::uint8_t*>(FPending.data() + at);
                // Blue, green, red (and alpha) in memory; the file's order is red first.
                for (int x = 0; x < FWidth; ++x, from += FSamples, to += FSamples) {
                    to[0] = from[2];
                    to[1] = from[1];
                    to[2] = from[0];
                    if (FSamples == 4)
                        to[3] = from[3];
                }
                if (FPending.size() >= (1 << 20) && !Flush())
                    return false;
            }
            FRows += own.height();
            return true;
        } catch (const std::exception&) {
            return Fail();
        }
    }

    bool Finish() override { return !FFailed && FRows == FHeight && Flush(); }

private:
    bool Fail()
    {
        FFailed = true;
        return false;
    }

    bool Flush()
    {
        if (FPending.isEmpty())
            return true;
        if (!FSink(FPending))
            return Fail();
        FPending.clear();
        return true;
    }

    int FWidth, FHeight;
    int FSamples;
    QByteArray FPending; // the bytes made and not yet handed on: the directory first
    TByteSink FSink;
    int FRows = 0;
    bool FFailed = false;
};

} // namespace

TTiffExtras TiffExtrasToSave(const QImage& image, const TPictureMetadata& metadata)
{
    TTiffExtras extras;
    extras.ColorSpace = metadata.ColorSpace.isValid() ? metadata.ColorSpace : image.colorSpace();
    extras.DotsPerMeter
        = metadata.DotsPerMeter.isValid() ? metadata.DotsPerMeter : QSize(image.dotsPerMeterX(), image.dotsPerMeterY());
    const auto blob = [](const QByteArray& held) { return std::vector<std::uint8_t>(held.begin(), held.end()); };
    if (metadata.Exif.size() > 6) {
        extras.Blobs.Exif = ExifForNewPixels(blob(metadata.Exif));
        extras.Blobs.Exif.erase(
            extras.Blobs.Exif.begin(), extras.Blobs.Exif.begin() + 6); // the TIFF data after "Exif\0\0"
    }
    extras.Blobs.Xmp = blob(metadata.Xmp);
    extras.Blobs.Iptc = IptcRecordsOf(std::span(reinterpret_cast<const std::uint8_t*>(metadata.Iptc.constData()),
        static_cast<std::size_t>(metadata.Iptc.size())));
    return extras;
}

std::unique_ptr<TRowEncoder> TiffRowEncoder(
    int width, int height, QImage::Format format, const TTiffExtras& extras, TByteSink sink)
{
    const int samples = EncodedSamples(format);
    if (samples == 0 || width <= 0 || height <= 0)
        return nullptr;
    std::optional<QByteArray> head = TiffHead(width, height, samples, extras);
    if (!head)
        return nullptr;
    return std::make_unique<TTiffRowEncoder>(width, height, format, std::move(*head), std::move(sink));
}

std::optional<QByteArray> EncodeTiff(const QImage& image, const TPictureMetadata& metadata)
{
    QByteArray bytes;
    const std::unique_ptr<TRowEncoder> encoder = TiffRowEncoder(image.width(), image.height(), image.format(),
        TiffExtrasToSave(image, metadata), [&bytes](const QByteArray& piece) {
            bytes.append(piece);
            return true;
        });
    if (!encoder)
        return std::nullopt;
    if (!encoder->Add(image) || !encoder->Finish())
        throw std::bad_alloc(); // only the memory for the rows can fail
    return bytes;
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
