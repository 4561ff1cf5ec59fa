#include "colouring/pixel_kernels.h"

#include "platform/vector_road.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// The fast kernels work on 32-byte vectors. Thirty-two pixels fill exactly
// three vectors at 24 bits and four at 32 bits, so every block of 32 pixels
// starts on a pixel boundary and one repeated pattern serves all blocks.
// Whatever is left after the last whole block goes through the plain loop.

// Each kernel's body is written once and compiled twice: a baseline copy
// for every x86-64 machine and an AVX2 copy; KernelRoad picks one per run.
#define PIXEL_KERNEL [[gnu::always_inline]] inline

namespace {

using TVector = std::uint8_t __attribute__((vector_size(32)));
constexpr std::size_t VectorBytes = sizeof(TVector);
constexpr std::size_t BlockPixels = 32;

// Vectors move in and out of memory through memcpy, which compiles to one
// unaligned load or store. The helpers take vectors by reference, so that no
// vector crosses a call in the baseline build, where its size has no ABI.
[[gnu::always_inline]] inline void Load(TVector& vector, const std::uint8_t* bytes)
{
    std::memcpy(&vector, bytes, VectorBytes);
}

[[gnu::always_inline]] inline void Store(std::uint8_t* bytes, const TVector& vector)
{
    std::memcpy(bytes, &vector, VectorBytes);
}

// One vector's worth of the pixel `pixel` repeated, starting at byte
// `firstByte` of the repetition.
[[gnu::always_inline]] inline void RepeatPixel(
    TVector& vector, const std::uint8_t* pixel, std::size_t bytesPerPixel, std::size_t firstByte)
{
    std::uint8_t bytes[VectorBytes];
    for (std::size_t i = 0; i < VectorBytes; ++i)
        bytes[i] = pixel[(firstByte + i) % bytesPerPixel];
    Load(vector, bytes);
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

namespace {

std::atomic<TFillStores> ForcedStores { TFillStores::Chosen };

// Out of place, a picture of this many bytes or more is written with
// streaming stores. Measured with history on 8 cores (the target the
// buffer of the oldest state): a mix of 4096 x 4096 at 24 bits (48 MB) took
// 0.79x the time of cached stores, of 6000 x 4000 0.82x (24 bits) and 0.88x
// (32 bits), of 16384 x 16384 at 32 bits 0.84x; the 32-bit fill 0.80-0.83x
// at 64 and 96 MB, and at 1 GiB 1.17x and 0.93x in two runs (noise).
constexpr std::size_t StreamingIntoBytes = std::size_t { 32 } << 20;

// A 24-bit fill of a region streams its runs of whole words from this many
// bytes of the region's rows on, past the caches, also split over threads:
// there the rows' gaps keep the processor's prefetcher from hiding the
// reads that cached stores make of every line. Smaller regions stay in the
// cache, where the preview and the view read them next.
constexpr std::size_t StreamingMaskedBytes = std::size_t { 32 } << 20;

#if defined(__x86_64__)
// Fills far larger than the caches are written with stores that bypass them:
// the bytes would be evicted before anyone read them again. A 24-bit fill
// writes whole lines, so it also saves reading each line before it is
// overwritten; a 32-bit fill still reads every line for its fourth bytes and
// saves only the cache's room. Mixing in place reads every line anyway and
// gains nothing from it.
constexpr std::size_t StreamingBytes = 8u << 20;

// The registers the streaming loops store: sixteen pixels of the colour fill
// exactly BytesPerPixel registers of 16 bytes, and a mask that keeps the
// fourth byte of each 32-bit pixel.
template <int BytesPerPixel>
struct TStreamLanes {
    __m128i Colour[BytesPerPixel];
    __m128i KeepFourth;

    explicit TStreamLanes(TPixelColour colour)
    {
        const std::uint8_t pixel[4] = { colour.Blue, colour.Green, colour.Red, 0 };
        alignas(16) std::uint8_t pattern[16 * BytesPerPixel];
        alignas(16) std::uint8_t fourthBytes[16];
        for (std::size_t i = 0; i < sizeof pattern; ++i)
            pattern[i] = pixel[i % BytesPerPixel];
        for (std::size_t i = 0; i < sizeof fourthBytes; ++i)
            fourthBytes[i] = i % 4 == 3 ? 0xFF : 0;
        for (int lane = 0; lane < BytesPerPixel; ++lane)
            Colour[lane] = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern + 16 * lane));
        KeepFourth = _mm_load_si128(reinterpret_cast<const __m128i*>(fourthBytes));
    }
};

// Streams a fill without the fence after it, for a caller that fences once
// after many runs: each fence waits for the streamed lines to reach memory.
template <int BytesPerPixel>
void StreamFillUnfenced(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)
{
    // Streaming stores want 16-byte aligned addresses; a few plain pixels get there.
    std::size_t head = 0;
    while (head < pixels && reinterpret_cast<std::uintptr_t>(bytes + head * BytesPerPixel) % 16 != 0)
        ++head;
    FillPixelsPlain(bytes, head, BytesPerPixel, colour);
    bytes += head * BytesPerPixel;
    pixels -= head;

    const TStreamLanes<BytesPerPixel> lanes(colour);

    for (std::size_t block = pixels / 16; block > 0; --block, bytes += 16 * BytesPerPixel)
        for (int lane = 0; lane < BytesPerPixel; ++lane) {
            auto* at = reinterpret_cast<__m128i*>(bytes + 16 * lane);
            __m128i value = lanes.Colour[lane];
            if constexpr (BytesPerPixel == 4)
                value = _mm_or_si128(_mm_and_si128(_mm_load_si128(at), lanes.KeepFourth), value);
            _mm_stream_si128(at, value);
        }
    FillPixelsPlain(bytes, pixels % 16, BytesPerPixel, colour);
}

template <int BytesPerPixel>
void StreamFill(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)
{
    StreamFillUnfenced<BytesPerPixel>(bytes, pixels, colour);
    _mm_sfence();
}

// Mix, or the 32-bit fill, from `source` into a `target` of its own with
// stores that bypass the cache: a step that keeps the old picture writes a
// buffer no cache holds, and plain stores would read each of its lines
// first only to overwrite them: half as much traffic again as the same rule
// in place.
template <int BytesPerPixel, bool Mix>
void StreamFrom(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour)
{
    const auto plain = [&](std::size_t count) {
        std::memcpy(target, source, count * BytesPerPixel);
        if constexpr (Mix)
            MixPixelsPlain(target, count, BytesPerPixel, colour);
        else
            FillPixelsPlain(target, count, BytesPerPixel, colour);
    };
    std::size_t head = 0;
    while (head < pixels && reinterpret_cast<std::uintptr_t>(target + head * BytesPerPixel) % 16 != 0)
        ++head;
    plain(head);
    source += head * BytesPerPixel;
    target += head * BytesPerPixel;
    pixels -= head;

    const TStreamLanes<BytesPerPixel> lanes(colour);

    for (std::size_t block = pixels / 16; block > 0;
         --block, source += 16 * BytesPerPixel, target += 16 * BytesPerPixel)
        for (int lane = 0; lane < BytesPerPixel; ++lane) {
            __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16 * lane));
            if constexpr (Mix)
                value = _mm_or_si128(value, lanes.Colour[lane]);
            else
                value = _mm_or_si128(_mm_and_si128(value, lanes.KeepFourth), lanes.Colour[lane]);
            _mm_stream_si128(reinterpret_cast<__m128i*>(target + 16 * lane), value);
        }
    _mm_sfence();
    plain(pixels % 16);
}

