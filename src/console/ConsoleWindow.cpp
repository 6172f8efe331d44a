#include "console/ConsoleWindow.h"

#include "image/Dispatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimerEvent>

#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>

namespace {

const int kLineWidth = 72; // dots fill each stage line up to this column

void writeOut(const QByteArray& text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

void writeOutLine(const QString& text)
{
    writeOut(text.toUtf8() + '\n');
}

// The loader and the engine add to the progress values from their threads.
float readProgressValue(const float* progress)
{
    float value;
    __atomic_load(progress, &value, __ATOMIC_RELAXED);
    return value;
}

void exitLater(int code)
{
    Dispatcher::post([code] { QCoreApplication::exit(code); });
}

} // namespace

ConsoleWindow::ConsoleWindow()
{
    stages.setLoadingProgress(&loadingProgress);
    stages.setMergeCompletedHandler([this] { onMergeCompleted(); });
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &ConsoleWindow::aboutToQuit);
}

ConsoleWindow::~ConsoleWindow()
{
    stop();
    if (jobThread.joinable())
        std::terminate();
}

void ConsoleWindow::start(const CommandLine& line)
{
    commandLine = line;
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
    timerId = startTimer(10, Qt::CoarseTimer);
    const int jobGeneration = generation.load();
    jobThread = std::thread([this, jobGeneration] { processJob(jobGeneration); });
}

void ConsoleWindow::processJob(int jobGeneration)
{
    auto postStage = [this](int number, float* progress, const char* text) {
        Dispatcher::post([=] { printStage(number, progress, text); });
    };
    auto postCall = [this](void (ConsoleWindow::*call)()) { Dispatcher::post([this, call] { (this->*call)(); }); };

    // A stage that fails, throws or is cancelled ends the job with its code;
    // nothing it could throw may escape the job thread.
    int code = 0;
    auto attempt = [&](int failureCode, bool checkCancel, const std::function<bool()>& stage) {
        if (code != 0)
            return;
        bool ok = false;
        try {
            ok = stage() && (!checkCancel || generation.load() == jobGeneration);
        } catch (...) {
            ok = false;
        }
        if (!ok) {
            postCall(&ConsoleWindow::printError);
            code = failureCode;
        }
    };

    attempt(2, true, [&] {
        postStage(1, &loadingProgress, "Loading images...");
        return stages.load(commandLine.sourceFiles, commandLine.scale);
    });
    if (commandLine.alignImages) {
        attempt(3, true, [&] {
            stages.setEngineProgress(&aligningProgress);
            postStage(2, &aligningProgress, "Aligning images...");
            return stages.align();
        });
    }
    attempt(4, true, [&] {
        stages.setEngineProgress(&mergingProgress);
        postStage(3, &mergingProgress, "Merging images...");
        return stages.merge(commandLine.removeGhosts, commandLine.panoramaMode, commandLine.autoLuminance);
    });
    attempt(5, false, [&] {
        postStage(5, &mergingProgress, "Saving image...");
        return stages.save(commandLine);
    });
    if (code == 0 && commandLine.externalEditor.isEmpty())
        postCall(&ConsoleWindow::printSuccess);
    if (!commandLine.externalEditor.isEmpty()) {
        attempt(6, false, [&] {
            postStage(6, nullptr, "Runing external editor...");
            // The program the parser checked, never a search of PATH; the
            // picture travels as one argument, never through a shell.
            const QString program = QFileInfo(commandLine.externalEditor).absoluteFilePath();
            return QProcess::startDetached(program, {QDir::toNativeSeparators(commandLine.outputPath)});
        });
    }
    try {
        stages.clear();
    } catch (...) {
        // Dropping images does not fail in practice; the exit code stands either way.
    }
    exitLater(code);
}

void ConsoleWindow::printStage(int number, float* progress, const char* text)
{
    const QByteArray line(text);
    stage = number;
    stageProgress = progress;
    stageDots[number] = 0;
    stageWidth[number] = kLineWidth - line.size();
    if (previousStage != number && previousStageProgress) {
        const int missing = stageWidth[previousStage] - stageDots[previousStage];
        writeOut(QByteArray(std::max(missing, 0), '.') + "[OK]\n");
    }
    writeOut(line);
    previousStage = number;
    previousStageProgress = progress;
}

void ConsoleWindow::printError()
{
    writeOut("[ERROR]\n");
    stage = kFailedStage;
}

// The last stage's line is completed on standard output; its "[OK]" goes to
// the error stream, which tells a caller that reads only the output stream
// nothing more than that the job finished.
void ConsoleWindow::printSuccess()
{
    if (stage > 0 && stage < kStageCount && stageProgress) {
        const int missing = stageWidth[stage] - stageDots[stage];
        if (missing > 0) {
            writeOut(QByteArray(missing, '.'));
            stageDots[stage] = stageWidth[stage];
        }
    }
    std::fputs("[OK]\n", stderr);
    std::fflush(stderr);
}

void ConsoleWindow::onMergeCompleted()
{
    stages.setEngineProgress(&toneMappingProgress);
    printStage(4, &toneMappingProgress, "Tone mapping...");
}

void ConsoleWindow::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != timerId || stage == 0)
        return;
    if (stage >= 6) {
        killTimer(timerId);
        timerId = 0;
        return;
    }
    if (!stageProgress)
        return;
    float value = readProgressValue(stageProgress);
    if (!(value < 1.0f))
        value = 1.0f; // also a value that is not a number
    const int target = int(float(stageWidth[stage]) * value + 0.5f);
    if (target > stageDots[stage]) {
        writeOut(QByteArray(target - stageDots[stage], '.'));
        stageDots[stage] = target;
    }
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
    ++generation;
    stages.cancel();
    if (jobThread.joinable())
        jobThread.join();
    stages.clear();
}

void ConsoleWindow::aboutToQuit()
{
    stop();
}
