// What a paste or a drop takes from another program, on any bytes: the
// bytes of one image/* type (the input's first byte picks which), checked
// and decoded as the window takes them (under this program's limit in
// place of Qt's own), made into the bitmap a paste takes; where no image
// comes, the reason the window gives. It must never crash, read out of
// bounds or leak; a picture is within the limit, a refusal has no pixels
// and, for a damaged one, the reader's words.
//
//   pasted_picture_fuzzer -max_total_time=60 corpus/ ../tests/fuzz/corpus/pasted_picture

#include "loaded_picture_check.h"

#include <cstdint>
#include <cstdlib>
#include <iterator>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LimitFuzzedPictures();
    AllowPicturesUpToTheLimit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const types[] = { "image/png", "image/jpeg", "image/bmp", "image/gif", "image/webp",
        "image/tiff", "image/x-portable-pixmap", "image/x-xpixmap", "image/vnd.microsoft.icon", "image/avif" };
    if (size == 0)
        return 0;
    const QString type = QString::fromLatin1(types[data[0] % std::size(types)]);
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    TFileError problem;
    const QImage image = ImageFromEncoded(bytes, type, QStringLiteral("The picture on the clipboard"), problem);
    if (image.isNull() != static_cast<bool>(problem))
        std::abort();
    if (!image.isNull())
        CheckLoadedPicture(PictureFromImage(image), TPictureSource::Elsewhere);
    else if (problem.Problem == TFileProblem::Damaged && problem.Detail.isEmpty())
        std::abort();
    return 0;
}
