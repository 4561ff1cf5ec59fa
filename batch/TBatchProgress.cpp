/*
 * Keeps one progress line at the bottom of a stream and lets messages pass above it. Show
 * remembers its values and draws the line; Message wipes it, writes its text and draws it again
 * from those values. Clear acts only while a line stands, so a run without progress gets no escape
 * codes.
 */
#include "batch/TBatchProgress.h"

#include <QCoreApplication>
#include <QFileInfo>

TBatchProgress::TBatchProgress(std::FILE* stream, int total, bool shown)
    : FStream(stream)
    , FTotal(total)
    , FShown(shown)
{
}

void TBatchProgress::Show(int done, const QString& current)
{
    FDone = done;
    FCurrent = current;
    if (!FShown)
        return;
    // Carriage return and erase to the end of the line: the line is written
    // over, however long the one before it was.
    const int width = 30;
    // Whole-number division rounds down: 3 of 8 gives 90 / 8 = 11 marks and 19 dots. A total of
    // zero counts as full and is not divided by.
    const int filled = FTotal > 0 ? width * done / FTotal : width;
    const QString bar = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.'));
    const QString text = QCoreApplication::translate("TBatchProgress", "[%1] %2 of %3 done, at %4")
                             .arg(bar)
                             .arg(done)
                             .arg(FTotal)
                             .arg(QFileInfo(current).fileName());
    std::fprintf(FStream, "\r\033[K%s", qPrintable(text));
    std::fflush(FStream);
    FLineShown = true;
}

void TBatchProgress::Message(const QString& line)
{
    Clear();
    std::fprintf(FStream, "%s\n", qPrintable(line));
    std::fflush(FStream);
    if (FShown)
        Show(FDone, FCurrent);
}

void TBatchProgress::Finish()
{
    Clear();
}

void TBatchProgress::Clear()
{
    if (!FLineShown)
        return;
    std::fputs("\r\033[K", FStream);
    std::fflush(FStream);
    FLineShown = false;
}
