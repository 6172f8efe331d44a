// Helpers of the GUI test programs (tests/ui/..., tests/app). Their shared
// main (GuiTestMain.cpp) gives each process a QApplication, a temporary HOME
// and XDG_CONFIG_HOME, the built-in colour profiles and the program's look:
// palette, style sheet, Style over Fusion, DejaVu Sans at 11 pixels.
//
// Settings and StylePalette exist once per process, so cases that need a
// fresh store or another accent run a child process of the same program:
// GUI_TEST_CHILD defines a function that runChild starts in a new process.
#pragma once

#include "TestSupport.h"

#include <QImage>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

#include <ostream>

class QWidget;

// Readable strings in gtest's messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace GuiTest {

// Warnings and critical messages Qt reported since the last call (they also
// go to the error stream as usual).
QStringList takeWarnings();

// The look variant of this process ("brown", "blue", "brown@2x"); empty in
// the offscreen runs.
QString variant();
// True when this process runs on a real X display (the screenshot runs).
bool onScreen();
// True when the primary screen's available area holds `logical` pixels
// (device-independent: at scale 2 a 1920 x 1200 screen holds 960 x 600).
bool screenHolds(const QSize& logical);

// Writes the image to build/screenshots/<name>-<variant>.png; returns the path.
QString saveScreenshot(const QImage& image, const QString& name);
QString saveScreenshot(const QPixmap& pixmap, const QString& name);

struct ChildResult {
    int exitCode = -1;
    QString output; // the child's standard output
};

// Runs the child function `name` in a new process of this program whose HOME
// is `home` and whose XDG_CONFIG_HOME is home + "/.config". `environment`
// adds or replaces variables ("QT_SCALE_FACTOR=2", ...); a name alone removes
// that variable.
ChildResult runChild(const QString& name, const QString& home,
                     const QStringList& environment = QStringList());

using ChildFunction = int (*)();
bool registerChild(const char* name, ChildFunction function);

} // namespace GuiTest

// A function run in a child process; its result is the process's exit code
// and what it prints on stdout goes back to runChild.
#define GUI_TEST_CHILD(name)                                                          \
    static int guiTestChild_##name();                                                 \
    static const bool guiTestChildRegistered_##name =                                 \
        GuiTest::registerChild(#name, &guiTestChild_##name);                          \
    static int guiTestChild_##name()
