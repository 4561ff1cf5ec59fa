#include "picturefiles/JxlCodec.h"

#include "picturefiles/FileFormats.h"

#include "imagefiles/jpeg_metadata.h"
#include "imagefiles/picture_checks.h"
#include "picturefiles/CodecRows.h"

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/version.h>

#include <QColorSpace>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace {

// libjxl (with its Highway kernels) is opened when a JPEG XL picture is
// first read or written, not when the program starts: most runs never see
// one, and its start-up code costs every run. Its calls are reached
// through this table; a machine without the library reads and writes
// every other format.
#define FUELLFARBE_JXL_CODEC_CALLS(X) X(JxlColorEncodingSetToSRGB) X(JxlDecoderCloseInput) X(JxlDecoderCreate) X(JxlDecoderDestroy) X(JxlDecoderGetBasicInfo) X(JxlDecoderGetBoxType) X(JxlDecoderReleaseBoxBuffer) X(JxlDecoderSetBoxBuffer) X(JxlDecoderSetDecompressBoxes) X(JxlDecoderGetColorAsEncodedProfile) X(JxlDecoderGetColorAsICCProfile) X(JxlDecoderGetICCProfileSize) X(JxlDecoderImageOutBufferSize) X(JxlDecoderProcessInput) X(JxlDecoderSetImageOutBuffer) X(JxlDecoderSetImageOutCallback) X(JxlDecoderSetInput) X(JxlDecoderSetParallelRunner) X(JxlDecoderSetPreferredColorProfile) X(JxlDecoderSetUnpremultiplyAlpha) X(JxlDecoderSubscribeEvents) X(JxlEncoderAddBox) X(JxlEncoderAddImageFrame) X(JxlEncoderUseBoxes) X(JxlEncoderCloseInput) X(JxlEncoderCreate) X(JxlEncoderDestroy) X(JxlEncoderFrameSettingsCreate) X(JxlEncoderInitBasicInfo) X(JxlEncoderProcessOutput) X(JxlEncoderSetBasicInfo) X(JxlEncoderSetColorEncoding) X(JxlEncoderSetFrameDistance) X(JxlEncoderSetFrameLossless) X(JxlEncoderSetICCProfile) X(JxlEncoderSetParallelRunner)
#define FUELLFARBE_JXL_THREAD_CALLS(X) X(JxlThreadParallelRunner) X(JxlThreadParallelRunnerCreate) X(JxlThreadParallelRunnerDefaultNumWorkerThreads) X(JxlThreadParallelRunnerDestroy)

struct TJxlLibrary {
#define FUELLFARBE_JXL_POINTER(name) decltype(&::name) name = nullptr;
    FUELLFARBE_JXL_CODEC_CALLS(FUELLFARBE_JXL_POINTER)
    FUELLFARBE_JXL_THREAD_CALLS(FUELLFARBE_JXL_POINTER)
#undef FUELLFARBE_JXL_POINTER
    QString Problem; // why it could not be opened; empty where it was
};

#define FUELLFARBE_TEXT(value) #value
#define FUELLFARBE_SONAME(name, major, minor) name ".so." FUELLFARBE_TEXT(major) "." FUELLFARBE_TEXT(minor)

TJxlLibrary OpenJxlLibrary()
{
    TJxlLibrary library;
    const auto open = [&](const char* name) -> void* {
        void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!handle && library.Problem.isEmpty())
            library.Problem = QString::fromLocal8Bit(dlerror());
        return handle;
    };
    void* codec = open(FUELLFARBE_SONAME("libjxl", JPEGXL_MAJOR_VERSION, JPEGXL_MINOR_VERSION));
    void* threads = open(FUELLFARBE_SONAME("libjxl_threads", JPEGXL_MAJOR_VERSION, JPEGXL_MINOR_VERSION));
    if (!codec || !threads)
        return library;
    const auto resolve = [&](void* handle, const char* name) {
        void* address = dlsym(handle, name);
        if (!address && library.Problem.isEmpty())
            library.Problem = QStringLiteral("%1 is missing from libjxl").arg(QLatin1String(name));
        return address;
    };
