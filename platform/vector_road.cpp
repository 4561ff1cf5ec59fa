/*
 * Picks the vector code by three tests, each built on the one before, so that forcing the baseline
 * turns all of them off. Each answer is worked out at the first call and kept in a local static,
 * so the environment variable must be set before then.
 */
#include "platform/vector_road.h"

#include <cstdlib>
#include <cstring>

bool UseAvx2Copies()
{
    static const bool avx2 = [] {
        const char* forced = std::getenv("FUELLFARBE_KERNELS");
        if (forced && std::strcmp(forced, "baseline") == 0)
            return false;
#if defined(__x86_64__)
        return static_cast<bool>(__builtin_cpu_supports("avx2"));
#else
        return false;
#endif
    }();
    return avx2;
}

bool UseAvx512Stores()
{
    static const bool avx512 = [] {
        if (!UseAvx2Copies())
            return false;
        const char* forced = std::getenv("FUELLFARBE_KERNELS");
        // Other values, "baseline" aside, leave the choice to the processor's features.
        if (forced && std::strcmp(forced, "avx2") == 0)
            return false;
#if defined(__x86_64__)
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
        return false;
#endif
    }();
    return avx512;
}

bool UseAvx512Permutes()
{
    static const bool vbmi = [] {
#if defined(__x86_64__)
        return UseAvx512Stores() && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
#else
        return false;
#endif
    }();
    return vbmi;
}
