#pragma once

#include "picturefiles/TPictureFile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// A file written piece by piece that is given its name only once it is
// whole: made unnamed in the folder (O_TMPFILE) and linked to the name (to
// a hidden name beside it, renamed to the name, where a file there is to be
// replaced), or, where the file system makes no unnamed files
// (FUELLFARBE_NO_UNNAMED_FILES=1 takes this road everywhere), under a
// hidden temporary name beside it. With TReplace::Never the name is
// taken only where nothing is there at that moment, in one step of the
// system's (linkat, or renameat2 with RENAME_NOREPLACE), so that another
// process saving to the same name at the same time is never written over;
// with TReplace::Allowed it does what QSaveFile does, for the names that
// are no UTF-8 too: the file a link at the name leads to is replaced by a
// rename, and the new file takes the old one's permissions. A landing that
// is not finished, or fails, leaves nothing behind.
class TFileLanding {
public:
    TFileLanding(const QString& fileName, TReplace replace);
    ~TFileLanding();
    TFileLanding(const TFileLanding&) = delete;
    TFileLanding& operator=(const TFileLanding&) = delete;

    // Set where the file could not be made, or a write failed.
    const TFileError& Error() const { return FError; }

    // Appends bytes; false once anything failed.
    bool Write(const char* data, qsizetype size) { return Put(data, size, -1); }
    bool Write(const QByteArray& bytes) { return Write(bytes.constData(), bytes.size()); }

    // Writes bytes at `offset` from the file's start, wherever the bytes
    // before have come to (a file whose rows are stored bottom-up); false
    // once anything failed.
    bool WriteAt(std::uint64_t offset, const QByteArray& bytes);

    // The bytes written so far.
    qint64 Written() const { return FWritten; }

    // Syncs the file and gives it its name; its failure else (Exists where
    // TReplace::Never met a file there).
    TFileError Finish();

private:
    // Writes at `offset`, or after the bytes before where it is negative.
    bool Put(const char* data, qsizetype size, qint64 offset);
    TFileError Failed(TFileProblem problem, int error);
    void Abandon();

    QString FFileName;
    TReplace FReplace;
    TFileError FError;
    int FDescriptor = -1;
    QByteArray FTarget; // the name it lands at, every link followed where it replaces
    QByteArray FHidden; // the start of the hidden names beside it
    QByteArray FTemporary; // the hidden name it has meanwhile, if any
    bool FReplacing = false; // a file is there, and it takes that one's permissions
    unsigned FMode = 0;
    qint64 FWritten = 0;
};
