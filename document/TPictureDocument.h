#pragma once

#include "document/TPicture.h"
#include "history/picture_history.h"
#include "picturefiles/TPictureFile.h"
#include "regions/region_mask.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// What a state of the picture belongs to: the file it was opened from or
// saved into, its format, and what else that file held.
struct TPictureSource {
    QString Name; // in the caption, as ShownName shows it; empty for the built-in picture
    QString FileName; // absolute, as FileNames.h carries names; empty where there is no file
    QByteArray Format;
    TPictureMetadata Metadata;
    // Only the part of a damaged file that was there (a JPEG cut short):
    // Save never writes over that file unasked, as the rest may yet be had.
    bool Incomplete = false;
};

// The document the window shows: its picture, where each state of it came
// from, the undo history and the saved mark. The window asks it; nothing
// else keeps a second copy of that state. The picture itself is the one the
// window paints, lent to the document for its lifetime.
class TPictureDocument {
public:
    // Starts with the built-in picture `picture` holds, unchanged and saved.
    explicit TPictureDocument(TPicture& picture, std::uint64_t historyBudget = TPictureHistory::DefaultBudget());
    TPictureDocument(const TPictureDocument&) = delete;
    TPictureDocument& operator=(const TPictureDocument&) = delete;

    TPicture& Picture() { return FPicture; }
    const TBitmap& Bitmap() const { return FPicture.Bitmap(); }

    const TPictureSource& Source() const { return FSources.at(FHistory.CurrentTag()); }
    QString Name() const { return Source().Name; }
    QString FileName() const { return Source().FileName; }
    QByteArray Format() const { return Source().Format; }
    const TPictureMetadata& Metadata() const { return Source().Metadata; }
    bool IsBuiltIn() const { return Source().Name.isEmpty(); }
    bool Unsaved() const { return !FHistory.AtSaved(); }

    // The one question for every road that replaces or closes the picture:
    // true where it may go without asking the user. The built-in picture may,
    // whatever was done to it (it comes back with the next start), and so
    // may any picture whose state is saved.
    bool MayDropWithoutAsking() const { return IsBuiltIn() || !Unsaved(); }

    // Whether Save has anything to write: unsaved changes, or a file that is
    // no longer there.
    bool NeedsSaving() const;
    // Whether Save can write the picture back into its own file in its own
    // format, which it holds whole; where not, it asks for a name as Save
    // as does.
    bool SavesInPlace() const;
    // The name Save as suggests: the file's own, with ".png" in place of an
    // extension whose format is not written; the picture's name with
    // ".png" where there is no file.
    QString SuggestedFileName(const QString& fallbackName) const;

    // A picture opened from `fileName` replaces the document: a history of
    // its own, saved as it is.
    void Open(TLoadedPicture picture, const QString& fileName);

    // A picture from elsewhere (the clipboard, a drop) as a step. On a
    // picture from a file it is a step of that file's, saved into it; on any
    // other it starts a picture named `name` without a file. False when the
    // step cannot be undone.
    bool TakeImage(TBitmap bitmap, const QString& name);

    // Fill and mix as steps of the history. A buffer for the result: the
    // history's own where it has one, else a new bitmap; none where its
    // memory cannot be had (the picture and its history are then unchanged).
    std::optional<TBitmap> TakeBuffer(int width, int height, TPixelFormat format);
    void GiveBack(TBitmap buffer) { FHistory.GiveBack(std::move(buffer)); }
    // The result is in the picture and `before` held the state it replaced;
    // false when the step cannot be undone (it did not fit the budget).
    bool RecordStep(TBitmap before);
    // A step done in place, without its old state: nothing before it can be
    // undone any more.
    void RecordStepWithoutUndo();
    std::uint64_t HistoryBudget() const { return FHistory.Budget(); }

    // A step that changed part of the picture in place: `patch` holds that
    // part's old pixels, which is all the history keeps of it. False when
    // the step cannot be undone (it did not fit the budget).
    bool RecordPatch(TPicturePatch patch);

    // The selection: the part of the picture fill and mix are limited to.
    // Null where there is none, where it holds no pixel (the whole picture
    // is then meant), and once the picture has another size. It is no part
    // of the picture: not in its history, its files or the clipboard.
    const TRegionMask* Selection() const;
    enum class TSelectionChange { Replace, Add, Subtract };
    // Combines `region` (of the picture's size; another throws
    // std::invalid_argument) with the selection: in its place, added to it,
    // or taken out of it.
    void ChangeSelection(TRegionMask region, TSelectionChange how);
    void SelectAll();
    void SelectNone();
    // Every pixel the selection leaves out, and none it holds; with no
    // selection, every pixel.
    void InvertSelection();

    bool CanUndo() const { return FHistory.CanUndo(); }
    bool CanRedo() const { return FHistory.CanRedo(); }
    // Bring the state before (after) the current one back into the picture;
    // nothing happens where there is none. Where the step was one of a part
    // (a patch), the rows it changed in place come back, for the preview
    // and the view to take again alone.
    std::optional<std::pair<int, int>> Undo();
    std::optional<std::pair<int, int>> Redo();

    // The current state has been written into `fileName` in `format`: it is
    // now that file's, and saved.
    void Saved(const QString& fileName, const QByteArray& format);

private:
    std::uint64_t AddSource(TPictureSource source);

    std::optional<std::pair<int, int>> Step(bool undo);
    // The selection made for the picture's size of the time (or none).
    TRegionMask& CurrentSelection();

    TPicture& FPicture;
    TRegionMask FSelection;
    // What each state of the history belongs to; its tag is the index here.
    std::vector<TPictureSource> FSources;
    TPictureHistory FHistory;
};
