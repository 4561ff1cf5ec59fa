#pragma once

// Texts in the user's language: Qt's own (its dialogs, the message box
// buttons, the command-line parser's complaints) from the system's Qt
// translations, the program's own from the translations built into it
// (German; English otherwise). The stored window's captions are never
// translated. Call once an application object exists (a QCoreApplication
// is enough: the command line is read under it) and before any text is
// made.
void InstallTranslations();
