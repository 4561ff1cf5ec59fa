// The table of formats against the codecs themselves: every name leads to
// one entry, every file a writer makes is told by its content as its own
// format, and what an entry says a save keeps is what a save keeps.

#include "picturefiles/BitmapImage.h"
#include "picturefiles/FileFormats.h"
#include "picturefiles/TPictureFile.h"

#include <QColorSpace>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// A small EXIF block as a JPEG's APP1 holds it: the camera's make, and
// the orientation, upright.
QByteArray CameraExif()
{
    return QByteArray("Exif\0\0II*\0\x08\0\0\0\x02\0"
                      "\x0F\x01\x02\0\x04\0\0\0"
                      "Cam\0"
                      "\x12\x01\x03\0\x01\0\0\0\x01\0\0\0"
                      "\0\0\0\0",
        44);
}

// An APP13 payload whose one resource block holds an IPTC caption.
QByteArray IptcCaption()
{
    return QByteArray("Photoshop 3.0\0"
                      "8BIM\x04\x04\0\0\0\0\0\x08"
                      "\x1c\x02\x78\0\x05Hallo",
        34);
}

// 16 x 16 pixels of colours, the first one fully transparent.
QImage Picture()
{
    QImage image(16, 16, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 15, y * 15, 128, 255));
    image.setPixel(0, 0, qRgba(255, 0, 0, 0));
    return image;
}

// The formats this machine writes, by their keys.
QList<QByteArray> WrittenHere()
{
    QList<QByteArray> keys;
    for (const TFileFormat& format : FileFormats())
        if (format.WritesHere(format.Key))
            keys << format.Key;
    return keys;
}

} // namespace

class TFileFormatsTest : public QObject {
    Q_OBJECT

    QTemporaryDir FFolder;

    QString Path(const QByteArray& key) const
    {
        return FFolder.filePath(QStringLiteral("probe.") + QString::fromLatin1(key));
    }

private slots:
    void everyNameLeadsToOneFormat()
    {
        QList<QByteArray> seen;
        for (const TFileFormat& format : FileFormats()) {
            const char* key = format.Key.constData();
            QVERIFY2(format.Extensions.contains(format.Key), key);
            QVERIFY2(format.HasContent, key);
            QVERIFY2(!format.Name.isEmpty(), key);
            for (const QByteArray& extension : format.Extensions) {
                QVERIFY2(!seen.contains(extension), extension.constData());
                seen << extension;
                QCOMPARE(FindFileFormat(extension.toUpper()), &format);
                // A file name with the extension asks for the format, which
                // is then saved as such.
                if (format.IsWritten()) {
                    const QByteArray asked
                        = FormatForFileName(QStringLiteral("name.") + QString::fromLatin1(extension));
                    QCOMPARE(FindFileFormat(asked), &format);
                    QCOMPARE(FormatIsWritable(asked), format.WritesHere(format.Key));
                }
            }
        }
        QCOMPARE(FindFileFormat("xyz"), nullptr);
    }

    void everyWrittenFileIsToldByItsContent()
    {
        for (const QByteArray& key : WrittenHere()) {
            const TFileError error = SavePictureFile(Picture(), Path(key), key);
            QVERIFY2(!error, qPrintable(key + ": " + DescribeFileError(error)));
            QFile file(Path(key));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray head = file.read(4096);
            QList<QByteArray> knowing;
            for (const TFileFormat& format : FileFormats())
                if (format.HasContent(head))
                    knowing << format.Key;
            // Qt's writer of cursors writes an icon directory, which opens as
            // an icon, and libheif's HEVC files are of HEIC's brand.
            const QByteArray told = key == "cur" ? QByteArray("ico") : key == "heif" ? QByteArray("heic") : key;
            QVERIFY2(knowing == QList<QByteArray> { told }, qPrintable(key + ": told as " + knowing.join(' ')));
            const TLoadedPicture back = LoadPictureFile(Path(key));
            QVERIFY2(!back.Error, qPrintable(key + ": " + DescribeFileError(back.Error)));
            QCOMPARE(FindFileFormat(back.Format), FindFileFormat(told));
        }
    }

    // What a save says it drops, and what the document then says the file
    // holds, are what the file read back lacks and holds.
    void savesKeepWhatTheirEntriesSay()
    {
        const QImage image = Picture();
        const TLoadedPicture picture = PictureFromImage(image);
        QVERIFY(!picture.Error);
        TPictureMetadata source;
        source.ColorSpace = QColorSpace::DisplayP3;
        source.Exif = CameraExif();
        source.Xmp = QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>");
        source.Iptc = IptcCaption();
        source.Comment = QStringLiteral("Tasse Kaffee");
        source.Texts
            = { { QStringLiteral("Author"), QStringLiteral("Ann") }, { QStringLiteral("Comment"), source.Comment } };
        for (const QByteArray& key : WrittenHere()) {
            const TFileError error = SavePictureFile(image, Path(key), key, source);
            QVERIFY2(!error, qPrintable(key + ": " + DescribeFileError(error)));
            const TLoadedPicture back = LoadPictureFile(Path(key));
            QVERIFY2(!back.Error, qPrintable(key + ": " + DescribeFileError(back.Error)));
            const TPictureMetadata& read = back.Metadata;
            const std::vector<TSaveLoss> losses = SaveLossesOf(picture.Bitmap, source, key);
            const TPictureMetadata written = WrittenMetadata(source, key);
            const bool author = std::any_of(read.Texts.begin(), read.Texts.end(),
                [](const QPair<QString, QString>& text) { return text.first == u"Author" && text.second == u"Ann"; });
            struct TKept {
                TSaveLoss Loss;
                const char* What;
                bool Read; // the file read back holds it
                bool Written; // the document says the file holds it; what is always held says so too
            };
            const TKept kept[] = {
                { TSaveLoss::Transparency, "transparency", HasTransparency(back.Bitmap), FormatKeepsTransparency(key) },
                { TSaveLoss::ColourProfile, "profile", read.ColorSpace == source.ColorSpace, true },
                { TSaveLoss::Exif, "EXIF", !read.Exif.isEmpty(), !written.Exif.isEmpty() },
                { TSaveLoss::Xmp, "XMP", read.Xmp == source.Xmp, !written.Xmp.isEmpty() },
                { TSaveLoss::Iptc, "IPTC", read.Iptc == source.Iptc, !written.Iptc.isEmpty() },
                { TSaveLoss::Comment, "comment", read.Comment == source.Comment, !written.Comment.isEmpty() },
                { TSaveLoss::Texts, "texts", author, !written.Texts.isEmpty() },
            };
            for (const TKept& k : kept) {
                const bool dropped = std::find(losses.begin(), losses.end(), k.Loss) != losses.end();
                const QString name = QString::fromLatin1(key) + ": " + k.What;
                QVERIFY2(k.Read != dropped, qPrintable(name + (dropped ? " said dropped, yet kept" : " lost unsaid")));
                QVERIFY2(k.Read == k.Written || k.Loss == TSaveLoss::ColourProfile,
                    qPrintable(name + (k.Read ? " held, yet not said so" : " said held, yet not")));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TFileFormatsTest)
#include "file_formats_test.moc"