#define FUELLFARBE_JXL_CODEC_RESOLVE(name) library.name = reinterpret_cast<decltype(&::name)>(resolve(codec, #name));
#define FUELLFARBE_JXL_THREAD_RESOLVE(name) library.name = reinterpret_cast<decltype(&::name)>(resolve(threads, #name));
    FUELLFARBE_JXL_CODEC_CALLS(FUELLFARBE_JXL_CODEC_RESOLVE)
    FUELLFARBE_JXL_THREAD_CALLS(FUELLFARBE_JXL_THREAD_RESOLVE)
#undef FUELLFARBE_JXL_CODEC_RESOLVE
#undef FUELLFARBE_JXL_THREAD_RESOLVE
    return library;
}

// Opened once, on the first call, by whichever thread comes first.
const TJxlLibrary& Jxl()
{
    static const TJxlLibrary library = OpenJxlLibrary();
    return library;
}

bool JxlLibraryMissing(QString& problem)
{
    if (Jxl().Problem.isEmpty())
        return false;
    problem = QStringLiteral("the JPEG XL library cannot be opened: %1").arg(Jxl().Problem);
    return true;
}

struct TDecoderDestroy {
    void operator()(JxlDecoder* decoder) const { Jxl().JxlDecoderDestroy(decoder); }
};
struct TEncoderDestroy {
    void operator()(JxlEncoder* encoder) const { Jxl().JxlEncoderDestroy(encoder); }
};
struct TRunnerDestroy {
    void operator()(void* runner) const { Jxl().JxlThreadParallelRunnerDestroy(runner); }
};

using TRunner = std::unique_ptr<void, TRunnerDestroy>;

TRunner MakeRunner()
{
    return TRunner(Jxl().JxlThreadParallelRunnerCreate(nullptr, Jxl().JxlThreadParallelRunnerDefaultNumWorkerThreads()));
}

// What the decoder's callback writes into: the bitmap, and how the
// samples come (channels, the largest value).
struct TTarget {
    TBitmap* Bitmap = nullptr;
    bool HasAlpha = false;
    int Maximum = 255;
    std::size_t SampleBytes = 1;
};

// libjxl hands over runs of pixels of one row, in the upright picture's
// places; runs never overlap, so threads may call this at once.
void StorePixels(void* opaque, std::size_t x, std::size_t y, std::size_t count, const void* pixels)
{
    auto* target = static_cast<TTarget*>(opaque);
    TBitmap& bitmap = *target->Bitmap;
    const std::size_t pixelBytes = bitmap.PixelFormat() == pf32bit ? 4 : 3;
    StoreRgbRow(static_cast<const std::uint8_t*>(pixels), static_cast<int>(count), target->HasAlpha, target->Maximum,
        false, bitmap.ScanLine(static_cast<int>(y)) + x * pixelBytes, bitmap.PixelFormat());
}

// Rows of red, green, blue (and alpha) turned into blue, green, red.
void SwapRedAndBlue(TBitmap& bitmap)
{
    const int pixelBytes = bitmap.PixelFormat() == pf32bit ? 4 : 3;
    for (int y = 0; y < bitmap.Height(); ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x, row += pixelBytes)
            std::swap(row[0], row[2]);
    }
}

