#include "picturefiles/PngFile.h"

#include "imagefiles/picture_checks.h"
#include "picturefiles/FileFormats.h"
#include "picturefiles/FileNames.h"

#include <QColorSpace>
#include <QFile>

#include <QMap>
#include <QtEndian>
#include <zlib.h>

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <exception>
#include <memory>

#include <cerrno>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// libpng's errors jump back to the call that set this up; its warnings
// (an sRGB profile it knows to be slightly wrong, say) are passed over, as
// Qt's reader passes them over.
struct TPngErrors {
    std::jmp_buf Back;
};

[[noreturn]] void Fail(png_structp png, png_const_charp)
{
    std::longjmp(static_cast<TPngErrors*>(png_get_error_ptr(png))->Back, 1);
}

void Ignore(png_structp, png_const_charp)
{
}

void ReadFrom(png_structp png, png_bytep data, png_size_t length)
{
    auto* file = static_cast<QIODevice*>(png_get_io_ptr(png));
    qint64 done = 0;
    while (done < static_cast<qint64>(length)) {
        const qint64 read = file->read(reinterpret_cast<char*>(data) + done, static_cast<qint64>(length) - done);
        if (read <= 0)
            png_error(png, "the file ends before its picture does");
        done += read;
    }
}

// The reader's state, freed on every way out.
struct TPngReader {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    png_infop EndInfo = nullptr;
    ~TPngReader() { png_destroy_read_struct(&Png, Info ? &Info : nullptr, EndInfo ? &EndInfo : nullptr); }

    // Makes libpng's structs, its faults jumping back through `errors`, with
    // those for the chunks after the pixels where asked; false where there
    // is no memory for them.
    bool Make(TPngErrors& errors, bool withEndInfo)
    {
        Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, Fail, Ignore);
        if (!Png)
            return false;
        Info = png_create_info_struct(Png);
        if (withEndInfo)
            EndInfo = png_create_info_struct(Png);
        return Info && (EndInfo || !withEndInfo);
    }
};

struct TPngHeader {
    png_uint_32 Width = 0, Height = 0;
    int Depth = 0, ColourType = 0, Interlace = 0;
};

// Reads `file`'s chunks up to its pixels, from where it stands, and gives
// its header. Called in the frame that set up the jump a fault takes.
TPngHeader ReadHeader(TPngReader& reader, QIODevice& file)
{
    png_set_read_fn(reader.Png, &file, ReadFrom);
    // As Qt's reader: streams that claim a smaller window than they use
    // (some writers' fault) are still read.
    png_set_option(reader.Png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
    png_read_info(reader.Png, reader.Info);
    TPngHeader header;
    png_get_IHDR(reader.Png, reader.Info, &header.Width, &header.Height, &header.Depth, &header.ColourType,
        &header.Interlace, nullptr, nullptr);
    return header;
}

// Keeps every text in `all`, in the file's order, and those of the
// comment's and the description's keywords, in any case, in `found` as
// Qt's reader keeps texts: a later text of the same keyword replaces an
// earlier one; tEXt and zTXt in Latin-1, iTXt in UTF-8.
void TakeTexts(png_structp png, png_infop info, QMap<QString, QString>& found, QList<QPair<QString, QString>>& all)
{
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
        const png_text& text = texts[i];
        const QString key = QString::fromLatin1(text.key);
        const bool international
            = text.compression == PNG_ITXT_COMPRESSION_NONE || text.compression == PNG_ITXT_COMPRESSION_zTXt;
        const QString value = international ? QString::fromUtf8(text.text, static_cast<qsizetype>(text.itxt_length))
                                            : QString::fromLatin1(text.text, static_cast<qsizetype>(text.text_length));
        all.append({ key, value });
        if (key.compare(QLatin1String("Comment"), Qt::CaseInsensitive) != 0
            && key.compare(QLatin1String("Description"), Qt::CaseInsensitive) != 0)
            continue;
        found.insert(key, value);
    }
}

// Which chunks a PNG has before its pixels (IDAT), told by their headers
// alone: libpng reports the gamma and chromaticities an sRGB chunk implies
// as if the file had them, where Qt's reader tells them apart.
struct TChunksBeforePixels {
    bool LaidOut = false; // chunk after chunk up to the pixels, no more of them than files have
    bool Icc = false, Srgb = false, Gamma = false, Chromaticities = false, Transparency = false, Exif = false;
    QSize DotsPerMeter; // from pHYs in dots per metre; invalid without one, or with only an aspect
    QByteArray ExifData; // eXIf's TIFF data; empty without one
};

