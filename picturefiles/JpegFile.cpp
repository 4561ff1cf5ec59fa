#include "picturefiles/JpegFile.h"

#include "picturefiles/FileFormats.h"

#include "platform/system_memory.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

// libjpeg reports a fatal error by calling error_exit, which must not
// return. Ours jumps back to the setjmp of the one function that called
// into libjpeg; those functions hold no C++ object with a destructor, so
// the jump skips nothing that needed to run. Everything that owns memory
// lives in the callers, above the jump.

namespace {

struct TJpegErrors {
    jpeg_error_mgr Manager; // first: libjpeg's pointer to it is a pointer to this
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
    // The first warning that the data ended before the picture did (libjpeg
    // then makes up the rest), in libjpeg's words; empty where none came.
    char DataEnded[JMSG_LENGTH_MAX];
};

[[noreturn]] void JpegFailed(j_common_ptr info)
{
    auto* errors = reinterpret_cast<TJpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->Message);
    std::longjmp(errors->Jump, 1);
}

// Nothing goes to stderr.
void JpegQuiet(j_common_ptr)
{
}

// Warnings pass but for those that say the coded data stopped at a marker
// before the picture was whole (a file cut and given an end marker, or
// followed by another file, or data that lost its way), after which libjpeg
// fills the rest with grey: those are kept, so that the picture is refused
// rather than shown made up. A file that merely ends without its end marker
// is the wholeness check's to judge.
void JpegWarning(j_common_ptr info, int level)
{
    auto* errors = reinterpret_cast<TJpegErrors*>(info->err);
    if (level >= 0)
        return; // trace messages
    ++errors->Manager.num_warnings;
    const int code = errors->Manager.msg_code;
    if ((code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC) && errors->DataEnded[0] == '\0')
        (*info->err->format_message)(info, errors->DataEnded);
}

void SetUpErrors(TJpegErrors& errors)
{
    jpeg_std_error(&errors.Manager);
    errors.Manager.error_exit = JpegFailed;
    errors.Manager.output_message = JpegQuiet;
    errors.Manager.emit_message = JpegWarning;
    errors.Message[0] = '\0';
    errors.DataEnded[0] = '\0';
}

bool RanOutOfMemory(const TJpegErrors& errors)
{
    return errors.Manager.msg_code == JERR_OUT_OF_MEMORY;
}

// ---- Decoding ----

// Rows decoded between two looks at the control; also the rows a turned
// picture is placed from at once, so that each of its target rows gets a
// run of pixels rather than one.
constexpr int BatchRows = 16;

// No encoder writes more than a few dozen scans; thousands of them make a
// small file take minutes of decoding.
constexpr int MaximumScans = 1000;

// libjpeg's look at progress, which it takes many times a scan while a
// progressive file's scans are read in (before the first row comes out):
// a load asked to stop ends there, and so does a file of more scans than
// any encoder writes, through the error road's jump.
struct TJpegProgress {
    jpeg_progress_mgr Manager {}; // first: libjpeg's pointer to it is a pointer to this
    TLoadControl* Control = nullptr;
    bool Stopped = false;
    bool TooManyScans = false;
};

void LookAtProgress(j_common_ptr info)
{
    auto* progress = reinterpret_cast<TJpegProgress*>(info->progress);
    progress->Stopped = WasCancelled(progress->Control);
    progress->TooManyScans = !info->is_decompressor ? false
                                                    : reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > MaximumScans;
    if (progress->Stopped || progress->TooManyScans)
        std::longjmp(reinterpret_cast<TJpegErrors*>(info->err)->Jump, 1);
}

struct TDecoder {
    jpeg_decompress_struct Info {};
    TJpegErrors Errors {};
    TJpegProgress Progress {};
    JOCTET* Icc = nullptr; // malloc'd by libjpeg
    unsigned int IccLength = 0;

