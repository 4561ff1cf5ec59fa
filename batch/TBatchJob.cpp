#include "batch/TBatchJob.h"

#include "colouring/pixel_operations.h"
#include "picturefiles/FileNames.h"
#include "picturefiles/TPictureFile.h"
#include "platform/bitmap.h"
#include "platform/last_error.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

struct TBatchTexts {
    Q_DECLARE_TR_FUNCTIONS(TBatchJob)
};

// Why fill and mix refuse a code, asked of the engine itself: a trial on a
// bitmap without pixels sets the same last-error code a real one would.
std::optional<QString> EngineRefusal(TColor code)
{
    TBitmap trial(0, 0, pf24bit);
    SetLastError(0);
    if (FillBitmap(trial, code))
        return std::nullopt;
    const std::uint32_t error = GetLastError();
    const QString number = QStringLiteral("0x")
        + QStringLiteral("%1").arg(static_cast<std::uint32_t>(code), 8, 16, QLatin1Char('0')).toUpper();
    if (error == ERROR_INVALID_PARAMETER && (code == clNone || code == clDefault))
        return TBatchTexts::tr("the code %1 (%2) is no colour: fill and mix refuse it")
            .arg(number, code == clNone ? QStringLiteral("clNone") : QStringLiteral("clDefault"));
    if (error == ERROR_INVALID_PARAMETER)
        return TBatchTexts::tr("the code %1 is no colour: fill and mix refuse it").arg(number);
    return TBatchTexts::tr("fill and mix refuse the code (error %1)").arg(error);
}

} // namespace

std::optional<TColor> ColourFromArgument(const QString& argument, QString& problem)
{
    std::optional<TColor> code = ColorFromName(argument.toStdString(), TNameCase::Any);
    if (!code) {
        // Qt reads more than these (#rrrgggbbb, #aarrggbb, "transparent"); a
        // colour here has no alpha and eight bits a channel.
        static const QRegularExpression hex(QStringLiteral("^#([0-9A-Fa-f]{3}|[0-9A-Fa-f]{6})$"));
        const bool named = !argument.startsWith(QLatin1Char('#'))
            && !argument.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
            && argument.compare(QLatin1String("transparent"), Qt::CaseInsensitive) != 0
            && QColor::isValidColorName(argument);
        if (!hex.match(argument).hasMatch() && !named) {
            problem = TBatchTexts::tr("\"%1\" is no colour: give #rgb, #rrggbb, a colour name such as "
                                      "cornflowerblue, or a colour code such as 0x000000FF")
                          .arg(argument);
            return std::nullopt;
        }
        const QColor colour = QColor::fromString(argument);
        code = static_cast<TColor>(colour.red() | colour.green() << 8 | colour.blue() << 16);
    }
    if (std::optional<QString> refusal = EngineRefusal(*code)) {
        problem = *refusal;
        return std::nullopt;
    }
    return code;
}

QString OutputFileName(const TBatchJob& job, const QString& input, const QByteArray& contentFormat)
{
    if (!job.OutputFile.isEmpty())
        return job.OutputFile;
    const QFileInfo info(job.KeepFolders ? KeptPath(input) : input);
    const QString name = !job.FormatExtension.isEmpty()
        ? info.completeBaseName() + QLatin1Char('.') + job.FormatExtension
        : ResultIsPng(job, input, contentFormat) ? info.completeBaseName() + QStringLiteral(".png")
                                                 : info.fileName();
    const QString path = job.KeepFolders ? info.path() : QString();
    return QDir(job.OutputFolder).filePath(path.isEmpty() || path == u"." ? name : path + QLatin1Char('/') + name);
}

bool ResultIsPng(const TBatchJob& job, const QString& input, const QByteArray& contentFormat)
{
    if (job.OutputFolder.isEmpty() || !job.Format.isEmpty())
        return false;
    if (!contentFormat.isEmpty())
        return !FormatIsWritable(contentFormat);
    // Before the content is known, the name tells: one of the formats that
    // are opened and not written.
    const QByteArray suffix = QFileInfo(input).suffix().toLower().toLatin1();
    return !suffix.isEmpty() && !FormatIsWritable(suffix) && OpenableFormats().contains(suffix);
}

QString KeptPath(const QString& input)
{
    QString path = QDir::cleanPath(input);
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    if (path.isEmpty() || path == u".." || path.startsWith(QLatin1String("../")))
        return {};
    return path;
}

QString LandingFile(const QString& name)
{
    // The save writes through a link standing at the name, and through each
    // link that leads on (the system gives up after 40 of them, the save
    // only after 128), into a file that need not exist yet.
    QString landing = name;
    for (int links = 0; links < 128 && NameIsLink(landing); ++links)
        landing = LinkTarget(landing);
    return NamedFile(landing);
}

QString NamedFile(const QString& name)
{
    const QFileInfo info(AbsoluteName(name));
    const QString folder = CanonicalName(info.path());
    return (folder.isEmpty() ? info.path() : folder) + QLatin1Char('/') + info.fileName();
}
