/*
 * Compares what a bitmap and its source's metadata hold with the Keeps flags in the target
 * format's entry. SaveLossesOf builds the list of losses, and SaveLosses turns that list into
 * translated sentences in the same order. Both go to DroppedTexts about texts, so the loss
 * reported and the keywords named agree. WrittenMetadata applies the same kind of flags to a copy
 * of the metadata. No state is held between calls: the format's entry is looked up afresh each
 * time.
 */
#include "picturefiles/TPictureFile.h"

#include "picturefiles/FileFormats.h"
#include "picturefiles/PictureFileParts.h"

#include <QColorSpace>

// What a save keeps of what its source held and what it drops, derived
// from the formats' entries, and the sentences that say so.

using namespace PictureFileParts;

namespace {

// The most bytes of EXIF data a save keeps: what one JPEG segment holds.
constexpr qsizetype ExifBlockLimit = 0xFFFF - 2;

} // namespace

// A 32-bit bitmap counts as transparent only if some pixel's alpha is below 255. The scan stops at
// the first such pixel, so an opaque picture costs a full pass.
bool HasTransparency(const TBitmap& bitmap)
{
    // The loop takes alpha from byte 4 * x + 3 (byte 11 for x = 2). With narrower pixels that
    // offset would hit colour bytes and run past the row's end.
    if (bitmap.PixelFormat() != pf32bit)
        return false;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x)
            if (row[4 * x + 3] != 255)
                return true;
    }
    return false;
}

// The order of the checks is the order in which the user reads the sentences. EXIF is measured
// against ExifBlockLimit (65533 bytes) even where the format has no segments: 65533 bytes pass,
// 65534 are a loss.
std::vector<TSaveLoss> SaveLossesOf(const TBitmap& bitmap, const TPictureMetadata& source, const QByteArray& format)
{
    const TFileFormat* entry = FindFileFormat(format);
    const TFormatKeeps keeps = entry ? entry->Keeps : TFormatKeeps {};
    // One segment's room, where the format has segments.
    const qsizetype segment = entry && entry->SegmentBytes > 0 ? entry->SegmentBytes : -1;
    std::vector<TSaveLoss> losses;
    if (HasTransparency(bitmap) && !keeps.Transparency)
        losses.push_back(TSaveLoss::Transparency);
    // This and the frame count ask no flag of the format, so they are reported whatever the target
    // is.
    if (source.DeepChannels)
        losses.push_back(TSaveLoss::DeepChannels);
    if (source.Frames > 1)
        losses.push_back(TSaveLoss::Frames);
    // The EXIF block is carried as a JPEG's APP1 holds it, whatever the format.
    if (!source.Exif.isEmpty() && (!keeps.Exif || source.Exif.size() > ExifBlockLimit))
        losses.push_back(TSaveLoss::Exif);
    if (!source.Comment.isEmpty() && !keeps.Comment)
        losses.push_back(TSaveLoss::Comment);
    // Asked through DroppedTexts rather than keeps.Texts, because a text that survives as the
    // format's comment is no loss.
    if (!DroppedTexts(source, format).isEmpty())
        losses.push_back(TSaveLoss::Texts);
    // XMP's namespace takes 29 bytes of its segment.
    if (!source.Xmp.isEmpty() && (!keeps.Xmp || (segment >= 0 && source.Xmp.size() + 29 > segment)))
        losses.push_back(TSaveLoss::Xmp);
    // A segment of -1 skips the size test. Were it 1000 bytes, IPTC of 1000 would fit, while XMP
    // would fit only up to 971 (971 + 29 = 1000).
    if (!source.Iptc.isEmpty() && (!keeps.Iptc || (segment >= 0 && source.Iptc.size() > segment)))
        losses.push_back(TSaveLoss::Iptc);
    // Dropping an sRGB profile is not reported, since pictures without a profile are commonly
    // shown as sRGB.
    if (source.ColorSpace.isValid() && source.ColorSpace != QColorSpace(QColorSpace::SRgb) && !keeps.ColourProfile)
        losses.push_back(TSaveLoss::ColourProfile);
    return losses;
}

