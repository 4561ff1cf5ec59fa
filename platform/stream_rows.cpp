#include "platform/stream_rows.h"

#include "platform/vector_road.h"

#include <algorithm>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>

namespace {

#if defined(__x86_64__)
// Whole cache lines in one store each where the processor has AVX-512, in
// four elsewhere.
[[gnu::target("avx2,avx512f")]] void StreamLinesAvx512(const std::uint8_t* from, std::uint8_t* to, std::size_t lines)
{
    for (std::size_t line = 0; line < lines; ++line)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(to + 64 * line), _mm512_loadu_si512(from + 64 * line));
}

void StreamLinesSse2(const std::uint8_t* from, std::uint8_t* to, std::size_t lines)
{
    for (std::size_t at = 0; at < 64 * lines; at += 16)
        _mm_stream_si128(
            reinterpret_cast<__m128i*>(to + at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
}
#endif

} // namespace

void StreamRow(const std::uint8_t* from, std::uint8_t* to, std::size_t bytes)
{
#if defined(__x86_64__)
    static const auto streamLines = UseAvx512Stores() ? StreamLinesAvx512 : StreamLinesSse2;
    // The bytes before the first whole line and after the last one share
    // their lines with the neighbouring rows, which other threads may write:
    // those take plain stores.
    const std::size_t head = std::min((64 - reinterpret_cast<std::uintptr_t>(to) % 64) % 64, bytes);
    const std::size_t lines = (bytes - head) / 64, tail = head + 64 * lines;
    std::memcpy(to, from, head);
    streamLines(from + head, to + head, lines);
    std::memcpy(to + tail, from + tail, bytes - tail);
#else
    std::memcpy(to, from, bytes);
#endif
}

void StreamFence()
{
#if defined(__x86_64__)
    _mm_sfence();
#endif
}
