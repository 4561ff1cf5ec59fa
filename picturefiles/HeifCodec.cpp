#include "picturefiles/HeifCodec.h"

#include "picturefiles/FileFormats.h"

#include "imagefiles/heif_items.h"
#include "imagefiles/jpeg_metadata.h"
#include "imagefiles/picture_checks.h"
#include "picturefiles/CodecRows.h"

#include <libheif/heif.h>
#include <libheif/heif_version.h>

#include <QColorSpace>

#include <algorithm>
#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <new>

namespace {

// libheif (and through it the HEVC and AV1 codecs: x265, libde265, dav1d,
// libaom) is opened when a HEIF or AVIF picture (or another ISO media file,
// whose header starts alike) is first read or written, or asked about, not
// when the program starts: most runs never see one,
// and loading those libraries costs every run about 15 ms before its
// first line. Its calls are reached through this table; a machine without
// the library reads and writes every other format.
// clang-format off
#define FUELLFARBE_HEIF_CALLS(X) \
    X(heif_check_filetype) \
    X(heif_context_add_XMP_metadata) \
    X(heif_context_add_exif_metadata) \
    X(heif_context_alloc) \
    X(heif_context_encode_image) \
    X(heif_context_free) \
    X(heif_context_get_encoder_for_format) \
    X(heif_context_get_number_of_top_level_images) \
    X(heif_context_get_primary_image_handle) \
    X(heif_context_read_from_memory_without_copy) \
    X(heif_context_set_maximum_image_size_limit) \
    X(heif_context_write) \
    X(heif_decode_image) \
    X(heif_decoding_options_alloc) \
    X(heif_decoding_options_free) \
    X(heif_encoder_release) \
    X(heif_encoder_set_lossless) \
    X(heif_encoder_set_lossy_quality) \
    X(heif_encoder_set_parameter_string) \
    X(heif_encoding_options_alloc) \
    X(heif_encoding_options_free) \
    X(heif_get_file_mime_type) \
    X(heif_have_decoder_for_format) \
    X(heif_have_encoder_for_format) \
    X(heif_image_add_plane) \
    X(heif_image_create) \
    X(heif_image_get_bits_per_pixel_range) \
    X(heif_image_get_height) \
    X(heif_image_get_plane) \
    X(heif_image_get_plane_readonly) \
    X(heif_image_get_width) \
    X(heif_image_handle_get_color_profile_type) \
    X(heif_image_handle_get_height) \
    X(heif_image_handle_get_list_of_metadata_block_IDs) \
    X(heif_image_handle_get_luma_bits_per_pixel) \
    X(heif_image_handle_get_metadata) \
    X(heif_image_handle_get_metadata_content_type) \
    X(heif_image_handle_get_metadata_size) \
    X(heif_image_handle_get_nclx_color_profile) \
    X(heif_image_handle_get_raw_color_profile) \
    X(heif_image_handle_get_raw_color_profile_size) \
    X(heif_image_handle_get_width) \
    X(heif_image_handle_has_alpha_channel) \
    X(heif_image_handle_is_premultiplied_alpha) \
    X(heif_image_handle_release) \
    X(heif_image_release) \
    X(heif_image_set_nclx_color_profile) \
    X(heif_image_set_raw_color_profile) \
    X(heif_init) \
    X(heif_nclx_color_profile_alloc) \
    X(heif_nclx_color_profile_free)
// clang-format on

struct THeifLibrary {
#define FUELLFARBE_HEIF_POINTER(name) decltype(&::name) name = nullptr;
    FUELLFARBE_HEIF_CALLS(FUELLFARBE_HEIF_POINTER)
#undef FUELLFARBE_HEIF_POINTER
    QString Problem; // why it could not be opened; empty where it was
};

static_assert(LIBHEIF_NUMERIC_VERSION >> 24 == 1, "libheif's library name is libheif.so.1 for its versions 1.x");

THeifLibrary OpenHeifLibrary()
{
    THeifLibrary library;
    void* handle = dlopen("libheif.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        library.Problem = QString::fromLocal8Bit(dlerror());
        return library;
    }
#define FUELLFARBE_HEIF_RESOLVE(name)                                                                                  \
    library.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                                          \
    if (!library.name && library.Problem.isEmpty())                                                                    \
        library.Problem = QStringLiteral("%1 is missing from libheif").arg(QLatin1String(#name));
    FUELLFARBE_HEIF_CALLS(FUELLFARBE_HEIF_RESOLVE)
#undef FUELLFARBE_HEIF_RESOLVE
    // libheif registers its decoders and encoders once, before any use; the
    // count it keeps is never given back, since pictures are read until exit.
    if (library.Problem.isEmpty())
        library.heif_init(nullptr);
    return library;
}

// Opened once, on the first call, by whichever thread comes first.
const THeifLibrary& Heif()
{
    static const THeifLibrary library = OpenHeifLibrary();
    return library;
}

bool HeifLibraryMissing(QString& problem)
{
    if (Heif().Problem.isEmpty())
        return false;
    problem = QStringLiteral("the HEIF library cannot be opened: %1").arg(Heif().Problem);
    return true;
}

struct TContextFree {
    void operator()(heif_context* context) const { Heif().heif_context_free(context); }
};
struct THandleRelease {
    void operator()(const heif_image_handle* handle) const { Heif().heif_image_handle_release(handle); }
};
struct TImageRelease {
    void operator()(const heif_image* image) const { Heif().heif_image_release(image); }
};
struct TEncoderRelease {
    void operator()(heif_encoder* encoder) const { Heif().heif_encoder_release(encoder); }
};
struct TDecodingOptionsFree {
    void operator()(heif_decoding_options* options) const { Heif().heif_decoding_options_free(options); }
};
struct TEncodingOptionsFree {
    void operator()(heif_encoding_options* options) const { Heif().heif_encoding_options_free(options); }
};
struct TNclxFree {
    void operator()(heif_color_profile_nclx* profile) const { Heif().heif_nclx_color_profile_free(profile); }
};

using TContext = std::unique_ptr<heif_context, TContextFree>;

heif_compression_format CompressionOf(const QByteArray& format)
{
    return format == "avif" ? heif_compression_AV1 : heif_compression_HEVC;
}

QString Words(const heif_error& error)
{
    return error.message ? QString::fromUtf8(error.message) : QString();
}

// The colour space that code points name, where Qt has one for them:
// sRGB and Display P3 (both with sRGB's curve); none for the others.
QColorSpace ColorSpaceOf(const heif_color_profile_nclx& nclx)
{
    if (nclx.transfer_characteristics != heif_transfer_characteristic_IEC_61966_2_1)
        return {};
    if (nclx.color_primaries == heif_color_primaries_ITU_R_BT_709_5)
        return QColorSpace(QColorSpace::SRgb);
    if (nclx.color_primaries == heif_color_primaries_SMPTE_EG_432_1)
        return QColorSpace(QColorSpace::DisplayP3);
    return {};
}

// libheif tells how far a picture of tiles is; a picture of one tile goes
// from nothing to done.
struct TProgress {
    TLoadControl* Control = nullptr;
    int Maximum = 0;
};

void StartProgress(heif_progress_step, int maximum, void* data)
{
    static_cast<TProgress*>(data)->Maximum = maximum;
}

void OnProgress(heif_progress_step, int progress, void* data)
{
    auto* state = static_cast<TProgress*>(data);
    if (state->Control && state->Maximum > 0)
        state->Control->Permille.store(static_cast<int>(1000LL * progress / state->Maximum));
}

void EndProgress(heif_progress_step, void*)
{
}

// The image's EXIF block as a JPEG holds it ("Exif\0\0" and the TIFF data
// that follows), so that a JPEG saved from it keeps it and other saves can
// say they drop it; empty where there is none. A HEIF EXIF item starts with
// the offset of the TIFF header after its first four bytes. Blocks larger
// than a JPEG segment holds are left out.
QByteArray XmpOf(const heif_image_handle* handle)
{
    heif_item_id ids[16];
    const int count = Heif().heif_image_handle_get_list_of_metadata_block_IDs(handle, "mime", ids, 16);
    for (int i = 0; i < std::min(count, 16); ++i) {
        const char* type = Heif().heif_image_handle_get_metadata_content_type(handle, ids[i]);
        if (!type || std::strcmp(type, "application/rdf+xml") != 0)
            continue;
        const std::size_t size = Heif().heif_image_handle_get_metadata_size(handle, ids[i]);
        if (size == 0 || size > 16 << 20)
            return {};
        QByteArray block(static_cast<qsizetype>(size), '\0');
        if (Heif().heif_image_handle_get_metadata(handle, ids[i], block.data()).code != heif_error_Ok)
            return {};
        return block;
    }
    return {};
}

QByteArray ExifOf(const heif_image_handle* handle)
{
    heif_item_id id = 0;
    if (Heif().heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) != 1)
        return {};
    const std::size_t size = Heif().heif_image_handle_get_metadata_size(handle, id);
    if (size <= 4 || size > 65000)
        return {};
    QByteArray block(static_cast<qsizetype>(size), '\0');
    if (Heif().heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok)
        return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(block.constData());
    const std::size_t offset = (std::size_t { bytes[0] } << 24) | (std::size_t { bytes[1] } << 16)
        | (std::size_t { bytes[2] } << 8) | bytes[3];
    if (offset >= size - 4)
        return {};
    return QByteArray("Exif\0\0", 6) + block.mid(static_cast<qsizetype>(4 + offset));
}

} // namespace

QByteArray HeifFormatOf(const QByteArray& head)
{
    if (head.size() < 12 || head.mid(4, 4) != "ftyp")
        return {};
    if (QString problem; HeifLibraryMissing(problem)) {
        // Without the library the major brand tells, so that the file is
        // refused for what it is, with the reason.
        const QByteArray brand = head.mid(8, 4);
        if (brand == "avif" || brand == "avis")
            return "avif";
        if (brand.startsWith("hei") || brand.startsWith("hev"))
            return "heic";
        return brand == "mif1" || brand == "msf1" ? "heif" : QByteArray();
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(head.constData());
    const int length = static_cast<int>(std::min<qsizetype>(head.size(), 1 << 16));
    const heif_filetype_result kind = Heif().heif_check_filetype(data, length);
    if (kind != heif_filetype_yes_supported && kind != heif_filetype_yes_unsupported)
        return {};
    const QByteArray mime(Heif().heif_get_file_mime_type(data, length));
    if (mime.contains("avif"))
        return "avif";
    return mime.contains("heic") ? "heic" : "heif";
}

bool HeifCanRead(const QByteArray& format)
{
    const QByteArray lower = format.toLower();
    if (lower != "heic" && lower != "heif" && lower != "avif")
        return false;
    if (QString problem; HeifLibraryMissing(problem))
        return false;
    return Heif().heif_have_decoder_for_format(CompressionOf(lower)) != 0;
}

bool HeifCanWrite(const QByteArray& format)
{
    const QByteArray lower = format.toLower();
    if (lower != "heic" && lower != "heif" && lower != "avif")
        return false;
    if (QString problem; HeifLibraryMissing(problem))
        return false;
    return Heif().heif_have_encoder_for_format(CompressionOf(lower)) != 0;
}

std::optional<QSize> HeifSize(const QByteArray& bytes)
{
    if (HeifFormatOf(bytes.left(4096)).isEmpty())
        return std::nullopt;
    if (QString problem; HeifLibraryMissing(problem))
        return std::nullopt;
    TContext context(Heif().heif_context_alloc());
    if (!context)
        return std::nullopt;
    // Reading the boxes takes no pixel memory; a picture beyond this is
    // refused by the decode anyway.
    Heif().heif_context_set_maximum_image_size_limit(context.get(), 1 << 20);
    heif_error error = Heif().heif_context_read_from_memory_without_copy(
        context.get(), bytes.constData(), static_cast<std::size_t>(bytes.size()), nullptr);
    if (error.code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* handle = nullptr;
    error = Heif().heif_context_get_primary_image_handle(context.get(), &handle);
    if (error.code != heif_error_Ok || !handle)
        return std::nullopt;
    const std::unique_ptr<heif_image_handle, THandleRelease> held(handle);
    return QSize(Heif().heif_image_handle_get_width(handle), Heif().heif_image_handle_get_height(handle));
}

TLoadedPicture DecodeHeif(const QByteArray& bytes, const QString& fileName, TLoadControl* control)
{
    const QByteArray format = HeifFormatOf(bytes.left(4096));
    if (format.isEmpty())
        return CodecRefusal(TFileProblem::NotAPicture, fileName);
    if (QString problem; HeifLibraryMissing(problem))
        return CodecRefusal(TFileProblem::NotAPicture, fileName, problem);
    // A HEIF file of another coding (JPEG, uncompressed) still says HEIF.
    if (!HeifCanRead(format))
        return CodecRefusal(TFileProblem::NotAPicture, fileName, FormatName(format));
    // The sizes every item claims, a grid's and an overlay's own among
    // them, and a grid's tiles, before libheif takes memory for any.
    const THeifItemsCheck items = CheckHeifItems(
        TFileBytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())),
        PictureByteLimit());
    if (items.Verdict == THeifItemsCheck::TVerdict::TooLarge)
        return CodecTooLarge(fileName, static_cast<int>(std::min<std::uint32_t>(items.Width, INT_MAX)),
            static_cast<int>(std::min<std::uint32_t>(items.Height, INT_MAX)));
    if (items.Verdict == THeifItemsCheck::TVerdict::Malformed)
        return CodecRefusal(TFileProblem::Damaged, fileName, QString::fromStdString(items.Problem));
    // libheif limits each side of what it reads, a grid's whole picture
    // and its tiles too, which the header's size does not tell. A first
    // read with a limit far above ours finds that size, which our own
    // limit on bytes then decides (with the size in the message); the
    // read that is decoded lets no side exceed the picture's own longer
    // one, or 8192 pixels for the tiles of a small one: a file whose grid
    // claims more than its header says is refused, not decoded for minutes.
    auto read = [&](int longestSide, heif_error& error) {
        TContext context(Heif().heif_context_alloc());
        if (!context)
            throw std::bad_alloc();
        Heif().heif_context_set_maximum_image_size_limit(context.get(), longestSide);
        error = Heif().heif_context_read_from_memory_without_copy(
            context.get(), bytes.constData(), static_cast<std::size_t>(bytes.size()), nullptr);
        if (error.code == heif_error_Memory_allocation_error && error.subcode != heif_suberror_Security_limit_exceeded)
            throw std::bad_alloc();
        return context;
    };
    auto primary = [&](heif_context* context, heif_error& error) {
        heif_image_handle* handle = nullptr;
        error = Heif().heif_context_get_primary_image_handle(context, &handle);
        return std::unique_ptr<heif_image_handle, THandleRelease>(handle);
    };
    heif_error error {};
    int width = 0, height = 0;
    {
        const TContext sizing = read(1 << 20, error);
        if (error.code != heif_error_Ok)
            return CodecRefusal(TFileProblem::Damaged, fileName, Words(error));
        const auto handle = primary(sizing.get(), error);
        if (error.code != heif_error_Ok)
            return CodecRefusal(TFileProblem::Damaged, fileName, Words(error));
        width = Heif().heif_image_handle_get_width(handle.get());
        height = Heif().heif_image_handle_get_height(handle.get());
    }
    if (width <= 0 || height <= 0)
        return CodecRefusal(TFileProblem::Damaged, fileName, QStringLiteral("no picture size"));
    if (!PictureFitsLimit(width, height, PictureByteLimit()))
        return CodecTooLarge(fileName, width, height);
    const TContext context = read(std::max({ 8192, width, height }) + 1, error);
    if (error.code != heif_error_Ok)
        return CodecRefusal(TFileProblem::Damaged, fileName, Words(error));
    const auto handle = primary(context.get(), error);
    if (error.code != heif_error_Ok)
        return CodecRefusal(TFileProblem::Damaged, fileName, Words(error));

    const bool hasAlpha = Heif().heif_image_handle_has_alpha_channel(handle.get()) != 0;
    const int bits = Heif().heif_image_handle_get_luma_bits_per_pixel(handle.get());
    const bool deep = bits > 8;

    TPictureMetadata metadata;
    metadata.Frames = std::max(1, Heif().heif_context_get_number_of_top_level_images(context.get()));
    metadata.DeepChannels = deep;
    const heif_color_profile_type profileType = Heif().heif_image_handle_get_color_profile_type(handle.get());
    heif_color_profile_nclx* rawNclx = nullptr;
    const bool hasNclx = Heif().heif_image_handle_get_nclx_color_profile(handle.get(), &rawNclx).code == heif_error_Ok;
    // libheif may hand the profile over with an error (code points it does
    // not know): it is ours to free either way.
    const std::unique_ptr<heif_color_profile_nclx, TNclxFree> nclx(rawNclx);
    if (hasNclx && nclx) {
        metadata.ColorSpace = ColorSpaceOf(*nclx);
        // Lossless AV1 needs the colours coded as they are (the identity
        // matrix); lossy encoders never choose it, so it marks a lossless
        // file.
        metadata.Lossless = format == "avif" && nclx->matrix_coefficients == heif_matrix_coefficients_RGB_GBR;
    }
    // An ICC profile, where there is one, says more than the code points.
    if (profileType == heif_color_profile_type_prof || profileType == heif_color_profile_type_rICC) {
        QByteArray icc(static_cast<qsizetype>(Heif().heif_image_handle_get_raw_color_profile_size(handle.get())), '\0');
        if (!icc.isEmpty()
            && Heif().heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code == heif_error_Ok)
            metadata.ColorSpace = QColorSpace::fromIccProfile(icc);
    }

    metadata.Exif = ExifOf(handle.get());
    metadata.Xmp = XmpOf(handle.get());

    if (WasCancelled(control))
        return CodecRefusal(TFileProblem::Cancelled, fileName);
    const std::unique_ptr<heif_decoding_options, TDecodingOptionsFree> options(Heif().heif_decoding_options_alloc());
    TProgress progress { control, 0 };
    if (options) {
        options->start_progress = StartProgress;
        options->on_progress = OnProgress;
        options->end_progress = EndProgress;
        options->progress_user_data = &progress;
    }
    const heif_chroma chroma = deep
        ? (hasAlpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
        : (hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* rawImage = nullptr;
    error = Heif().heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, options.get());
    const std::unique_ptr<heif_image, TImageRelease> image(rawImage);
    if (error.code == heif_error_Memory_allocation_error && error.subcode != heif_suberror_Security_limit_exceeded)
        throw std::bad_alloc();
    if (error.code != heif_error_Ok || !image)
        return CodecRefusal(TFileProblem::Damaged, fileName, Words(error));
    if (WasCancelled(control))
        return CodecRefusal(TFileProblem::Cancelled, fileName);

    // The decoded picture is the upright one: turned, mirrored and cropped.
    const int shownWidth = Heif().heif_image_get_width(image.get(), heif_channel_interleaved);
    const int shownHeight = Heif().heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = Heif().heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || shownWidth <= 0 || shownHeight <= 0)
        return CodecRefusal(TFileProblem::Damaged, fileName, QStringLiteral("the decoder gave no pixels"));
    if (!PictureFitsLimit(shownWidth, shownHeight, PictureByteLimit()))
        return CodecTooLarge(fileName, shownWidth, shownHeight);
    // libheif hands 10- and 12-bit samples over at their own scale.
    const int sampleBits = deep ? Heif().heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) : 8;
    const int maximum = (1 << std::clamp(sampleBits, 8, 16)) - 1;
    const bool premultiplied = hasAlpha && Heif().heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;

