#pragma once

#include "platform/bitmap.h"

#include <QByteArray>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QList>
#include <QPair>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <vector>

// Reading and writing picture files. Failures come back as data (which
// file, which problem, the system's own words where it has some), so that
// the window words its message; nothing here shows anything.
// Opening is in PictureOpening.cpp, saving in PictureSaving.cpp, what a
// save keeps and drops in SaveLosses.cpp, the questions about formats in
// FileFormats.cpp, the messages in FileMessages.cpp.

enum class TFileProblem {
    None,
    Missing, // no such file
    IsFolder, // the name is a folder
    NoPermission, // reading or writing it is not allowed
    Empty, // a file of no bytes
    NotAFile, // a device, pipe or socket, not a file of its own
    NotAPicture, // no picture format we open
    CutShort, // the file ends before its picture does
    Damaged, // of a picture format, but its content makes no sense
    TooLarge, // its pixels would not fit in memory (Size holds the size), or the file
              // is larger than the bytes read whole may be (Size invalid, Bytes and Limit set)
    NoMemory, // it fits the limit, yet the memory could not be had
    UnknownFormat, // a name whose extension names no format we write
    TooLargeForFormat, // larger than the format holds (Size holds the size, Detail the format)
    DiskFull, // the disk filled up while writing
    ReadFailed, // the system could not read it (Detail says why)
    WriteFailed, // the system could not write it (Detail says why)
    Cancelled, // the load was stopped on request before it ended
    Exists, // a save that replaces nothing found a file of that name there already
};

struct TFileError {
    TFileProblem Problem = TFileProblem::None;
    QString FileName;
    QString Detail; // the system's or the decoder's own words, if any
    QSize Size; // for TooLarge: the picture's size in pixels
    std::uint64_t Limit = 0; // for TooLarge: the bytes a picture (or a file read whole) may take;
                             // for TooLargeForFormat: the pixels each way the format holds
    std::uint64_t Bytes = 0, BytesNeeded = 0; // for CutShort, where known; Bytes also for a file too large
    bool Writing = false; // the failure was in saving

    explicit operator bool() const { return Problem != TFileProblem::None; }
};

// What a file held beside its pixels, so that a save can keep it or say
// what it drops.
struct TPictureMetadata {
    QColorSpace ColorSpace; // the file's colour profile (ICC); invalid where it had none
    int Quality = -1; // JPEG: the quality its quantisation tables show; -1 unknown
    QSize ChromaSampling; // JPEG: the luma's sampling over the chroma's (1 x 1 for 4:4:4); invalid unknown
    bool Lossless = false; // WebP: the file was lossless (VP8L); AVIF, JPEG XL: coded so that it can be
    int Frames = 1; // images, pages or frames in the file; the picture is the first, shown one
    bool DeepChannels = false; // the file had more than 8 bits a channel (16-bit PNG or TIFF)
    QByteArray Exif; // the EXIF block as a JPEG's APP1 holds it, "Exif\0\0" included (JPEG, PNG's eXIf, HEIF); empty where none
    QString Comment; // the JPEG comment or the PNG text comment, if any
    // PNG: every text's keyword and text (tEXt, zTXt, iTXt), the comment's
    // among them, in the order read; empty for other formats.
    QList<QPair<QString, QString>> Texts;
    QSize DotsPerMeter; // the resolution the file gives, in dots per metre; invalid where it gives none
    QByteArray Xmp; // the XMP packet (JPEG's APP1, PNG's iTXt "XML:com.adobe.xmp"); empty where none
    QByteArray Iptc; // JPEG: the APP13 payload ("Photoshop 3.0\0" and its blocks, IPTC among them); empty where none
};

// A picture as read from a file or taken from the clipboard.
struct TLoadedPicture {
    TBitmap Bitmap { 0, 0, pf24bit };
    QByteArray Format; // the format its content is in ("png"); empty for the clipboard
    TFileError Error; // set when there is no picture
    TPictureMetadata Metadata; // what the file held beside the picture
    // Set where the picture is only what a damaged file holds (asked for
    // with TLoadControl::TakeWhatIsThere): why the rest is missing.
    TFileError Incomplete;
};

