// The HEIF (HEIC, AVIF) and JPEG XL decoders, and the reader of TIFFs with
// unassociated alpha (from a file of the bytes), on any bytes: they must never
// crash, read out of bounds or leak, and what they give must hold
// together: a picture with no error, of a size within the limit and of the
// layout its alpha asks for, or a refusal with no pixels and, where the
// content made no sense, the decoder's words for why. The regression
// corpus starts from the test fixtures of tests/picturefiles/pictures.
//
//   picture_decoders_fuzzer -max_total_time=60 corpus/ ../tests/fuzz/corpus/picture_decoders

#include "loaded_picture_check.h"
#include "picturefiles/HeifCodec.h"
#include "picturefiles/JxlCodec.h"
#include "picturefiles/TiffFile.h"

#include <QFile>

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LimitFuzzedPictures();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString name = QStringLiteral("fuzzed");
    if (IsJxl(bytes))
        CheckLoadedPicture(DecodeJxl(bytes, name, nullptr));
    if (!HeifFormatOf(bytes.left(4096)).isEmpty())
        CheckLoadedPicture(DecodeHeif(bytes, name, nullptr));
    // Classic TIFF and BigTIFF, in either byte order.
    if (bytes.startsWith("II*") || bytes.startsWith(QByteArray("MM\0*", 4)) || bytes.startsWith("II+")
        || bytes.startsWith(QByteArray("MM\0+", 4))) {
        // The TIFF road reads from a file of its own; one in memory.
        const int descriptor = memfd_create("fuzzed", MFD_CLOEXEC);
        if (descriptor < 0)
            std::abort();
        QFile file;
        if (write(descriptor, data, size) != static_cast<ssize_t>(size)
            || !file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            std::abort();
        if (std::optional<TTiffDecoded> tiff = DecodeUnassociatedTiff(file, nullptr)) {
            if (tiff->Cancelled || tiff->Bitmap.PixelFormat() != pf32bit || tiff->Metadata.Frames < 1)
                std::abort();
            TLoadedPicture picture;
            picture.Bitmap = std::move(tiff->Bitmap);
            picture.Format = "tiff";
            picture.Metadata = std::move(tiff->Metadata);
            CheckLoadedPicture(picture);
        }
    }
    return 0;
}
