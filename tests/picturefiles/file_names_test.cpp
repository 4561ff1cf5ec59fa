// File names of any bytes carried as QStrings and back: every byte that is
// no UTF-8 comes back as itself, a UTF-8 name is its characters, and names are shown with U+FFFD for what cannot be
// read.

#include "picturefiles/FileNames.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TFileNamesTest : public QObject {
    Q_OBJECT

private slots:
    void bytesComeBackAsThey_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QString>("shown");
        const QChar unknown(QChar::ReplacementCharacter);
        QTest::newRow("ascii") << QByteArray("plain.png") << true << QStringLiteral("plain.png");
        QTest::newRow("utf-8") << QByteArray("lat\xc3\xa9n \xe2\x82\xac \xf0\x9f\x98\x80.png") << true
                               << QStringLiteral("lat\u00e9n \u20ac \U0001F600.png");
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbfx") << true << QStringLiteral("\ufeffx");
        QTest::newRow("latin-1 byte") << QByteArray("lat\xe9n.png") << false
                                      << QStringLiteral("lat") + unknown + QStringLiteral("n.png");
        QTest::newRow("lone continuation") << QByteArray("\x80\xbf") << false << QString(2, unknown);
        QTest::newRow("truncated at the end")
            << QByteArray("a\xe2\x82") << false << QStringLiteral("a") + QString(2, unknown);
        QTest::newRow("truncated before ascii")
            << QByteArray("\xf0\x9f\x98z") << false << QString(3, unknown) + QStringLiteral("z");
        QTest::newRow("overlong") << QByteArray("\xc0\xaf\xe0\x80\xaf") << false << QString(5, unknown);
        QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80\xf5\xff") << false << QString(6, unknown);
        // UTF-8's form of the escapes themselves (U+DC80, U+DCE9) and of a
        // high surrogate: no valid name holds them, and they must not turn
        // into the bytes they stand for.
        QTest::newRow("encoded escapes") << QByteArray("\xed\xb2\x80\xed\xb3\xa9") << false << QString(6, unknown);
        QTest::newRow("encoded surrogate pair")
            << QByteArray("\xed\xa0\xbd\xed\xb8\x80") << false << QString(6, unknown);
        QTest::newRow("valid beside invalid") << QByteArray("\xc3\xa9\xe9\xc3\xa9") << false
                                              << QStringLiteral("\u00e9") + unknown + QStringLiteral("\u00e9");
    }

    void bytesComeBackAsThey()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        QFETCH(QString, shown);
        const QString name = FileNameFromBytes(bytes);
        QCOMPARE(FileNameBytes(name), bytes);
        QCOMPARE(HasEscapedBytes(name), !utf8);
        QCOMPARE(ShownName(name), shown);
        // A UTF-8 name is its characters, a leading byte-order mark one of
        // them.
        if (utf8)
            QCOMPARE(name, shown);
    }

    // Every byte alone, and every pair of bytes, comes back as it was: no
    // two names share a string.
    void everyPairOfBytesComesBack()
    {
        for (int first = 1; first < 256; ++first)
            for (int second = 0; second < 256; ++second) {
                const char pair[] = { static_cast<char>(first), static_cast<char>(second) };
                const QByteArray bytes(pair, second == 0 ? 1 : 2);
                if (FileNameBytes(FileNameFromBytes(bytes)) != bytes)
                    QFAIL(qPrintable(QStringLiteral("%1 does not come back").arg(QString::fromLatin1(bytes.toHex()))));
            }
    }

    // A string from elsewhere holding a surrogate that stands alone and
    // stands for no byte is written as U+FFFD, as Qt writes it.
    void aLoneSurrogateIsNoByte()
    {
        QCOMPARE(FileNameBytes(u"a\xd83d"
                               "b"),
            QByteArray("a\xef\xbf\xbd"
                       "b"));
        QCOMPARE(FileNameBytes(u"a\xdc10"), QByteArray("a\xef\xbf\xbd"));
    }

    // A drop's URL carries the name's bytes percent-encoded.
    void aUrlGivesItsBytes_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<QByteArray>("bytes"); // of the name; empty for none
        QTest::newRow("latin-1") << QByteArray("file:///tmp/lat%E9n%20x.png") << QByteArray("/tmp/lat\xe9n x.png");
        QTest::newRow("utf-8") << QByteArray("file:///tmp/caf%C3%A9.png") << QByteArray("/tmp/caf\xc3\xa9.png");
        QTest::newRow("a plain name") << QByteArray("file:///tmp/a.png") << QByteArray("/tmp/a.png");
        QTest::newRow("not a file") << QByteArray("https://example.org/a%E9.png") << QByteArray();
    }

    void aUrlGivesItsBytes()
    {
        QFETCH(QByteArray, url);
        QFETCH(QByteArray, bytes);
        const QString name = FileNameFromUrl(QUrl::fromEncoded(url));
        QCOMPARE(FileNameBytes(name), bytes);
        QCOMPARE(name.isEmpty(), bytes.isEmpty());
    }

    // The system's questions reach the file of the name's own bytes.
    void theSystemIsAskedByTheBytes()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QByteArray root = QFile::encodeName(folder.path());
        const QByteArray file = root + "/lat\xe9n.png";
        const QByteArray sub = root + "/f\xfcr";
        const int descriptor = ::open(file.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        QVERIFY(descriptor >= 0);
        ::close(descriptor);
        QVERIFY(::mkdir(sub.constData(), 0755) == 0);
        QVERIFY(::symlink("../lat\xe9n.png", (sub + "/link\xff").constData()) == 0);
        const QString name = FileNameFromBytes(file);
        const QString link = FileNameFromBytes(sub + "/link\xff");
        QVERIFY(NameExists(name));
        QVERIFY(!NameExists(FileNameFromBytes(root + "/lat\xe8n.png")));
        QVERIFY(NameIsFolder(FileNameFromBytes(sub)));
        QVERIFY(!NameIsFolder(name));
        QVERIFY(NameIsLink(link));
        QVERIFY(!NameIsLink(name));
        const QString canonical = FileNameFromBytes(QFile::encodeName(QDir(folder.path()).canonicalPath()))
            + FileNameFromBytes("/lat\xe9n.png");
        QCOMPARE(CanonicalName(link), canonical);
        QCOMPARE(LinkTarget(link), name);
        QCOMPARE(AbsoluteName(FileNameFromBytes(sub + "/../lat\xe9n.png")), name);
        // Qt's own removal would not reach them either.
        QVERIFY(::unlink((sub + "/link\xff").constData()) == 0 && ::rmdir(sub.constData()) == 0
            && ::unlink(file.constData()) == 0);
    }
};

QTEST_GUILESS_MAIN(TFileNamesTest)
#include "file_names_test.moc"
