#pragma once

#include "batch/ProgramTranslations.h"
#include "batch/TCommandLine.h"

// What the program does before and around creating its application object.
// (The command line and the translations are read below the window, in
// batch/, since a batch run needs them without a window system.)

// Points Qt's own settings (where its dialogs keep custom colours, recent
// folders and history) at a place that can be neither read nor written, so
// a run keeps nothing for the next and the user's other Qt programs keep
// their settings. Call before any dialog is created.
void KeepNoSettings();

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
