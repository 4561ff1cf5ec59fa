#pragma once

#include <QString>

#include <optional>

// What the program does before and around creating its application object.

// Points Qt's own settings (where its dialogs keep custom colours, recent
// folders and history) at a place that can be neither read nor written, so
// a run keeps nothing for the next and the user's other Qt programs keep
// their settings. Call before any dialog is created.
void KeepNoSettings();

// Held while the application object is created: Qt's messages about the
// window system are kept back, and where it cannot start at all the program
// says so in one line and exits with 1 instead of aborting with a page of
// advice. Messages of a good start are passed on when the guard goes.
class TWindowSystemGuard {
public:
    TWindowSystemGuard();
    ~TWindowSystemGuard();
    TWindowSystemGuard(const TWindowSystemGuard&) = delete;
    TWindowSystemGuard& operator=(const TWindowSystemGuard&) = delete;
};

// What the command line asks for: at most one picture to open, or, for
// --help, --version and a wrong command line, the exit code to end with at
// once (after the help, the version or the complaint has been written).
struct TCommandLine {
    QString Picture;
    std::optional<int> ExitCode;
};

// Reads the arguments before the application object exists, so that
// --help and --version need no display. Qt's own options (-platform,
// -style, ...) are left to the application object.
TCommandLine ReadCommandLine(int argc, char* argv[]);