// A 32-bit fill in place that fits the caches, alone on its thread, is written with masked
// 64-byte stores, which write the colour's three bytes and leave the fourth
// as it is without reading it: measured on one thread, 0.72x the time of
// memset on 192 KiB and 1.06x on 4 MiB, where the loop that reads every
// pixel to keep its fourth byte takes 1.3x. Past the caches masked stores
// to lines not yet in the cache are slow (2.4x memset on 64 MiB, against
// 1.2x for the reading loop), so larger runs keep that loop. Bands of a
// fill split over two threads measured faster with that loop as well.
constexpr std::size_t MaskedFillBytes = 4u << 20;

[[gnu::target("avx512f,avx512bw")]] void MaskedFill32(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)
{
    const __m512i value = _mm512_set1_epi32(static_cast<int>(
        colour.Blue | static_cast<unsigned>(colour.Green) << 8 | static_cast<unsigned>(colour.Red) << 16));
    constexpr __mmask64 ColourBytes = 0x7777'7777'7777'7777;
    for (std::size_t block = pixels / 16; block > 0; --block, bytes += 64)
        _mm512_mask_storeu_epi8(bytes, ColourBytes, value);
    FillPixelsPlain(bytes, pixels % 16, 4, colour);
}

// A 24-bit fill alone on its thread that fits the caches is written 64
// bytes a store: sixty-four pixels fill exactly three 64-byte vectors, where
// the 32-byte loop needs six stores for them and memset of the same bytes
// writes 64 at a time. Past the caches the stores wait on memory either way,
// and larger fills keep the loop (or stream, from StreamingBytes on).
constexpr std::size_t WideFill24Bytes = 4u << 20;

