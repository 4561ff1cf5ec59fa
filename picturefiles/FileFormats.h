#pragma once

#include "picturefiles/TPictureFile.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

// The formats the program knows, one entry each, every fact about a format
// in its entry: its names, how its files are told by their content, who
// reads and writes it, and what its files keep beside their pixels. Each
// codec's file contributes the entries of the formats it handles; the
// questions a save asks (TPictureFile.h) are answered from them alone.

// What a file of the format holds beside its pixels, where the program's
// writer of it puts that in.
struct TFormatKeeps {
    bool Transparency = false; // an alpha channel
    bool ColourProfile = false; // an ICC profile
    bool Exif = false; // a photo's EXIF block
    bool Xmp = false; // an XMP packet
    bool Iptc = false; // an IPTC block
    bool Comment = false; // the picture's comment
    bool Texts = false; // texts under keywords of their own (Author, Copyright, ...)
};

// What the format calls the several images a file of it may hold.
enum class TFrameKind {
    Images, // icons of several sizes, or no word of its own
    Pages, // a document's pages
    Frames, // an animation's frames
};

struct TFileFormat {
    QByteArray Key; // the name a file read in it carries ("jpeg")
    QString Name; // the name messages give it ("JPEG")
    QList<QByteArray> Extensions; // every ending of a file name that asks for it, the key's own among them
    // Whether a file whose first bytes (all of them, up to 4096) are `head`
    // is of this format.
    bool (*HasContent)(const QByteArray& head) = nullptr;
    // The loader tells Qt's reader the format where the content test finds
    // it, sparing the look at every image plugin Qt has.
    bool NamedByContent = false;
    // Its files are read whole, so that the checks on their structure find
    // a cut or a damage the decoder would make up pixels for.
    bool CheckedWhole = false;
    // Qt's reader tells a file's size from its header without a word on
    // the error output, a damaged file's too.
    bool HeaderReadQuietly = false;
    // Read and written where this machine's Qt has a reader (writer) of the
    // extension's name; our own decoders and encoders may do the work.
    bool QtReads = false;
    bool QtWrites = false;
    // A format of a library of our own, not Qt's: whether this machine's
    // library reads (writes) it, its whole file's picture, the size its
    // header gives, and the file written of a picture.
    bool (*LibraryReads)(const QByteArray& key) = nullptr;
    bool (*LibraryWrites)(const QByteArray& key) = nullptr;
    TLoadedPicture (*LibraryDecode)(const QByteArray& bytes, const QString& fileName, TLoadControl* control) = nullptr;
    std::optional<QSize> (*LibrarySize)(const QByteArray& bytes) = nullptr;
    QByteArray (*LibraryEncode)(
        const QImage& image, const QByteArray& key, const TPictureMetadata& metadata, int quality, QString& problem)
        = nullptr;
    TFormatKeeps Keeps {};
    // The most bytes one of its segments holds, which an XMP packet (with
    // its namespace) or an IPTC block must fit in; 0 for no such limit.
    qsizetype SegmentBytes = 0;
    // The widest and highest picture it holds; 0 for any.
    int LargestSide = 0;
    TFrameKind FramesAre = TFrameKind::Images;

    // Whether a program that knows the format is meant to write it, on any
    // machine.
    bool IsWritten() const { return QtWrites || LibraryWrites; }
    // Whether this machine reads (writes) it by this extension.
    bool ReadsHere(const QByteArray& extension) const;
    bool WritesHere(const QByteArray& extension) const;
    // Whether its files are read and written by a library of our own, past Qt.
    bool IsLibraryFormat() const { return LibraryDecode != nullptr; }
};

// Every format the program knows, each once.
const std::vector<TFileFormat>& FileFormats();

// The entry of the format with this key or extension, in any case; none
// for a name no format goes by.
const TFileFormat* FindFileFormat(const QByteArray& keyOrExtension);

// The format of a library of our own whose content test knows `head`; none
// for any other file.
const TFileFormat* LibraryFormatOf(const QByteArray& head);

// The format the loader names by its content (NamedByContent); none where
// Qt's readers decide.
const TFileFormat* FormatNamedBy(const QByteArray& head);

// What the format calls the images of a file with several; Images for a
// format we do not know.
TFrameKind FormatFrameKind(const QByteArray& format);

// The entries each codec's file contributes.
std::vector<TFileFormat> JpegFileFormats(); // JpegFile.cpp
std::vector<TFileFormat> PngFileFormats(); // PngFile.cpp
std::vector<TFileFormat> TiffFileFormats(); // TiffFile.cpp
std::vector<TFileFormat> HeifFileFormats(); // HeifCodec.cpp
std::vector<TFileFormat> JxlFileFormats(); // JxlCodec.cpp
std::vector<TFileFormat> WebpFileFormats(); // WebpFile.cpp
std::vector<TFileFormat> QtReaderFileFormats(); // QtReaderFormats.cpp
