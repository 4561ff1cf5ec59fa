// Opening HEIF (AVIF, HEIC) and JPEG XL pictures of 2000 x 1500, each
// against the library's own decode of the same bytes into a buffer of its
// own (what any program that uses the library pays at least): the rest is
// our road, from the file's bytes to an upright bitmap in our layout.
//
//   codec_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
//
// Compare rows of one run only.

#include "picturefiles/HeifCodec.h"
#include "picturefiles/JxlCodec.h"
#include "picturefiles/TPictureFile.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>
#include <libheif/heif.h>

#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <vector>

namespace {

// Both dimensions also size the buffer LibjxlAlone decodes into, so the picture and that buffer
// change together.
constexpr int Width = 2000, Height = 1500;

// A photograph-like picture: smooth gradients with noise.
QImage Photo()
{
    QImage image(Width, Height, QImage::Format_RGB32);
    // The fixed seed gives the same noise in every run, so the encoded files don't vary with
    // chance.
    std::mt19937 random(7);
    for (int y = 0; y < Height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < Width; ++x) {
            const int noise = static_cast<int>(random() % 16);
            // At this size the masks cut nothing off: the largest values are 1999 / 12 + 15 = 181,
            // 1499 / 8 + 15 = 202 and 3498 / 20 = 174. A much larger picture would wrap round and
            // gain hard edges.
            row[x] = qRgb((x / 12 + noise) & 0xFF, (y / 8 + noise) & 0xFF, ((x + y) / 20) & 0xFF);
        }
    }
    return image;
}

// The picture's file, encoded once for all runs.
const QByteArray& Encoded(const QByteArray& format)
{
    // An empty entry means not encoded yet. A std::map keeps its elements in place, so a reference
    // handed out earlier stays valid when another format is added.
    static std::map<QByteArray, QByteArray> files;
    QByteArray& bytes = files[format];
    if (bytes.isEmpty()) {
        QString problem;
        // Every name but "jxl" goes to EncodeHeif, which gets the format to tell avif from heic.
        bytes = format == "jxl" ? EncodeJxl(Photo(), {}, 80, problem) : EncodeHeif(Photo(), format, {}, 80, problem);
        // qFatal ends the program, so no benchmark gets empty bytes to decode.
        if (bytes.isEmpty())
            qFatal("cannot encode the %s picture: %s", format.constData(), qPrintable(problem));
    }
    return bytes;
}

// The bytes are fetched before the loop, which keeps the encoding out of the measured time.
void OurHeif(benchmark::State& state, const QByteArray& format)
{
    const QByteArray& bytes = Encoded(format);
    for (auto _ : state) {
        TLoadedPicture picture = DecodeHeif(bytes, QStringLiteral("photo"), nullptr);
        if (picture.Error) {
            state.SkipWithError("the picture did not open");
            break;
        }
        benchmark::DoNotOptimize(picture.Bitmap.ScanLine(0));
    }
}

void LibheifAlone(benchmark::State& state, const QByteArray& format)
{
    const QByteArray& bytes = Encoded(format);
    for (auto _ : state) {
        heif_context* context = heif_context_alloc();
        // The context reads straight from these bytes, so they must outlive it; the static map in
        // Encoded sees to that.
        heif_context_read_from_memory_without_copy(context, bytes.constData(), bytes.size(), nullptr);
        heif_image_handle* handle = nullptr;
        heif_context_get_primary_image_handle(context, &handle);
        heif_image* image = nullptr;
        // Interleaved RGB puts the three channels in one plane, the one fetched below.
        const heif_error error
            = heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
        if (error.code != heif_error_Ok)
            state.SkipWithError(error.message);
        int stride = 0;
        benchmark::DoNotOptimize(heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride));
        heif_image_release(image);
        heif_image_handle_release(handle);
        heif_context_free(context);
    }
}

void OurJxl(benchmark::State& state)
{
    const QByteArray& bytes = Encoded("jxl");
    for (auto _ : state) {
        TLoadedPicture picture = DecodeJxl(bytes, QStringLiteral("photo"), nullptr);
        if (picture.Error) {
            state.SkipWithError("the picture did not open");
            break;
        }
        benchmark::DoNotOptimize(picture.Bitmap.ScanLine(0));
    }
}

// libjxl's decode into one RGB buffer, on the same threads as ours.
void LibjxlAlone(benchmark::State& state)
{
    const QByteArray& bytes = Encoded("jxl");
    // Allocated once, outside the timing: 2000 x 1500 x 3 = 9,000,000 bytes. The cast comes first
    // so that the product is computed in std::size_t.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(Width) * Height * 3);
    // One runner serves all iterations, so starting its threads is not timed; it must outlive each
    // decoder that uses it.
    void* runner = JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
    for (auto _ : state) {
        JxlDecoder* decoder = JxlDecoderCreate(nullptr);
        JxlDecoderSetParallelRunner(decoder, JxlThreadParallelRunner, runner);
        JxlDecoderSubscribeEvents(decoder, JXL_DEC_FULL_IMAGE);
        JxlDecoderSetInput(decoder, reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size());
        // Three 8-bit channels with alignment 0, so rows follow each other unpadded, 6000 bytes
        // each, and fill the buffer exactly.
        const JxlPixelFormat format { 3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0 };
        // The decoder stops to ask for an output buffer; once it has one, further calls decode
        // into it until the full image is reported.
        for (JxlDecoderStatus status = JxlDecoderProcessInput(decoder); status != JXL_DEC_FULL_IMAGE;
             status = JxlDecoderProcessInput(decoder)) {
            if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
                JxlDecoderSetImageOutBuffer(decoder, &format, pixels.data(), pixels.size());
            } else if (status != JXL_DEC_SUCCESS && status != JXL_DEC_BASIC_INFO) {
                state.SkipWithError("libjxl did not decode");
                // Leaves only the status loop, so the decoder is still destroyed below.
                break;
            }
        }
        benchmark::DoNotOptimize(pixels.data());
        JxlDecoderDestroy(decoder);
    }
    JxlThreadParallelRunnerDestroy(runner);
}

} // namespace

// The second argument only names the row (OurHeif/avif); the third is the format passed on. Each
// road is registered next to its baseline.
BENCHMARK_CAPTURE(OurHeif, avif, QByteArray("avif"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibheifAlone, avif, QByteArray("avif"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OurHeif, heic, QByteArray("heic"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibheifAlone, heic, QByteArray("heic"))->Unit(benchmark::kMillisecond);
BENCHMARK(OurJxl)->Unit(benchmark::kMillisecond);
BENCHMARK(LibjxlAlone)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
