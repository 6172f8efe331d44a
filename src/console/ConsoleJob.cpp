#include "console/ConsoleJob.h"

#include "image/Dispatcher.h"
#include "image/ThreadPool.h"
#include "imagefiles/ImageFileTypes.h"
#include "imagefiles/RawDecoder.h"

#include <QDir>
#include <QFileInfo>
#include <QTimerEvent>

#include <algorithm>
#include <exception>
#include <functional>
#include <new>

namespace {

// The loader and the engine add to the progress values from their threads.
float readProgressValue(const float* progress)
{
    float value;
    __atomic_load(progress, &value, __ATOMIC_RELAXED);
    return value;
}

} // namespace

ConsoleJob::ConsoleJob(FrontEnd* frontEnd, int lineWidth)
    : frontEnd(frontEnd)
    , lineWidth(lineWidth)
{
    stages.setLoadingProgress(&loadingProgress);
    stages.setMergeCompletedHandler([this] { onMergeCompleted(); });
}

ConsoleJob::~ConsoleJob()
{
    stop();
    if (jobThread.joinable())
        std::terminate();
}

void ConsoleJob::start(const CommandLine& line)
{
    commandLine = line;
    timerId = startTimer(10, Qt::CoarseTimer);
    const int jobGeneration = generation.load();
    try {
        // Image conversions wait on the toolkit's pool thread: first it, then the job's.
        if (!startToolkitPoolThread())
            throw std::bad_alloc();
        jobThread = startThread([this, jobGeneration] { processJob(jobGeneration); });
    } catch (const std::bad_alloc&) {
        // No thread for the job (a limit on tasks): its first stage fails, as
        // a load without memory does.
        const std::weak_ptr<char> alive = token;
        Dispatcher::post([this, alive, jobGeneration] {
            if (alive.expired() || generation.load() != jobGeneration)
                return;
            printStage(1, &loadingProgress, "Loading images...");
            printError();
            frontEnd->finished(2);
        });
    }
}

void ConsoleJob::processJob(int jobGeneration)
{
    // A call reaches the front end only while this job is the current one
    // of a living ConsoleJob: a stopped job's last reports are dropped.
    const std::weak_ptr<char> alive = token;
    auto post = [this, alive, jobGeneration](std::function<void()> call) {
        Dispatcher::post([this, alive, jobGeneration, call] {
            if (!alive.expired() && generation.load() == jobGeneration)
                call();
        });
    };
    auto postStage = [&post, this](int number, float* progress, const char* text) {
        post([=] { printStage(number, progress, text); });
    };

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
            post([this] { printError(); });
            code = failureCode;
        }
    };

    // A project holds the merged picture: it is read whole, and the
    // processing switches have nothing to work on.
    const bool project = commandLine.sourceFiles.size() == 1 && isProjectFile(commandLine.sourceFiles.first());
    attempt(2, true, [&] {
        postStage(1, &loadingProgress, "Loading images...");
        if (!project)
            return stages.load(commandLine.sourceFiles, commandLine.scale);
        if (!stages.loadProject(commandLine.sourceFiles.first()))
            return false;
        const float loaded = 1.0f;
        __atomic_store(&loadingProgress, &loaded, __ATOMIC_RELAXED);
        return true;
    });
    if (!project && commandLine.alignImages) {
        attempt(3, true, [&] {
            stages.setEngineProgress(&aligningProgress);
            postStage(2, &aligningProgress, "Aligning images...");
            return stages.align();
        });
    }
    if (!project) {
        attempt(4, true, [&] {
            stages.setEngineProgress(&mergingProgress);
            postStage(3, &mergingProgress, "Merging images...");
            return stages.merge(commandLine.removeGhosts, commandLine.panoramaMode, commandLine.autoLuminance);
        });
    }
    attempt(5, false, [&] {
        // Saving has no progress of its own: its line fills at once, as
        // after a merge, whose value is full by then.
        postStage(5, project ? &loadingProgress : &mergingProgress, "Saving image...");
        return stages.save(commandLine);
    });
    if (code == 0 && commandLine.externalEditor.isEmpty())
        post([this] { frontEnd->succeeded(); });
    if (!commandLine.externalEditor.isEmpty()) {
        attempt(6, false, [&] {
            postStage(6, nullptr, "Runing external editor...");
            // The program the parser checked, never a search of PATH; the
            // picture travels as one argument, never through a shell.
            const QString program = QFileInfo(commandLine.externalEditor).absoluteFilePath();
            // A process of its own: under a limit on tasks it needs what the idle pools hold.
            releaseIdleThreadPools();
            return startDetachedProgram(program, {QDir::toNativeSeparators(commandLine.outputPath)});
        });
    }
    try {
        stages.clear();
    } catch (...) {
        // Dropping images does not fail in practice; the code stands either way.
    }
    post([this, code] { frontEnd->finished(code); });
}

void ConsoleJob::printStage(int number, float* progress, const char* text)
{
    const QByteArray line(text);
    stage = number;
    stageProgress = progress;
    stageDots[number] = 0;
    stageWidth[number] = lineWidth - line.size();
    if (previousStage != number && previousStageProgress) {
        const int missing = stageWidth[previousStage] - stageDots[previousStage];
        frontEnd->write(QByteArray(std::max(missing, 0), '.') + "[OK]\n");
    }
    frontEnd->write(line);
    previousStage = number;
    previousStageProgress = progress;
}

void ConsoleJob::printError()
{
    frontEnd->write("[ERROR]\n");
    stage = kFailedStage;
    frontEnd->failed();
}

void ConsoleJob::completeLastStage()
{
    if (stage > 0 && stage < kStageCount && stageProgress) {
        const int missing = stageWidth[stage] - stageDots[stage];
        if (missing > 0) {
            frontEnd->write(QByteArray(missing, '.'));
            stageDots[stage] = stageWidth[stage];
        }
    }
}

void ConsoleJob::onMergeCompleted()
{
    stages.setEngineProgress(&toneMappingProgress);
    printStage(4, &toneMappingProgress, "Tone mapping...");
}

void ConsoleJob::timerEvent(QTimerEvent* event)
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
        frontEnd->write(QByteArray(target - stageDots[stage], '.'));
        stageDots[stage] = target;
    }
    frontEnd->progress(value);
}

void ConsoleJob::stop()
{
    ++generation;
    if (timerId != 0) {
        killTimer(timerId);
        timerId = 0;
    }
    stages.cancel();
    if (jobThread.joinable())
        jobThread.join();
    stages.clear();
}
