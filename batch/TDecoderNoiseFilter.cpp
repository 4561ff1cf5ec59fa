#include "batch/TDecoderNoiseFilter.h"

TDecoderNoiseFilter::TDecoderNoiseFilter()
    : FOriginal(stderr)
{
    const cookie_io_functions_t functions { nullptr, &TDecoderNoiseFilter::Write, nullptr,
        &TDecoderNoiseFilter::Close };
    FFiltered = fopencookie(this, "w", functions);
    // Without the stream the decoders' lines show, which is noise, not harm.
    if (!FFiltered)
        return;
    // Each line is passed on as soon as it ends, so that it keeps its place
    // among the program's own lines on the original stream.
    std::setvbuf(FFiltered, nullptr, _IOLBF, 0);
    std::fflush(FOriginal);
    stderr = FFiltered;
}

TDecoderNoiseFilter::~TDecoderNoiseFilter()
{
    if (!FFiltered)
        return;
    stderr = FOriginal;
    std::fclose(FFiltered);
    std::fflush(FOriginal);
}

bool TDecoderNoiseFilter::IsDecoderLine(const std::string& line)
{
    return line.starts_with("libpng error: ") || line.starts_with("libpng warning: ");
}

void TDecoderNoiseFilter::PassOn(const std::string& line) const
{
    if (!IsDecoderLine(line)) {
        std::fwrite(line.data(), 1, line.size(), FOriginal);
        std::fflush(FOriginal);
    }
}

// The stream's own lock is held around every call here, so FLine needs no
// other. libpng writes its message and the line's end in two calls: lines
// are judged whole.
ssize_t TDecoderNoiseFilter::Write(void* cookie, const char* data, std::size_t size)
{
    auto* filter = static_cast<TDecoderNoiseFilter*>(cookie);
    filter->FLine.append(data, size);
    std::size_t start = 0;
    for (std::size_t end = filter->FLine.find('\n'); end != std::string::npos; end = filter->FLine.find('\n', start)) {
        filter->PassOn(filter->FLine.substr(start, end + 1 - start));
        start = end + 1;
    }
    filter->FLine.erase(0, start);
    return static_cast<ssize_t>(size);
}

int TDecoderNoiseFilter::Close(void* cookie)
{
    auto* filter = static_cast<TDecoderNoiseFilter*>(cookie);
    if (!filter->FLine.empty())
        filter->PassOn(filter->FLine);
    filter->FLine.clear();
    return 0;
}
