// The pieces of the GUI program's start that main puts together.
#pragma once

#include <QString>
#include <QStringList>

class CommandLine;
class QApplication;
class QTranslator;

// The name of the program's desktop entry ("vuo-hdr-wenda.desktop" without
// its suffix) and of its icon, by which desktops match the windows and the
// taskbar progress to the entry.
extern const char* const kDesktopEntryId;

// From here on, the toolkit's messages that tell a user nothing they could
// act on stay off the console; every other message goes to the handler
// installed before. Once, before the application object exists.
void installToolkitMessageFilter();

// Starts the toolkit's threads that it would wait on forever if the system
// refused them later (a limit on tasks): its global pool's one thread
// (startToolkitPoolThread) and its D-Bus thread. False when the system
// refused one of them, or the display's event reader before; the window
// cannot be run then. Once, right after the application object, before any
// other thread.
bool startToolkitThreads();

// Names the desktop entry (QGuiApplication::setDesktopFileName) and gives
// every window the program's icon.
void applyDesktopIdentity();

// Colour management of the display, font, style sheet, style and
// double-click interval: what both the main window and the command-line
// mode window are drawn with.
void applyApplicationLook(QApplication& application);

// Fixes temporaryPath from "systemTempDirectory" and "tempDirectory"; a
// configured folder that no longer exists or cannot be written sends both
// keys back to the system's folder.
void setTemporaryRootFromSettings();

// Loads Qt's catalogue "qt_" + language from qtFolder and the program's from
// the ".qm" file of programFolder whose name matches the language (or its
// part before "_") without regard to case. A missing file leaves its
// translator empty; both are installed either way, the program's last.
void loadTranslations(const QString& language, const QString& qtFolder, const QString& programFolder,
                      QTranslator& qtTranslator, QTranslator& programTranslator);

// A later start's list as the first instance must read it in its own
// working folder: relative sources and the values of "-o" and "-ee" made
// absolute; "-preset" names and options as they are.
QStringList absoluteInstanceArguments(const QStringList& arguments, const QString& workingFolder);

// "-q" and help: the job or the help in the command-line mode window; the
// window's exit code.
int runCommandLineMode(QApplication& application, const CommandLine& commandLine);