[[gnu::target("avx512f,avx512bw")]] void WideFill24(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)
{
    alignas(64) std::uint8_t pattern[192];
    for (std::size_t i = 0; i < sizeof pattern; i += 3) {
        pattern[i] = colour.Blue;
        pattern[i + 1] = colour.Green;
        pattern[i + 2] = colour.Red;
    }
    const __m512i first = _mm512_load_si512(pattern);
    const __m512i second = _mm512_load_si512(pattern + 64);
    const __m512i third = _mm512_load_si512(pattern + 128);
    for (std::size_t block = pixels / 64; block > 0; --block, bytes += 192) {
        _mm512_storeu_si512(bytes, first);
        _mm512_storeu_si512(bytes + 64, second);
        _mm512_storeu_si512(bytes + 128, third);
    }
    // The rest, fewer than 64 pixels, in masked stores of the same patterns.
    const std::size_t rest = pixels % 64 * 3;
    const __m512i patterns[3] = { first, second, third };
    for (std::size_t at = 0; at < rest; at += 64) {
        const std::size_t count = rest - at < 64 ? rest - at : 64;
        const __mmask64 mask = count == 64 ? ~__mmask64 { 0 } : (__mmask64 { 1 } << count) - 1;
        _mm512_mask_storeu_epi8(bytes + at, mask, patterns[at / 64]);
    }
}

// Fills a 24-bit run alone on its thread with 64-byte stores where that
// pays; false leaves the fill to the caller.
bool WideFill(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)
{
    if (!UseAvx512Stores() || ForcedStores.load(std::memory_order_relaxed) != TFillStores::Chosen
        || pixels * 3 > WideFill24Bytes)
        return false;
    WideFill24(bytes, pixels, colour);
    return true;
}

// Streams a fill that gains from it; false leaves the fill to the caller.
// Measured on 4096 x 4096 on one thread: the streamed 24-bit fill beats the
// cached one, while the streamed 32-bit fill, which must read every line for
// its fourth bytes anyway, takes a quarter longer than plain stores. A band
// of a fill split over several threads goes through the cache: measured on
// two threads, cached stores beat streamed ones by 1.3x on 48 MB and by
// 1.4x on 300 MB.
template <int BytesPerPixel>
bool StreamedFill(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour, bool band)
{
    switch (ForcedStores.load(std::memory_order_relaxed)) {
    case TFillStores::Cached:
        return false;
    case TFillStores::Streamed:
        break;
    case TFillStores::Chosen:
        if (BytesPerPixel == 4 || band || pixels * BytesPerPixel < StreamingBytes)
            return false;
        break;
    }
    StreamFill<BytesPerPixel>(bytes, pixels, colour);
    return true;
}

