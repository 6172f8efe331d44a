// VUO-HDR: merges the exposure series named on the command line into one
// tone-mapped JPEG or TIFF and reports each stage on the console.
#include "app/CommandLine.h"
#include "console/ConsoleWindow.h"
#include "image/Dispatcher.h"
#include "image/ThreadPool.h"
#include "imagefiles/RawDecoder.h"
#include "imagefiles/TemporaryFolder.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace {

// The terminal's title escape; only a terminal understands it, so a pipe or
// a file never receives it.
void setConsoleTitle(const char* title)
{
    if (!isatty(STDOUT_FILENO))
        return;
    std::printf("\033]0;%s\007", title);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread exists: changing the environment is unsafe beside readers.
    setProcessTimeZoneUtc();

    int status = 0;
    {
        QCoreApplication application(argc, argv);
        temporaryPath = systemTemporaryPath();
        cleanStaleTempFolders();
        setConsoleTitle("VUO-HDR Wenda 2.7");

        // The file system's bytes, not QCoreApplication::arguments(): a name
        // that is not valid text must not turn into another file's name.
        const CommandLine commandLine(argc, argv, true);
        ConsoleWindow window;
        Dispatcher::instance();
        if (commandLine.noArguments || commandLine.help) {
            window.printUsage();
        } else {
            ConsoleStages::loadBuiltInProfiles();
            window.start(commandLine);
        }
        const int code = QCoreApplication::exec();
        Dispatcher::stop();
        status = code == 0 ? 0 : 1;
    }
    shutdownThreadPools();
    return status;
}