// Whether the decoder's pixels are sRGB. Grey ones come as red, green and
// blue alike, which sRGB describes where the grey has its white and curve.
// A colour space that a lossy file's header can name by its primaries,
// white and curve rather than by an ICC profile. A lossy file keeps its
// pixels in a perceptual space of its own, and the decoder gives them back
// in a space it can name, not in an ICC profile's: a named space is read
// back as it was written, where a profile's would come back as sRGB.
std::optional<JxlColorEncoding> EncodingOf(const QColorSpace& space)
{
    if (!space.isValid() || space == QColorSpace(QColorSpace::SRgb))
        return std::nullopt;
    JxlColorEncoding encoding {};
    encoding.color_space = JXL_COLOR_SPACE_RGB;
    encoding.white_point = JXL_WHITE_POINT_D65;
    encoding.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
    auto setPrimaries = [&](double red[2], double green[2], double blue[2]) {
        encoding.primaries = JXL_PRIMARIES_CUSTOM;
        std::copy_n(red, 2, encoding.primaries_red_xy);
        std::copy_n(green, 2, encoding.primaries_green_xy);
        std::copy_n(blue, 2, encoding.primaries_blue_xy);
    };
    switch (space.primaries()) {
    case QColorSpace::Primaries::SRgb:
        encoding.primaries = JXL_PRIMARIES_SRGB;
        break;
    case QColorSpace::Primaries::AdobeRgb: {
        double red[2] = { 0.64, 0.33 }, green[2] = { 0.21, 0.71 }, blue[2] = { 0.15, 0.06 };
        setPrimaries(red, green, blue);
        break;
    }
    case QColorSpace::Primaries::DciP3D65:
        encoding.primaries = JXL_PRIMARIES_P3;
        break;
    case QColorSpace::Primaries::ProPhotoRgb:
    case QColorSpace::Primaries::Custom:
        return std::nullopt;
    }
    switch (space.transferFunction()) {
    case QColorSpace::TransferFunction::SRgb:
        encoding.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
        break;
    case QColorSpace::TransferFunction::Gamma:
        encoding.transfer_function = JXL_TRANSFER_FUNCTION_GAMMA;
        encoding.gamma = 1.0 / static_cast<double>(space.gamma()); // the exponent the values are encoded with
        break;
    case QColorSpace::TransferFunction::Linear: // read back with the sRGB curve, as eight bits a channel want
    case QColorSpace::TransferFunction::Custom:
    case QColorSpace::TransferFunction::ProPhotoRgb:
        return std::nullopt;
    }
    return encoding;
}

bool IsSrgb(const JxlColorEncoding& encoding)
{
    const bool grey = encoding.color_space == JXL_COLOR_SPACE_GRAY;
    return (encoding.color_space == JXL_COLOR_SPACE_RGB || grey) && encoding.white_point == JXL_WHITE_POINT_D65
        && (grey || encoding.primaries == JXL_PRIMARIES_SRGB)
        && encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// The frames of an animation, counted by their headers: a decoder that is
// not asked for pixels skips over them.
int CountFrames(const QByteArray& bytes)
{
    const std::unique_ptr<JxlDecoder, TDecoderDestroy> decoder(Jxl().JxlDecoderCreate(nullptr));
    if (!decoder || Jxl().JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_FRAME) != JXL_DEC_SUCCESS
        || Jxl().JxlDecoderSetInput(decoder.get(), reinterpret_cast<const std::uint8_t*>(bytes.constData()),
               static_cast<std::size_t>(bytes.size()))
            != JXL_DEC_SUCCESS)
        return 1;
    Jxl().JxlDecoderCloseInput(decoder.get());
    int frames = 0;
    for (;;) {
        const JxlDecoderStatus status = Jxl().JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_FRAME)
            ++frames;
        else
            break; // the end, or a fault: what was counted stands
    }
    return std::max(1, frames);
}

} // namespace

