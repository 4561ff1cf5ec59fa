#include "batch/TBatchRun.h"
#include "platform/system_memory.h"
#include "ui/StartUp.h"
#include "ui/Unit1.h"
#include "ui/WidgetColours.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

int main(int argc, char* argv[])
{
    ShareAllocatorHeaps();
    TCommandLine commandLine;
    // Without arguments there is no command line to read, and the window's
    // start does not pay for a second application object and its
    // translations: only the program's name is set as reading would set it.
    if (argc <= 1) {
        NameTheProgram();
    } else {
        // The command line is read, and a batch run done, under a core
        // application with the translations: no window system is asked for.
        // Qt's options stay for the window's application object below.
        // Its one argument is the name the help's usage line shows.
        char name[] = "fuellfarbe";
        int coreArgc = 1;
        char* coreArgv[] = { name, nullptr };
        QCoreApplication core(coreArgc, coreArgv);
        InstallTranslations();
        commandLine = ReadCommandLine(argc, argv);
        if (commandLine.ExitCode)
            return *commandLine.ExitCode;
        if (commandLine.Batch)
            return RunBatch(*commandLine.Batch);
    }
    // Without a display Qt would abort with a page of advice; one line says it.
    // A platform named on the command line may need none (offscreen).
    if (commandLine.Platform.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fputs("fuellfarbe: no display to open the window on (DISPLAY is not set)\n", stderr);
        return 1;
    }
    std::optional<TWindowSystemGuard> guard(std::in_place);
    QApplication application(argc, argv);
    guard.reset();
    // Once the application object has found Qt's own paths, the settings'
    // place is set in a tenth of a millisecond; before it, in almost one.
    // No dialog, and nothing else that keeps settings, exists yet.
    KeepNoSettings();
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopId));
    InstallTranslations();
    InstallDesktopSysColors();
    // The picture named on the command line is read while the window is
    // made and shown: its decoding takes the other core meanwhile.
    std::optional<TForm1::TEarlyLoad> early;
    if (!commandLine.Picture.isEmpty())
        early = TForm1::StartEarlyLoad(commandLine.Picture);
    try {
        TForm1 window;
        Form1 = &window;
        window.show();
        if (early)
            window.OpenPicture(*early);
        early.reset();
        application.exec();
    } catch (const std::exception& error) {
        if (early) {
            // The window that would show it could not be made.
            early->Control->Cancelled = true;
            early->LookControl->Cancelled = true;
        }
        std::fprintf(stderr, "fuellfarbe: %s\n", error.what());
        return 1;
    }
    // On Wayland, Qt 6.4's platform can wait for ever as the application
    // object goes: its display waits for its event thread, which waits in
    // libwayland for a read no one makes. The window and all of the
    // program's own are gone by now; the process ends here instead.
    if (QGuiApplication::platformName() == u"wayland") {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