    TDecoder() { Info.err = &Errors.Manager; }
    ~TDecoder()
    {
        jpeg_destroy_decompress(&Info); // safe on a struct that was never created: it is zeroed
        std::free(Icc);
    }
    TDecoder(const TDecoder&) = delete;
    TDecoder& operator=(const TDecoder&) = delete;
};

// Reads the header and the ICC profile and chooses the output colours.
bool ReadHeader(TDecoder& decoder, const std::uint8_t* bytes, std::size_t size, int eighths = 8)
{
    SetUpErrors(decoder.Errors);
    if (setjmp(decoder.Errors.Jump))
        return false;
    jpeg_create_decompress(&decoder.Info);
    jpeg_mem_src(&decoder.Info, bytes, static_cast<unsigned long>(size));
    jpeg_save_markers(&decoder.Info, JPEG_APP0 + 2, 0xFFFF); // where ICC profiles are kept
    jpeg_read_header(&decoder.Info, TRUE);
    // libjpeg turns grey and YCbCr into blue, green, red itself; CMYK and
    // YCCK it gives as CMYK, which we convert.
    const bool fourInks = decoder.Info.jpeg_color_space == JCS_CMYK || decoder.Info.jpeg_color_space == JCS_YCCK;
    decoder.Info.out_color_space = fourInks ? JCS_CMYK : JCS_EXT_BGR;
    decoder.Info.scale_num = static_cast<unsigned int>(std::clamp(eighths, 1, 8));
    decoder.Info.scale_denom = 8;
    jpeg_calc_output_dimensions(&decoder.Info);
    jpeg_read_icc_profile(&decoder.Info, &decoder.Icc, &decoder.IccLength);
    return true;
}

// The luma's sampling over that of the two chroma components, where they
// share one and the luma's is a whole multiple of it, in the upright
// picture's directions.
QSize ChromaSamplingOf(const jpeg_decompress_struct& info, bool turned)
{
    if (info.num_components < 3 || info.jpeg_color_space != JCS_YCbCr)
        return {};
    const jpeg_component_info* component = info.comp_info;
    const int across = component[1].h_samp_factor, down = component[1].v_samp_factor;
    if (component[2].h_samp_factor != across || component[2].v_samp_factor != down
        || component[0].h_samp_factor % across != 0 || component[0].v_samp_factor % down != 0)
        return {};
    const QSize sampling(component[0].h_samp_factor / across, component[0].v_samp_factor / down);
    return turned ? sampling.transposed() : sampling;
}

// The JFIF header's density in dots per metre, where it gives one in
// dots per inch or per centimetre (not only an aspect).
QSize DotsPerMeterOf(const jpeg_decompress_struct& info, bool turned)
{
    if (!info.saw_JFIF_marker || (info.density_unit != 1 && info.density_unit != 2) || info.X_density == 0
        || info.Y_density == 0)
        return {};
    const double perMetre = info.density_unit == 1 ? 1 / 0.0254 : 100;
    const QSize density(static_cast<int>(info.X_density * perMetre + 0.5), static_cast<int>(info.Y_density * perMetre + 0.5));
    return turned ? density.transposed() : density;
}

// The 8 x 8 blocks of every component: as libjpeg keeps them (`inMcus`,
// each component's rows and columns of blocks rounded up to whole MCUs),
// or as a scan of that component alone codes them.
std::uint64_t BlockCount(const jpeg_decompress_struct& info, bool inMcus)
{
    std::uint64_t blocks = 0;
    for (int i = 0; i < info.num_components; ++i) {
        const jpeg_component_info& component = info.comp_info[i];
        const auto roundUp = [&](std::uint64_t value, std::uint64_t step) {
            return inMcus && step > 0 ? (value + step - 1) / step * step : value;
        };
        blocks += roundUp(component.width_in_blocks, static_cast<std::uint64_t>(component.h_samp_factor))
            * roundUp(component.height_in_blocks, static_cast<std::uint64_t>(component.v_samp_factor));
    }
    return blocks;
}

