#pragma once

#include <QByteArray>

#include <condition_variable>
#include <cstdint>
#include <mutex>

// The memory a batch run's pictures take at once, held within what the
// system has available: each picture takes its estimate before it is read
// and gives it back once written; one that would have to wait for others
// waits, and one larger than the whole budget is not read at all.
class TMemoryBudget {
public:
    explicit TMemoryBudget(std::uint64_t bytes);

    std::uint64_t Total() const { return FTotal; }

    // Takes `bytes`, waiting until the pictures before have given back
    // enough; false at once, and nothing taken, where `bytes` exceeds the
    // whole budget. `waited` says whether it had to wait.
    bool Take(std::uint64_t bytes, bool& waited);
    void Give(std::uint64_t bytes);

private:
    const std::uint64_t FTotal;
    std::uint64_t FTaken = 0;
    std::mutex FLock;
    std::condition_variable FFreed;
};

// The memory the system has for new work: MemAvailable of /proc/meminfo, or
// what the environment variable FUELLFARBE_MEMORY_AVAILABLE says (in bytes,
// for the tests), read once; 0 where neither says.
std::uint64_t AvailableMemoryBytes();

// The bytes a picture of `pixels` pixels takes while it is read from
// `inputFormat` and written in `outputFormat` (formats as the loader names
// them: "png", "jpeg", "jxl", ...): the bitmap and what the codec libraries
// hold on the way, from a picture of 16 MP measured with each (see the
// constants), with a fifth more for what varies from picture to picture.
std::uint64_t ColouringBytes(std::uint64_t pixels, const QByteArray& inputFormat, const QByteArray& outputFormat);
