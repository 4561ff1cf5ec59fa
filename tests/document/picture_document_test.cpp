// The document without a window: the sequence of roads a picture takes
// (opened, filled, pasted, undone, saved) against where each state belongs,
// whether it may go without asking, and what Save and Save as would do.

#include "document/TPictureDocument.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A 24-bit bitmap of one grey value, told apart by it.
TBitmap Plain(int width, int height, std::uint8_t value)
{
    TBitmap bitmap(width, height, pf24bit);
    for (int y = 0; y < height; ++y)
        std::memset(bitmap.ScanLine(y), value, static_cast<std::size_t>(width) * 3);
    return bitmap;
}

std::uint8_t ValueOf(const TBitmap& bitmap)
{
    return bitmap.ScanLine(0)[0];
}

TLoadedPicture Loaded(std::uint8_t value, const char* format)
{
    TLoadedPicture picture;
    picture.Bitmap = Plain(4, 3, value);
    picture.Format = format;
    return picture;
}

class PictureDocument : public testing::Test {
protected:
    PictureDocument() { FPicture.Assign(Plain(4, 3, 1)); }

    // A step as fill and mix make it: the result in a buffer of the
    // history's, the old state kept.
    void Step(std::uint8_t value)
    {
        TBitmap next = *FDocument.TakeBuffer(4, 3, pf24bit);
        std::memset(next.ScanLine(0), value, 12);
        for (int y = 1; y < 3; ++y)
            std::memset(next.ScanLine(y), value, 12);
        ASSERT_TRUE(FDocument.RecordStep(FPicture.Exchange(std::move(next), { TPictureChange::TKind::Filled, value })));
    }

    QString Path(const char* name) const { return QDir(FFolder.path()).filePath(QString::fromLatin1(name)); }

    QTemporaryDir FFolder;
    TPicture FPicture;
    TPictureDocument FDocument { FPicture, 1 << 20 };
};

TEST_F(PictureDocument, EachRoadLeavesThePictureWhereItBelongs)
{
    QFile(Path("photo.png")).open(QIODevice::WriteOnly);
    const struct {
        const char* Road;
        std::uint8_t Shown; // the picture's value afterwards
        const char* Name;
        const char* File; // below the folder; "" for none
        bool MayGo; // may be replaced or closed without asking
    } roads[] = {
        { "start", 1, "", "", true },
        { "fill 2", 2, "", "", true }, // the built-in picture, changed: still no question
        { "paste 3", 3, "Pasted picture", "", false },
        { "undo", 2, "", "", true },
        { "open photo.png 5", 5, "photo.png", "photo.png", true },
        { "fill 6", 6, "photo.png", "photo.png", false },
        { "paste 7", 7, "photo.png", "photo.png", false }, // a step of the file's
        { "undo", 6, "photo.png", "photo.png", false },
        { "undo", 5, "photo.png", "photo.png", true }, // back at the saved state
        { "redo", 6, "photo.png", "photo.png", false },
        { "save as copy.bmp", 6, "copy.bmp", "copy.bmp", true },
        { "undo", 5, "copy.bmp", "copy.bmp", false }, // saved as another file: the whole picture is that file's
        { "redo", 6, "copy.bmp", "copy.bmp", true },
    };
    for (const auto& road : roads) {
        const std::string step = road.Road;
        SCOPED_TRACE(step);
        if (step.starts_with("fill"))
            Step(road.Shown);
        else if (step.starts_with("paste"))
            FDocument.TakeImage(Plain(4, 3, road.Shown), QStringLiteral("Pasted picture"));
        else if (step == "undo")
            FDocument.Undo();
        else if (step == "redo")
            FDocument.Redo();
        else if (step.starts_with("open"))
            FDocument.Open(Loaded(road.Shown, "png"), Path("photo.png"));
        else if (step.starts_with("save as"))
            FDocument.Saved(Path("copy.bmp"), "bmp");
        EXPECT_EQ(ValueOf(FPicture.Bitmap()), road.Shown);
        EXPECT_EQ(FDocument.Name().toStdString(), road.Name);
        EXPECT_EQ(FDocument.FileName(), *road.File ? Path(road.File) : QString()) << FDocument.FileName().toStdString();
        EXPECT_EQ(FDocument.MayDropWithoutAsking(), road.MayGo);
    }
}

