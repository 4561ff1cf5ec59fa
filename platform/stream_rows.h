#pragma once

// Copies of finished rows to memory that is read again only much later (a
// pyramid's levels, a frame for the screen), with stores that bypass the
// cache: writing them through it would first read every line, and evict
// the data the same pass still reads.

#include <cstddef>
#include <cstdint>

// Copies `bytes` bytes from `from` to `to`. Other threads may write the
// bytes just before and after, in the same cache lines. What this writes is
// seen by other threads only after StreamFence on this one.
void StreamRow(const std::uint8_t* from, std::uint8_t* to, std::size_t bytes);

// Makes every StreamRow of this thread before it seen by other threads;
// called before the thread hands its work on.
void StreamFence();
