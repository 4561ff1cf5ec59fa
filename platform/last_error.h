#pragma once

#include <cstdint>

// The calling thread's last-error code. Routines that report failure with a
// Boolean result leave the reason here; every thread has its own code.

inline constexpr std::uint32_t ERROR_INVALID_DATA = 13;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;

void SetLastError(std::uint32_t code);
std::uint32_t GetLastError();
