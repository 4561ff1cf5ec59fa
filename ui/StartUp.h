#pragma once

#include <QString>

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
