#include "batch/TBatchProgress.h"

#include "picturefiles/FileNames.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The columns a character takes on a terminal: two for the wide ones of
// the East Asian scripts and the pictographs, none for combining marks,
// one for the rest (the terminal's own rule, without asking the locale).
int ColumnsOf(char32_t c)
{
    if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F))
        return 0;
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60)
        || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF)
        || (c >= 0x20000 && c <= 0x3FFFD);
    return wide ? 2 : 1;
}

int Columns(const QString& text)
{
    int columns = 0;
    for (const char32_t c : text.toUcs4())
        columns += ColumnsOf(c);
    return columns;
}

// The characters of `text` from its start (or its end) that fit in
// `columns`, never half a character.
QString FirstColumns(const QString& text, int columns)
{
    QString kept;
    int used = 0;
    for (const char32_t c : text.toUcs4()) {
        if (used + ColumnsOf(c) > columns)
            break;
        used += ColumnsOf(c);
        kept += QString::fromUcs4(&c, 1);
    }
    return kept;
}

QString LastColumns(const QString& text, int columns)
{
    const QList<uint> all = text.toUcs4();
    QString kept;
    int used = 0;
    for (auto c = all.crbegin(); c != all.crend(); ++c) {
        const auto character = static_cast<char32_t>(*c);
        if (used + ColumnsOf(character) > columns)
            break;
        used += ColumnsOf(character);
        kept.prepend(QString::fromUcs4(&character, 1));
    }
    return kept;
}

} // namespace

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
    QString name = ShownName(QFileInfo(current).fileName());
    auto line = [&](int width, const QString& shownName) {
        const int filled = FTotal > 0 ? width * done / FTotal : width;
        const QString bar = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('.'));
        return QCoreApplication::translate("TBatchProgress", "[%1] %2 of %3 done, at %4")
            .arg(bar)
            .arg(done)
            .arg(FTotal)
            .arg(shownName);
    };
    // Room for the name beside a bar of `width`, in the terminal's columns.
    auto room = [&](int width) { return columns - Columns(line(width, QString())); };
    int width = 30;
    const int nameColumns = Columns(name);
    while (nameColumns > room(width) && room(width) < 16 && width > 10)
        --width;
    if (const int keep = std::max(room(width), 8) - 1; nameColumns > keep + 1)
        name = FirstColumns(name, keep / 2) + QChar(0x2026) + LastColumns(name, keep - keep / 2);
    QString text = line(width, name);
    if (Columns(text) > columns)
        text = FirstColumns(text, std::max(columns, 0));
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
    std::fprintf(FStream, "%s\n", qPrintable(ShownName(line)));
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
