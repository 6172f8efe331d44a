/*
 * Implements the console front end that the job reports through. It checks the command line before
 * starting the job and writes each piece of stage text straight to standard output. The final
 * "[OK]" goes to standard error. The event loop ends with 1 on a bad command line, 0 after the
 * usage text, or the job's own code, and quitting stops the job first.
 */
#include "console/ConsoleWindow.h"

#include "image/Dispatcher.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

namespace {

const int kLineWidth = 72; // dots fill each stage line up to this column

void writeOut(const QByteArray& text)
{
    // Flushing after every write makes each stage's dots appear as they are produced, even when
    // standard output is a pipe or file and would otherwise be buffered.
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

void writeOutLine(const QString& text)
{
    writeOut(text.toUtf8() + '\n');
}

void exitLater(int code)
{
    // start() and printUsage() run before main calls exec(), so the exit is posted to run once the
    // loop is going rather than called now.
    Dispatcher::post([code] { QCoreApplication::exit(code); });
}

} // namespace

ConsoleWindow::ConsoleWindow()
    : job(this, kLineWidth)
{
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &ConsoleWindow::aboutToQuit);
}

void ConsoleWindow::start(const CommandLine& commandLine)
{
    // A parse error is reported before the check for missing sources, so its message takes
    // precedence.
    if (!commandLine.valid) {
        writeOutLine(commandLine.errorMessage);
        exitLater(1);
        return;
    }
    if (commandLine.sourceFiles.isEmpty()) {
        writeOutLine(QStringLiteral("The source images are not specified."));
        exitLater(1);
        return;
    }
    job.start(commandLine);
}

void ConsoleWindow::write(const QByteArray& text)
{
    writeOut(text);
}

// The last stage's line is completed on standard output; its "[OK]" goes to
// the error stream, which tells a caller that reads only the output stream
// nothing more than that the job finished.
void ConsoleWindow::succeeded()
{
    job.completeLastStage();
    std::fputs("[OK]\n", stderr);
    std::fflush(stderr);
}

void ConsoleWindow::finished(int code)
{
    // main turns any nonzero code into exit status 1.
    QCoreApplication::exit(code);
}

void ConsoleWindow::printUsage()
{
    static const char* const lines[] = {
        "The command line syntax:",
        "VUO-HDR.exe [OPTION_1] ... [OPTION_N] SOURCE_IMAGE_1 ... [SOURCE_SIMAGE_N]",
        "",
        "Processing options:",
        "-da            Disable alignment",
        "-dd            Disable ghosts reduction",
        "-dal           Disable auto luminance",
        "-pm            360 Panorama mode",
        "",
        "Image size reduction options:",
        "-x1 -x2, ..., -x8",
        "",
        "Presets options:",
        "-default  -interior  -landscape  -ldr  -natural  -neutral  -night",
        "-preset NAME   Custom preset defined in the editor",
        "",
        "Output image options:",
        "-jpeg          JPEG format (default)",
        "-tiff8         TIFF 8-bit format",
        "-tiff16        TIFF 16-bit format",
        "-srgb          Convert image to sRGB color space",
        "-o  PATH       Output file name",
        "-ee PATH       Opening image in external editor",
        "",
        "Example:",
        "VUO-HDR.exe -pm -landscape -jpeg -srgb -o H:\\DstImage.jpg H:\\SrcImage.tif",
    };
    QByteArray text;
    for (const char* line : lines)
        text += QByteArray(line) + '\n';
    writeOut(text);
    exitLater(0);
}

void ConsoleWindow::stop()
{
    job.stop();
}

void ConsoleWindow::aboutToQuit()
{
    // Quitting cancels the job and waits for its thread before the window and its job are
    // destroyed.
    stop();
}
