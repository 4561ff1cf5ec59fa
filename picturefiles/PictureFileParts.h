#pragma once

#include "imagefiles/picture_checks.h"
#include "picturefiles/FileFormats.h"
#include "picturefiles/TPictureFile.h"

#include <QCoreApplication>

// What the parts of the picture-file code (opening, saving, the losses,
// the messages) share: the context of their texts and the failures they
// give back as data.
namespace PictureFileParts {

// The context of the texts of picture files in the translations.
struct TPictureFileTexts {
    Q_DECLARE_TR_FUNCTIONS(TPictureFile)
};

inline TFileError Failure(TFileProblem problem, const QString& fileName, const QString& detail = {})
{
    TFileError error;
    error.Problem = problem;
    error.FileName = fileName;
    error.Detail = detail;
    return error;
}

inline TLoadedPicture Refused(TFileError error)
{
    TLoadedPicture picture;
    picture.Error = std::move(error);
    return picture;
}

inline TFileError TooLarge(const QString& fileName, QSize size)
{
    TFileError error = Failure(TFileProblem::TooLarge, fileName);
    error.Size = size;
    error.Limit = PictureByteLimit();
    return error;
}

// A file read whole, as the checks and our own readers take it.
inline TFileBytes FileBytesOf(const QByteArray& bytes)
{
    return { reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()) };
}

// Whether the entry of `format` keeps what `keeps` asks of it.
inline bool FormatKeeps(const QByteArray& format, bool TFormatKeeps::*keeps)
{
    const TFileFormat* entry = FindFileFormat(format);
    return entry && entry->Keeps.*keeps;
}

} // namespace PictureFileParts
