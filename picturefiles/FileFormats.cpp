/*
 * Gathers the codecs' format entries into one table and answers questions about a format by
 * searching it. Lookups by name go through FindFileFormat and lookups by content through the
 * entries' HasContent tests; in both, the first matching entry in table order wins. Whether a
 * format can be read or written here is asked of the library's own function or of Qt's plugin
 * lists at the time of the call, so the file dialogs offer what this machine handles.
 */
#include "picturefiles/FileFormats.h"

#include "picturefiles/PictureFileParts.h"

#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>

#include <algorithm>

bool TFileFormat::ReadsHere(const QByteArray& extension) const
{
    // The library is asked by Key, so all extensions of its entry share one answer; Qt, below, is
    // asked for the extension itself.
    if (LibraryReads)
        return LibraryReads(Key);
    return QtReads && QImageReader::supportedImageFormats().contains(extension.toLower());
}

bool TFileFormat::WritesHere(const QByteArray& extension) const
{
    if (LibraryWrites)
        return LibraryWrites(Key);
    return QtWrites && QImageWriter::supportedImageFormats().contains(extension.toLower());
}

// The table is built once and not changed afterwards, so the entry pointers that the lookups
// return stay valid for the rest of the run.
const std::vector<TFileFormat>& FileFormats()
{
    // Gathered on first use, not by the codecs' static objects, so that no
    // order of their initialisation matters.
    static const std::vector<TFileFormat> formats = [] {
        std::vector<TFileFormat> all;
        for (std::vector<TFileFormat> (*contributor)() : { QtReaderFileFormats, WebpFileFormats, JpegFileFormats,
                 PngFileFormats, TiffFileFormats, HeifFileFormats, JxlFileFormats })
            for (TFileFormat& format : contributor())
                all.push_back(std::move(format));
        return all;
    }();
    return formats;
}

const TFileFormat* FindFileFormat(const QByteArray& keyOrExtension)
{
    const QByteArray lower = keyOrExtension.toLower();
    for (const TFileFormat& format : FileFormats())
        if (format.Key == lower || format.Extensions.contains(lower))
            return &format;
    return nullptr;
}

const TFileFormat* LibraryFormatOf(const QByteArray& head)
{
    for (const TFileFormat& format : FileFormats())
        if (format.IsLibraryFormat() && format.HasContent && format.HasContent(head))
            return &format;
    return nullptr;
}

const TFileFormat* FormatNamedBy(const QByteArray& head)
{
    // HasContent is called without a null test here, so an entry that sets NamedByContent must
    // supply it.
    for (const TFileFormat& format : FileFormats())
        if (format.NamedByContent && format.HasContent(head))
            return &format;
    return nullptr;
}

TFrameKind FormatFrameKind(const QByteArray& format)
{
    const TFileFormat* entry = FindFileFormat(format);
    return entry ? entry->FramesAre : TFrameKind::Images;
}

// The questions of TPictureFile.h about formats alone.

using namespace PictureFileParts;

bool FormatIsWritable(const QByteArray& format)
{
    const TFileFormat* entry = FindFileFormat(format);
    return entry && entry->WritesHere(format);
}

// The name a format goes by, whichever of its extensions named it.
QString FormatName(const QByteArray& format)
{
    const TFileFormat* entry = FindFileFormat(format);
    return entry ? entry->Name : QString::fromLatin1(format.toUpper());
}

// A name without a suffix gives "png". "a.b.JPG" gives "jpg", not the entry's Key, where a written
// format has that extension; any other suffix gives an empty array. IsWritten does not look at the
// machine, so a format named here can still be refused by FormatIsWritable.
QByteArray FormatForFileName(const QString& fileName)
{
    const QByteArray suffix = QFileInfo(fileName).suffix().toLower().toLatin1();
    if (suffix.isEmpty())
        return "png";
    const TFileFormat* entry = FindFileFormat(suffix);
    return entry && entry->IsWritten() ? suffix : QByteArray();
}

namespace {

// The extensions of the formats this machine reads (writes): those of Qt's
// readers in the order of their names, then those of our own libraries.
QList<QByteArray> ExtensionsHere(bool (TFileFormat::*here)(const QByteArray&) const)
{
    QList<QByteArray> throughQt, throughLibraries;
    for (const TFileFormat& format : FileFormats())
        for (const QByteArray& extension : format.Extensions)
            if ((format.*here)(extension))
                (format.IsLibraryFormat() ? throughLibraries : throughQt) << extension;
    std::sort(throughQt.begin(), throughQt.end());
    return throughQt + throughLibraries;
}

// A file dialog's filters: the pictures of these formats, and all files.
QStringList Filters(const QList<QByteArray>& formats)
{
    // "png" and "jpg" become "Pictures (*.png *.jpg)" before translation.
    QStringList patterns;
    for (const QByteArray& format : formats)
        patterns << QStringLiteral("*.") + QString::fromLatin1(format);
    return { TPictureFileTexts::tr("Pictures (%1)").arg(patterns.join(QLatin1Char(' '))),
        TPictureFileTexts::tr("All files (*)") };
}

} // namespace

QList<QByteArray> OpenableFormats()
{
    return ExtensionsHere(&TFileFormat::ReadsHere);
}

QStringList OpenFilters()
{
    return Filters(OpenableFormats());
}

QStringList SaveFilters()
{
    return Filters(ExtensionsHere(&TFileFormat::WritesHere));
}