TEST_F(PictureDocument, OpeningStartsAHistoryOfItsOwn)
{
    Step(2);
    FDocument.Open(Loaded(5, "png"), Path("photo.png"));
    EXPECT_FALSE(FDocument.CanUndo());
    EXPECT_FALSE(FDocument.CanRedo());
    EXPECT_FALSE(FDocument.Unsaved());
}

TEST_F(PictureDocument, AFileOpenedByARelativeNameIsKeptByItsAbsoluteName)
{
    const QString here = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(FFolder.path()));
    FDocument.Open(Loaded(5, "jpeg"), QStringLiteral("photo.jpg"));
    QDir::setCurrent(here);
    EXPECT_EQ(FDocument.FileName(), Path("photo.jpg"));
    EXPECT_EQ(FDocument.SuggestedFileName(QStringLiteral("picture")), Path("photo.jpg"));
}

TEST_F(PictureDocument, SaveWritesOnlyWhatNeedsItWhereItCan)
{
    const struct {
        const char* Case;
        const char* File; // opened from; "" for none (pasted)
        const char* Format;
        bool Changed;
        bool FileThere;
        bool NeedsSaving;
        bool InPlace;
        const char* Suggested; // below the folder, or a plain name
        bool Incomplete = false; // only the part of a damaged file that was there
    } cases[] = {
        { "unchanged PNG", "a.png", "png", false, true, false, true, "a.png" },
        { "changed PNG", "a.png", "png", true, true, true, true, "a.png" },
        { "PNG since deleted", "a.png", "png", false, false, true, true, "a.png" },
        { "changed GIF, which is not written", "anim.gif", "gif", true, true, true, false, "anim.png" },
        { "pasted", "", "", true, false, true, false, "Pasted picture.png" },
        { "changed part of a cut JPEG", "cut.jpg", "jpeg", true, true, true, false, "cut.jpg", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        QFile::remove(Path(c.File));
        if (*c.File) {
            if (c.FileThere)
                QFile(Path(c.File)).open(QIODevice::WriteOnly);
            TLoadedPicture loaded = Loaded(5, c.Format);
            if (c.Incomplete)
                loaded.Incomplete.Problem = TFileProblem::CutShort;
            FDocument.Open(std::move(loaded), Path(c.File));
            if (c.Changed)
                Step(6);
        } else {
            FDocument.Open(Loaded(5, "png"), Path("base.png"));
            FDocument.Saved(QString(), QByteArray()); // a picture without a file
            FDocument.TakeImage(Plain(4, 3, 9), QStringLiteral("Pasted picture"));
        }
        EXPECT_EQ(FDocument.NeedsSaving(), c.NeedsSaving);
        EXPECT_EQ(FDocument.SavesInPlace(), c.InPlace);
        const QString suggested = QString::fromLatin1(c.Suggested);
        EXPECT_EQ(FDocument.SuggestedFileName(QStringLiteral("picture")), *c.File ? Path(c.Suggested) : suggested);
    }
}

TEST_F(PictureDocument, TheBuiltInPictureSuggestsTheFallbackName)
{
    EXPECT_EQ(FDocument.SuggestedFileName(QStringLiteral("picture")), QStringLiteral("picture.png"));
    EXPECT_TRUE(FDocument.NeedsSaving());
    EXPECT_FALSE(FDocument.SavesInPlace());
}

TEST_F(PictureDocument, ASaveIntoTheFileTellsWhatItNowHolds)
{
    TLoadedPicture animated = Loaded(5, "png");
    animated.Metadata.Frames = 3;
    animated.Metadata.DeepChannels = true;
    animated.Metadata.Quality = 92;
    FDocument.Open(std::move(animated), Path("a.png"));
    Step(6);
    FDocument.Saved(Path("a.png"), "png");
    EXPECT_EQ(FDocument.Metadata().Frames, 1);
    EXPECT_FALSE(FDocument.Metadata().DeepChannels);
    EXPECT_FALSE(FDocument.Unsaved());
    FDocument.Saved(Path("a.webp"), "webp");
    EXPECT_EQ(FDocument.Metadata().Quality, -1); // another format's quality says nothing of this one
}

TEST_F(PictureDocument, WhatASaveDroppedIsNoLongerTheFilesToWarnAbout)
{
    TLoadedPicture photo = Loaded(5, "jpeg");
    photo.Metadata.Exif = QByteArrayLiteral("Exif\0\0MM");
    photo.Metadata.Comment = QStringLiteral("taken at noon");
    FDocument.Open(std::move(photo), Path("a.jpg"));
    Step(6);
    FDocument.Saved(Path("a.jpg"), "jpeg"); // JPEG keeps both
    EXPECT_FALSE(FDocument.Metadata().Exif.isEmpty());
    EXPECT_EQ(FDocument.Metadata().Comment, QStringLiteral("taken at noon"));
    Step(7);
    FDocument.Saved(Path("a.png"), "png"); // PNG keeps both too
    EXPECT_FALSE(FDocument.Metadata().Exif.isEmpty());
    EXPECT_EQ(FDocument.Metadata().Comment, QStringLiteral("taken at noon"));
    EXPECT_TRUE(SaveLosses(FDocument.Bitmap(), FDocument.Metadata(), "png").isEmpty());
    Step(8);
    FDocument.Saved(Path("a.bmp"), "bmp"); // BMP keeps neither
    EXPECT_TRUE(FDocument.Metadata().Exif.isEmpty());
    EXPECT_TRUE(FDocument.Metadata().Comment.isEmpty());
    EXPECT_TRUE(SaveLosses(FDocument.Bitmap(), FDocument.Metadata(), "png").isEmpty());
}

} // namespace

