#include "ui/StartUp.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QStringList>
#include <QTranslator>
#include <QtGlobal>

#include <utility>

#include <cstdio>
#include <cstdlib>

void KeepNoSettings()
{
    // A folder below a device file: every open fails, silently, and nothing
    // is created on the way.
    const QString nowhere = QStringLiteral("/dev/null/fuellfarbe-keeps-no-settings");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
}

void InstallTranslations()
{
    QCoreApplication* application = QCoreApplication::instance();
    const QLocale locale;
    // Qt's catalogue for a language (qt_de.qm) gathers its modules' own.
    auto* qt = new QTranslator(application);
    if (qt->load(locale, QStringLiteral("qt"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    auto* own = new QTranslator(application);
    if (own->load(locale, QStringLiteral("fuellfarbe"), QStringLiteral("_"), QStringLiteral(":/i18n")))
        QCoreApplication::installTranslator(own);
    else
        delete own; // a language we do not ship: the English the texts are written in
}

namespace {

QtMessageHandler PassedOnTo = nullptr;
QStringList HeldMessages;
bool CannotConnect = false;
bool NoCompositor = false;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        if (message.contains(QLatin1String("could not connect to display")))
            CannotConnect = true;
        if (message.contains(QLatin1String("Failed to create wl_display")))
            NoCompositor = true;
        HeldMessages << qFormatLogMessage(type, context, message);
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray compositor = qgetenv("WAYLAND_DISPLAY");
    if (CannotConnect && display.isEmpty())
        std::fputs("fuellfarbe: no display to open the window on (DISPLAY is not set)\n", stderr);
    else if (CannotConnect)
        std::fprintf(stderr, "fuellfarbe: no display server answers on DISPLAY=%s\n", display.constData());
    else if (NoCompositor && compositor.isEmpty())
        std::fputs("fuellfarbe: no Wayland compositor answers (WAYLAND_DISPLAY is not set)\n", stderr);
    else if (NoCompositor)
        std::fprintf(
            stderr, "fuellfarbe: no Wayland compositor answers on WAYLAND_DISPLAY=%s\n", compositor.constData());
    else
        std::fprintf(stderr, "fuellfarbe: the window system cannot be used: %s\n",
            qPrintable(message.section(QLatin1Char('\n'), 0, 0)));
    // The application object is half made; nothing of it is worth tearing down.
    std::_Exit(1);
}

} // namespace

TWindowSystemGuard::TWindowSystemGuard()
{
    PassedOnTo = qInstallMessageHandler(HoldMessage);
}

TWindowSystemGuard::~TWindowSystemGuard()
{
    qInstallMessageHandler(PassedOnTo);
    for (const QString& message : std::as_const(HeldMessages))
        std::fprintf(stderr, "%s\n", qPrintable(message));
    HeldMessages.clear();
}

namespace {

// Qt reads its options with one dash or two.
QString QtOptionName(const QString& argument)
{
    QString name = argument;
    if (name.startsWith(QLatin1String("--")))
        name.remove(0, 1);
    return name;
}

// Qt's own options that take a value, which the application object reads.
bool IsQtOptionWithValue(const QString& argument)
{
    static const QStringList options = { "-platform", "-platformpluginpath", "-platformtheme", "-plugin",
        "-qmljsdebugger", "-qwindowgeometry", "-geometry", "-qwindowtitle", "-title", "-qwindowicon", "-icon", "-style",
        "-stylesheet", "-display", "-session", "-name", "-dialogs" };
    return options.contains(QtOptionName(argument));
}

bool IsQtOption(const QString& argument)
{
    static const QStringList flags = { "-reverse", "-widgetcount", "-nograb", "-dograb", "-sync", "-testability" };
    return flags.contains(QtOptionName(argument)) || IsQtOptionWithValue(argument);
}

} // namespace

TCommandLine ReadCommandLine(int argc, char* argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("fuellfarbe"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FUELLFARBE_VERSION));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // Qt's own options stay for the application object, which takes them out.
    TCommandLine result;
    QStringList ours = { arguments.value(0) };
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--")) {
            ours << arguments.mid(i);
            break;
        }
        if (IsQtOption(arguments[i])) {
            if (IsQtOptionWithValue(arguments[i])) {
                // As Qt does: the last one with a value counts.
                if (QtOptionName(arguments[i]) == QLatin1String("-platform") && i + 1 < arguments.size())
                    result.Platform = arguments[i + 1];
                ++i;
            }
            continue;
        }
        ours << arguments[i];
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate("main",
        "Colours a picture: fills it with a colour or mixes a colour into it.\n"
        "Without a picture the window opens with its built-in photograph."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("PICTURE"),
        QCoreApplication::translate("main", "The picture file to open (PNG, JPEG, BMP, GIF, TIFF, WebP, ...)."),
        QStringLiteral("[PICTURE]"));
    if (!parser.parse(ours)) {
        std::fprintf(stderr, "fuellfarbe: %s\n%s\n", qPrintable(parser.errorText()),
            qPrintable(QCoreApplication::translate("main", "Try 'fuellfarbe --help' for more information.")));
        result.ExitCode = 2;
        return result;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        // Without an application object the parser cannot know the program's name.
        QString text = parser.helpText();
        text.replace(QLatin1String("<executable_name>"), QLatin1String("fuellfarbe"));
        std::fputs(qPrintable(text), stdout);
        result.ExitCode = 0;
        return result;
    }
    if (parser.isSet(version)) {
        std::printf("fuellfarbe %s\n", FUELLFARBE_VERSION);
        result.ExitCode = 0;
        return result;
    }
    const QStringList pictures = parser.positionalArguments();
    if (pictures.size() > 1) {
        std::fprintf(stderr, "fuellfarbe: %s\n%s\n",
            qPrintable(QCoreApplication::translate("main", "only one picture can be opened at a time")),
            qPrintable(QCoreApplication::translate("main", "Try 'fuellfarbe --help' for more information.")));
        result.ExitCode = 2;
        return result;
    }
    result.Picture = pictures.value(0);
    return result;
}