QStringList SaveLosses(const TBitmap& bitmap, const TPictureMetadata& source, const QByteArray& format)
{
    const QString name = FormatName(format);
    QStringList sentences;
    // The switch has no default: a new TSaveLoss value without a case here would add no sentence.
    for (const TSaveLoss loss : SaveLossesOf(bitmap, source, format))
        switch (loss) {
        case TSaveLoss::Transparency:
            sentences << TPictureFileTexts::tr(
                "The %1 format keeps no transparency: its transparent parts are saved over white.")
                             .arg(name);
            break;
        case TSaveLoss::DeepChannels:
            sentences << TPictureFileTexts::tr("Its file had more than 8 bits a channel: it is saved with 8.");
            break;
        case TSaveLoss::Frames:
            sentences << TPictureFileTexts::tr(
                "Its file held %n images: only the shown image is written.", nullptr, source.Frames);
            break;
        case TSaveLoss::Exif:
            sentences << TPictureFileTexts::tr("The %1 format is written without the photo's EXIF data (camera, "
                                               "time, place): it is dropped.")
                             .arg(name);
            break;
        case TSaveLoss::Comment:
            sentences << TPictureFileTexts::tr("The %1 format is written without the picture's comment: it is dropped.")
                             .arg(name);
            break;
        // Both values go into one arg() call, so a "%1" inside a keyword from the file is not
        // itself replaced.
        case TSaveLoss::Texts:
            sentences << TPictureFileTexts::tr("The %1 format is written without the texts of its file (%2): they "
                                               "are dropped.")
                             .arg(name, DroppedTexts(source, format).join(QStringLiteral(", ")));
            break;
        case TSaveLoss::Xmp:
            sentences << TPictureFileTexts::tr("The %1 format is written without the picture's XMP data (title, "
                                               "author, rights, keywords): it is dropped.")
                             .arg(name);
            break;
        case TSaveLoss::Iptc:
            sentences << TPictureFileTexts::tr("The %1 format is written without the photo's IPTC data (caption, "
                                               "credit, keywords): it is dropped.")
                             .arg(name);
            break;
        case TSaveLoss::ColourProfile:
            sentences << TPictureFileTexts::tr("The %1 format holds no colour profile: the picture's profile is "
                                               "dropped, and its colours may look different.")
                             .arg(name);
            break;
        }
    return sentences;
}

bool FormatKeepsTransparency(const QByteArray& format)
{
    return FormatKeeps(format, &TFormatKeeps::Transparency);
}

QStringList DroppedTexts(const TPictureMetadata& source, const QByteArray& format)
{
    QStringList keywords;
    if (FormatKeeps(format, &TFormatKeeps::Texts))
        return keywords;
    const bool comment = FormatKeeps(format, &TFormatKeeps::Comment);
    for (const auto& [keyword, text] : source.Texts) {
        // Matched by content, not keyword. With the comment "Sunset" kept, the texts Title
        // "Sunset", Author "A", Author "B" and an empty Software yield just "Author".
        if (comment && text == source.Comment)
            continue; // written as the format's comment
        if (!text.isEmpty() && !keywords.contains(keyword))
            keywords << keyword;
    }
    return keywords;
}

TPictureMetadata WrittenMetadata(const TPictureMetadata& source, const QByteArray& format)
{
    const TFileFormat* entry = FindFileFormat(format);
    const TFormatKeeps keeps = entry ? entry->Keeps : TFormatKeeps {};
    // Starts from a full copy, so a field stays as the source had it unless a line below clears
    // it.
    TPictureMetadata written = source;
    if (!keeps.Texts)
        written.Texts.clear();
    if (!keeps.Xmp)
        written.Xmp.clear();
    if (!keeps.Iptc)
        written.Iptc.clear();
    if (!keeps.Exif)
        written.Exif.clear();
    if (!keeps.Comment)
        written.Comment.clear();
    return written;
}
