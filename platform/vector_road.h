#pragma once

// Which copy of the vector code runs: the AVX2 copy where the processor has
// AVX2, the baseline copy elsewhere, and the baseline copy everywhere when
// the environment variable FUELLFARBE_KERNELS=baseline asks for it, so that
// the tests run both copies on every machine. Decided once per run.
bool UseAvx2Copies();

// Whether the AVX-512 routines run: on top of the AVX2 copy, where the
// processor has AVX-512 F and BW, unless FUELLFARBE_KERNELS asks for
// "baseline" or "avx2". Decided once per run.
bool UseAvx512Stores();

// Whether the AVX-512 routines that rearrange bytes across a whole register
// (VBMI's byte permute) run: where UseAvx512Stores does and the processor
// has AVX-512 VL and VBMI. Decided once per run.
bool UseAvx512Permutes();

// AVX2_COPY marks the AVX2 copy of a function; on other processors both
// copies are the same code.
#if defined(__x86_64__)
#define AVX2_COPY [[gnu::target("avx2")]]
#else
#define AVX2_COPY
#endif
