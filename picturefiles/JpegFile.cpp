#include "picturefiles/JpegFile.h"

#include "picturefiles/FileFormats.h"

#include "platform/system_memory.h"

#include <QFile>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include <cerrno>
#include <unistd.h>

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

// Reads the header and the ICC profile and chooses the output colours;
// from `source` where given, else from the file's bytes in memory.
bool ReadHeader(
    TDecoder& decoder, const std::uint8_t* bytes, std::size_t size, int eighths = 8, jpeg_source_mgr* source = nullptr)
{
    SetUpErrors(decoder.Errors);
    if (setjmp(decoder.Errors.Jump))
        return false;
    jpeg_create_decompress(&decoder.Info);
    if (source)
        decoder.Info.src = source;
    else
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

// What the header read tells of the picture beside its pixels, upright.
void TakeHeaderFacts(const TDecoder& decoder, bool turned, TJpegDecoded& decoded)
{
    decoded.ChromaSampling = ChromaSamplingOf(decoder.Info, turned);
    decoded.DotsPerMeter = DotsPerMeterOf(decoder.Info, turned);
    if (decoder.Icc)
        decoded.ColorSpace = QColorSpace::fromIccProfile(
            QByteArray(reinterpret_cast<const char*>(decoder.Icc), static_cast<qsizetype>(decoder.IccLength)));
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

// Whether a file is of several scans: a progressive one, or one whose
// first scan codes only some of its components. Its rows come only once
// every scan is read.
bool HasSeveralScans(const jpeg_decompress_struct& info)
{
    return info.progressive_mode || info.comps_in_scan < info.num_components;
}

// What libjpeg holds beside the picture for a file of several scans (a
// progressive one, or one whose first scan codes only some components):
// every block's 64 coefficients of two bytes, whole until the last scan.
// A file of one scan of all components is decoded a row of blocks at a time.
std::uint64_t CoefficientBytes(const jpeg_decompress_struct& info)
{
    return HasSeveralScans(info) ? BlockCount(info, true) * 64 * sizeof(JCOEF) : 0;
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

// Where a jump back from libjpeg came from.
TDecodeEnd JumpedBack(const TDecoder& decoder)
{
    return decoder.Progress.Stopped     ? TDecodeEnd::Cancelled
        : decoder.Progress.TooManyScans ? TDecodeEnd::TooManyScans
                                        : TDecodeEnd::Failed;
}

// Starts the decode, which looks at its progress (and at `control`) as it
// reads in a file of several scans whole.
TDecodeEnd StartDecoding(TDecoder& decoder, TLoadControl* control)
{
    decoder.Progress.Manager.progress_monitor = LookAtProgress;
    decoder.Progress.Control = control;
    decoder.Info.progress = &decoder.Progress.Manager;
    if (setjmp(decoder.Errors.Jump))
        return JumpedBack(decoder);
    jpeg_start_decompress(&decoder.Info);
    return TDecodeEnd::Done;
}

// Decodes the next `count` rows (at most BatchRows) into `rows`: the rows
// are pulled, as many at a time as the caller has room for.
TDecodeEnd PullRows(TDecoder& decoder, JSAMPROW* rows, int count)
{
    if (setjmp(decoder.Errors.Jump))
        return JumpedBack(decoder);
    for (int read = 0; read < count;) {
        const auto got = jpeg_read_scanlines(&decoder.Info, rows + read, static_cast<JDIMENSION>(count - read));
        if (got == 0)
            return TDecodeEnd::Failed; // cannot happen: neither source ever suspends
        read += static_cast<int>(got);
    }
    return TDecodeEnd::Done;
}

TDecodeEnd DecodeRows(TDecoder& decoder, const TRowTarget& target)
{
    if (const TDecodeEnd start = StartDecoding(decoder, target.Control); start != TDecodeEnd::Done)
        return start;
    jpeg_decompress_struct& info = decoder.Info;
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
        if (const TDecodeEnd end = PullRows(decoder, rows, count); end != TDecodeEnd::Done)
            return end;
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

// The encoded bytes gather in a piece of memory of our own, handed to the
// sink each time libjpeg fills it, and at the end: nothing that can throw
// runs while libjpeg is on the stack, and a sink that fails or memory that
// runs out stops libjpeg through its error road.
constexpr qsizetype OutputPieceBytes = qsizetype { 1 } << 20;

struct TJpegOutput {
    jpeg_destination_mgr Manager; // first: libjpeg's pointer to it is a pointer to this
    QByteArray Piece;
    const TByteSink* Sink;
    bool SinkFailed;
};

// Hands the piece's first `used` bytes to the sink and, with `again`, gives
// libjpeg the piece to fill once more (memory of its own where the sink
// kept the piece); false where the sink failed or memory ran out.
bool HandOn(TJpegOutput& output, qsizetype used, bool again)
{
    try {
        if (used > 0 && !(*output.Sink)(used == output.Piece.size() ? output.Piece : output.Piece.first(used))) {
            output.SinkFailed = true;
            return false;
        }
        if (again) {
            output.Manager.next_output_byte = reinterpret_cast<JOCTET*>(output.Piece.data());
            output.Manager.free_in_buffer = static_cast<std::size_t>(output.Piece.size());
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

[[noreturn]] void StopOutput(j_compress_ptr info)
{
    const auto* output = reinterpret_cast<TJpegOutput*>(info->dest);
    info->err->msg_code = output->SinkFailed ? JERR_FILE_WRITE : JERR_OUT_OF_MEMORY;
    (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
    std::abort(); // error_exit never returns
}

void StartOutput(j_compress_ptr info)
{
    if (!HandOn(*reinterpret_cast<TJpegOutput*>(info->dest), 0, true))
        StopOutput(info);
}

boolean PieceFull(j_compress_ptr info)
{
    auto* output = reinterpret_cast<TJpegOutput*>(info->dest);
    if (!HandOn(*output, output->Piece.size(), true))
        StopOutput(info);
    return TRUE;
}

void EndOutput(j_compress_ptr info)
{
    auto* output = reinterpret_cast<TJpegOutput*>(info->dest);
    if (!HandOn(*output, output->Piece.size() - static_cast<qsizetype>(output->Manager.free_in_buffer), false))
        StopOutput(info);
}

struct TEncoder {
    jpeg_compress_struct Info {};
    TJpegErrors Errors {};
    TJpegOutput Output {};

    TEncoder() { Info.err = &Errors.Manager; }
    ~TEncoder() { jpeg_destroy_compress(&Info); }
    TEncoder(const TEncoder&) = delete;
    TEncoder& operator=(const TEncoder&) = delete;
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

// Sets libjpeg up for a picture of `width` x `height` in rows of blue,
// green, red (and a fourth byte with `fourBytes`) and writes the file's
// head: every segment before the pixels.
bool StartCompress(TEncoder& encoder, int width, int height, bool fourBytes, const TJpegEncoding& encoding)
{
    jpeg_compress_struct& info = encoder.Info;
    SetUpErrors(encoder.Errors);
    if (setjmp(encoder.Errors.Jump))
        return false;
    jpeg_create_compress(&info);
    encoder.Output.Manager.init_destination = StartOutput;
    encoder.Output.Manager.empty_output_buffer = PieceFull;
    encoder.Output.Manager.term_destination = EndOutput;
    info.dest = &encoder.Output.Manager;
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = fourBytes ? 4 : 3;
    info.in_color_space = fourBytes ? JCS_EXT_BGRX : JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, encoding.Quality, TRUE);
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
    return true;
}

bool CompressRows(TEncoder& encoder, JSAMPROW* rows, int count)
{
    if (setjmp(encoder.Errors.Jump))
        return false;
    jpeg_write_scanlines(&encoder.Info, rows, static_cast<JDIMENSION>(count));
    return true;
}

bool FinishCompress(TEncoder& encoder)
{
    if (setjmp(encoder.Errors.Jump))
        return false;
    jpeg_finish_compress(&encoder.Info);
    return true;
}

// The rows the encoder takes for an image's format: RGB32 and BGR888 as
// they are, ARGB32 (to be put over white) for every format with alpha,
// BGR888 for every other.
QImage::Format EncodedRowsFormat(QImage::Format format)
{
    if (format == QImage::Format_RGB32 || format == QImage::Format_BGR888)
        return format;
    return QImage::toPixelFormat(format).alphaUsage() == QPixelFormat::UsesAlpha ? QImage::Format_ARGB32
                                                                                 : QImage::Format_BGR888;
}

// A JPEG encoded as its rows come, every segment before the pixels written
// with the first of them.
class TJpegRowEncoder final : public TRowEncoder {
public:
    TJpegRowEncoder(int width, int height, QImage::Format format, TJpegEncoding encoding, TByteSink sink)
        : FWidth(width)
        , FHeight(height)
        , FFormat(EncodedRowsFormat(format))
        , FOverWhite(FFormat == QImage::Format_ARGB32)
        , FEncoding(std::move(encoding))
        , FSink(std::move(sink))
    {
        FEncoder.Output.Piece = QByteArray(OutputPieceBytes, Qt::Uninitialized);
        FEncoder.Output.Sink = &FSink;
        if (FOverWhite)
            FOverWhiteRows.resize(static_cast<std::size_t>(width) * 3 * BatchRows);
    }

    bool Add(const QImage& given) override
    {
        if (FFailed)
            return false;
        try {
            const QImage rows = given.format() == FFormat ? given : given.convertToFormat(FFormat);
            if (rows.isNull() || rows.width() != FWidth || FRowsTaken + rows.height() > FHeight)
                throw std::invalid_argument("rows that are not the picture's next");
            if (!FStarted) {
                FStarted = true;
                if (!StartCompress(FEncoder, FWidth, FHeight, FFormat == QImage::Format_RGB32, FEncoding))
                    return Failed();
            }
            for (int first = 0; first < rows.height(); first += BatchRows) {
                const int count = std::min(BatchRows, rows.height() - first);
                JSAMPROW pointers[BatchRows];
                for (int i = 0; i < count; ++i) {
                    const std::uint8_t* from = rows.constScanLine(first + i);
                    if (FOverWhite) {
                        pointers[i] = FOverWhiteRows.data() + static_cast<std::size_t>(FWidth) * 3 * i;
                        OverWhite(from, pointers[i], FWidth);
                    } else {
                        pointers[i] = const_cast<JSAMPROW>(from); // libjpeg only reads the rows it is given
                    }
                }
                if (!CompressRows(FEncoder, pointers, count))
                    return Failed();
            }
            FRowsTaken += rows.height();
            return true;
        } catch (const std::bad_alloc&) {
            FOutOfMemory = true;
        } catch (const std::exception&) {
        }
        FFailed = true;
        return false;
    }

    bool Finish() override
    {
        if (FFailed)
            return false;
        if (!FStarted || FRowsTaken != FHeight) {
            FFailed = true;
            return false;
        }
        return FinishCompress(FEncoder) || Failed();
    }

    // Why it failed, where it did: memory ran out, or libjpeg's words.
    bool OutOfMemory() const { return FOutOfMemory; }
    QString Problem() const { return QString::fromLocal8Bit(FEncoder.Errors.Message); }

private:
    bool Failed()
    {
        FFailed = true;
        FOutOfMemory = FOutOfMemory || RanOutOfMemory(FEncoder.Errors);
        return false;
    }

    const int FWidth, FHeight;
    const QImage::Format FFormat;
    const bool FOverWhite;
    const TJpegEncoding FEncoding;
    TByteSink FSink;
    TEncoder FEncoder;
    std::vector<std::uint8_t> FOverWhiteRows; // BatchRows rows of blue, green, red
    int FRowsTaken = 0;
    bool FStarted = false, FFailed = false, FOutOfMemory = false;
};

// ---- Reading a strip at a time ----

// The file's bytes as libjpeg asks for them, read a piece at a time from
// where they lie: just the bytes it had when it was found whole, as the
// whole read holds them in memory, to the same made-up end marker where
// libjpeg wants more. A file that has become shorter since, or that cannot
// be read, fails the decode.
struct TJpegFileSource {
    jpeg_source_mgr Manager; // first: libjpeg's pointer to it is a pointer to this
    int Handle;
    std::uint64_t Size; // the file's bytes when it was found whole
    std::uint64_t Offset; // the file's next byte to read
    JOCTET* Piece;
    std::size_t PieceBytes;
};

constexpr std::size_t InputPieceBytes = std::size_t { 256 } << 10;

void StartSource(j_decompress_ptr)
{
}

boolean FillSource(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<TJpegFileSource*>(info->src);
    if (source->Offset >= source->Size) {
        // As libjpeg's source in memory ends.
        static const JOCTET endOfImage[] = { 0xFF, JPEG_EOI };
        WARNMS(info, JWRN_JPEG_EOF);
        source->Manager.next_input_byte = endOfImage;
        source->Manager.bytes_in_buffer = 2;
        return TRUE;
    }
    const std::size_t wanted
        = static_cast<std::size_t>(std::min<std::uint64_t>(source->PieceBytes, source->Size - source->Offset));
    ssize_t got = 0;
    do
        got = ::pread(source->Handle, source->Piece, wanted, static_cast<off_t>(source->Offset));
    while (got < 0 && errno == EINTR);
    if (got <= 0)
        ERREXIT(info, JERR_INPUT_EOF);
    source->Offset += static_cast<std::uint64_t>(got);
    source->Manager.next_input_byte = source->Piece;
    source->Manager.bytes_in_buffer = static_cast<std::size_t>(got);
    return TRUE;
}

void SkipSource(j_decompress_ptr info, long count)
{
    auto* source = reinterpret_cast<TJpegFileSource*>(info->src);
    if (count <= 0)
        return;
    const auto skipped = static_cast<std::size_t>(count);
    if (skipped <= source->Manager.bytes_in_buffer) {
        source->Manager.next_input_byte += skipped;
        source->Manager.bytes_in_buffer -= skipped;
        return;
    }
    source->Offset += skipped - source->Manager.bytes_in_buffer;
    source->Manager.bytes_in_buffer = 0;
}

void EndSource(j_decompress_ptr)
{
}

class TJpegStripReader final : public TStripReader {
public:
    bool Open(const QString& fileName)
    {
        if (OpenRegularFile(fileName, FFile) || FFile.handle() < 0)
            return false;
        const qint64 size = FFile.size();
        // The whole read takes no larger file. The check the whole read
        // makes of the file in memory is made through a window here, and
        // the segments before the first scan, which hold what the file
        // keeps beside its pixels, are read alone.
        if (size <= 0 || static_cast<std::uint64_t>(size) > PictureByteLimit())
            return false;
        const int handle = FFile.handle();
        const auto readAt = [handle](std::uint64_t at, std::uint8_t* into, std::uint64_t count) {
            for (std::uint64_t done = 0; done < count;) {
                const ssize_t got = ::pread(
                    handle, into + done, static_cast<std::size_t>(count - done), static_cast<off_t>(at + done));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    return false;
                done += static_cast<std::uint64_t>(got);
            }
            return true;
        };
        std::uint64_t firstScan = 0;
        const std::optional<TWholenessCheck> whole = CheckJpegFile(static_cast<std::uint64_t>(size), readAt, firstScan);
        if (!whole || whole->Verdict != TWholeness::Whole)
            return false;
        TJpegMetadata segments;
        {
            std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(firstScan + 2, size)));
            if (!readAt(0, head.data(), head.size()))
                return false;
            segments = ReadJpegMetadata(TFileBytes(head.data(), head.size()));
        }
        const int orientation = ExifOrientation(TFileBytes(segments.Exif.data(), segments.Exif.size())).value_or(1);
        if (orientation >= 2 && orientation <= 8)
            return false;
        FPiece.resize(InputPieceBytes);
        FSource.Manager.init_source = StartSource;
        FSource.Manager.fill_input_buffer = FillSource;
        FSource.Manager.skip_input_data = SkipSource;
        FSource.Manager.resync_to_restart = jpeg_resync_to_restart;
        FSource.Manager.term_source = EndSource;
        FSource.Handle = FFile.handle();
        FSource.Size = static_cast<std::uint64_t>(size);
        FSource.Piece = FPiece.data();
        FSource.PieceBytes = FPiece.size();
        if (!ReadHeader(FDecoder, nullptr, 0, 8, &FSource.Manager))
            return false;
        const jpeg_decompress_struct& info = FDecoder.Info;
        if (info.out_color_space == JCS_CMYK || HasSeveralScans(info)
            || FewestDataBytes(info) > static_cast<std::uint64_t>(size))
            return false;
        TJpegDecoded header;
        TakeHeaderFacts(FDecoder, false, header);
        Metadata = JpegPictureMetadata(segments, header);
        Width = static_cast<int>(info.output_width);
        Height = static_cast<int>(info.output_height);
        PixelFormat = pf24bit;
        Format = "jpeg";
        return StartDecoding(FDecoder, nullptr) == TDecodeEnd::Done;
    }

    bool ReadRows(TBitmap& strip, int rows) override
    {
        if (strip.Width() != Width || strip.PixelFormat() != pf24bit || rows < 0 || rows > strip.Height())
            throw std::invalid_argument("a strip that does not hold the rows asked for");
        if (FFailed || rows > Height - FRowsRead)
            return false;
        for (int first = 0; first < rows; first += BatchRows) {
            const int count = std::min(BatchRows, rows - first);
            JSAMPROW pointers[BatchRows];
            for (int i = 0; i < count; ++i)
                pointers[i] = strip.ScanLine(first + i);
            if (PullRows(FDecoder, pointers, count) != TDecodeEnd::Done) {
                FFailed = true;
                return false;
            }
        }
        FRowsRead += rows;
        // Coded data that broke off into a marker, whose rows libjpeg makes
        // up: the whole read refuses the file.
        FFailed = FDecoder.Errors.DataEnded[0] != '\0';
        return !FFailed;
    }

private:
    QFile FFile;
    std::vector<JOCTET> FPiece;
    TJpegFileSource FSource {};
    TDecoder FDecoder; // last: it goes first, while its source is there
    int FRowsRead = 0;
    bool FFailed = false;
};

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
    TakeHeaderFacts(decoder, turned, decoded);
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

TPictureMetadata JpegPictureMetadata(const TJpegMetadata& segments, const TJpegDecoded& decoded)
{
    const auto bytesOf = [](const std::vector<std::uint8_t>& held) {
        return QByteArray(reinterpret_cast<const char*>(held.data()), static_cast<qsizetype>(held.size()));
    };
    TPictureMetadata metadata;
    metadata.ColorSpace = decoded.ColorSpace;
    metadata.Quality = EstimateJpegQuality(segments.QuantTables);
    metadata.ChromaSampling = decoded.ChromaSampling;
    metadata.DotsPerMeter = decoded.DotsPerMeter;
    metadata.Xmp = bytesOf(segments.Xmp);
    metadata.Iptc = bytesOf(segments.Iptc);
    metadata.Exif = bytesOf(segments.Exif);
    if (segments.Comment)
        metadata.Comment
            = QString::fromUtf8(segments.Comment->data(), static_cast<qsizetype>(segments.Comment->size()));
    return metadata;
}

TJpegEncoding JpegEncodingToSave(const TPictureMetadata& metadata, int quality, const QColorSpace& pictureColourSpace)
{
    TJpegEncoding encoding;
    encoding.Quality = quality >= 1 && quality <= 100      ? quality
        : metadata.Quality >= 1 && metadata.Quality <= 100 ? metadata.Quality
                                                           : 90;
    const std::vector<std::uint8_t> exif
        = ExifForNewPixels(std::vector<std::uint8_t>(metadata.Exif.begin(), metadata.Exif.end()));
    encoding.Exif = QByteArray(reinterpret_cast<const char*>(exif.data()), static_cast<qsizetype>(exif.size()));
    const QColorSpace colourSpace = metadata.ColorSpace.isValid() ? metadata.ColorSpace : pictureColourSpace;
    if (colourSpace.isValid())
        encoding.IccProfile = colourSpace.iccProfile();
    encoding.Comment = metadata.Comment.toUtf8();
    if (metadata.ChromaSampling.isValid())
        encoding.ChromaSampling = metadata.ChromaSampling;
    encoding.DotsPerMeter = metadata.DotsPerMeter;
    encoding.Xmp = metadata.Xmp;
    encoding.Iptc = metadata.Iptc;
    return encoding;
}

QByteArray EncodeJpeg(const QImage& image, const TJpegEncoding& encoding, QString& problem)
{
    if (image.isNull()) {
        problem = QStringLiteral("no picture to write");
        return {};
    }
    const QImage::Format format = EncodedRowsFormat(image.format());
    const QImage source = image.format() == format ? image : image.convertToFormat(format);
    if (source.isNull())
        throw std::bad_alloc();
    QByteArray bytes;
    // Room for a photo at a high quality; untouched pages cost nothing.
    bytes.reserve(static_cast<qsizetype>(
        std::max<std::size_t>(static_cast<std::size_t>(source.width()) * static_cast<std::size_t>(source.height()) / 2,
            std::size_t { 1 } << 16)));
    TJpegRowEncoder encoder(source.width(), source.height(), format, encoding, [&bytes](const QByteArray& piece) {
        bytes.append(piece);
        return true;
    });
    if (!encoder.Add(source) || !encoder.Finish()) {
        if (encoder.OutOfMemory())
            throw std::bad_alloc();
        problem = encoder.Problem();
        return {};
    }
    return bytes;
}

std::unique_ptr<TStripReader> OpenJpegStrips(const QString& fileName)
{
    auto reader = std::make_unique<TJpegStripReader>();
    if (!reader->Open(fileName))
        return nullptr;
    return reader;
}

std::unique_ptr<TRowEncoder> JpegRowEncoder(
    int width, int height, QImage::Format format, const TPictureMetadata& source, int quality, TByteSink sink)
{
    if (width <= 0 || height <= 0 || format == QImage::Format_Invalid)
        return nullptr;
    return std::make_unique<TJpegRowEncoder>(
        width, height, format, JpegEncodingToSave(source, quality), std::move(sink));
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