    TLoadedPicture picture;
    picture.Bitmap = TBitmap(shownWidth, shownHeight, hasAlpha ? pf32bit : pf24bit);
    for (int y = 0; y < shownHeight; ++y)
        StoreRgbRow(plane + static_cast<std::ptrdiff_t>(stride) * y, shownWidth, hasAlpha, maximum, premultiplied,
            picture.Bitmap.ScanLine(y), picture.Bitmap.PixelFormat());
    if (control)
        control->Permille.store(1000);
    picture.Format = format;
    picture.Metadata = std::move(metadata);
    return picture;
}

namespace {

heif_error AppendBytes(heif_context*, const void* data, std::size_t size, void* userData)
{
    static_cast<QByteArray*>(userData)->append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    return heif_error { heif_error_Ok, heif_suberror_Unspecified, "" };
}

} // namespace

QByteArray EncodeHeif(
    const QImage& image, const QByteArray& format, const TPictureMetadata& metadata, int quality, QString& problem)
{
    const QByteArray lower = format.toLower();
    const bool lossless = quality == 100 || ((quality < 1 || quality > 100) && metadata.Lossless);
    const bool hasAlpha = image.hasAlphaChannel();
    if (HeifLibraryMissing(problem))
        return {};
    TContext context(Heif().heif_context_alloc());
    if (!context)
        throw std::bad_alloc();
    heif_encoder* rawEncoder = nullptr;
    heif_error error = Heif().heif_context_get_encoder_for_format(context.get(), CompressionOf(lower), &rawEncoder);
    if (error.code != heif_error_Ok) {
        problem = Words(error);
        return {};
    }
    const std::unique_ptr<heif_encoder, TEncoderRelease> encoder(rawEncoder);
    if (lossless) {
        Heif().heif_encoder_set_lossless(encoder.get(), 1);
        Heif().heif_encoder_set_parameter_string(encoder.get(), "chroma", "444");
    } else {
        Heif().heif_encoder_set_lossy_quality(encoder.get(), quality >= 1 && quality <= 100 ? quality : 90);
    }

    heif_image* rawImage = nullptr;
    error = Heif().heif_image_create(image.width(), image.height(), heif_colorspace_RGB,
        hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &rawImage);
    const std::unique_ptr<heif_image, TImageRelease> picture(rawImage);
    if (error.code == heif_error_Ok)
        error = Heif().heif_image_add_plane(picture.get(), heif_channel_interleaved, image.width(), image.height(), 8);
    if (error.code == heif_error_Memory_allocation_error)
        throw std::bad_alloc();
    if (error.code != heif_error_Ok) {
        problem = Words(error);
        return {};
    }
    int stride = 0;
    std::uint8_t* plane = Heif().heif_image_get_plane(picture.get(), heif_channel_interleaved, &stride);
    {
        const std::vector<std::uint8_t> rows = PackedRgbRows(image, hasAlpha);
        const std::size_t rowBytes = static_cast<std::size_t>(image.width()) * (hasAlpha ? 4 : 3);
        for (int y = 0; y < image.height(); ++y)
            std::copy_n(rows.data() + rowBytes * static_cast<std::size_t>(y), rowBytes,
                plane + static_cast<std::ptrdiff_t>(stride) * y);
    }
    const QByteArray icc = ProfileToWrite(metadata.ColorSpace);
    if (!icc.isEmpty())
        Heif().heif_image_set_raw_color_profile(
            picture.get(), "prof", icc.constData(), static_cast<std::size_t>(icc.size()));

    const std::unique_ptr<heif_encoding_options, TEncodingOptionsFree> options(Heif().heif_encoding_options_alloc());
    // Lossless pictures keep red, green and blue as they are rather than
    // turning them into luma and chroma, which would round them.
    const std::unique_ptr<heif_color_profile_nclx, TNclxFree> nclx(
        lossless ? Heif().heif_nclx_color_profile_alloc() : nullptr);
    if (nclx) {
        nclx->matrix_coefficients = heif_matrix_coefficients_RGB_GBR;
        nclx->full_range_flag = 1;
        Heif().heif_image_set_nclx_color_profile(picture.get(), nclx.get());
        // Fields a version of the library does not know lie past the end of
        // the structure it hands out.
        if (options && options->version >= 3)
            options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
        if (options && options->version >= 4)
            options->output_nclx_profile = nclx.get();
    }
    heif_image_handle* rawHandle = nullptr;
    error = Heif().heif_context_encode_image(context.get(), picture.get(), encoder.get(), options.get(), &rawHandle);
    const std::unique_ptr<heif_image_handle, THandleRelease> written(rawHandle);
    if (error.code == heif_error_Memory_allocation_error)
        throw std::bad_alloc();
    if (error.code != heif_error_Ok) {
        problem = Words(error);
        return {};
    }
    // The photo's EXIF (upright: the pixels were turned; the TIFF data
    // alone, the item's offset made by the library) and XMP, as items of
    // the image.
    if (!metadata.Exif.isEmpty()) {
        const std::vector<std::uint8_t> exif
            = ExifForNewPixels(std::vector<std::uint8_t>(metadata.Exif.begin(), metadata.Exif.end()));
        if (exif.size() > 6)
            error = Heif().heif_context_add_exif_metadata(
                context.get(), written.get(), exif.data() + 6, static_cast<int>(exif.size() - 6));
        if (error.code != heif_error_Ok) {
            problem = Words(error);
            return {};
        }
    }
    if (!metadata.Xmp.isEmpty()) {
        error = Heif().heif_context_add_XMP_metadata(
            context.get(), written.get(), metadata.Xmp.constData(), static_cast<int>(metadata.Xmp.size()));
        if (error.code != heif_error_Ok) {
            problem = Words(error);
            return {};
        }
    }
    QByteArray bytes;
    heif_writer writer {};
    writer.writer_api_version = 1;
    writer.write = AppendBytes;
    error = Heif().heif_context_write(context.get(), &writer, &bytes);
    if (error.code != heif_error_Ok) {
        problem = Words(error);
        return {};
    }
    return bytes;
}

std::vector<TFileFormat> HeifFileFormats()
{
    const TFormatKeeps keeps { .Transparency = true, .ColourProfile = true, .Exif = true, .Xmp = true };
    std::vector<TFileFormat> formats;
    // The brands' names, each a format of its own by its file's brand.
    for (const char* key : { "avif", "heic", "heif" })
        formats.push_back({ .Key = key,
            .Name = QString::fromLatin1(key).toUpper(),
            .Extensions = { key },
            .LibraryReads = HeifCanRead,
            .LibraryWrites = HeifCanWrite,
            .LibraryDecode = DecodeHeif,
            .LibrarySize = HeifSize,
            .LibraryEncode = EncodeHeif,
            .Keeps = keeps });
    formats[0].HasContent = [](const QByteArray& head) { return HeifFormatOf(head) == "avif"; };
    formats[1].HasContent = [](const QByteArray& head) { return HeifFormatOf(head) == "heic"; };
    formats[2].HasContent = [](const QByteArray& head) { return HeifFormatOf(head) == "heif"; };
    return formats;
}