TChunksBeforePixels ChunksBeforePixels(QIODevice& file)
{
    TChunksBeforePixels chunks;
    qint64 at = 8;
    for (int count = 0; count < 4096; ++count) {
        char header[8];
        if (!file.seek(at) || file.read(header, 8) != 8)
            return {};
        const QByteArray type(header + 4, 4);
        if (type == "IDAT") {
            chunks.LaidOut = count > 0;
            return chunks;
        }
        chunks.Icc |= type == "iCCP";
        chunks.Srgb |= type == "sRGB";
        chunks.Gamma |= type == "gAMA";
        chunks.Chromaticities |= type == "cHRM";
        chunks.Transparency |= type == "tRNS";
        chunks.Exif |= type == "eXIf";
        const quint32 length = qFromBigEndian<quint32>(header);
        if (type == "pHYs" && length == 9) {
            uchar resolution[9];
            if (file.read(reinterpret_cast<char*>(resolution), 9) == 9 && resolution[8] == 1) {
                const quint32 across = qFromBigEndian<quint32>(resolution), down = qFromBigEndian<quint32>(resolution + 4);
                if (across > 0 && down > 0 && across <= INT32_MAX && down <= INT32_MAX)
                    chunks.DotsPerMeter = QSize(static_cast<int>(across), static_cast<int>(down));
            }
        }
        if (type == "eXIf" && length <= 0xFFFF - 8 && file.seek(at + 8))
            chunks.ExifData = file.read(length);
        at += 12 + qint64 { length };
    }
    return {};
}

enum class TRoad { Decoded, LeftToQt, Cancelled };

struct TPlainStart {
    int Width = 0, Height = 0;
    bool Alpha = false;
};

// Reads up to the pixels and takes the colour space the chunks before
// them give; LeftToQt where the plain road does not take the file. Called
// in a frame that set up the jump a fault takes.
TRoad StartPlain(QIODevice& file, const TChunksBeforePixels& chunks, TPngReader& reader, TPictureMetadata& metadata,
    TPlainStart& start)
{
    const auto [width, height, depth, colourType, interlace] = ReadHeader(reader, file);
    if (depth != 8 || (colourType != PNG_COLOR_TYPE_RGB && colourType != PNG_COLOR_TYPE_RGB_ALPHA)
        || interlace != PNG_INTERLACE_NONE || width > static_cast<png_uint_32>(INT32_MAX)
        || height > static_cast<png_uint_32>(INT32_MAX))
        return TRoad::LeftToQt;
    // Only the chunks libpng has taken in (it may drop a faulty one).
    const bool icc = chunks.Icc && png_get_valid(reader.Png, reader.Info, PNG_INFO_iCCP) != 0;
    const bool srgb = chunks.Srgb && png_get_valid(reader.Png, reader.Info, PNG_INFO_sRGB) != 0;
    if (chunks.Icc != icc || chunks.Srgb != srgb || (icc && srgb))
        return TRoad::LeftToQt;
    if (icc) {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        png_get_iCCP(reader.Png, reader.Info, &name, &compression, &profile, &length);
        metadata.ColorSpace = QColorSpace::fromIccProfile(
            QByteArray(reinterpret_cast<const char*>(profile), static_cast<qsizetype>(length)));
        if (!metadata.ColorSpace.isValid())
            return TRoad::LeftToQt;
        // As Qt's reader names a profile that gives no name of its own.
        if (metadata.ColorSpace.description().isEmpty())
            metadata.ColorSpace.setDescription(QString::fromLatin1(name));
    } else if (srgb) {
        metadata.ColorSpace = QColorSpace(QColorSpace::SRgb);
    }
    png_set_bgr(reader.Png);
    png_read_update_info(reader.Png, reader.Info);
    const bool alpha = colourType == PNG_COLOR_TYPE_RGB_ALPHA;
    if (png_get_rowbytes(reader.Png, reader.Info) != static_cast<std::size_t>(width) * (alpha ? 4 : 3))
        return TRoad::LeftToQt;
    start.Width = static_cast<int>(width);
    start.Height = static_cast<int>(height);
    start.Alpha = alpha;
    return TRoad::Decoded;
}