namespace {

TRegionMask Cell(int x, int y)
{
    TRegionMask mask(4, 3);
    mask.Add(y, x, x);
    return mask;
}

} // namespace

// The selection combines as the tools ask, holds nothing as the whole
// picture, and is gone once the picture has another size; a step on a part
// comes back through undo and redo by its patch.
TEST_F(PictureDocument, SelectionsCombineAndPartStepsUndo)
{
    using TChange = TPictureDocument::TSelectionChange;
    EXPECT_EQ(FDocument.Selection(), nullptr);
    FDocument.ChangeSelection(Cell(0, 0), TChange::Replace);
    FDocument.ChangeSelection(Cell(3, 2), TChange::Add);
    ASSERT_NE(FDocument.Selection(), nullptr);
    EXPECT_EQ(FDocument.Selection()->PixelCount(), 2u);
    FDocument.ChangeSelection(Cell(0, 0), TChange::Subtract);
    EXPECT_EQ(FDocument.Selection()->PixelCount(), 1u);
    EXPECT_TRUE(FDocument.Selection()->Contains(3, 2));
    FDocument.InvertSelection();
    EXPECT_EQ(FDocument.Selection()->PixelCount(), 11u);
    FDocument.ChangeSelection(TRegionMask::All(4, 3), TChange::Subtract);
    EXPECT_EQ(FDocument.Selection(), nullptr); // nothing selected: the whole picture
    FDocument.SelectAll();
    EXPECT_EQ(FDocument.Selection()->PixelCount(), 12u);
    FDocument.SelectNone();
    EXPECT_EQ(FDocument.Selection(), nullptr);
    FDocument.InvertSelection();
    EXPECT_EQ(FDocument.Selection()->PixelCount(), 12u);
    EXPECT_THROW(FDocument.ChangeSelection(TRegionMask(5, 3), TChange::Add), std::invalid_argument);

    // A step on one pixel keeps that pixel.
    FDocument.ChangeSelection(Cell(1, 1), TChange::Replace);
    TPicturePatch patch(FPicture.Bitmap(), *FDocument.Selection());
    EXPECT_LT(patch.HeldBytes(), 40u);
    FPicture.Bitmap().ScanLine(1)[3] = 99;
    ASSERT_TRUE(FDocument.RecordPatch(std::move(patch)));
    EXPECT_TRUE(FDocument.Unsaved());
    FDocument.Undo();
    EXPECT_EQ(FPicture.Bitmap().ScanLine(1)[3], 1);
    EXPECT_FALSE(FDocument.Unsaved());
    FDocument.Redo();
    EXPECT_EQ(FPicture.Bitmap().ScanLine(1)[3], 99);
    EXPECT_EQ(FPicture.Bitmap().ScanLine(1)[0], 1);

    // A picture of another size takes no selection of the old one.
    ASSERT_TRUE(FDocument.TakeImage(Plain(6, 3, 5), QStringLiteral("pasted")));
    EXPECT_EQ(FDocument.Selection(), nullptr);
    FDocument.InvertSelection();
    EXPECT_EQ(FDocument.Selection()->PixelCount(), 18u);
}
