#include "history/picture_history.h"

#include "platform/system_memory.h"

#include <algorithm>
#include <cstdlib>
#include <new>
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
    FUndoBytes = FRedoBytes = FSpareBytes = 0;
    FCurrent = { tag, FNextSerial++ };
    FSavedSerial = saved ? std::optional(FCurrent.Serial) : std::nullopt;
}

bool TPictureHistory::Record(TBitmap before, std::uint64_t tag)
{
    TState state;
    state.Bitmap = std::move(before);
    return RecordState(std::move(state), tag);
}

bool TPictureHistory::Record(TPicturePatch patch, std::uint64_t tag)
{
    TState state;
    state.Patch.emplace(std::move(patch));
    return RecordState(std::move(state), tag);
}

bool TPictureHistory::RecordState(TState state, std::uint64_t tag)
{
    DropRedo();
    const std::uint64_t bytes = state.Bytes();
    const TCurrent replaced = FCurrent;
    FCurrent = { tag, FNextSerial++ };
    if (bytes > FBudget) {
        // Without this step the ones before it lead nowhere: all go.
        FUndo.clear();
        FUndoBytes = 0;
        return false;
    }
    FUndoBytes += bytes;
    state.Tag = replaced.Tag;
    state.Serial = replaced.Serial;
    FUndo.push_back(std::move(state));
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
    return Step(FUndo, FUndoBytes, FRedo, FRedoBytes, std::move(current));
}

TBitmap TPictureHistory::Redo(TBitmap&& current)
{
    if (FRedo.empty())
        throw std::logic_error("there is no step to redo");
    return Step(FRedo, FRedoBytes, FUndo, FUndoBytes, std::move(current));
}

TBitmap TPictureHistory::Step(std::deque<TState>& from, std::uint64_t& fromBytes, std::deque<TState>& to,
    std::uint64_t& toBytes, TBitmap&& current)
{
    // The room for the state the step leaves behind is made before anything
    // moves: should it fail, `current` and both lists are as they were.
    // Past it nothing throws but a patch of another size, which throws
    // before it changes anything.
    to.emplace_back();
    TState& left = to.back();
    TState& state = from.back();
    const TCurrent reached { state.Tag, state.Serial };
    if (state.Patch) {
        try {
            // The patch takes the pixels it gives back: it is the same
            // step, seen from the other side.
            state.Patch->SwapWith(current);
        } catch (...) {
            to.pop_back();
            throw;
        }
        FLastStepRows.emplace(state.Patch->FirstRow(), state.Patch->EndRow());
        fromBytes -= state.Bytes();
        state.Tag = FCurrent.Tag;
        state.Serial = FCurrent.Serial;
        left = std::move(state);
        from.pop_back();
        toBytes += left.Bytes();
        FCurrent = reached;
        return std::move(current);
    }
    FLastStepRows.reset();
    fromBytes -= state.Bytes();
    TBitmap back = std::move(state.Bitmap);
    from.pop_back();
    toBytes += current.HeldBytes();
    left.Bitmap = std::move(current);
    left.Tag = FCurrent.Tag;
    left.Serial = FCurrent.Serial;
    FCurrent = reached;
    // States of other sizes (a paste) may no longer fit together.
    KeepWithinBudget();
    return back;
}

void TPictureHistory::MarkSaved()
{
    FSavedSerial = FCurrent.Serial;
}

bool TPictureHistory::AtSaved() const
{
    return FSavedSerial == FCurrent.Serial;
}

std::optional<TBitmap> TPictureHistory::TakeBuffer(int width, int height, TPixelFormat format)
{
    auto fits = [&](const TBitmap& bitmap) {
        return bitmap.Width() == width && bitmap.Height() == height && bitmap.PixelFormat() == format;
    };
    std::optional<TBitmap> buffer;
    if (const auto spare = std::find_if(FSpare.begin(), FSpare.end(), fits); spare != FSpare.end()) {
        buffer = TakeSpare(spare);
    } else if (const auto undone = std::find_if(FRedo.begin(), FRedo.end(),
                   [&](const TState& state) { return state.IsWhole() && fits(state.Bitmap); });
               undone != FRedo.end()) {
        // The step drops the states undone anyway; one of them is the buffer.
        FRedoBytes -= undone->Bitmap.HeldBytes();
        buffer = std::move(undone->Bitmap);
    } else if (!FUndo.empty() && FUndo.front().IsWhole() && fits(FUndo.front().Bitmap)
        && FUndoBytes + FUndo.front().Bitmap.ByteCount() > FBudget) {
        // The step's own state, at least as large as this one, will push the
        // oldest state out: its pages serve as the buffer, and a full history
        // then costs a step no fresh memory.
        FUndoBytes -= FUndo.front().Bitmap.HeldBytes();
        buffer = std::move(FUndo.front().Bitmap);
        FUndo.pop_front();
    } else {
        try {
            buffer.emplace(width, height, format);
        } catch (const std::length_error&) {
            return std::nullopt;
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
    }
    DropRedo();
    return buffer;
}

TBitmap TPictureHistory::TakeSpare(std::vector<TBitmap>::iterator spare)
{
    TBitmap buffer = std::move(*spare);
    FSpare.erase(spare);
    FSpareBytes -= buffer.HeldBytes();
    return buffer;
}

void TPictureHistory::GiveBack(TBitmap buffer)
{
    if (buffer.HeldBytes() == 0)
        return;
    FSpareBytes += buffer.HeldBytes();
    FSpare.push_back(std::move(buffer));
    // One spare serves the next step; more would only hold memory.
    while (FSpare.size() > 1)
        TakeSpare(FSpare.begin());
    KeepWithinBudget();
}

void TPictureHistory::DropRedo()
{
    while (!FRedo.empty()) {
        FRedoBytes -= FRedo.back().Bytes();
        TBitmap dropped = std::move(FRedo.back().Bitmap);
        FRedo.pop_back();
        GiveBack(std::move(dropped)); // nothing for a patch
    }
}

void TPictureHistory::KeepWithinBudget()
{
    // The undo levels nearest the picture shown are what the user has least
    // to lose: spares go first, then the farthest state undone, and only then
    // the oldest states.
    while (Bytes() > FBudget && !FSpare.empty())
        TakeSpare(FSpare.begin());
    while (Bytes() > FBudget && !FRedo.empty()) {
        FRedoBytes -= FRedo.front().Bytes();
        FRedo.pop_front();
    }
    while (Bytes() > FBudget && !FUndo.empty()) {
        FUndoBytes -= FUndo.front().Bytes();
        FUndo.pop_front();
    }
}