// Fills a 32-bit run in place with masked stores where that pays; false
// leaves the fill to the caller.
bool MaskedFill(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)
{
    if (!UseAvx512Stores() || pixels * 4 > MaskedFillBytes)
        return false;
    MaskedFill32(bytes, pixels, colour);
    return true;
}
#else
template <int BytesPerPixel>
bool StreamedFill(std::uint8_t*, std::size_t, TPixelColour, bool)
{
    return false; // no streaming stores to use
}

bool MaskedFill(std::uint8_t*, std::size_t, TPixelColour)
{
    return false; // no masked stores to use
}

bool WideFill(std::uint8_t*, std::size_t, TPixelColour)
{
    return false; // no 64-byte stores to use
}

template <int BytesPerPixel, bool Mix>
void StreamFrom(const std::uint8_t*, std::uint8_t*, std::size_t, TPixelColour)
{
    // Never called: StreamsOutOfPlace says no where there are no streaming stores.
    std::abort();
}
#endif

PIXEL_KERNEL void FillRun24Body(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)
{
    const std::uint8_t pixel[3] = { colour.Blue, colour.Green, colour.Red };
    TVector first, second, third;
    RepeatPixel(first, pixel, 3, 0);
    RepeatPixel(second, pixel, 3, VectorBytes);
    RepeatPixel(third, pixel, 3, 2 * VectorBytes);
    for (std::size_t block = pixels / BlockPixels; block > 0; --block, bytes += 3 * VectorBytes) {
        Store(bytes, first);
        Store(bytes + VectorBytes, second);
        Store(bytes + 2 * VectorBytes, third);
    }
    FillPixelsPlain(bytes, pixels % BlockPixels, 3, colour);
}

// Mix, and the 32-bit fill, from `source` into `target`: either a run of
// its own, or the same run for the rule in place (each vector is read before
// it is written). A 24-bit fill does not depend on the old pixels and is
// FillRun24 on the target.
PIXEL_KERNEL void MixRun24FromBody(
    const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour)
{
    const std::uint8_t pixel[3] = { colour.Blue, colour.Green, colour.Red };
    TVector patterns[3];
    for (std::size_t i = 0; i < 3; ++i)
        RepeatPixel(patterns[i], pixel, 3, i * VectorBytes);
    for (std::size_t block = pixels / BlockPixels; block > 0;
         --block, source += 3 * VectorBytes, target += 3 * VectorBytes)
        for (std::size_t i = 0; i < 3; ++i) {
            TVector vector;
            Load(vector, source + i * VectorBytes);
            vector |= patterns[i];
            Store(target + i * VectorBytes, vector);
        }
    if (target != source)
        std::memcpy(target, source, pixels % BlockPixels * 3);
    MixPixelsPlain(target, pixels % BlockPixels, 3, colour);
}

PIXEL_KERNEL void MixRun32FromBody(
    const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour)
{
    const std::uint8_t pixel[4] = { colour.Blue, colour.Green, colour.Red, 0 };
    TVector colourBytes;
    RepeatPixel(colourBytes, pixel, 4, 0);
    for (std::size_t vector = pixels / BlockPixels * 4; vector > 0;
         --vector, source += VectorBytes, target += VectorBytes) {
        TVector value;
        Load(value, source);
        value |= colourBytes;
        Store(target, value);
    }
    if (target != source)
        std::memcpy(target, source, pixels % BlockPixels * 4);
    MixPixelsPlain(target, pixels % BlockPixels, 4, colour);
}

PIXEL_KERNEL void FillRun32FromBody(
    const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour)
{
    const std::uint8_t pixel[4] = { colour.Blue, colour.Green, colour.Red, 0 };
    const std::uint8_t fourthByte[4] = { 0, 0, 0, 0xFF };
    TVector colourBytes, keepFourth;
    RepeatPixel(colourBytes, pixel, 4, 0);
    RepeatPixel(keepFourth, fourthByte, 4, 0);
    for (std::size_t vector = pixels / BlockPixels * 4; vector > 0;
         --vector, source += VectorBytes, target += VectorBytes) {
        TVector value;
        Load(value, source);
        value = (value & keepFourth) | colourBytes;
        Store(target, value);
    }
    if (target != source)
        std::memcpy(target, source, pixels % BlockPixels * 4);
    FillPixelsPlain(target, pixels % BlockPixels, 4, colour);
}