// What libjpeg holds beside the picture for a file of several scans (a
// progressive one, or one whose first scan codes only some components):
// every block's 64 coefficients of two bytes, whole until the last scan.
// A file of one scan of all components is decoded a row of blocks at a time.
std::uint64_t CoefficientBytes(const jpeg_decompress_struct& info)
{
    const bool severalScans = info.progressive_mode || info.comps_in_scan < info.num_components;
    return severalScans ? BlockCount(info, true) * 64 * sizeof(JCOEF) : 0;
}

// The fewest bytes a file's coded data takes for the picture its header
// claims: every block's DC value is coded once, with a Huffman code of at
// least one bit. (Arithmetic coding can take less; it is not held to it.)
std::uint64_t FewestDataBytes(const jpeg_decompress_struct& info)
{
    return info.arith_code ? 0 : (BlockCount(info, false) + 7) / 8;
}

// Where the decoded rows go: the bitmap in its upright shape.
struct TRowTarget {
    std::uint8_t* Rows; // the bitmap's first row
    std::size_t RowStride; // bytes between the bitmap's rows
    int Orientation; // 1 to 8
    bool Cmyk; // decoded as four inks a pixel, converted here
    bool Inverted; // Adobe's CMYK, stored as 255 minus each ink
    std::uint8_t* Batch; // BatchRows rows of the stored width, four bytes a pixel, where rows are not decoded in place
    std::size_t BatchStride;
    TLoadControl* Control;
};

enum class TDecodeEnd { Done, Failed, Cancelled, TooManyScans };

// CMYK to blue, green, red in place: the three bytes written for a pixel
// never pass the four still to read.
void CmykToBgr(std::uint8_t* row, int width, bool inverted)
{
    const std::uint8_t* from = row;
    std::uint8_t* to = row;
    for (int x = 0; x < width; ++x, from += 4, to += 3) {
        // What is left of white under each ink and under black.
        const int cyan = inverted ? from[0] : 255 - from[0];
        const int magenta = inverted ? from[1] : 255 - from[1];
        const int yellow = inverted ? from[2] : 255 - from[2];
        const int black = inverted ? from[3] : 255 - from[3];
        to[0] = static_cast<std::uint8_t>((yellow * black + 127) / 255);
        to[1] = static_cast<std::uint8_t>((magenta * black + 127) / 255);
        to[2] = static_cast<std::uint8_t>((cyan * black + 127) / 255);
    }
}

void MirrorRow(std::uint8_t* row, int width)
{
    for (int left = 0, right = width - 1; left < right; ++left, --right)
        for (int channel = 0; channel < 3; ++channel)
            std::swap(row[3 * left + channel], row[3 * right + channel]);
}

// The upright row that stored row y becomes, for the orientations that
// keep rows as rows (1 to 4).
int UprightRowOf(int y, int height, int orientation)
{
    return orientation == 3 || orientation == 4 ? height - 1 - y : y;
}

