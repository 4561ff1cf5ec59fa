#pragma once

#include "batch/TBatchJob.h"

#include <QString>

#include <optional>

// What the command line asks for: at most one picture to open in the
// window; or, with --fill or --mix, a batch run over picture files without
// a window; or, for --help, --help-all, --version and a wrong command line,
// the exit code to end with at once (after the help, the version or the
// complaint has been written). Platform is the window system Qt's
// -platform NAME (or --platform NAME) asks for, empty where none is named:
// with one named, no display in the environment is needed (offscreen) or Qt
// itself says what is missing.
struct TCommandLine {
    QString Picture;
    QString Platform;
    std::optional<TBatchJob> Batch;
    std::optional<int> ExitCode;
};

// Reads the arguments under a QCoreApplication, before any window system is
// asked for, so that --help, --version and a batch run need no display and
// speak the language of the translations installed. Qt's own options
// (-platform, -style, ...) are left to the window's application object,
// which reads them again.
TCommandLine ReadCommandLine(int argc, char* argv[]);

// The program's name and version, as Qt tells them (the window's class on
// X11 among them), whatever the executable is called; ReadCommandLine sets
// them too.
void NameTheProgram();