// The rules on the pixels of a row that a mask's bits choose, a word of 64
// pixels at a time with the patterns made once a call: words whose pixels
// all belong, one after another, take the block loop in one go; a half word
// of 32 pixels some of which belong takes each vector through a byte mask,
// 0xFF for the bytes the rule changes (a fill's fourth bytes never), looked
// up 8 pixels at a time; what ends past the row's last whole block of 32
// pixels goes pixel by pixel, so that no byte past the row's last pixel is
// read or written.
template <int BytesPerPixel>
struct TByteMasks {
    // Entry b: for 8 pixels, 0xFF in the blue, green and red bytes of
    // those whose bits are set in b.
    std::uint8_t Bytes[256][8 * BytesPerPixel];

    constexpr TByteMasks()
        : Bytes {}
    {
        for (int bits = 0; bits < 256; ++bits)
            for (int pixel = 0; pixel < 8; ++pixel)
                for (int byte = 0; byte < 3; ++byte)
                    Bytes[bits][pixel * BytesPerPixel + byte] = (bits >> pixel & 1) ? 0xFF : 0;
    }
};

constexpr TByteMasks<3> ByteMasks24;
constexpr TByteMasks<4> ByteMasks32;

// A region's rows are short runs of memory with gaps between them, where
// the processor's own prefetcher starts each row anew and the cores wait
// on it: the block loop asks for the lines this far ahead itself, and
// PrefetchMaskedRow asks for the next row's first ones while a row is done.
// Measured on two threads of an 8000 x 6000 picture, rows of 6000 pixels:
// 0.80x the time of the loop without it for a 24-bit mix, 0.81x for a fill;
// asking for the next row's lines as well made the mix of an ellipse or a
// ragged blob about 0.9x as long again.
constexpr std::size_t PrefetchBytes = 2048;

// Runs of whole words at least this long, in a 24-bit fill that streams,
// bypass the cache: the fill needs nothing of their old bytes, and
// streaming stores save reading each line before it is overwritten.
constexpr std::size_t StreamedRunPixels = 2048;

// A 24-bit fill of whole words with stores that bypass the cache.
void StreamRun24(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour);

