#include "console/ConsoleStages.h"

#include "app/CommandLine.h"
#include "imagefiles/IccProfile.h"

// The loader, the engine and the picture are wired in as they become
// available; until then a stage reports failure and the job ends there.
struct ConsoleStages::Parts {
    float* loadingProgress = nullptr;
    float* engineProgress = nullptr;
    std::function<void()> mergeCompleted;
};

ConsoleStages::ConsoleStages()
    : parts(std::make_unique<Parts>())
{
}

ConsoleStages::~ConsoleStages() = default;

void ConsoleStages::loadBuiltInProfiles()
{
    loadBuiltInIccProfiles();
}

void ConsoleStages::setLoadingProgress(float* progress)
{
    parts->loadingProgress = progress;
}

void ConsoleStages::setMergeCompletedHandler(std::function<void()> handler)
{
    parts->mergeCompleted = std::move(handler);
}

void ConsoleStages::setEngineProgress(float* progress)
{
    parts->engineProgress = progress;
}

bool ConsoleStages::load(const QStringList&, float)
{
    return false;
}

bool ConsoleStages::align()
{
    return false;
}

bool ConsoleStages::merge(bool, bool, bool)
{
    return false;
}

bool ConsoleStages::save(const CommandLine&)
{
    return false;
}

void ConsoleStages::cancel() {}

void ConsoleStages::clear() {}