// The texts of the chunks read (those before the pixels, and those after
// them where `end` holds them), the comment and XMP packet among them, and
// the resolution.
void TakeMetadata(TPngReader& reader, png_infop end, const TChunksBeforePixels& chunks, TPictureMetadata& metadata)
{
    QMap<QString, QString> texts;
    TakeTexts(reader.Png, reader.Info, texts, metadata.Texts);
    if (end)
        TakeTexts(reader.Png, end, texts, metadata.Texts);
    metadata.DotsPerMeter = chunks.DotsPerMeter;
    // The XMP packet is no text of a person's: it has a place of its own.
    for (qsizetype i = 0; i < metadata.Texts.size(); ++i)
        if (metadata.Texts[i].first == u"XML:com.adobe.xmp") {
            if (metadata.Xmp.isEmpty())
                metadata.Xmp = metadata.Texts[i].second.toUtf8();
            metadata.Texts.removeAt(i--);
        }
    metadata.Comment = PngText(texts, QLatin1String("Comment"));
    if (metadata.Comment.isEmpty())
        metadata.Comment = PngText(texts, QLatin1String("Description"));
}

// All of libpng's work, in a frame whose objects are made before the jump
// is set up, so that a jump back skips no destructor.
TRoad Decode(QIODevice& file, const TChunksBeforePixels& chunks, TLoadControl* control, TPngReader& reader,
    TPngErrors& errors, TPngDecoded& decoded)
{
    TPlainStart start;
    if (setjmp(errors.Back) != 0)
        return TRoad::LeftToQt;
    if (StartPlain(file, chunks, reader, decoded.Metadata, start) != TRoad::Decoded)
        return TRoad::LeftToQt;
    try {
        decoded.Bitmap = TBitmap(start.Width, start.Height, start.Alpha ? pf32bit : pf24bit);
    } catch (const std::exception&) {
        return TRoad::LeftToQt; // Qt's reader says what it says of a picture this large
    }
    const int rows = start.Height;
    for (int y = 0; y < rows; ++y) {
        if (control && y % 64 == 0) {
            if (WasCancelled(control))
                return TRoad::Cancelled;
            control->Permille.store(static_cast<int>(std::int64_t { y } * 1000 / rows), std::memory_order_relaxed);
        }
        png_read_row(reader.Png, decoded.Bitmap.ScanLine(y), nullptr);
    }
    png_read_end(reader.Png, reader.EndInfo);
    TakeMetadata(reader, reader.EndInfo, chunks, decoded.Metadata);
    return TRoad::Decoded;
}

// A chunk of a PNG file, where the walk over the file found it.
struct TChunkPlace {
    std::uint64_t At = 0; // its length's first byte
    quint32 Length = 0;
    QByteArray Type;
};

// The chunks of a PNG file of `size` bytes, every one there up to its end
// (the walk the whole read's check makes); nothing where the file is cut or
// cannot be read.
std::optional<std::vector<TChunkPlace>> ChunkPlaces(int handle, std::uint64_t size)
{
    std::vector<TChunkPlace> places;
    bool failed = false;
    const TWholenessCheck whole = CheckPngChunks(size, [&](std::uint64_t at, std::uint8_t* eight) {
        ssize_t got = 0;
        do
            got = ::pread(handle, eight, 8, static_cast<off_t>(at));
        while (got < 0 && errno == EINTR);
        failed = got != 8;
        if (!failed)
            places.push_back(
                { at, qFromBigEndian<quint32>(eight), QByteArray(reinterpret_cast<const char*>(eight) + 4, 4) });
        return !failed;
    });
    if (failed || whole.Verdict != TWholeness::Whole)
        return std::nullopt;
    return places;
}

// The bytes of a chunk, its length, type and checksum included.
std::optional<QByteArray> ChunkBytes(int handle, const TChunkPlace& place)
{
    QByteArray bytes(static_cast<qsizetype>(place.Length) + 12, Qt::Uninitialized);
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t got = ::pread(handle, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done),
            static_cast<off_t>(place.At) + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return std::nullopt;
        done += got;
    }
    return bytes;
}

void AppendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    uchar number[4];
    qToBigEndian(static_cast<quint32>(data.size()), number);
    png.append(reinterpret_cast<const char*>(number), 4).append(body);
    qToBigEndian(static_cast<quint32>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.constData()), static_cast<uInt>(body.size()))),
        number);
    png.append(reinterpret_cast<const char*>(number), 4);
}