template <int BytesPerPixel, bool Mix, bool Streamed>
PIXEL_KERNEL void MaskedRowBody(std::uint8_t* row, std::size_t width, const std::uint64_t* words, std::size_t firstWord,
    std::size_t endWord, TPixelColour colour)
{
    constexpr std::size_t Vectors = BytesPerPixel; // in a block of 32 pixels
    constexpr std::size_t BlockBytes = BlockPixels * BytesPerPixel;
    const std::uint8_t pixel[4] = { colour.Blue, colour.Green, colour.Red, 0 };
    // What a fill keeps of a pixel: its fourth byte, at 32 bits.
    const std::uint8_t kept[4] = { 0, 0, 0, BytesPerPixel == 4 ? 0xFF : 0 };
    TVector patterns[Vectors], keep[Vectors];
    for (std::size_t i = 0; i < Vectors; ++i) {
        RepeatPixel(patterns[i], pixel, BytesPerPixel, i * VectorBytes);
        RepeatPixel(keep[i], kept, BytesPerPixel, i * VectorBytes);
    }
    const auto& masks = [] {
        if constexpr (BytesPerPixel == 4)
            return ByteMasks32.Bytes;
        else
            return ByteMasks24.Bytes;
    }();
    const std::size_t wholeBlocks = width / BlockPixels;
    // The words whose both blocks are whole.
    const std::size_t wholeWords = wholeBlocks / 2;
    for (std::size_t word = firstWord; word < endWord; ++word) {
        const std::uint64_t bits = words[word];
        if (bits == 0)
            continue;
        if (bits == ~std::uint64_t { 0 } && word < wholeWords) {
            std::size_t end = word + 1;
            while (end < endWord && end < wholeWords && words[end] == ~std::uint64_t { 0 })
                ++end;
            std::uint8_t* bytes = row + word * 2 * BlockBytes;
            const std::size_t blocks = (end - word) * 2;
            if (Streamed && blocks * BlockPixels >= StreamedRunPixels) {
                StreamRun24(bytes, blocks * BlockPixels, colour);
                word = end - 1;
                continue;
            }
            for (std::size_t block = 0; block < blocks; ++block, bytes += BlockBytes) {
                __builtin_prefetch(bytes + PrefetchBytes, 1);
                __builtin_prefetch(bytes + PrefetchBytes + 64, 1);
                for (std::size_t i = 0; i < Vectors; ++i) {
                    if (!Mix && BytesPerPixel == 3) {
                        Store(bytes + i * VectorBytes, patterns[i]); // nothing of the old pixel stays
                        continue;
                    }
                    TVector value;
                    Load(value, bytes + i * VectorBytes);
                    value = Mix ? value | patterns[i] : (value & keep[i]) | patterns[i];
                    Store(bytes + i * VectorBytes, value);
                }
            }
            word = end - 1;
            continue;
        }
        for (std::size_t half = 0; half < 2; ++half) {
            const auto halfBits = static_cast<std::uint32_t>(bits >> (32 * half));
            if (halfBits == 0)
                continue;
            const std::size_t block = word * 2 + half;
            std::uint8_t* bytes = row + block * BlockBytes;
            if (block >= wholeBlocks) {
                // Past the last whole block: pixel by pixel.
                for (std::uint32_t left = halfBits; left != 0; left &= left - 1) {
                    std::uint8_t* at = bytes + static_cast<std::size_t>(__builtin_ctz(left)) * BytesPerPixel;
                    if (Mix)
                        MixPixel(at, colour);
                    else
                        FillPixel(at, colour);
                }
                continue;
            }
            if (halfBits == 0xFFFFFFFF) {
                for (std::size_t i = 0; i < Vectors; ++i) {
                    if (!Mix && BytesPerPixel == 3) {
                        Store(bytes + i * VectorBytes, patterns[i]);
                        continue;
                    }
                    TVector value;
                    Load(value, bytes + i * VectorBytes);
                    value = Mix ? value | patterns[i] : (value & keep[i]) | patterns[i];
                    Store(bytes + i * VectorBytes, value);
                }
                continue;
            }
            std::uint8_t chosen[Vectors * VectorBytes];
            for (std::size_t eighth = 0; eighth < 4; ++eighth)
                std::memcpy(
                    chosen + eighth * 8 * BytesPerPixel, masks[(halfBits >> (8 * eighth)) & 0xFF], 8 * BytesPerPixel);
            for (std::size_t i = 0; i < Vectors; ++i) {
                TVector value, mask;
                Load(value, bytes + i * VectorBytes);
                Load(mask, chosen + i * VectorBytes);
                value = Mix ? value | (patterns[i] & mask) : (value & ~mask) | (patterns[i] & mask);
                Store(bytes + i * VectorBytes, value);
            }
        }
    }
}

#if defined(__x86_64__)
// Only whole lines are streamed, 64 pixels (three lines) at a time from the
// run's first line boundary: a line that a streaming store writes in part,
// or that the cached stores of the pixels beside the run write too, is read
// back from memory.
void StreamRun24(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)
{
    std::size_t head = 0;
    while (head < pixels && reinterpret_cast<std::uintptr_t>(bytes + head * 3) % 64 != 0)
        ++head;
    const std::size_t streamed = (pixels - head) / 64 * 64;
    FillPixelsPlain(bytes, head, 3, colour);
    StreamFillUnfenced<3>(bytes + head * 3, streamed, colour);
    FillPixelsPlain(bytes + (head + streamed) * 3, pixels - head - streamed, 3, colour);
}
#else
void StreamRun24(std::uint8_t*, std::size_t, TPixelColour)
{
    // Never called: StreamsMasked says no where there are no streaming stores.
    std::abort();
}
#endif

} // namespace