// Places `count` stored rows of blue, green, red, starting at stored row
// `first`, into the upright bitmap. Orientations 5 to 8 turn rows into
// columns: stored (x, y) goes to upright (column, row) =
//   5: (y, x)   6: (H-1-y, x)   7: (H-1-y, W-1-x)   8: (y, W-1-x)
// for a stored picture of W x H.
void PlaceRows(const TRowTarget& target, const std::uint8_t* rows, std::size_t stride, int first, int count,
    int storedWidth, int storedHeight)
{
    const int orientation = target.Orientation;
    if (orientation <= 4) {
        for (int i = 0; i < count; ++i) {
            std::uint8_t* to = target.Rows + target.RowStride * UprightRowOf(first + i, storedHeight, orientation);
            std::memcpy(to, rows + stride * i, static_cast<std::size_t>(storedWidth) * 3);
            if (orientation == 2 || orientation == 3)
                MirrorRow(to, storedWidth);
        }
        return;
    }
    const bool columnsFromBottom = orientation == 6 || orientation == 7;
    const bool rowsFromRight = orientation == 7 || orientation == 8;
    for (int x = 0; x < storedWidth; ++x) {
        std::uint8_t* row = target.Rows + target.RowStride * (rowsFromRight ? storedWidth - 1 - x : x);
        for (int i = 0; i < count; ++i) {
            const int column = columnsFromBottom ? storedHeight - 1 - (first + i) : first + i;
            const std::uint8_t* from = rows + stride * i + 3 * static_cast<std::size_t>(x);
            std::uint8_t* to = row + 3 * static_cast<std::size_t>(column);
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
}

// From this size on, a decoded picture's pages are faulted in ahead of
// the decoder, on a thread of its own: a decode writes every page once, and
// faulting them in one by one as it goes takes a third of its time.
constexpr std::size_t FaultAheadFrom = std::size_t(8) << 20;

TDecodeEnd DecodeRows(TDecoder& decoder, const TRowTarget& target)
{
    jpeg_decompress_struct& info = decoder.Info;
    decoder.Progress.Manager.progress_monitor = LookAtProgress;
    decoder.Progress.Control = target.Control;
    info.progress = &decoder.Progress.Manager;
    if (setjmp(decoder.Errors.Jump))
        return decoder.Progress.Stopped ? TDecodeEnd::Cancelled
            : decoder.Progress.TooManyScans ? TDecodeEnd::TooManyScans
                                            : TDecodeEnd::Failed;
    jpeg_start_decompress(&info);
    const int width = static_cast<int>(info.output_width), height = static_cast<int>(info.output_height);
    // Pictures that keep rows as rows and need no conversion are decoded
    // into the bitmap's own rows; the rest pass through the batch.
    const bool inPlace = !target.Cmyk && target.Orientation <= 4;
    while (info.output_scanline < info.output_height) {
        if (WasCancelled(target.Control))
            return TDecodeEnd::Cancelled;
        const int first = static_cast<int>(info.output_scanline);
        const int count = std::min(BatchRows, height - first);
        JSAMPROW rows[BatchRows];
        for (int i = 0; i < count; ++i)
            rows[i] = inPlace ? target.Rows + target.RowStride * UprightRowOf(first + i, height, target.Orientation)
                              : target.Batch + target.BatchStride * i;
        for (int read = 0; read < count;) {
            const auto got = jpeg_read_scanlines(&info, rows + read, static_cast<JDIMENSION>(count - read));
            if (got == 0)
                return TDecodeEnd::Failed; // cannot happen with the whole file in memory
            read += static_cast<int>(got);
        }
        if (inPlace) {
            if (target.Orientation == 2 || target.Orientation == 3)
                for (int i = 0; i < count; ++i)
                    MirrorRow(rows[i], width);
        } else {
            if (target.Cmyk)
                for (int i = 0; i < count; ++i)
                    CmykToBgr(rows[i], width, target.Inverted);
            PlaceRows(target, target.Batch, target.BatchStride, first, count, width, height);
        }
        if (target.Control)
            target.Control->Permille.store(
                static_cast<int>(static_cast<long long>(first + count) * 1000 / height), std::memory_order_relaxed);
    }
    // The rest of the file (its end marker) is not read: every row is here.
    return TDecodeEnd::Done;
}

TJpegDecoded Refusal(TFileProblem problem, QSize size = {}, QString detail = {})
{
    TJpegDecoded decoded;
    decoded.Problem = problem;
    decoded.Size = size;
    decoded.Detail = std::move(detail);
    return decoded;
}

TJpegDecoded FailedDecode(const TDecoder& decoder, QSize size)
{
    if (RanOutOfMemory(decoder.Errors))
        return Refusal(TFileProblem::NoMemory, size);
    return Refusal(TFileProblem::Damaged, size, QString::fromLocal8Bit(decoder.Errors.Message));
}

// ---- Encoding ----

// The encoded bytes go into the array that is returned, made as large as
// a photo at a high quality takes, so that they are not copied again. A
// file that needs more moves on to memory of our own, which grows and is
// ours to free whatever step libjpeg gives up at: nothing that can throw
// runs while libjpeg is on the stack.
struct TJpegOutput {
    jpeg_destination_mgr Manager; // first: libjpeg's pointer to it is a pointer to this
    unsigned char* Bytes; // the array's data, or Grown
    std::size_t Capacity;
    unsigned char* Grown; // malloc'd once the array was too small
};

void StartOutput(j_compress_ptr)
{
}

boolean GrowOutput(j_compress_ptr info)
{
    auto* output = reinterpret_cast<TJpegOutput*>(info->dest);
    const std::size_t used = output->Capacity; // called when all of it is taken
    unsigned char* grown = nullptr;
    if (output->Grown) {
        grown = static_cast<unsigned char*>(std::realloc(output->Grown, used * 2));
    } else {
        grown = static_cast<unsigned char*>(std::malloc(used * 2));
        if (grown)
            std::memcpy(grown, output->Bytes, used);
    }
    if (!grown) {
        info->err->msg_code = JERR_OUT_OF_MEMORY;
        (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
    }
    output->Bytes = output->Grown = grown;
    output->Capacity = used * 2;
    output->Manager.next_output_byte = grown + used;
    output->Manager.free_in_buffer = output->Capacity - used;
    return TRUE;
}

void EndOutput(j_compress_ptr)
{
}

struct TEncoder {
    jpeg_compress_struct Info {};
    TJpegErrors Errors {};
    TJpegOutput Output {};

    TEncoder() { Info.err = &Errors.Manager; }
    ~TEncoder()
    {
        jpeg_destroy_compress(&Info);
        std::free(Output.Grown);
    }
    TEncoder(const TEncoder&) = delete;
    TEncoder& operator=(const TEncoder&) = delete;
};

// The rows to encode, as the encoder takes them.
struct TEncodeSource {
    const std::uint8_t* Rows;
    std::size_t RowStride;
    int Width, Height;
    bool FourBytes; // blue, green, red and a fourth byte: RGB32, or ARGB32 when OverWhite
    bool OverWhite; // ARGB32 put over white into Row first
    std::uint8_t* Row; // one row of blue, green, red for OverWhite
    const TJpegEncoding* Encoding;
};

// A pixel of ARGB32 (blue, green, red, alpha in memory) over white.
void OverWhite(const std::uint8_t* from, std::uint8_t* to, int width)
{
    for (int x = 0; x < width; ++x, from += 4, to += 3) {
        const int alpha = from[3], white = 255 * (255 - alpha);
        to[0] = static_cast<std::uint8_t>((from[0] * alpha + white + 127) / 255);
        to[1] = static_cast<std::uint8_t>((from[1] * alpha + white + 127) / 255);
        to[2] = static_cast<std::uint8_t>((from[2] * alpha + white + 127) / 255);
    }
}

bool Compress(TEncoder& encoder, const TEncodeSource& source)
{
    jpeg_compress_struct& info = encoder.Info;
    SetUpErrors(encoder.Errors);
    if (setjmp(encoder.Errors.Jump))
        return false;
    jpeg_create_compress(&info);
    encoder.Output.Manager.init_destination = StartOutput;
    encoder.Output.Manager.empty_output_buffer = GrowOutput;
    encoder.Output.Manager.term_destination = EndOutput;
    encoder.Output.Manager.next_output_byte = encoder.Output.Bytes;
    encoder.Output.Manager.free_in_buffer = encoder.Output.Capacity;
    info.dest = &encoder.Output.Manager;
    info.image_width = static_cast<JDIMENSION>(source.Width);
    info.image_height = static_cast<JDIMENSION>(source.Height);
    const bool fourBytes = source.FourBytes && !source.OverWhite;
    info.input_components = fourBytes ? 4 : 3;
    info.in_color_space = fourBytes ? JCS_EXT_BGRX : JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, source.Encoding->Quality, TRUE);
    const TJpegEncoding& encoding = *source.Encoding;
    // The chroma at the sampling asked; the defaults (4:2:0) for one that
    // libjpeg would not take.
    const QSize sampling = encoding.ChromaSampling;
    // An interleaved scan holds at most 10 blocks an MCU: the luma's and
    // one of each chroma.
    if (sampling.width() >= 1 && sampling.width() <= 4 && sampling.height() >= 1 && sampling.height() <= 4
        && sampling.width() * sampling.height() + 2 <= C_MAX_BLOCKS_IN_MCU) {
        info.comp_info[0].h_samp_factor = sampling.width();
        info.comp_info[0].v_samp_factor = sampling.height();
        for (int chroma = 1; chroma < 3; ++chroma)
            info.comp_info[chroma].h_samp_factor = info.comp_info[chroma].v_samp_factor = 1;
    }
    constexpr int longestSegment = 0xFFFF - 2;
    const bool exif = !encoding.Exif.isEmpty() && encoding.Exif.size() <= longestSegment;
    // A file with EXIF starts with it, as a camera's files do; the others
    // say their resolution in a JFIF header.
    info.write_JFIF_header = exif ? FALSE : TRUE;
    constexpr double inchesPerMetre = 0.0254;
    const QSize dotsPerMeter = encoding.DotsPerMeter;
    const int dotsPerInchX = static_cast<int>(dotsPerMeter.width() * inchesPerMetre + 0.5);
    const int dotsPerInchY = static_cast<int>(dotsPerMeter.height() * inchesPerMetre + 0.5);
    if (dotsPerMeter.isValid() && dotsPerInchX > 0 && dotsPerInchY > 0 && dotsPerInchX <= 0xFFFF
        && dotsPerInchY <= 0xFFFF) {
        info.density_unit = 1;
        info.X_density = static_cast<UINT16>(dotsPerInchX);
        info.Y_density = static_cast<UINT16>(dotsPerInchY);
    }
    jpeg_start_compress(&info, TRUE);
    if (exif)
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(encoding.Exif.constData()),
            static_cast<unsigned int>(encoding.Exif.size()));
    static const QByteArray xmpNamespace("http://ns.adobe.com/xap/1.0/\0", 29);
    if (!encoding.Xmp.isEmpty() && encoding.Xmp.size() + xmpNamespace.size() <= longestSegment) {
        const QByteArray segment = xmpNamespace + encoding.Xmp;
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(segment.constData()),
            static_cast<unsigned int>(segment.size()));
    }
    if (!encoding.Iptc.isEmpty() && encoding.Iptc.size() <= longestSegment)
        jpeg_write_marker(&info, JPEG_APP0 + 13, reinterpret_cast<const JOCTET*>(encoding.Iptc.constData()),
            static_cast<unsigned int>(encoding.Iptc.size()));
    if (!encoding.IccProfile.isEmpty())
        jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET*>(encoding.IccProfile.constData()),
            static_cast<unsigned int>(encoding.IccProfile.size()));
    if (!encoding.Comment.isEmpty())
        jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(encoding.Comment.constData()),
            static_cast<unsigned int>(std::min<qsizetype>(encoding.Comment.size(), longestSegment)));
    while (info.next_scanline < info.image_height) {
        const std::uint8_t* from = source.Rows + source.RowStride * info.next_scanline;
        JSAMPROW row = const_cast<JSAMPROW>(from); // libjpeg only reads the rows it is given
        if (source.OverWhite) {
            OverWhite(from, source.Row, source.Width);
            row = source.Row;
        }
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    return true;
}

} // namespace