// What the caller of a load on another thread may do while it runs: ask it
// to stop (it then ends soon with Cancelled), and read how far it has come.
// Both are polled, so no callback crosses threads.
struct TLoadControl {
    std::atomic<bool> Cancelled { false };
    std::atomic<int> Permille { -1 }; // 0 to 1000 of the picture decoded; -1 while the decoder cannot tell
    // Set before the load starts: a JPEG whose data ends early, or breaks
    // off into a marker, gives the part that is there with Incomplete set,
    // in place of a refusal. A header that claims far more than the data
    // could ever code is refused still.
    bool TakeWhatIsThere = false;
};

// Whether a load with this control (none: a load nobody stops) is asked to stop.
inline bool WasCancelled(const TLoadControl* control)
{
    return control && control->Cancelled.load(std::memory_order_relaxed);
}

// Reads a picture file; its content decides its format, not its name, and
// a photo's orientation from EXIF is applied. Only regular files (or links
// to them) are opened. A file of a format that is checked whole is read
// whole only when the header's picture and the file's size fit the limits.
// Never throws: a lack of memory comes back as NoMemory. Safe to call on
// any thread. `control`, where given, must outlive the call.
TLoadedPicture LoadPictureFile(const QString& fileName, TLoadControl* control = nullptr);

// Opens `fileName` for reading where it is a regular file (or a link to
// one) or one of the program's resources; the reason where not (Missing,
// IsFolder, NotAFile, NoPermission, ReadFailed).
TFileError OpenRegularFile(const QString& fileName, QFile& file);

// A first look at a picture file, for the window to show while the whole
// is read: a JPEG decoded at the smallest of libjpeg's scales (1/8 to 8/8)
// whose picture still covers what the picture, shrunk to fit `area`, is
// shown at (no more than the area on either side), turned upright; `Size`
// is the whole picture's.
// Where the whole picture fits the area it is read quickly anyway, and
// other formats have no quicker road: nullopt for those, and for a file
// the decoder refuses. The whole read does every check on the file; a
// first look stands for it only until it is there. `control` (its own, not
// the whole read's: the decoder reports its progress there) may stop it.
struct TFirstLook {
    TBitmap Bitmap { 0, 0, pf24bit };
    int Eighths = 8; // the scale it was decoded at, eighths/8
    QSize Size;
    QColorSpace ColorSpace;
};
std::optional<TFirstLook> FirstLookAt(const QString& fileName, QSize area, TLoadControl* control = nullptr);

// The bitmap of an image from elsewhere (the clipboard, a drop), under the
// same size limit as files.
TLoadedPicture PictureFromImage(const QImage& image);

// The size of the picture in `fileName` as its header says, read without
// decoding it (Qt's readers, libheif's boxes, libjxl's basic information),
// for an estimate of the memory it takes; nullopt where it cannot be told.
// `format`, where given, gets the format its content says.
std::optional<QSize> PictureSizeOf(const QString& fileName, QByteArray* format = nullptr);

// Lets Qt's readers, wherever they decode (another program's picture on
// the clipboard or dropped), take pictures up to the size this program
// opens, in place of Qt's own limit of 128 MiB. Loads no image plugin.
void AllowPicturesUpToTheLimit();

// Why another program's encoded picture (`mimeType`'s bytes, as on the
// clipboard or in a drop) gives no image: TooLarge where its size is past
// the limit, Damaged with the reader's words, NotAPicture where no reader
// here knows it. `name` stands for it in the message.
TFileError EncodedPictureProblem(const QByteArray& bytes, const QString& mimeType, const QString& name);

// Another program's picture from `mimeType`'s bytes (as on the clipboard
// or in a drop), opened by the loader as a file of them would be, with
// every check and limit (cut short, a chunk or a grid that claims
// gigabytes), its first image, turned upright, in its colour profile; bytes
// the loader knows no picture in are left to Qt's readers, as Qt's
// clipboard decodes them, after the checks on a file's structure. A null
// image, with `problem` saying why (`name` standing for it), where none
// comes.
QImage ImageFromEncoded(const QByteArray& bytes, const QString& mimeType, const QString& name, TFileError& problem);

