/*
 * Turns a TFileError into a short translated message for the user. DescribeFileError first
 * prepares the name to show and a note about an existing file, then picks the text by Problem,
 * with Writing, Size, Bytes and BytesNeeded choosing between wordings. The note comes from looking
 * at the file system during the call, so it tells the state at that time and not at the time of
 * the failure.
 */
#include "picturefiles/TPictureFile.h"

#include "picturefiles/FileNames.h"
#include "picturefiles/PictureFileParts.h"

#include <QDir>
#include <QLocale>

// The messages for people that a failure to open or save makes.

using namespace PictureFileParts;

// None, and any value without a case, gives an empty string. What Detail must hold depends on
// Problem: the cause for a refused read or write, a format's name for NotAPicture and
// TooLargeForFormat, the unknown extension for UnknownFormat.
QString DescribeFileError(const TFileError& error)
{
    // Only the message uses the shown name. The tests below need the original, because ShownName
    // drops the escapes that lead to a file whose name is not UTF-8. NameIsLink is asked as well
    // since NameExists misses a link to nowhere.
    const QString name = QDir::toNativeSeparators(ShownName(error.FileName));
    // Said only where a file of that name is there to be unchanged.
    const QString unchanged
        = error.Writing && !error.FileName.isEmpty() && (NameExists(error.FileName) || NameIsLink(error.FileName))
        ? TPictureFileTexts::tr("An existing file of that name is unchanged.")
        : QString();
    const QLocale locale;
    switch (error.Problem) {
    case TFileProblem::None:
        return {};
    case TFileProblem::Missing:
        return TPictureFileTexts::tr("%1 does not exist.").arg(name);
    case TFileProblem::IsFolder:
        return error.Writing
            ? TPictureFileTexts::tr("%1 is a folder: a picture cannot be saved under its name.").arg(name)
            : TPictureFileTexts::tr("%1 is a folder, not a picture file.").arg(name);
    case TFileProblem::NoPermission:
        // With nothing there to be unchanged, the note is empty and trimmed() takes off the space
        // left before it; the other texts that end in the note do the same.
        return error.Writing
            ? TPictureFileTexts::tr("You may not write %1 (%2). %3").arg(name, error.Detail, unchanged).trimmed()
            : TPictureFileTexts::tr("You may not read %1 (%2).").arg(name, error.Detail);
    case TFileProblem::Empty:
        return TPictureFileTexts::tr("%1 is empty: it holds no picture.").arg(name);
    case TFileProblem::NotAFile:
        return TPictureFileTexts::tr("%1 is not a file but a device, pipe or socket: only files hold pictures to open.")
            .arg(name);
    case TFileProblem::NotAPicture:
        return error.Detail.isEmpty()
            ? TPictureFileTexts::tr("%1 holds no picture in a format this program opens.").arg(name)
            : TPictureFileTexts::tr("%1 holds a picture in the %2 format, which this program does not open.")
                  .arg(name, error.Detail);
    case TFileProblem::CutShort:
        // The numbers appear only where they show the cut: 500 bytes present and 800 needed are
        // both named, while a BytesNeeded of 0 gets the general wording.
        return error.BytesNeeded > error.Bytes
            ? TPictureFileTexts::tr("%1 is cut short: it has %2 bytes, and its picture needs %3.")
                  .arg(name, locale.toString(error.Bytes), locale.toString(error.BytesNeeded))
            : TPictureFileTexts::tr("%1 is cut short: the file ends before its picture does.").arg(name);
    case TFileProblem::Damaged:
        return TPictureFileTexts::tr("%1 is damaged or cut short and cannot be read (%2).").arg(name, error.Detail);
    case TFileProblem::TooLarge:
        // An invalid Size means that Limit is on the bytes of the file; otherwise it is on the
        // memory of the opened picture.
        if (!error.Size.isValid())
            return TPictureFileTexts::tr(
                "%1 is too large to open: the file has %2, and this program reads files of this format of up to %3.")
                .arg(name, locale.formattedDataSize(static_cast<qint64>(error.Bytes)),
                    locale.formattedDataSize(static_cast<qint64>(error.Limit)));
        // Without BytesNeeded the memory is reckoned at 4 bytes a pixel: 1000 x 500 gives
        // 2,000,000 bytes. The width is widened to 64 bits first, as the product could overflow an
        // int.
        return TPictureFileTexts::tr(
            "%1 is too large to open: its picture of %2 x %3 pixels would take %4 of memory, and this "
            "program opens pictures of up to %5.")
            .arg(name)
            .arg(error.Size.width())
            .arg(error.Size.height())
            .arg(locale.formattedDataSize(error.BytesNeeded > 0
                         ? static_cast<qint64>(error.BytesNeeded)
                         : static_cast<qint64>(error.Size.width()) * error.Size.height() * 4),
                locale.formattedDataSize(static_cast<qint64>(error.Limit)));
    case TFileProblem::NoMemory:
        if (error.Writing)
            return TPictureFileTexts::tr("There is not enough memory to save %1. %2").arg(name, unchanged).trimmed();
        if (!error.Size.isValid())
            return TPictureFileTexts::tr("There is not enough memory to open %1.").arg(name);
        return TPictureFileTexts::tr("There is not enough memory to open %1 (%2 x %3 pixels).")
            .arg(name)
            .arg(error.Size.width())
            .arg(error.Size.height());
    case TFileProblem::TooLargeForFormat:
        // %3 stands twice and one arg fills both, so a Limit of 5000 reads "5000 x 5000".
        return TPictureFileTexts::tr(
            "%1 cannot be saved: the %2 format holds pictures of up to %3 x %3 pixels, and this "
            "one is %4 x %5. %6")
            .arg(name, error.Detail)
            .arg(error.Limit)
            .arg(error.Size.width())
            .arg(error.Size.height())
            .arg(unchanged)
            .trimmed();
    case TFileProblem::UnknownFormat:
        return TPictureFileTexts::tr(
            "%1 cannot be saved: \"%2\" names no picture format this program writes. Use an extension "
            "such as .png or .jpg. %3")
            .arg(name, error.Detail, unchanged)
            .trimmed();
    case TFileProblem::DiskFull:
        return TPictureFileTexts::tr("%1 could not be saved: the disk is full. %2").arg(name, unchanged).trimmed();
    case TFileProblem::ReadFailed:
        return TPictureFileTexts::tr("%1 cannot be read (%2).").arg(name, error.Detail);
    case TFileProblem::WriteFailed:
        return TPictureFileTexts::tr("%1 could not be saved (%2). %3").arg(name, error.Detail, unchanged).trimmed();
    case TFileProblem::Cancelled:
        return TPictureFileTexts::tr("Opening %1 was stopped.").arg(name);
    case TFileProblem::Exists:
        return TPictureFileTexts::tr("%1 exists already and is left as it is.").arg(name);
    }
    return {};
}