#define KERNEL_FROM_COPIES(name)                                                                                       \
    AVX2_COPY void name##Avx2(                                                                                         \
        const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour)                     \
    {                                                                                                                  \
        name##Body(source, target, pixels, colour);                                                                    \
    }                                                                                                                  \
    void name##Baseline(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour)     \
    {                                                                                                                  \
        name##Body(source, target, pixels, colour);                                                                    \
    }

#define KERNEL_COPIES(name)                                                                                            \
    AVX2_COPY void name##Avx2(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)                            \
    {                                                                                                                  \
        name##Body(bytes, pixels, colour);                                                                             \
    }                                                                                                                  \
    void name##Baseline(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)                                  \
    {                                                                                                                  \
        name##Body(bytes, pixels, colour);                                                                             \
    }

#define MASKED_ROW_COPIES(name, bytes, mix, streamed)                                                                  \
    AVX2_COPY void name##Avx2(std::uint8_t* row, std::size_t width, const std::uint64_t* words, std::size_t firstWord, \
        std::size_t endWord, TPixelColour colour)                                                                      \
    {                                                                                                                  \
        MaskedRowBody<bytes, mix, streamed>(row, width, words, firstWord, endWord, colour);                            \
    }                                                                                                                  \
    void name##Baseline(std::uint8_t* row, std::size_t width, const std::uint64_t* words, std::size_t firstWord,       \
        std::size_t endWord, TPixelColour colour)                                                                      \
    {                                                                                                                  \
        MaskedRowBody<bytes, mix, streamed>(row, width, words, firstWord, endWord, colour);                            \
    }

namespace {

KERNEL_COPIES(FillRun24)
KERNEL_FROM_COPIES(MixRun24From)
KERNEL_FROM_COPIES(MixRun32From)
KERNEL_FROM_COPIES(FillRun32From)
MASKED_ROW_COPIES(FillMasked24, 3, false, false)
MASKED_ROW_COPIES(FillMasked24Streamed, 3, false, true)
MASKED_ROW_COPIES(FillMasked32, 4, false, false)
MASKED_ROW_COPIES(MixMasked24, 3, true, false)
MASKED_ROW_COPIES(MixMasked32, 4, true, false)

using TRunKernel = void (*)(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour);
using TFromKernel = void (*)(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour);

using TMaskedRowKernel = void (*)(std::uint8_t* row, std::size_t width, const std::uint64_t* words,
    std::size_t firstWord, std::size_t endWord, TPixelColour colour);

struct TKernelSet {
    const char* Road;
    TRunKernel Fill24;
    TFromKernel Mix24From, Mix32From, Fill32From;
    TMaskedRowKernel FillMasked24, FillMasked24Streamed, FillMasked32, MixMasked24, MixMasked32;
};

constexpr TKernelSet BaselineKernels = { "baseline", FillRun24Baseline, MixRun24FromBaseline, MixRun32FromBaseline,
    FillRun32FromBaseline, FillMasked24Baseline, FillMasked24StreamedBaseline, FillMasked32Baseline,
    MixMasked24Baseline, MixMasked32Baseline };
constexpr TKernelSet Avx2Kernels = { "avx2", FillRun24Avx2, MixRun24FromAvx2, MixRun32FromAvx2, FillRun32FromAvx2,
    FillMasked24Avx2, FillMasked24StreamedAvx2, FillMasked32Avx2, MixMasked24Avx2, MixMasked32Avx2 };

// Chosen once, at the first call.
const TKernelSet& Kernels()
{
    static const TKernelSet& chosen = UseAvx2Copies() ? Avx2Kernels : BaselineKernels;
    return chosen;
}

} // namespace

void ForceFillStores(TFillStores stores)
{
    ForcedStores.store(stores, std::memory_order_relaxed);
}