TJpegDecoded DecodeJpeg(TFileBytes bytes, int orientation, TLoadControl* control, int eighths)
{
    if (orientation < 1 || orientation > 8)
        orientation = 1;
    TDecoder decoder;
    if (!ReadHeader(decoder, bytes.data(), bytes.size(), eighths))
        return FailedDecode(decoder, {});
    const int width = static_cast<int>(decoder.Info.output_width);
    const int height = static_cast<int>(decoder.Info.output_height);
    const bool turned = orientation >= 5;
    const QSize size = turned ? QSize(height, width) : QSize(width, height);
    // A header may claim a picture its data cannot hold; its memory is not
    // taken for it.
    if (const std::uint64_t fewest = FewestDataBytes(decoder.Info); bytes.size() < fewest) {
        TJpegDecoded refused = Refusal(TFileProblem::CutShort, size);
        refused.Bytes = bytes.size();
        refused.BytesNeeded = fewest;
        return refused;
    }
    const std::uint64_t coefficients = CoefficientBytes(decoder.Info);
    const std::uint64_t limit = PictureByteLimit();
    if (!PictureFitsLimit(width, height, limit)
        || std::uint64_t { static_cast<std::uint32_t>(width) } * static_cast<std::uint32_t>(height) * 4 + coefficients > limit) {
        TJpegDecoded refused = Refusal(TFileProblem::TooLarge, size);
        refused.BytesNeeded = std::uint64_t { static_cast<std::uint32_t>(width) } * static_cast<std::uint32_t>(height) * 4 + coefficients;
        return refused;
    }

    TJpegDecoded decoded;
    decoded.Size = size;
    decoded.ChromaSampling = ChromaSamplingOf(decoder.Info, turned);
    decoded.DotsPerMeter = DotsPerMeterOf(decoder.Info, turned);
    if (decoder.Icc)
        decoded.ColorSpace = QColorSpace::fromIccProfile(
            QByteArray(reinterpret_cast<const char*>(decoder.Icc), static_cast<qsizetype>(decoder.IccLength)));
    const bool cmyk = decoder.Info.out_color_space == JCS_CMYK;
    std::vector<std::uint8_t> batch;
    try {
        decoded.Bitmap = TBitmap(size.width(), size.height(), pf24bit);
        if (cmyk || turned)
            batch.resize(static_cast<std::size_t>(width) * 4 * BatchRows);
    } catch (const std::bad_alloc&) {
        return Refusal(TFileProblem::NoMemory, size);
    } catch (const std::length_error&) {
        return Refusal(TFileProblem::NoMemory, size);
    }
    if (control)
        control->Permille.store(0, std::memory_order_relaxed);
    const TRowTarget target { decoded.Bitmap.ScanLine(0), decoded.Bitmap.RowStride(), orientation, cmyk,
        decoder.Info.saw_Adobe_marker != 0, batch.data(), static_cast<std::size_t>(width) * 4, control };
    std::optional<TPagesFaultedAhead> faultedAhead;
    if (decoded.Bitmap.ByteCount() >= FaultAheadFrom)
        faultedAhead.emplace(decoded.Bitmap.ScanLine(0), decoded.Bitmap.ByteCount());
    const TDecodeEnd end = DecodeRows(decoder, target);
    faultedAhead.reset();
    decoded.ScansRead = decoder.Info.input_scan_number;
    switch (end) {
    case TDecodeEnd::Done:
        if (decoder.Errors.DataEnded[0] != '\0') {
            if (!control || !control->TakeWhatIsThere)
                return Refusal(TFileProblem::Damaged, size, QString::fromLocal8Bit(decoder.Errors.DataEnded));
            decoded.BrokenOff = QString::fromLocal8Bit(decoder.Errors.DataEnded);
        }
        return decoded;
    case TDecodeEnd::Failed:
        return FailedDecode(decoder, size);
    case TDecodeEnd::Cancelled: {
        TJpegDecoded stopped = Refusal(TFileProblem::Cancelled, size);
        stopped.ScansRead = decoded.ScansRead;
        return stopped;
    }
    case TDecodeEnd::TooManyScans:
        return Refusal(TFileProblem::Damaged, size,
            QStringLiteral("it has more than %1 scans, which no encoder writes").arg(MaximumScans));
    }
    return Refusal(TFileProblem::Damaged, size);
}

