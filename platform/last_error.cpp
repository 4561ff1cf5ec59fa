/*
 * Keeps one code per thread, 0 until that thread sets it.
 */
#include "platform/last_error.h"

namespace {
thread_local std::uint32_t LastErrorCode = 0;
}

void SetLastError(std::uint32_t code)
{
    LastErrorCode = code;
}

std::uint32_t GetLastError()
{
    return LastErrorCode;
}