// What the whole read of a PNG gives beside its pixels, and in which pixel
// format, told without its pixels: the whole read of the same chunks (those
// of the pixels left out, the texts after them moved before them) around a
// picture of one pixel, so that every rule of that read holds for a stream
// too. Nothing where that read refuses it.
std::optional<TLoadedPicture> WholeReadAround(int handle, const std::vector<TChunkPlace>& chunks)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    bool pixelsSeen = false;
    QByteArray late;
    for (const TChunkPlace& place : chunks) {
        if (place.Type == "IDAT") {
            pixelsSeen = true;
            continue;
        }
        if (place.Type == "IEND")
            break;
        const bool text = place.Type == "tEXt" || place.Type == "zTXt" || place.Type == "iTXt";
        if (pixelsSeen && !text)
            continue;
        std::optional<QByteArray> bytes = ChunkBytes(handle, place);
        if (!bytes)
            return std::nullopt;
        if (place.Type == "IHDR") {
            if (place.Length != 13)
                return std::nullopt;
            QByteArray header = bytes->mid(8, 13);
            qToBigEndian(quint32 { 1 }, header.data());
            qToBigEndian(quint32 { 1 }, header.data() + 4);
            AppendChunk(png, "IHDR", header);
        } else {
            (pixelsSeen ? late : png).append(*bytes);
        }
    }
    png.append(late);
    // One row of one black pixel, filtered by none: RGBA's four bytes hold RGB's three.
    const uchar row[5] = { 0, 0, 0, 0, 0 };
    QByteArray packed(64, Qt::Uninitialized);
    uLongf size = static_cast<uLongf>(packed.size());
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, row, sizeof row, 9) != Z_OK)
        return std::nullopt;
    packed.resize(static_cast<qsizetype>(size));
    AppendChunk(png, "IDAT", packed);
    AppendChunk(png, "IEND", {});
    const int held = ::memfd_create("a PNG's chunks", MFD_CLOEXEC);
    if (held < 0)
        return std::nullopt;
    const bool written = ::write(held, png.constData(), static_cast<std::size_t>(png.size())) == png.size();
    TLoadedPicture picture = written ? LoadPictureFile(QStringLiteral("/proc/self/fd/%1").arg(held)) : TLoadedPicture();
    ::close(held);
    if (!written || picture.Error || picture.Bitmap.Width() != 1 || picture.Bitmap.Height() != 1)
        return std::nullopt;
    return picture;
}

class TPngStripReader final : public TStripReader {
public:
    bool Open(const QString& fileName)
    {
        if (OpenRegularFile(fileName, FFile) || FFile.handle() < 0)
            return false;
        // A transparent colour (alpha to Qt's reader) and EXIF (a turn) are
        // the whole read's.
        const TChunksBeforePixels chunks = ChunksBeforePixels(FFile);
        if (!chunks.LaidOut || chunks.Transparency || chunks.Exif)
            return false;
        const std::optional<std::vector<TChunkPlace>> places
            = ChunkPlaces(FFile.handle(), static_cast<std::uint64_t>(FFile.size()));
        if (!places || !FFile.seek(0) || !FReader.Make(FErrors, false) || !Start(chunks))
            return false;
        const std::optional<TLoadedPicture> around = WholeReadAround(FFile.handle(), *places);
        if (!around || around->Bitmap.PixelFormat() != PixelFormat || around->Format != "png")
            return false;
        Metadata = around->Metadata;
        return true;
    }

    bool ReadRows(TBitmap& strip, int rows) override
    {
        if (setjmp(FErrors.Back) != 0)
            return false;
        for (int y = 0; y < rows; ++y)
            png_read_row(FReader.Png, strip.ScanLine(y), nullptr);
        FRowsRead += rows;
        // The end is read as the whole read reads it: a fault after the
        // pixels fails the stream as it would fail that read's road.
        if (FRowsRead == Height)
            png_read_end(FReader.Png, nullptr);
        return true;
    }

private:
    bool Start(const TChunksBeforePixels& chunks)
    {
        TPlainStart start;
        if (setjmp(FErrors.Back) != 0)
            return false;
        // The colour space is the whole read's, told apart.
        TChunksBeforePixels plain = chunks;
        plain.Icc = plain.Srgb = false;
        TPictureMetadata unused;
        if (StartPlain(FFile, plain, FReader, unused, start) != TRoad::Decoded)
            return false;
        Width = start.Width;
        Height = start.Height;
        PixelFormat = start.Alpha ? pf32bit : pf24bit;
        Format = "png";
        return true;
    }

    QFile FFile;
    TPngErrors FErrors;
    TPngReader FReader;
    int FRowsRead = 0;
};

