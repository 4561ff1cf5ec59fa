#include "history/picture_history.h"

#include "platform/system_memory.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

TPictureHistory::TPictureHistory(std::uint64_t budgetBytes)
    : FBudget(budgetBytes)
{
}

std::uint64_t TPictureHistory::DefaultBudget()
{
    static const std::uint64_t budget = []() -> std::uint64_t {
        if (const char* forced = std::getenv("FUELLFARBE_HISTORY_BYTES")) {
            char* end = nullptr;
            const unsigned long long bytes = std::strtoull(forced, &end, 10);
            if (end != forced && *end == '\0')
                return static_cast<std::uint64_t>(bytes);
        }
        return QuarterOfMemory();
    }();
    return budget;
}

void TPictureHistory::Reset(std::uint64_t tag, bool saved)
{
    FUndo.clear();
    FRedo.clear();
    FSpare.clear();
    FBytes = 0;
    FCurrent = { tag, FNextSerial++ };
    FSavedSerial = saved ? std::optional(FCurrent.Serial) : std::nullopt;
}

bool TPictureHistory::Record(TBitmap before, std::uint64_t tag)
{
    DropRedo();
    const std::uint64_t bytes = before.ByteCount();
    const TCurrent replaced = FCurrent;
    FCurrent = { tag, FNextSerial++ };
    if (bytes > FBudget) {
        // Without this step the ones before it lead nowhere: all go.
        while (!FUndo.empty()) {
            FBytes -= FUndo.front().Bitmap.ByteCount();
            FUndo.pop_front();
        }
        return false;
    }
    FBytes += bytes;
    FUndo.push_back({ std::move(before), replaced.Tag, replaced.Serial });
    KeepWithinBudget();
    return true;
}

void TPictureHistory::RecordWithoutUndo(std::uint64_t tag)
{
    Reset(tag, false);
}

TBitmap TPictureHistory::Undo(TBitmap&& current)
{
    if (FUndo.empty())
        throw std::logic_error("there is no step to undo");
    return Step(FUndo, FRedo, std::move(current));
}

TBitmap TPictureHistory::Redo(TBitmap&& current)
{
    if (FRedo.empty())
        throw std::logic_error("there is no step to redo");
    return Step(FRedo, FUndo, std::move(current));
}

TBitmap TPictureHistory::Step(std::deque<TState>& from, std::deque<TState>& to, TBitmap&& current)
{
    TState state = std::move(from.back());
    from.pop_back();
    FBytes -= state.Bitmap.ByteCount();
    FBytes += current.ByteCount();
    to.push_back({ std::move(current), FCurrent.Tag, FCurrent.Serial });
    FCurrent = { state.Tag, state.Serial };
    KeepWithinBudget();
    return std::move(state.Bitmap);
}

void TPictureHistory::MarkSaved()
{
    FSavedSerial = FCurrent.Serial;
}

bool TPictureHistory::AtSaved() const
{
    return FSavedSerial == FCurrent.Serial;
}

TBitmap TPictureHistory::TakeBuffer(int width, int height, TPixelFormat format)
{
    auto fits = [&](const TBitmap& bitmap) {
        return bitmap.Width() == width && bitmap.Height() == height && bitmap.PixelFormat() == format;
    };
    const auto spare = std::find_if(FSpare.begin(), FSpare.end(), fits);
    if (spare != FSpare.end()) {
        TBitmap buffer = std::move(*spare);
        FSpare.erase(spare);
        FBytes -= buffer.ByteCount();
        return buffer;
    }
    // Where the step to come would push the oldest state out anyway, that
    // state's pages serve as the buffer: a full history then costs a step
    // no fresh memory.
    if (!FUndo.empty() && fits(FUndo.front().Bitmap) && FBytes + FUndo.front().Bitmap.ByteCount() > FBudget) {
        TBitmap buffer = std::move(FUndo.front().Bitmap);
        FUndo.pop_front();
        FBytes -= buffer.ByteCount();
        return buffer;
    }
    return TBitmap(width, height, format);
}

void TPictureHistory::GiveBack(TBitmap buffer)
{
    if (buffer.ByteCount() == 0)
        return;
    FBytes += buffer.ByteCount();
    FSpare.push_back(std::move(buffer));
    // One spare serves the next step; more would only hold memory.
    while (FSpare.size() > 1) {
        FBytes -= FSpare.front().ByteCount();
        FSpare.erase(FSpare.begin());
    }
    KeepWithinBudget();
}

void TPictureHistory::DropRedo()
{
    while (!FRedo.empty()) {
        TBitmap dropped = std::move(FRedo.back().Bitmap);
        FBytes -= dropped.ByteCount();
        FRedo.pop_back();
        GiveBack(std::move(dropped));
    }
}

void TPictureHistory::KeepWithinBudget()
{
    // Spares first, then the oldest states, then the farthest redo.
    while (FBytes > FBudget && !FSpare.empty()) {
        FBytes -= FSpare.front().ByteCount();
        FSpare.erase(FSpare.begin());
    }
    while (FBytes > FBudget && !FUndo.empty()) {
        FBytes -= FUndo.front().Bitmap.ByteCount();
        FUndo.pop_front();
    }
    while (FBytes > FBudget && !FRedo.empty()) {
        FBytes -= FRedo.front().Bitmap.ByteCount();
        FRedo.pop_front();
    }
}
