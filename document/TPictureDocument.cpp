/*
 * Ties each state of the picture to the file it belongs to. The history's current tag is an index
 * into FSources, so an undo or redo that crosses a paste also changes the name, format and
 * metadata that the getters report. A step starts with TakeBuffer where it needs a result bitmap,
 * changes the picture, and ends in one of the Record methods. The selection stays outside the
 * history and counts only while its size matches the picture's.
 */
#include "document/TPictureDocument.h"

#include "picturefiles/FileNames.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>
#include <utility>

TPictureDocument::TPictureDocument(TPicture& picture, std::uint64_t historyBudget)
    : FPicture(picture)
    , FSources { TPictureSource {} }
    , FHistory(historyBudget)
{
    // A new history has no saved state, so AtSaved() would be false; Reset marks this one saved
    // and gives it tag 0, the index of the single source above.
    FHistory.Reset(0, true);
}

bool TPictureDocument::NeedsSaving() const
{
    return Unsaved() || FileName().isEmpty() || !NameExists(FileName());
}

bool TPictureDocument::SavesInPlace() const
{
    return !FileName().isEmpty() && FormatIsWritable(Format()) && !Source().Incomplete;
}

QString TPictureDocument::SuggestedFileName(const QString& fallbackName) const
{
    const QString png = QStringLiteral(".png");
    if (FileName().isEmpty())
        return (IsBuiltIn() ? fallbackName : Name()) + png;
    if (FormatIsWritable(Format()))
        return FileName();
    // Only the last extension is replaced: with a format that is not written, /a/photo.old.xyz
    // gives /a/photo.old.png.
    const QFileInfo file(FileName());
    return file.absoluteDir().filePath(file.completeBaseName() + png);
}

// Entries are only appended, as the states kept for undo and redo hold their indexes; Open alone
// replaces the list, and resets the history with it.
std::uint64_t TPictureDocument::AddSource(TPictureSource source)
{
    FSources.push_back(std::move(source));
    return FSources.size() - 1;
}

void TPictureDocument::Open(TLoadedPicture picture, const QString& fileName)
{
    const QFileInfo file(fileName);
    // The states of the picture before are gone with their history.
    FSources = { TPictureSource { ShownName(file.fileName()), AbsoluteName(fileName), std::move(picture.Format),
        std::move(picture.Metadata), static_cast<bool>(picture.Incomplete) } };
    FPicture.Assign(std::move(picture.Bitmap));
    // Tag 0 is the one source left; with an older tag, say 2, Source() would throw.
    FHistory.Reset(0, true);
    // Cleared by hand, as a new picture of the same size would pass the size test in Selection().
    FSelection = TRegionMask();
}

bool TPictureDocument::TakeImage(TBitmap bitmap, const QString& name)
{
    // A paste over the built-in picture (tag 0) adds source 1, and undo returns to tag 0; over a
    // picture from a file the tag stays, so Save still goes to that file.
    const std::uint64_t tag = FileName().isEmpty() ? AddSource(TPictureSource { name, QString(), QByteArray(), {} })
                                                   : FHistory.CurrentTag();
    FSelection = TRegionMask(); // a selection of the picture that goes
    TBitmap before = FPicture.Exchange(std::move(bitmap), {});
    // Record would accept a bitmap of 0 bytes, since that fits any budget, and undo would then
    // bring back an empty picture. RecordWithoutUndo also forgets the saved state, so the document
    // counts as unsaved until the next Saved().
    if (before.HeldBytes() == 0 || before.HeldBytes() > FHistory.Budget()) {
        FHistory.RecordWithoutUndo(tag);
        return false;
    }
    return FHistory.Record(std::move(before), tag);
}

std::optional<TBitmap> TPictureDocument::TakeBuffer(int width, int height, TPixelFormat format)
{
    return FHistory.TakeBuffer(width, height, format);
}

bool TPictureDocument::RecordStep(TBitmap before)
{
    const std::uint64_t tag = FHistory.CurrentTag();
    if (before.HeldBytes() == 0 || before.HeldBytes() > FHistory.Budget()) {
        FHistory.RecordWithoutUndo(tag);
        return false;
    }
    return FHistory.Record(std::move(before), tag);
}

bool TPictureDocument::RecordPatch(TPicturePatch patch)
{
    const std::uint64_t tag = FHistory.CurrentTag();
    // No test for 0 bytes here: a patch without pixels still counts as a step, and the picture
    // itself never left its place.
    if (patch.HeldBytes() > FHistory.Budget()) {
        FHistory.RecordWithoutUndo(tag);
        return false;
    }
    return FHistory.Record(std::move(patch), tag);
}

