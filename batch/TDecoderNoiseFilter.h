#pragma once

#include <cstdio>
#include <string>

#include <sys/types.h>

// For its lifetime, the C library's `stderr` stream is one that drops the
// lines libpng writes there of its own accord ("libpng error: Read Error")
// and passes every other line on to the standard error as it was. A failed
// picture already gets one line that says what those mean. The descriptor
// itself is left alone: whatever is written straight to it (a sanitizer's
// report, the C library's own complaints) still shows. Make and drop it
// while no other thread writes to `stderr`; in between, any thread may.
class TDecoderNoiseFilter {
public:
    TDecoderNoiseFilter();
    ~TDecoderNoiseFilter();
    TDecoderNoiseFilter(const TDecoderNoiseFilter&) = delete;
    TDecoderNoiseFilter& operator=(const TDecoderNoiseFilter&) = delete;

    // The standard error as it was, for the program's own lines.
    std::FILE* Errors() const { return FOriginal; }

    // Whether a line is one of libpng's own, to be dropped.
    static bool IsDecoderLine(const std::string& line);

private:
    static ssize_t Write(void* cookie, const char* data, std::size_t size);
    static int Close(void* cookie);
    void PassOn(const std::string& line) const;

    std::FILE* FOriginal;
    std::FILE* FFiltered = nullptr;
    std::string FLine; // what has come since the last line's end
};