// Whether a save may put its file in place of one already at its name.
enum class TReplace {
    Allowed, // the new file replaces the old one only once it is whole
    Never, // a file at the name, even one that comes while the save runs, stays: Exists
};

// Writes an image to a file in `format` through a temporary file that
// replaces the old one only when every byte is written and flushed: a
// failed save leaves an existing file as it was. With TReplace::Never the
// name is taken only where nothing is there, in one step of the system's,
// so that another process saving to the same name at the same time cannot
// be written over. What the source file held
// is kept where the format holds it: the colour profile (PNG, JPEG, TIFF,
// WebP, AVIF, HEIC, JPEG XL), the comment (PNG, JPEG) and the EXIF block (JPEG, its orientation
// set upright, since the pixels were turned upright when read). JPEG is
// written at the source's quality, else 90; WebP, AVIF and JPEG XL
// losslessly where the source was lossless (HEIC always lossy). Where the format keeps no alpha, non-opaque pixels
// are put over white. A `quality` of 1 to 100 asked for JPEG or WebP is
// written in place of those (WebP, AVIF, HEIC and JPEG XL at 100 are
// lossless). Never throws. Safe
// to call on any thread.
TFileError SavePictureFile(const QImage& image, const QString& fileName, const QByteArray& format,
    const TPictureMetadata& metadata = {}, int quality = -1, TReplace replace = TReplace::Allowed);

// Whether `format` is one we write and this machine's Qt has a writer for.
bool FormatIsWritable(const QByteArray& format);

// Whether a picture of `size` can be saved as `fileName` in `format`:
// UnknownFormat for a format not writable here, TooLargeForFormat for an
// icon or cursor beyond 256 x 256 pixels; no error otherwise.
TFileError CheckSavable(QSize size, const QByteArray& format, const QString& fileName);

// Whether a 32-bit bitmap has a pixel that is not fully opaque.
bool HasTransparency(const TBitmap& bitmap);

// What a save can drop of what its source held.
enum class TSaveLoss {
    Transparency, // the format keeps no alpha: non-opaque pixels go over white
    DeepChannels, // more than 8 bits a channel, written with 8
    Frames, // the other images, pages or frames of the file
    Exif, // the photo's EXIF block
    Comment, // the picture's comment
    Texts, // a PNG's texts beside its comment (Author, Copyright, ...)
    Xmp, // the XMP packet
    Iptc, // a JPEG's IPTC block
    ColourProfile, // a colour profile other than sRGB
};

// What saving the bitmap in `format` drops of what its source held, in
// the order above; empty where nothing is lost.
std::vector<TSaveLoss> SaveLossesOf(const TBitmap& bitmap, const TPictureMetadata& source, const QByteArray& format);

// The same as sentences for a question, one each.
QStringList SaveLosses(const TBitmap& bitmap, const TPictureMetadata& source, const QByteArray& format);

// The keywords of the texts a save in `format` drops, each once, in the
// order of the source's texts: all but the comment where the format keeps
// one, none for PNG.
QStringList DroppedTexts(const TPictureMetadata& source, const QByteArray& format);

// The format's name as messages give it ("JPEG", "TIFF").
QString FormatName(const QByteArray& format);

// The format a file name asks for by its extension: PNG where it has none,
// an empty array where the extension names no format we write.
QByteArray FormatForFileName(const QString& fileName);

// Whether a format keeps an alpha channel.
bool FormatKeepsTransparency(const QByteArray& format);

// What a file saved in `format` holds of `source` beside its pixels: the
// EXIF block and the comment only where the format's writer puts them in.
TPictureMetadata WrittenMetadata(const TPictureMetadata& source, const QByteArray& format);

// The formats we open, among those this machine's Qt reads, and the name
// filters of a file dialog for them ("Pictures (*.png *.jpg ...)").
QList<QByteArray> OpenableFormats();
QStringList OpenFilters();
QStringList SaveFilters();

// The message for a failure, naming the file and the reason in plain words.
QString DescribeFileError(const TFileError& error);
