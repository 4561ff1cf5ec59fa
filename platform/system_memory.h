#pragma once

#include <cstdint>

// The machine's physical memory in bytes; 0 where the system does not say.
std::uint64_t PhysicalMemoryBytes();

// What one large user of memory (the pictures opened, the undo history)
// may take: a quarter of the physical memory, at most 4 GiB, and 1 GiB
// where the system does not say how much there is.
std::uint64_t QuarterOfMemory();
