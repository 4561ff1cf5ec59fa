/*
 * Sizes memory budgets from what sysconf reports and tunes glibc's allocator; with another C
 * library the two allocator routines do nothing.
 */
#include "platform/system_memory.h"

#include <algorithm>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

std::uint64_t PhysicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 on failure, which the casts below would turn into an enormous size.
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::uint64_t QuarterOfMemory()
{
    constexpr std::uint64_t ceiling = std::uint64_t { 4 } << 30;
    const std::uint64_t memory = PhysicalMemoryBytes();
    return memory == 0 ? std::uint64_t { 1 } << 30 : std::min(ceiling, memory / 4);
}

void GiveFreeMemoryBack()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void ShareAllocatorHeaps()
{
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 2);
#endif
}
