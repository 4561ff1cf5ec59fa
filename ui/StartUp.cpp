#include "ui/StartUp.h"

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
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, nowhere);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, nowhere);
}

namespace {

QtMessageHandler PassedOnTo = nullptr;
QStringList HeldMessages;
bool CannotConnect = false;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        if (message.contains(QLatin1String("could not connect to display")))
            CannotConnect = true;
        HeldMessages << qFormatLogMessage(type, context, message);
        return;
    }
    const QByteArray display = qgetenv("DISPLAY");
    if (CannotConnect)
        std::fprintf(stderr, "fuellfarbe: no display server answers on DISPLAY=%s\n", display.constData());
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
