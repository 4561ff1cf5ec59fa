// The loader the window and the command line open every file with, on any
// bytes, with the program's own limits: the format told by the content,
// each reader behind it (libjpeg-turbo's road, libpng's, Qt's readers of
// GIF, BMP, ICO, WebP, PBM/PGM/PPM, XPM, PNG and TIFF, libheif's, libjxl's),
// the checks before them and the metadata read beside the pixels. It must
// never crash, read out of bounds or leak, and what it gives must hold
// together. The regression corpus starts from small files of every format.
//
//   picture_loader_fuzzer -max_total_time=60 corpus/ ../tests/fuzz/corpus/picture_loader

#include "loaded_picture_check.h"

#include <QString>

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
    // A file of the bytes, in memory, opened by its name as any file is.
    const int descriptor = memfd_create("fuzzed", MFD_CLOEXEC);
    if (descriptor < 0)
        std::abort();
    if (write(descriptor, data, size) != static_cast<ssize_t>(size))
        std::abort();
    CheckLoadedPicture(LoadPictureFile(QStringLiteral("/proc/self/fd/%1").arg(descriptor)));
    close(descriptor);
    return 0;
}
