#pragma once

// The undo history of a picture: the states it had before each step, and
// those undone, so that undo and redo can swap them back in without a copy.
// It holds at most a budget of bytes, counting the memory each state really
// holds, and keeps as many of the newest undo levels as fit: when it must
// let something go, spare buffers go first, then the states undone (the
// farthest first), then the oldest states. The picture shown is never among
// them. Each state carries a tag of the caller's (which document it belongs
// to), and the history knows which state was saved last, from which the
// unsaved mark follows.

#include "history/picture_patch.h"
#include "platform/bitmap.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

class TPictureHistory {
public:
    // A budget of `budgetBytes` for the states kept, spare buffers included.
    explicit TPictureHistory(std::uint64_t budgetBytes);

    // A quarter of the machine's physical memory, at most 4 GiB, unless the
    // environment variable FUELLFARBE_HISTORY_BYTES names another (read once).
    static std::uint64_t DefaultBudget();

    std::uint64_t Budget() const { return FBudget; }
    // Bytes of the states and spare buffers held now (TBitmap::HeldBytes).
    std::uint64_t Bytes() const { return FUndoBytes + FRedoBytes + FSpareBytes; }

    // Starts afresh, for a new picture with the given tag: no step to undo
    // or redo; the new picture is the saved state if `saved`.
    void Reset(std::uint64_t tag, bool saved);

    // Records a step: `before`, the picture it replaced, becomes the state
    // undo brings back; the states undone so far are dropped; the new
    // current state has `tag`. False when the bytes `before` holds exceed
    // the budget: the step then cannot be undone, and neither can any before
    // it.
    bool Record(TBitmap before, std::uint64_t tag);

    // Records a step that changed part of the picture in place: `patch`
    // holds the old pixels of that part, and undo swaps them back. Its bytes
    // count, not the picture's. False, as Record, where it exceeds the budget.
    bool Record(TPicturePatch patch, std::uint64_t tag);

    // Records a step done without history (its picture would not fit the
    // budget): nothing before it can be undone any more.
    void RecordWithoutUndo(std::uint64_t tag);

    bool CanUndo() const { return !FUndo.empty(); }
    bool CanRedo() const { return !FRedo.empty(); }

    // Swaps the current picture for the state before it (Undo) or after it
    // (Redo), and gives back that state; `current` is kept in its place.
    // A step kept as a patch is swapped into `current` itself, which comes
    // back.
    // Throws std::logic_error when there is no such step, and `current` is
    // then left as it is.
    TBitmap Undo(TBitmap&& current);
    TBitmap Redo(TBitmap&& current);

    // Where the last Undo or Redo swapped a patch into the picture, the
    // rows it changed, [first, end); nullopt where it brought a whole state.
    std::optional<std::pair<int, int>> LastStepRows() const { return FLastStepRows; }

    // The tag of the current state.
    std::uint64_t CurrentTag() const { return FCurrent.Tag; }

    // The current state is the one saved last; the unsaved mark is off
    // exactly while AtSaved() holds.
    void MarkSaved();
    bool AtSaved() const;

    // A buffer for the next step's result, of that format and size: the
    // spare buffer where it fits (its pages are already there), else a state
    // undone so far, else the oldest state where the step's own state would
    // push it out, else a new bitmap. Its bytes are whatever they were.
    // Taking it begins the step: nothing is left to redo afterwards, whether
    // or not the step is recorded, and the state it was is gone.
    // std::nullopt when no bitmap of that size can be had (it does not fit
    // in memory); the history is then as it was. A negative size throws
    // std::invalid_argument.
    std::optional<TBitmap> TakeBuffer(int width, int height, TPixelFormat format);
    // Keeps a buffer that a step did not use, or a state dropped, for later.
    void GiveBack(TBitmap buffer);

private:
    // A state the history keeps: the whole picture, or, for a step that
    // changed a part, the other pixels of that part (Bitmap is then empty).
    struct TState {
        TBitmap Bitmap { 0, 0, pf24bit };
        std::uint64_t Tag = 0;
        std::uint64_t Serial = 0;
        std::optional<TPicturePatch> Patch;

        std::uint64_t Bytes() const { return Patch ? Patch->HeldBytes() : Bitmap.HeldBytes(); }
        bool IsWhole() const { return !Patch; }
    };
    bool RecordState(TState state, std::uint64_t tag);
    struct TCurrent {
        std::uint64_t Tag = 0;
        std::uint64_t Serial = 0;
    };

    // Moves the last state of `from` in as the current one, and the current
    // one onto `to`; each side's bytes follow.
    TBitmap Step(std::deque<TState>& from, std::uint64_t& fromBytes, std::deque<TState>& to, std::uint64_t& toBytes,
        TBitmap&& current);
    TBitmap TakeSpare(std::vector<TBitmap>::iterator spare);
    void DropRedo();
    void KeepWithinBudget();

    std::uint64_t FBudget;
    std::uint64_t FUndoBytes = 0;
    std::uint64_t FRedoBytes = 0;
    std::uint64_t FSpareBytes = 0;
    std::uint64_t FNextSerial = 1;
    std::optional<std::uint64_t> FSavedSerial;
    TCurrent FCurrent;
    std::deque<TState> FUndo; // oldest first
    std::deque<TState> FRedo; // the next to redo last
    std::vector<TBitmap> FSpare;
    std::optional<std::pair<int, int>> FLastStepRows;
};
