#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

// The machine's physical memory in bytes; 0 where the system does not say.
std::uint64_t PhysicalMemoryBytes();

// What one large user of memory (the pictures opened, the undo history)
// may take: a quarter of the physical memory, at most 4 GiB, and 1 GiB
// where the system does not say how much there is.
std::uint64_t QuarterOfMemory();

// Hands the memory the allocator keeps free back to the system, for a
// window that goes and leaves its large buffers behind.
void GiveFreeMemoryBack();

// Keeps the allocator to two heaps for all the program's threads, to be
// called before any thread starts. glibc gives each thread that allocates
// a heap of its own, up to eight a core, and each keeps blocks its thread
// once held: measured over the soak's 10,000 operations on 8 cores, the
// resident memory grew by 24-48 MiB more than the undo history holds, and
// by at most 12 MiB with two heaps. Nothing here allocates often enough on several
// threads at once to gain from more (loads, saves and PNGs measured alike).
void ShareAllocatorHeaps();

// Faults the pages of [bytes, bytes + size) in on a thread of its own,
// first to last, while the caller writes them: a decoder that writes every
// page of a large picture once, top row first, then seldom stops for the
// system to find and zero a page (about a microsecond a 4 KiB page here:
// 17 ms of a 24 MP photo's 55 ms decode). A writer in another order (a
// photo turned as it is decoded) gains less, and loses nothing. Huge pages
// would need fewer faults, but on a virtual machine whose balloon reports
// free memory to the host (as this one's does, in blocks of 2 MiB) each
// huge page is such a block, given back, and its first touch costs the
// host's faults: 72 MB took 160-175 ms once free for a few seconds
// (against 2 ms when reused at once, and 24-32 ms in 4 KiB pages). Going out of
// scope stops the thread after the step it is in, and waits for it. Where
// the system cannot fault pages in ahead (Linux before 5.14), or gives no
// thread, it does nothing.
class TPagesFaultedAhead {
public:
    TPagesFaultedAhead(std::uint8_t* bytes, std::size_t size);

private:
    std::jthread FThread;
};