// A mask of another size is hidden, not deleted: select on a pasted 50 x 50 picture, undo to 100 x
// 100, and this gives null; redo shows the selection again, unless CurrentSelection() replaced it
// in between.
const TRegionMask* TPictureDocument::Selection() const
{
    const TBitmap& bitmap = FPicture.Bitmap();
    if (FSelection.Width() != bitmap.Width() || FSelection.Height() != bitmap.Height() || FSelection.Empty())
        return nullptr;
    return &FSelection;
}

TRegionMask& TPictureDocument::CurrentSelection()
{
    const TBitmap& bitmap = FPicture.Bitmap();
    if (FSelection.Width() != bitmap.Width() || FSelection.Height() != bitmap.Height())
        FSelection = TRegionMask(bitmap.Width(), bitmap.Height());
    return FSelection;
}

void TPictureDocument::ChangeSelection(TRegionMask region, TSelectionChange how)
{
    TRegionMask& selection = CurrentSelection();
    if (region.Width() != selection.Width() || region.Height() != selection.Height())
        throw std::invalid_argument("a selection of another size than the picture's");
    switch (how) {
    case TSelectionChange::Replace:
        selection = std::move(region);
        return;
    case TSelectionChange::Add:
        selection.Unite(region);
        return;
    case TSelectionChange::Subtract:
        // Taking out the last pixel leaves an empty mask, for which Selection() gives null: fill
        // and mix then cover the whole picture.
        selection.Subtract(region);
        return;
    }
}

void TPictureDocument::SelectAll()
{
    FSelection = TRegionMask::All(FPicture.Bitmap().Width(), FPicture.Bitmap().Height());
}

void TPictureDocument::SelectNone()
{
    FSelection = TRegionMask();
}

void TPictureDocument::InvertSelection()
{
    CurrentSelection().Invert();
}

void TPictureDocument::RecordStepWithoutUndo()
{
    FHistory.RecordWithoutUndo(FHistory.CurrentTag());
}

std::optional<std::pair<int, int>> TPictureDocument::Undo()
{
    // Tested before Step, which moves the bitmap out of the picture first. The caller gets nullopt
    // both here and after a whole state came back, so only CanUndo() tells the two apart.
    if (!FHistory.CanUndo())
        return std::nullopt;
    return Step(true);
}

std::optional<std::pair<int, int>> TPictureDocument::Redo()
{
    if (!FHistory.CanRedo())
        return std::nullopt;
    return Step(false);
}

std::optional<std::pair<int, int>> TPictureDocument::Step(bool undo)
{
    // The picture's bitmap goes into the history and the state taken from
    // it comes in its place, with one notification. A patch swapped into
    // the bitmap itself changes no fourth byte: fill and mix keep them.
    TBitmap current = std::move(FPicture.Bitmap());
    std::optional<TBitmap> taken;
    try {
        taken.emplace(undo ? FHistory.Undo(std::move(current)) : FHistory.Redo(std::move(current)));
    } catch (...) {
        // The history takes the bitmap only once it cannot fail: the picture
        // gets it back as it was.
        FPicture.Bitmap() = std::move(current);
        throw;
    }
    TBitmap back = std::move(*taken);
    // Read after the step, which sets it anew: a patch over rows 10 to 19 gives (10, 20), a whole
    // state nullopt.
    const std::optional<std::pair<int, int>> rows = FHistory.LastStepRows();
    TPictureChange change; // another state of the whole: replaced
    if (rows) {
        change.Kind = TPictureChange::TKind::Rows;
        change.FirstRow = rows->first;
        change.EndRow = rows->second;
    }
    // What Exchange returns is just the emptied bitmap left by the move above, so it is dropped.
    static_cast<void>(FPicture.Exchange(std::move(back), change));
    return rows;
}

void TPictureDocument::Saved(const QString& fileName, const QByteArray& format)
{
    // Changed in place, so every state with this tag, undone ones included, now belongs to the new
    // file.
    TPictureSource& source = FSources.at(FHistory.CurrentTag());
    const QFileInfo file(fileName);
    // Compared before the format is overwritten below; quality and lossless describe the old
    // format's coding and survive only a save in the same one.
    const bool sameFormat = source.Format == format;
    source.Name = ShownName(file.fileName());
    source.FileName = AbsoluteName(fileName);
    source.Format = format;
    // The file now holds this one picture, in 8 bits a channel, with what
    // else of it the format holds (the EXIF block and comment only where it
    // writes them, so that a later save warns of nothing already dropped).
    source.Metadata = WrittenMetadata(source.Metadata, format);
    source.Metadata.Frames = 1;
    source.Metadata.DeepChannels = false;
    if (!sameFormat) {
        source.Metadata.Quality = -1;
        source.Metadata.Lossless = false;
    }
    // Marks this one state: undoing a step makes the document unsaved, redoing it makes it saved
    // again.
    FHistory.MarkSaved();
}
