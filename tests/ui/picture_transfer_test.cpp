// What the window takes from another program's clipboard or drag, decided
// without a window: which of the offered image types is read, what is said
// where none gives a picture, and which drags carry a file to open.

#include "ui/TPictureTransfer.h"

#include <QBuffer>
#include <QMimeData>
#include <QTest>
#include <QUrl>

namespace {

// A 2 x 2 picture of one colour, encoded as `format` is.
QByteArray Encoded(QRgb colour, const char* format)
{
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        qFatal("cannot encode %s", format);
    return bytes;
}

using TOffers = QList<QPair<QString, QByteArray>>;

} // namespace

class TPictureTransferTest : public QObject {
    Q_OBJECT

private slots:
    // The offers are made in the order given, as another program would.
    void anotherProgramsImageIsReadFromTheTypeItShouldBe_data()
    {
        QTest::addColumn<TOffers>("offers");
        QTest::addColumn<QRgb>("colour"); // 0 where no picture comes
        QTest::addColumn<int>("problem");
        const QByteArray red = Encoded(qRgb(255, 0, 0), "png");
        const QByteArray blue = Encoded(qRgb(0, 0, 255), "bmp");
        const int none = int(TFileProblem::None);
        // Qt's readers list BMP before PNG: PNG is taken first all the same.
        QTest::newRow("PNG before BMP") << TOffers { { "image/bmp", blue }, { "image/png", red } } << qRgb(255, 0, 0)
                                        << none;
        QTest::newRow("an empty PNG passed over")
            << TOffers { { "image/png", {} }, { "image/bmp", blue } } << qRgb(0, 0, 255) << none;
        QTest::newRow("an unknown type beside a PNG")
            << TOffers { { "image/x-unheard-of", "GIBBERISH" }, { "image/png", red } } << qRgb(255, 0, 0) << none;
        QTest::newRow("only an unknown image type")
            << TOffers { { "image/x-unheard-of", "GIBBERISH" } } << QRgb(0) << int(TFileProblem::NotAPicture);
        QTest::newRow("no image type") << TOffers { { "text/plain", "coffee" } } << QRgb(0) << none;
    }
    void anotherProgramsImageIsReadFromTheTypeItShouldBe()
    {
        QFETCH(TOffers, offers);
        QFETCH(QRgb, colour);
        QFETCH(int, problem);
        QMimeData data;
        for (const auto& [type, bytes] : offers)
            data.setData(type, bytes);
        TFileError said;
        const QImage image = TPictureTransfer::OtherProgramsImage(&data, QStringLiteral("The offer"), said);
        QCOMPARE(int(said.Problem), problem);
        if (said)
            QCOMPARE(said.FileName, QStringLiteral("The offer"));
        QCOMPARE(image.isNull(), colour == 0);
        if (colour != 0)
            QCOMPARE(QColor(image.pixel(1, 1)), QColor(colour));
    }

    void aDragOpensOnlyOneLocalFile_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QString>("opened");
        const QUrl coffee = QUrl::fromLocalFile(QStringLiteral("/tmp/coffee.png"));
        QTest::newRow("one local file") << QList<QUrl> { coffee } << QStringLiteral("/tmp/coffee.png");
        QTest::newRow("two local files") << QList<QUrl> { coffee, QUrl::fromLocalFile(QStringLiteral("/tmp/tea.png")) }
                                         << QString();
        QTest::newRow("no file") << QList<QUrl> {} << QString();
    }
    void aDragOpensOnlyOneLocalFile()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QString, opened);
        QMimeData data;
        data.setUrls(urls);
        QCOMPARE(TPictureTransfer::DroppedFile(&data), opened);
    }
};

QTEST_MAIN(TPictureTransferTest)
#include "picture_transfer_test.moc"
