#include "colouring/pixel_kernels.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

// The fast kernels work on 32-byte vectors. Thirty-two pixels fill exactly
// three vectors at 24 bits and four at 32 bits, so every block of 32 pixels
// starts on a pixel boundary and one repeated pattern serves all blocks.
// Whatever is left after the last whole block goes through the plain loop.

#if defined(__x86_64__)
// One build for every x86-64 machine: the AVX2 copy runs where the processor
// has it, the baseline SSE2 copy elsewhere.
#define PIXEL_KERNEL [[gnu::target_clones("avx2", "default")]]
#else
#define PIXEL_KERNEL
#endif

namespace {

using TVector = std::uint8_t __attribute__((vector_size(32)));
constexpr std::size_t VectorBytes = sizeof(TVector);
constexpr std::size_t BlockPixels = 32;

[[gnu::always_inline]] inline TVector Load(const std::uint8_t* bytes)
{
    TVector vector;
    std::memcpy(&vector, bytes, VectorBytes);
    return vector;
}

[[gnu::always_inline]] inline void Store(std::uint8_t* bytes, TVector vector)
{
    std::memcpy(bytes, &vector, VectorBytes);
}

// One vector's worth of the pixel `pixel` repeated, starting at byte
// `firstByte` of the repetition.
[[gnu::always_inline]] inline TVector RepeatedPixel(const std::uint8_t* pixel, std::size_t bytesPerPixel,
                                                    std::size_t firstByte)
{
    std::uint8_t bytes[VectorBytes];
    for (std::size_t i = 0; i < VectorBytes; ++i)
        bytes[i] = pixel[(firstByte + i) % bytesPerPixel];
    return Load(bytes);
}

} // namespace

void FillPixelsPlain(std::uint8_t* bytes, std::size_t pixels, int bytesPerPixel, TPixelColour colour)
{
    for (std::size_t i = 0; i < pixels; ++i, bytes += bytesPerPixel)
        FillPixel(bytes, colour);
}

void MixPixelsPlain(std::uint8_t* bytes, std::size_t pixels, int bytesPerPixel, TPixelColour colour)
{
    for (std::size_t i = 0; i < pixels; ++i, bytes += bytesPerPixel)
        MixPixel(bytes, colour);
}

#if defined(__x86_64__)
namespace {

// Fills far larger than the caches are written with stores that bypass them:
// the bytes would be evicted before anyone read them again, and skipping the
// cache saves reading each line before it is overwritten. Mixing reads every
// line anyway and gains nothing from it.
constexpr std::size_t StreamingBytes = 8u << 20;

template <int BytesPerPixel>
void StreamFill(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)
{
    // Streaming stores want 16-byte aligned addresses; a few plain pixels get there.
    std::size_t head = 0;
    while (head < pixels && reinterpret_cast<std::uintptr_t>(bytes + head * BytesPerPixel) % 16 != 0)
        ++head;
    FillPixelsPlain(bytes, head, BytesPerPixel, colour);
    bytes += head * BytesPerPixel;
    pixels -= head;

    // Sixteen pixels fill exactly BytesPerPixel registers of 16 bytes.
    const std::uint8_t pixel[4] = { colour.Blue, colour.Green, colour.Red, 0 };
    alignas(16) std::uint8_t pattern[16 * BytesPerPixel];
    alignas(16) std::uint8_t fourthBytes[16];
    for (std::size_t i = 0; i < sizeof pattern; ++i)
        pattern[i] = pixel[i % BytesPerPixel];
    for (std::size_t i = 0; i < sizeof fourthBytes; ++i)
        fourthBytes[i] = i % 4 == 3 ? 0xFF : 0;
    __m128i lanes[BytesPerPixel];
    for (int lane = 0; lane < BytesPerPixel; ++lane)
        lanes[lane] = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 16 * lane));
    const __m128i keepFourth = _mm_load_si128(reinterpret_cast<const __m128i*>(fourthBytes));

    for (std::size_t block = pixels / 16; block > 0; --block, bytes += 16 * BytesPerPixel)
        for (int lane = 0; lane < BytesPerPixel; ++lane) {
            auto* at = reinterpret_cast<__m128i*>(bytes + 16 * lane);
            __m128i value = lanes[lane];
            if constexpr (BytesPerPixel == 4)
                value = _mm_or_si128(_mm_and_si128(_mm_load_si128(at), keepFourth), value);
            _mm_stream_si128(at, value);
        }
    _mm_sfence();
    FillPixelsPlain(bytes, pixels % 16, BytesPerPixel, colour);
}

} // namespace
#define STREAM_LARGE_FILL(bytesPerPixel)                                                                  \
    if (pixels * (bytesPerPixel) >= StreamingBytes)                                                       \
        return StreamFill<bytesPerPixel>(bytes, pixels, colour)
