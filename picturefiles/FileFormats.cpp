#include "picturefiles/FileFormats.h"

#include <QImageReader>
#include <QImageWriter>

bool TFileFormat::ReadsHere(const QByteArray& extension) const
{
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

const std::vector<TFileFormat>& FileFormats()
{
    // Gathered on first use, not by the codecs' static objects, so that no
    // order of their initialisation matters.
    static const std::vector<TFileFormat> formats = [] {
        std::vector<TFileFormat> all;
        for (std::vector<TFileFormat> (*contributor)() :
            { QtReaderFileFormats, JpegFileFormats, PngFileFormats, TiffFileFormats, HeifFileFormats, JxlFileFormats })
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