QSize JpegPictureSize(TFileBytes bytes, int orientation)
{
    TDecoder decoder;
    if (!ReadHeader(decoder, bytes.data(), bytes.size()))
        return {};
    const int width = static_cast<int>(decoder.Info.image_width), height = static_cast<int>(decoder.Info.image_height);
    return orientation >= 5 && orientation <= 8 ? QSize(height, width) : QSize(width, height);
}

QByteArray EncodeJpeg(const QImage& image, const TJpegEncoding& encoding, QString& problem)
{
    QImage source = image;
    bool overWhite = false;
    if (image.hasAlphaChannel()) {
        if (image.format() != QImage::Format_ARGB32)
            source = image.convertToFormat(QImage::Format_ARGB32);
        overWhite = true;
    } else if (image.format() != QImage::Format_BGR888 && image.format() != QImage::Format_RGB32) {
        source = image.convertToFormat(QImage::Format_BGR888);
    }
    if (source.isNull()) {
        if (image.isNull()) {
            problem = QStringLiteral("no picture to write");
            return {};
        }
        throw std::bad_alloc();
    }
    std::vector<std::uint8_t> row(overWhite ? static_cast<std::size_t>(source.width()) * 3 : 0);
    TEncoder encoder;
    // Room for a photo at a high quality; untouched pages cost nothing.
    const std::size_t guess = static_cast<std::size_t>(source.width()) * static_cast<std::size_t>(source.height()) / 2;
    QByteArray bytes(static_cast<qsizetype>(std::max<std::size_t>(guess, 1 << 16)), Qt::Uninitialized);
    encoder.Output.Bytes = reinterpret_cast<unsigned char*>(bytes.data());
    encoder.Output.Capacity = static_cast<std::size_t>(bytes.size());
    const TEncodeSource from { source.constBits(), static_cast<std::size_t>(source.bytesPerLine()), source.width(),
        source.height(), source.format() != QImage::Format_BGR888, overWhite, row.data(), &encoding };
    if (!Compress(encoder, from)) {
        if (RanOutOfMemory(encoder.Errors))
            throw std::bad_alloc();
        problem = QString::fromLocal8Bit(encoder.Errors.Message);
        return {};
    }
    const auto used = static_cast<qsizetype>(encoder.Output.Capacity - encoder.Output.Manager.free_in_buffer);
    if (encoder.Output.Grown)
        return QByteArray(reinterpret_cast<const char*>(encoder.Output.Grown), used);
    bytes.truncate(used); // keeps the memory: no copy
    return bytes;
}

std::unique_ptr<TStripReader> OpenJpegStrips(const QString&)
{
    return nullptr;
}

std::unique_ptr<TRowEncoder> JpegRowEncoder(int, int, QImage::Format, const TPictureMetadata&, int, TByteSink)
{
    return nullptr;
}

std::vector<TFileFormat> JpegFileFormats()
{
    // Read and written through libjpeg-turbo; an XMP packet and an IPTC
    // block must each fit one marker segment of 65,533 bytes.
    return { { .Key = "jpeg",
        .Name = QStringLiteral("JPEG"),
        .Extensions = { "jpeg", "jpg" },
        .HasContent = [](const QByteArray& head) { return head.startsWith("\xFF\xD8"); },
        .NamedByContent = true,
        .CheckedWhole = true,
        .HeaderReadQuietly = true,
        .QtReads = true,
        .QtWrites = true,
        .Keeps = { .ColourProfile = true, .Exif = true, .Xmp = true, .Iptc = true, .Comment = true },
        .SegmentBytes = 0xFFFF - 2 } };
}
