// The filter that keeps libpng's own lines off the standard error during a
// batch run: what reaches the descriptor with it in place, and that the
// real decoder's lines are the ones it catches.

#include "batch/TDecoderNoiseFilter.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryFile>
#include <QTest>

#include <functional>

#include <unistd.h>

namespace {

// What a piece of code writes to the standard error's descriptor, caught
// in a file put there for the while.
QByteArray CaughtOnDescriptor(const std::function<void()>& code)
{
    QTemporaryFile caught;
    if (!caught.open())
        qFatal("no temporary file for the standard error");
    std::fflush(stderr);
    const int kept = dup(STDERR_FILENO);
    dup2(caught.handle(), STDERR_FILENO);
    code();
    std::fflush(stderr);
    dup2(kept, STDERR_FILENO);
    close(kept);
    QFile back(caught.fileName());
    return back.open(QIODevice::ReadOnly) ? back.readAll() : QByteArray("(unreadable)");
}

// A PNG of noise with its second half cut off.
QByteArray CutPng()
{
    QImage image(300, 300, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 7 + y) & 255, (x ^ y) & 255, (x * y) & 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes.left(bytes.size() / 2);
}

void ReadCutPng()
{
    QByteArray bytes = CutPng();
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer, "png");
    (void)reader.read();
}

} // namespace

class DecoderNoiseFilterTest : public QObject {
    Q_OBJECT

private slots:
    void dropsOnlyLibpngsOwnLines()
    {
        const QByteArray seen = CaughtOnDescriptor([] {
            {
                const TDecoderNoiseFilter filter;
                // libpng writes its message and the line's end apart.
                std::fprintf(stderr, "libpng error: %s", "Read Error");
                std::fprintf(stderr, "\n");
                std::fputs("libpng warning: iCCP: known incorrect sRGB profile\n", stderr);
                std::fputs("a line of someone else's, ", stderr);
                std::fputs("in two pieces\n", stderr);
                std::fputs("  libpng error: not at the start\n", stderr);
                // What is written straight to the descriptor, as a sanitizer
                // writes its report, passes untouched.
                QVERIFY(write(STDERR_FILENO, "straight to the descriptor\n", 27) == 27);
                std::fputs("the program's own line\n", filter.Errors());
                std::fputs("an unended line", stderr);
            }
            std::fputs("\nlibpng error: after the run\n", stderr);
        });
        QCOMPARE(seen,
            QByteArray("a line of someone else's, in two pieces\n"
                       "  libpng error: not at the start\n"
                       "straight to the descriptor\n"
                       "the program's own line\n"
                       "an unended line"
                       "\nlibpng error: after the run\n"));
    }

    void catchesTheDecodersLines()
    {
        // Without the filter, reading a cut PNG writes libpng's line; with
        // it, nothing.
        const QByteArray unfiltered = CaughtOnDescriptor(ReadCutPng);
        QVERIFY2(unfiltered.contains("libpng error: "), unfiltered.constData());
        const QByteArray filtered = CaughtOnDescriptor([] {
            const TDecoderNoiseFilter filter;
            ReadCutPng();
        });
        QCOMPARE(filtered, QByteArray());
    }
};

QTEST_GUILESS_MAIN(DecoderNoiseFilterTest)
#include "decoder_noise_filter_test.moc"