bool IsJxl(const QByteArray& head)
{
    // Told by its signature, a bare code stream or the container's first
    // box, without opening the library for every file.
    return head.startsWith("\xFF\x0A") || head.startsWith(QByteArray("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12));
}

std::optional<QSize> JxlSize(const QByteArray& bytes)
{
    if (!IsJxl(bytes.left(16)))
        return std::nullopt;
    if (QString problem; JxlLibraryMissing(problem))
        return std::nullopt;
    const std::unique_ptr<JxlDecoder, TDecoderDestroy> decoder(Jxl().JxlDecoderCreate(nullptr));
    if (!decoder || Jxl().JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS
        || Jxl().JxlDecoderSetInput(decoder.get(), reinterpret_cast<const std::uint8_t*>(bytes.constData()),
               static_cast<std::size_t>(bytes.size()))
            != JXL_DEC_SUCCESS)
        return std::nullopt;
    Jxl().JxlDecoderCloseInput(decoder.get());
    if (Jxl().JxlDecoderProcessInput(decoder.get()) != JXL_DEC_BASIC_INFO)
        return std::nullopt;
    JxlBasicInfo info {};
    if (Jxl().JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
        return std::nullopt;
    // The picture upright: a quarter turn swaps the sides.
    const bool turned = info.orientation >= JXL_ORIENT_TRANSPOSE;
    return turned ? QSize(static_cast<int>(info.ysize), static_cast<int>(info.xsize))
                  : QSize(static_cast<int>(info.xsize), static_cast<int>(info.ysize));
}

TLoadedPicture DecodeJxl(const QByteArray& bytes, const QString& fileName, TLoadControl* control)
{
    if (QString problem; JxlLibraryMissing(problem))
        return CodecRefusal(TFileProblem::NotAPicture, fileName, problem);
    // The runner first, so that it outlives the decoder that uses it.
    const TRunner runner = MakeRunner();
    const std::unique_ptr<JxlDecoder, TDecoderDestroy> decoder(Jxl().JxlDecoderCreate(nullptr));
    if (!decoder)
        throw std::bad_alloc();
    if (runner)
        Jxl().JxlDecoderSetParallelRunner(decoder.get(), Jxl().JxlThreadParallelRunner, runner.get());
    const auto refused
        = [&](const char* words) { return CodecRefusal(TFileProblem::Damaged, fileName, QString::fromLatin1(words)); };
    if (Jxl().JxlDecoderSubscribeEvents(
            decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE | JXL_DEC_BOX)
            != JXL_DEC_SUCCESS
        || Jxl().JxlDecoderSetDecompressBoxes(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS
        || Jxl().JxlDecoderSetUnpremultiplyAlpha(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS
        || Jxl().JxlDecoderSetInput(decoder.get(), reinterpret_cast<const std::uint8_t*>(bytes.constData()),
               static_cast<std::size_t>(bytes.size()))
            != JXL_DEC_SUCCESS)
        return refused("the JPEG XL decoder could not be set up");
    // The input is not closed: a decoder that asks for more then says the
    // file is cut short, since it has every byte there is.

    TLoadedPicture picture;
    TTarget target;
    JxlBasicInfo info {};
    JxlPixelFormat pixelFormat { 3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0 };
    bool animated = false;
    bool inRedGreenBlue = false; // the decoder wrote the bitmap's rows in its own order
    int shownWidth = 0, shownHeight = 0; // the upright picture's size, from the header
    // The box being read into `box` (EXIF or XMP, before the picture), and
    // where it goes once it is whole.
    QByteArray box;
    QByteArray* boxTarget = nullptr;
    auto endBox = [&] {
        if (!boxTarget)
            return;
        const std::size_t unused = Jxl().JxlDecoderReleaseBoxBuffer(decoder.get());
        box.truncate(box.size() - static_cast<qsizetype>(unused));
        *boxTarget = box;
        boxTarget = nullptr;
    };
    for (;;) {
        const JxlDecoderStatus status = Jxl().JxlDecoderProcessInput(decoder.get());
        switch (status) {
        case JXL_DEC_BOX: {
            endBox();
            JxlBoxType type;
            if (Jxl().JxlDecoderGetBoxType(decoder.get(), type, JXL_TRUE) != JXL_DEC_SUCCESS)
                break;
            const QByteArray kind(type, 4);
            boxTarget = kind == "Exif" ? &picture.Metadata.Exif : kind == "xml " ? &picture.Metadata.Xmp : nullptr;
            if (boxTarget) {
                box = QByteArray(4096, '\0');
                Jxl().JxlDecoderSetBoxBuffer(
                    decoder.get(), reinterpret_cast<std::uint8_t*>(box.data()), static_cast<std::size_t>(box.size()));
            }
            break;
        }
        case JXL_DEC_BOX_NEED_MORE_OUTPUT: {
            if (!boxTarget)
                break;
            const std::size_t unused = Jxl().JxlDecoderReleaseBoxBuffer(decoder.get());
            const qsizetype used = box.size() - static_cast<qsizetype>(unused);
            if (box.size() >= (16 << 20)) { // no metadata is this large: it is left out
                boxTarget = nullptr;
                break;
            }
            box.resize(box.size() * 2);
            Jxl().JxlDecoderSetBoxBuffer(decoder.get(), reinterpret_cast<std::uint8_t*>(box.data()) + used,
                static_cast<std::size_t>(box.size() - used));
            break;
        }
        case JXL_DEC_ERROR:
            return refused("the JPEG XL decoder found its data invalid");
        case JXL_DEC_NEED_MORE_INPUT: {
            TLoadedPicture cut = CodecRefusal(TFileProblem::CutShort, fileName);
            cut.Error.Bytes = static_cast<std::uint64_t>(bytes.size());
            return cut;
        }
        case JXL_DEC_BASIC_INFO: {
            if (Jxl().JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
                return refused("the JPEG XL header could not be read");
            // Orientations 5 to 8 turn the picture on its side.
            const bool sideways = info.orientation >= JXL_ORIENT_TRANSPOSE;
            const auto width = static_cast<std::uint64_t>(sideways ? info.ysize : info.xsize);
            const auto height = static_cast<std::uint64_t>(sideways ? info.xsize : info.ysize);
            if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX
                || !PictureFitsLimit(static_cast<int>(width), static_cast<int>(height), PictureByteLimit()))
                return CodecTooLarge(fileName, static_cast<int>(std::min<std::uint64_t>(width, INT32_MAX)),
                    static_cast<int>(std::min<std::uint64_t>(height, INT32_MAX)));
            if (WasCancelled(control))
                return CodecRefusal(TFileProblem::Cancelled, fileName);
            target.HasAlpha = info.alpha_bits > 0;
            const bool deep = info.bits_per_sample > 8;
            picture.Metadata.DeepChannels = deep;
            // Only a file whose pixels are kept in their own colours (not
            // in the perceptual space lossy coding uses) can be lossless.
            picture.Metadata.Lossless = info.uses_original_profile != JXL_FALSE;
            animated = info.have_animation != JXL_FALSE;
            target.Maximum = deep ? 65535 : 255;
            target.SampleBytes = deep ? 2 : 1;
            pixelFormat = { target.HasAlpha ? 4u : 3u, deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0 };
            shownWidth = static_cast<int>(width);
            shownHeight = static_cast<int>(height);
            break;
        }
        case JXL_DEC_COLOR_ENCODING: {
            // A lossy file's pixels are coded in a perceptual space of their
            // own, and the decoder gives them in whatever colours it is asked
            // for. Unasked, for a file whose colours an ICC profile names, it
            // gives linear light: eight bits a channel lose the dark shades
            // there, and a fill or mix would be made in it. So the file's own
            // primaries and white are asked for where the library can name
            // them (not an ICC profile), with the sRGB curve where theirs is
            // linear; else, or where the library refuses those, sRGB itself,
            // the colours the picture is shown in.
            if (info.uses_original_profile == JXL_FALSE) {
                const JXL_BOOL grey = info.num_color_channels == 1 ? JXL_TRUE : JXL_FALSE;
                JxlColorEncoding wanted {};
                const bool named = Jxl().JxlDecoderGetColorAsEncodedProfile(
                                       decoder.get(), nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &wanted)
                    == JXL_DEC_SUCCESS;
                if (named && wanted.transfer_function == JXL_TRANSFER_FUNCTION_LINEAR)
                    wanted.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
                if (!named || Jxl().JxlDecoderSetPreferredColorProfile(decoder.get(), &wanted) != JXL_DEC_SUCCESS) {
                    Jxl().JxlColorEncodingSetToSRGB(&wanted, grey);
                    // Still only a wish: the profile read below is what the
                    // pixels come in.
                    Jxl().JxlDecoderSetPreferredColorProfile(decoder.get(), &wanted);
                }
            }
            JxlColorEncoding encoding {};
            if (Jxl().JxlDecoderGetColorAsEncodedProfile(decoder.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding)
                    == JXL_DEC_SUCCESS
                && IsSrgb(encoding)) {
                picture.Metadata.ColorSpace = QColorSpace(QColorSpace::SRgb);
                break;
            }
            std::size_t size = 0;
            if (Jxl().JxlDecoderGetICCProfileSize(decoder.get(), &pixelFormat, JXL_COLOR_PROFILE_TARGET_DATA, &size)
                    != JXL_DEC_SUCCESS
                || size == 0)
                break;
            QByteArray icc(static_cast<qsizetype>(size), '\0');
            if (Jxl().JxlDecoderGetColorAsICCProfile(decoder.get(), &pixelFormat, JXL_COLOR_PROFILE_TARGET_DATA,
                    reinterpret_cast<std::uint8_t*>(icc.data()), size)
                == JXL_DEC_SUCCESS)
                picture.Metadata.ColorSpace = QColorSpace::fromIccProfile(icc);
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
            if (shownWidth == 0)
                return refused("the JPEG XL file has pixels before its header");
            // The pixel memory is taken only now that the frame's header
            // has been read too: a file of a few bytes that declares a
            // large picture is refused before it takes any.
            if (!target.Bitmap) {
                picture.Bitmap = TBitmap(shownWidth, shownHeight, target.HasAlpha ? pf32bit : pf24bit);
                target.Bitmap = &picture.Bitmap;
            }
            // 8-bit samples go straight into the bitmap's rows as red, green,
            // blue (rows padded to words, as ours are) and are turned into
            // our order in place afterwards: libjxl's own output is several
            // times faster than its callback, and takes no memory of ours.
            if (target.SampleBytes == 1) {
                const JxlPixelFormat rows { pixelFormat.num_channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 4 };
                const std::size_t rowBytes = (picture.Bitmap.Width() * pixelFormat.num_channels + 3) / 4 * 4;
                std::size_t size = 0;
                if (rowBytes == picture.Bitmap.RowStride()
                    && Jxl().JxlDecoderImageOutBufferSize(decoder.get(), &rows, &size) == JXL_DEC_SUCCESS
                    && size <= picture.Bitmap.ByteCount()
                    && Jxl().JxlDecoderSetImageOutBuffer(decoder.get(), &rows, picture.Bitmap.ScanLine(0), size)
                        == JXL_DEC_SUCCESS) {
                    inRedGreenBlue = true;
                    break;
                }
            }
            if (Jxl().JxlDecoderSetImageOutCallback(decoder.get(), &pixelFormat, StorePixels, &target) != JXL_DEC_SUCCESS)
                return refused("the JPEG XL decoder would not take the picture's rows");
            break;
        case JXL_DEC_FULL_IMAGE:
            endBox();
            // An EXIF box starts with the offset of its TIFF header; kept as
            // a JPEG's APP1 holds it.
            if (const QByteArray exif = picture.Metadata.Exif; exif.size() > 4) {
                const quint32 offset = qFromBigEndian<quint32>(exif.constData());
                picture.Metadata.Exif = offset < static_cast<quint32>(exif.size() - 4) && exif.size() - 4 - offset <= 0xFFFF - 8
                    ? QByteArray("Exif\0\0", 6) + exif.mid(4 + static_cast<qsizetype>(offset))
                    : QByteArray();
            } else {
                picture.Metadata.Exif.clear();
            }
            if (WasCancelled(control))
                return CodecRefusal(TFileProblem::Cancelled, fileName);
            if (inRedGreenBlue)
                SwapRedAndBlue(picture.Bitmap);
            picture.Metadata.Frames = animated ? CountFrames(bytes) : 1;
            picture.Format = "jxl";
            if (control)
                control->Permille.store(1000);
            return picture;
        case JXL_DEC_SUCCESS:
            return refused("the JPEG XL file holds no picture");
        default:
            break; // events not asked for
        }
    }
}

namespace {

// libjxl's distance for a quality of 1 to 100, as its own tools map them:
// 90 is distance 1, "visually lossless".
float DistanceForQuality(int quality)
{
    if (quality >= 100)
        return 0.0F;
    if (quality >= 30)
        return 0.1F + static_cast<float>(100 - quality) * 0.09F;
    return 6.4F + std::pow(2.5F, static_cast<float>(30 - quality) / 5.0F) / 6.25F;
}

} // namespace

QByteArray EncodeJxl(const QImage& image, const TPictureMetadata& metadata, int quality, QString& problem)
{
    if (JxlLibraryMissing(problem))
        return {};
    const bool asked = quality >= 1 && quality <= 100;
    const bool lossless = quality == 100 || (!asked && metadata.Lossless);
    const bool hasAlpha = image.hasAlphaChannel();
    // The runner first, so that it outlives the encoder that uses it.
    const TRunner runner = MakeRunner();
    const std::unique_ptr<JxlEncoder, TEncoderDestroy> encoder(Jxl().JxlEncoderCreate(nullptr));
    if (!encoder)
        throw std::bad_alloc();
    if (runner)
        Jxl().JxlEncoderSetParallelRunner(encoder.get(), Jxl().JxlThreadParallelRunner, runner.get());
    auto failed = [&](const char* words) {
        problem = QString::fromLatin1(words);
        return QByteArray();
    };

    JxlBasicInfo info;
    Jxl().JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(image.width());
    info.ysize = static_cast<std::uint32_t>(image.height());
    info.bits_per_sample = 8;
    info.exponent_bits_per_sample = 0;
    info.num_color_channels = 3;
    info.alpha_bits = hasAlpha ? 8 : 0;
    info.num_extra_channels = hasAlpha ? 1 : 0;
    info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    if (Jxl().JxlEncoderSetBasicInfo(encoder.get(), &info) != JXL_ENC_SUCCESS)
        return failed("the JPEG XL encoder refused the picture's size");
    const QByteArray icc = ProfileToWrite(metadata.ColorSpace);
    const std::optional<JxlColorEncoding> named = lossless ? std::nullopt : EncodingOf(metadata.ColorSpace);
    if (named) {
        if (Jxl().JxlEncoderSetColorEncoding(encoder.get(), &*named) != JXL_ENC_SUCCESS)
            return failed("the JPEG XL encoder refused the colours");
    } else if (!icc.isEmpty()) {
        if (Jxl().JxlEncoderSetICCProfile(encoder.get(), reinterpret_cast<const std::uint8_t*>(icc.constData()),
                static_cast<std::size_t>(icc.size()))
            != JXL_ENC_SUCCESS)
            return failed("the JPEG XL encoder refused the colour profile");
    } else {
        JxlColorEncoding srgb;
        Jxl().JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
        if (Jxl().JxlEncoderSetColorEncoding(encoder.get(), &srgb) != JXL_ENC_SUCCESS)
            return failed("the JPEG XL encoder refused the colours");
    }
    JxlEncoderFrameSettings* settings = Jxl().JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
    if (!settings)
        throw std::bad_alloc();
    const bool set = lossless
        ? Jxl().JxlEncoderSetFrameLossless(settings, JXL_TRUE) == JXL_ENC_SUCCESS
        : Jxl().JxlEncoderSetFrameDistance(settings, DistanceForQuality(asked ? quality : 90)) == JXL_ENC_SUCCESS;
    if (!set)
        return failed("the JPEG XL encoder refused the quality");
    // The photo's EXIF (upright: the pixels were turned) and XMP, in boxes
    // ahead of the picture, where readers look for them.
    const std::vector<std::uint8_t> exif = metadata.Exif.size() > 6
        ? ExifForNewPixels(std::vector<std::uint8_t>(metadata.Exif.begin(), metadata.Exif.end()))
        : std::vector<std::uint8_t>();
    if (exif.size() > 6 || !metadata.Xmp.isEmpty()) {
        if (Jxl().JxlEncoderUseBoxes(encoder.get()) != JXL_ENC_SUCCESS)
            return failed("the JPEG XL encoder refused the metadata");
        if (exif.size() > 6) {
            // The offset of the TIFF header from the box's fifth byte, then the header.
            std::vector<std::uint8_t> contents(4, 0);
            contents.insert(contents.end(), exif.begin() + 6, exif.end());
            if (Jxl().JxlEncoderAddBox(encoder.get(), "Exif", contents.data(), contents.size(), JXL_FALSE)
                != JXL_ENC_SUCCESS)
                return failed("the JPEG XL encoder refused the EXIF data");
        }
        if (!metadata.Xmp.isEmpty()
            && Jxl().JxlEncoderAddBox(encoder.get(), "xml ", reinterpret_cast<const std::uint8_t*>(metadata.Xmp.constData()),
                   static_cast<std::size_t>(metadata.Xmp.size()), JXL_FALSE)
                != JXL_ENC_SUCCESS)
            return failed("the JPEG XL encoder refused the XMP data");
    }
    {
        const std::vector<std::uint8_t> rows = PackedRgbRows(image, hasAlpha);
        const JxlPixelFormat format { hasAlpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0 };
        if (Jxl().JxlEncoderAddImageFrame(settings, &format, rows.data(), rows.size()) != JXL_ENC_SUCCESS)
            return failed("the JPEG XL encoder refused the picture");
    }
    Jxl().JxlEncoderCloseInput(encoder.get());

    QByteArray bytes(64 * 1024, '\0');
    std::size_t used = 0;
    for (;;) {
        auto* next = reinterpret_cast<std::uint8_t*>(bytes.data()) + used;
        std::size_t room = static_cast<std::size_t>(bytes.size()) - used;
        const JxlEncoderStatus status = Jxl().JxlEncoderProcessOutput(encoder.get(), &next, &room);
        used = static_cast<std::size_t>(next - reinterpret_cast<std::uint8_t*>(bytes.data()));
        if (status == JXL_ENC_SUCCESS)
            break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT)
            return failed("the JPEG XL encoder failed");
        bytes.resize(bytes.size() * 2);
    }
    bytes.resize(static_cast<qsizetype>(used));
    return bytes;
}

std::vector<TFileFormat> JxlFileFormats()
{
    // libjxl is opened when a picture first needs it; this machine reads
    // and writes the format wherever the program was built.
    return { { .Key = "jxl",
        .Name = QStringLiteral("JPEG XL"),
        .Extensions = { "jxl" },
        .HasContent = IsJxl,
        .LibraryReads = [](const QByteArray&) { return true; },
        .LibraryWrites = [](const QByteArray&) { return true; },
        .LibraryDecode = DecodeJxl,
        .LibrarySize = JxlSize,
        .LibraryEncode = [](const QImage& image, const QByteArray&, const TPictureMetadata& metadata, int quality,
                             QString& problem) { return EncodeJxl(image, metadata, quality, problem); },
        .Keeps = { .Transparency = true, .ColourProfile = true, .Exif = true, .Xmp = true } } };
}
