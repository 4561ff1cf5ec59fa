#pragma once

#include <QString>

#include <optional>

// What the program does before and around creating its application object.

// Points Qt's own settings (where its dialogs keep custom colours, recent
// folders and history) at a place that can be neither read nor written, so
// a run keeps nothing for the next and the user's other Qt programs keep
// their settings. Call before any dialog is created.
void KeepNoSettings();

// Texts in the user's language: Qt's own (its dialogs, the message box
// buttons) from the system's Qt translations, the program's own from the
// translations built into it (German; English otherwise). The stored
// window's captions are never translated. Call once the application object
// exists and before the window is made.
void InstallTranslations();

// The name of the program's desktop entry (without ".desktop"), also its
// id in the software catalogue and on Wayland.
inline constexpr char DesktopId[] = "org.example.fuellfarbe";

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
// Platform is the window system Qt's -platform NAME (or --platform NAME)
// asks for, empty where none is named: with one named, no display in the
// environment is needed (offscreen) or Qt itself says what is missing.
struct TCommandLine {
    QString Picture;
    QString Platform;
    std::optional<int> ExitCode;
};

// Reads the arguments before the application object exists, so that
// --help and --version need no display. Qt's own options (-platform,
// -style, ...) are left to the application object, which reads them again.
TCommandLine ReadCommandLine(int argc, char* argv[]);
