#pragma once

// The plainest loops that store or OR a byte into every byte of a run, in
// 32-byte vectors, compiled for the baseline and for AVX2 (picked at run
// time): what memory lets any fill or mix reach, for the benchmarks to
// set beside ours.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace LimitLoops {

using TVector = std::uint8_t __attribute__((vector_size(32)));

#if defined(__x86_64__)
#define LIMIT_KERNEL [[gnu::target_clones("avx2", "default")]]
#else
#define LIMIT_KERNEL
#endif

LIMIT_KERNEL inline void StoreLoop(std::uint8_t* bytes, std::size_t count, std::uint8_t value)
{
    TVector vector = {};
    vector += value;
    std::size_t i = 0;
    for (; i + sizeof vector <= count; i += sizeof vector)
        std::memcpy(bytes + i, &vector, sizeof vector);
    for (; i < count; ++i)
        bytes[i] = value;
}

LIMIT_KERNEL inline void OrLoop(std::uint8_t* bytes, std::size_t count, std::uint8_t value)
{
    TVector vector = {};
    vector += value;
    std::size_t i = 0;
    for (; i + sizeof vector <= count; i += sizeof vector) {
        TVector loaded;
        std::memcpy(&loaded, bytes + i, sizeof vector);
        loaded |= vector;
        std::memcpy(bytes + i, &loaded, sizeof vector);
    }
    for (; i < count; ++i)
        bytes[i] |= value;
}

} // namespace LimitLoops
