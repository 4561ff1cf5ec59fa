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
// runs ("avx2"), or "baseline" where the environment variable
// FUELLFARBE_KERNELS=baseline asks for it. Chosen once per run.
const char* KernelRoad();
void FillRun24(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour);
void FillRun32(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour);
void MixRun24(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour);
void MixRun32(std::uint8_t* bytes, std::size_t pixels, TPixelColour colour);
