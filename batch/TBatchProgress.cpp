#include "batch/TBatchProgress.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

#include <sys/ioctl.h>
#include <unistd.h>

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
    // over, however long the one before it was. It stays within the
    // terminal's width (less one column, where some terminals wrap): the
    // bar shrinks to leave the name some room, the name loses its middle,
    // and on a very narrow terminal the line is cut.
    const int columns = TerminalColumns() - 1;
    QString name = QFileInfo(current).fileName();
    auto line = [&](int width, const QString& shownName) {
        const int filled = FTotal > 0 ? width * done / FTotal : width;
        const QString bar = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.'));
        return QCoreApplication::translate("TBatchProgress", "[%1] %2 of %3 done, at %4")
            .arg(bar)
            .arg(done)
            .arg(FTotal)
            .arg(shownName);
    };
    // Room for the name beside a bar of `width`.
    auto room = [&](int width) { return columns - line(width, QString()).size(); };
    int width = 30;
    while (name.size() > room(width) && room(width) < 16 && width > 10)
        --width;
    if (const qsizetype keep = std::max<qsizetype>(room(width), 8) - 1; name.size() > keep + 1)
        name = name.left(keep / 2) + QChar(0x2026) + name.right(keep - keep / 2);
    QString text = line(width, name);
    if (text.size() > columns)
        text.truncate(std::max(columns, 0));
    std::fprintf(FStream, "\r\033[K%s", qPrintable(text));
    std::fflush(FStream);
    FLineShown = true;
}

int TBatchProgress::TerminalColumns() const
{
    winsize size {};
    for (const int descriptor : { fileno(FStream), STDERR_FILENO })
        if (descriptor >= 0 && ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            return size.ws_col;
    return 80;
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