const char* KernelRoad()
{
    return UseAvx512Stores() ? "avx512" : Kernels().Road;
}

void FillRun24(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)
{
    if (!StreamedFill<3>(bytes, pixels, colour, false) && !WideFill(bytes, pixels, colour))
        Kernels().Fill24(bytes, pixels, colour);
}

void FillRun24Band(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)
{
    if (!StreamedFill<3>(bytes, pixels, colour, true))
        Kernels().Fill24(bytes, pixels, colour);
}

void FillRun32(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)
{
    if (!StreamedFill<4>(bytes, pixels, colour, false) && !MaskedFill(bytes, pixels, colour))
        Kernels().Fill32From(bytes, bytes, pixels, colour);
}

void FillRun32Band(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour)
{
    if (!StreamedFill<4>(bytes, pixels, colour, true))
        Kernels().Fill32From(bytes, bytes, pixels, colour);
}

void FillMaskedRow(std::uint8_t* row, std::size_t width, int bytesPerPixel, const std::uint64_t* words,
    std::size_t firstWord, std::size_t endWord, TPixelColour colour)
{
    (bytesPerPixel == 4 ? Kernels().FillMasked32 : Kernels().FillMasked24)(
        row, width, words, firstWord, endWord, colour);
}

void FillMaskedRowStreamed(std::uint8_t* row, std::size_t width, int bytesPerPixel, const std::uint64_t* words,
    std::size_t firstWord, std::size_t endWord, TPixelColour colour)
{
    (bytesPerPixel == 4 ? Kernels().FillMasked32 : Kernels().FillMasked24Streamed)(
        row, width, words, firstWord, endWord, colour);
}

void MixMaskedRow(std::uint8_t* row, std::size_t width, int bytesPerPixel, const std::uint64_t* words,
    std::size_t firstWord, std::size_t endWord, TPixelColour colour)
{
    (bytesPerPixel == 4 ? Kernels().MixMasked32 : Kernels().MixMasked24)(row, width, words, firstWord, endWord, colour);
}

void MixRun24From(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour)
{
    Kernels().Mix24From(source, target, pixels, colour);
}

void MixRun32From(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour)
{
    Kernels().Mix32From(source, target, pixels, colour);
}

void FillRun32From(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour)
{
    Kernels().Fill32From(source, target, pixels, colour);
}

namespace {

// Whether stores stream from `threshold` bytes on, or as ForceFillStores says.
bool StreamsFrom(std::size_t bytes, std::size_t threshold)
{
#if defined(__x86_64__)
    switch (ForcedStores.load(std::memory_order_relaxed)) {
    case TFillStores::Cached:
        return false;
    case TFillStores::Streamed:
        return true;
    case TFillStores::Chosen:
        break;
    }
    return bytes >= threshold;
#else
    (void)bytes;
    (void)threshold;
    return false; // no streaming stores to use
#endif
}

} // namespace

bool StreamsOutOfPlace(std::size_t bytes)
{
    return StreamsFrom(bytes, StreamingIntoBytes);
}

void PrefetchMaskedRow(const std::uint8_t* row, int bytesPerPixel, std::size_t firstWord, std::size_t endWord)
{
    const std::size_t first = firstWord * 64 * static_cast<std::size_t>(bytesPerPixel);
    const std::size_t end = std::min(endWord * 64 * static_cast<std::size_t>(bytesPerPixel), first + PrefetchBytes);
    for (std::size_t at = first; at < end; at += 64)
        __builtin_prefetch(row + at, 1);
}

void FenceStreamedStores()
{
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

bool StreamsMasked(std::size_t bytes)
{
    return StreamsFrom(bytes, StreamingMaskedBytes);
}

void MixRun24FromStreamed(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour)
{
    StreamFrom<3, true>(source, target, pixels, colour);
}

void MixRun32FromStreamed(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour)
{
    StreamFrom<4, true>(source, target, pixels, colour);
}

void FillRun32FromStreamed(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour)
{
    StreamFrom<4, false>(source, target, pixels, colour);
}