// libpng's work for DecodePngPixels, in a frame of its own as Decode's.
bool DecodePixels(QIODevice& file, int maximumSide, TPngReader& reader, TPngErrors& errors, QImage& image)
{
    if (setjmp(errors.Back) != 0)
        return false;
    const TPngHeader header = ReadHeader(reader, file);
    const png_uint_32 width = header.Width, height = header.Height;
    if (width == 0 || height == 0 || width > static_cast<png_uint_32>(maximumSide)
        || height > static_cast<png_uint_32>(maximumSide))
        return false;
    // Palette and grey into RGB, a transparent colour into alpha, 16 bits
    // a channel into 8 (rounded, as Qt rounds them), and blue, green, red,
    // alpha in memory order.
    png_set_expand(reader.Png);
    png_set_scale_16(reader.Png);
    png_set_gray_to_rgb(reader.Png);
    png_set_bgr(reader.Png);
    png_set_add_alpha(reader.Png, 0xFF, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(reader.Png);
    png_read_update_info(reader.Png, reader.Info);
    if (png_get_rowbytes(reader.Png, reader.Info) != static_cast<std::size_t>(width) * 4)
        return false;
    image = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
    if (image.isNull())
        return false;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < image.height(); ++y)
            png_read_row(reader.Png, image.scanLine(y), nullptr);
    return true;
}

} // namespace

QString PngText(const QMap<QString, QString>& texts, QLatin1String keyword)
{
    if (const QString own = texts.value(keyword); !own.isEmpty())
        return own;
    for (auto text = texts.cbegin(); text != texts.cend(); ++text)
        if (text.key().compare(keyword, Qt::CaseInsensitive) == 0 && !text.value().isEmpty())
            return text.value();
    return {};
}

QSize PngResolution(QIODevice& file)
{
    return ChunksBeforePixels(file).DotsPerMeter;
}

QByteArray PngExif(QIODevice& file)
{
    const QByteArray data = ChunksBeforePixels(file).ExifData;
    return data.size() >= 8 ? QByteArray("Exif\0\0", 6) + data : QByteArray();
}

std::optional<TPngDecoded> DecodePlainPng(QIODevice& file, TLoadControl* control)
{
    // A transparent colour, EXIF, or a gamma or chromaticities without a
    // profile or sRGB chunk (which Qt's reader then goes by): Qt's reader
    // turns them into alpha, a turn or a colour space.
    const TChunksBeforePixels chunks = ChunksBeforePixels(file);
    if (!chunks.LaidOut || chunks.Transparency || chunks.Exif
        || ((chunks.Gamma || chunks.Chromaticities) && !chunks.Icc && !chunks.Srgb) || !file.seek(0))
        return std::nullopt;
    TPngErrors errors;
    TPngReader reader;
    if (!reader.Make(errors, true))
        return std::nullopt;
    TPngDecoded decoded;
    switch (Decode(file, chunks, control, reader, errors, decoded)) {
    case TRoad::Decoded:
        if (control)
            control->Permille.store(1000, std::memory_order_relaxed);
        return decoded;
    case TRoad::Cancelled: {
        TPngDecoded cancelled;
        cancelled.Cancelled = true;
        return cancelled;
    }
    case TRoad::LeftToQt:
        if (control)
            control->Permille.store(-1, std::memory_order_relaxed); // Qt's reader tells nothing
        break;
    }
    return std::nullopt;
}

std::unique_ptr<TStripReader> OpenPngStrips(const QString& fileName)
{
    auto reader = std::make_unique<TPngStripReader>();
    if (!reader->Open(fileName))
        return nullptr;
    return reader;
}

QImage DecodePngPixels(QIODevice& file, int maximumSide)
{
    TPngErrors errors;
    TPngReader reader;
    if (!reader.Make(errors, false))
        return {};
    QImage image;
    if (!DecodePixels(file, maximumSide, reader, errors, image))
        return {};
    return image;
}

std::vector<TFileFormat> PngFileFormats()
{
    // Every text a PNG holds is kept under its keyword; its EXIF block goes
    // into eXIf, its XMP packet into the iTXt text "XML:com.adobe.xmp".
    return { { .Key = "png",
        .Name = QStringLiteral("PNG"),
        .Extensions = { "png" },
        .HasContent = [](const QByteArray& head) { return head.startsWith("\x89PNG\r\n\x1a\n"); },
        .NamedByContent = true,
        .HeaderReadQuietly = true,
        .QtReads = true,
        .QtWrites = true,
        .Keeps
        = { .Transparency = true, .ColourProfile = true, .Exif = true, .Xmp = true, .Comment = true, .Texts = true },
        .FramesAre = TFrameKind::Frames } };
}