#else
#define STREAM_LARGE_FILL(bytesPerPixel)
#endif

PIXEL_KERNEL void FillRun24(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)
{
    STREAM_LARGE_FILL(3);
    const std::uint8_t pixel[3] = { colour.Blue, colour.Green, colour.Red };
    const TVector first = RepeatedPixel(pixel, 3, 0);
    const TVector second = RepeatedPixel(pixel, 3, VectorBytes);
    const TVector third = RepeatedPixel(pixel, 3, 2 * VectorBytes);
    for (std::size_t block = pixels / BlockPixels; block > 0; --block, bytes += 3 * VectorBytes) {
        Store(bytes, first);
        Store(bytes + VectorBytes, second);
        Store(bytes + 2 * VectorBytes, third);
    }
    FillPixelsPlain(bytes, pixels % BlockPixels, 3, colour);
}

PIXEL_KERNEL void MixRun24(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)
{
    const std::uint8_t pixel[3] = { colour.Blue, colour.Green, colour.Red };
    const TVector first = RepeatedPixel(pixel, 3, 0);
    const TVector second = RepeatedPixel(pixel, 3, VectorBytes);
    const TVector third = RepeatedPixel(pixel, 3, 2 * VectorBytes);
    for (std::size_t block = pixels / BlockPixels; block > 0; --block, bytes += 3 * VectorBytes) {
        Store(bytes, Load(bytes) | first);
        Store(bytes + VectorBytes, Load(bytes + VectorBytes) | second);
        Store(bytes + 2 * VectorBytes, Load(bytes + 2 * VectorBytes) | third);
    }
    MixPixelsPlain(bytes, pixels % BlockPixels, 3, colour);
}

PIXEL_KERNEL void FillRun32(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)
{
    STREAM_LARGE_FILL(4);
    const std::uint8_t pixel[4] = { colour.Blue, colour.Green, colour.Red, 0 };
    const std::uint8_t fourthByte[4] = { 0, 0, 0, 0xFF };
    const TVector colourBytes = RepeatedPixel(pixel, 4, 0);
    const TVector keepFourth = RepeatedPixel(fourthByte, 4, 0);
    for (std::size_t vector = pixels / BlockPixels * 4; vector > 0; --vector, bytes += VectorBytes)
        Store(bytes, (Load(bytes) & keepFourth) | colourBytes);
    FillPixelsPlain(bytes, pixels % BlockPixels, 4, colour);
}

PIXEL_KERNEL void MixRun32(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)
{
    // The pattern's fourth byte is zero, so the OR leaves it as it was.
    const std::uint8_t pixel[4] = { colour.Blue, colour.Green, colour.Red, 0 };
    const TVector colourBytes = RepeatedPixel(pixel, 4, 0);
    for (std::size_t vector = pixels / BlockPixels * 4; vector > 0; --vector, bytes += VectorBytes)
        Store(bytes, Load(bytes) | colourBytes);
    MixPixelsPlain(bytes, pixels % BlockPixels, 4, colour);
}
