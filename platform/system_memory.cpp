#include "platform/system_memory.h"

#include <algorithm>
#include <sys/mman.h>
#include <system_error>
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

TPagesFaultedAhead::TPagesFaultedAhead(std::uint8_t* bytes, std::size_t size)
{
#if defined(MADV_POPULATE_WRITE)
    const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // madvise takes whole pages; the one the bytes start in is the caller's
    // to fault.
    const auto first = (reinterpret_cast<std::uintptr_t>(bytes) + pageSize - 1) / pageSize * pageSize;
    const auto end = reinterpret_cast<std::uintptr_t>(bytes) + size;
    if (first >= end)
        return;
    // Steps of 2 MiB: a stop waits for at most one, and the thread keeps
    // well ahead of a writer (about 0.5 ms a step against the decoder's 1 ms).
    try {
        FThread = std::jthread([first, end](std::stop_token stop) {
            const std::uintptr_t step = std::uintptr_t(2) << 20;
            for (std::uintptr_t at = first; at < end && !stop.stop_requested(); at += step)
                if (::madvise(
                        reinterpret_cast<void*>(at), std::min<std::uintptr_t>(step, end - at), MADV_POPULATE_WRITE)
                    != 0)
                    return; // not known to the system, or no memory: the writer's own faults fault them
        });
    } catch (const std::system_error&) {
        // No thread to be had (a limit on processes): the writer faults the
        // pages itself, as it would without this.
    }
#else
    (void)bytes;
    (void)size;
#endif
}
