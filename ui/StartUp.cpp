/*
 * Redirects Qt's settings and holds back Qt's messages while the application object is created.
 * The guard's constructor installs HoldMessage, which queues messages and notes two kinds of
 * display failure; a fatal message turns those notes into one line and ends the process. Otherwise
 * the destructor restores the earlier handler and prints the queue. This state is shared by the
 * whole file, so guards must not overlap: a second one would save HoldMessage as the earlier
 * handler.
 */
#include "ui/StartUp.h"

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>
#include <QtGlobal>

#include <utility>

#include <cstdio>
#include <cstdlib>

void KeepNoSettings()
{
    // A folder below a device file: every open fails, silently, and nothing
    // is created on the way.
    const QString nowhere = QStringLiteral("/dev/null/fuellfarbe-keeps-no-settings");
    // Qt keeps a path for each format, so both need redirecting.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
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
        // Formatted at once, since the context is only good during this call.
        HeldMessages << qFormatLogMessage(type, context, message);
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray compositor = qgetenv("WAYLAND_DISPLAY");
    // The display is tested before the compositor, so when both failed, only the DISPLAY line is
    // printed.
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
    // Restored first, so that no new message can join the list while it is being walked.
    qInstallMessageHandler(PassedOnTo);
    for (const QString& message : std::as_const(HeldMessages))
        std::fprintf(stderr, "%s\n", qPrintable(message));
    HeldMessages.clear();
}
