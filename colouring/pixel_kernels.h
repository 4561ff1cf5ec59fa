#pragma once

#include "colouring/pixel_rules.h"

#include <cstddef>
#include <cstdint>

// Kernels that apply one rule to a run of whole pixels starting at `bytes`.
// The plain loops take one pixel at a time and are the reference the fast
// kernels are tested against.

void FillPixelsPlain(std::uint8_t* bytes, std::size_t pixels, int bytesPerPixel, TPixelColour colour);
void MixPixelsPlain(std::uint8_t* bytes, std::size_t pixels, int bytesPerPixel, TPixelColour colour);

// Vector kernels, in the copy KernelRoad names: the widest the processor
// runs ("avx512": the AVX2 copy, with masked stores for 32-bit fills in
// place that fit the caches; "avx2"), or the narrower one the environment
// variable FUELLFARBE_KERNELS asks for ("avx2" or "baseline"). Chosen once
// per run.
const char* KernelRoad();
void FillRun24(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour);
// FillRun24 for one band of a fill split over several threads, which stores
// through the cache unless ForceFillStores says otherwise.
void FillRun24Band(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour);
void FillRun32(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour);
// FillRun32 for one band of a fill split over several threads.
void FillRun32Band(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour);

// The rules on the pixels of one row of `width` pixels at `row` whose bits
// are set in words firstWord ... endWord - 1 of `words` (pixel x is bit
// x % 64 of word x / 64; bits past the row's last pixel clear): no byte of
// another pixel, or past the row's last one, is written.
void FillMaskedRow(std::uint8_t* row, std::size_t width, int bytesPerPixel, const std::uint64_t* words,
    std::size_t firstWord, std::size_t endWord, TPixelColour colour);
void MixMaskedRow(std::uint8_t* row, std::size_t width, int bytesPerPixel, const std::uint64_t* words,
    std::size_t firstWord, std::size_t endWord, TPixelColour colour);
// FillMaskedRow for a region whose rows StreamsMasked says to stream: at 24
// bits its longer runs of whole words are written with stores that bypass
// the cache, and left unfenced: the thread calls FenceStreamedStores after
// its last row, before any other thread may read them. The bytes it makes
// are FillMaskedRow's.
void FillMaskedRowStreamed(std::uint8_t* row, std::size_t width, int bytesPerPixel, const std::uint64_t* words,
    std::size_t firstWord, std::size_t endWord, TPixelColour colour);
// Asks for the first lines that the masked row kernels will touch in words
// firstWord ... endWord - 1 of a row, ahead of the call: a row of a region
// is a run of memory of its own, whose first lines the processor's
// prefetcher would ask for only once the kernel waits for them.
void PrefetchMaskedRow(const std::uint8_t* row, int bytesPerPixel, std::size_t firstWord, std::size_t endWord);
// Waits until this thread's streamed stores are visible to every thread.
void FenceStreamedStores();
// Whether a fill of a region whose rows hold `bytes` bytes of pixels goes
// through FillMaskedRowStreamed: past the caches on a processor that has
// streaming stores, unless ForceFillStores says otherwise.
bool StreamsMasked(std::size_t bytes);

// The rules out of place: `target` (a run of its own, not overlapping
// `source`, or `source` itself) gets what the rule makes of `source`. A 24-bit fill reads no
// old pixel and is FillRun24 on the target.
void MixRun24From(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour);
void MixRun32From(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour);
void FillRun32From(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour);

// The same rules into a target of their own (never `source` itself), written
// with stores that bypass the cache. Only where StreamsOutOfPlace says so.
void MixRun24FromStreamed(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour);
void MixRun32FromStreamed(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour);
void FillRun32FromStreamed(const std::uint8_t* source, std::uint8_t* target, std::size_t pixels, TPixelColour colour);

// Whether an operation out of place on a picture of `bytes` bytes writes its
// target with the streamed kernels: where the target is past the caches, on
// a processor that has streaming stores, unless ForceFillStores says
// otherwise (Streamed: at every size, Cached: never).
bool StreamsOutOfPlace(std::size_t bytes);

// The stores a large fill, and an operation out of place, writes with: the
// machine's choice, or one road for all, so that the benchmark can compare
// them and the tests run both.
// Cached: vector stores through the cache. Streamed: stores that bypass it.
enum class TFillStores { Chosen, Cached, Streamed };
void ForceFillStores(TFillStores stores);
