#include "console/ConsoleStages.h"

#include "app/CommandLine.h"
#include "imagefiles/IccProfile.h"
#include "imagefiles/ImageLoader.h"

#include <vector>

// The engine and the picture's saving are wired in as they become available;
// until then those stages report failure and the job ends there.
struct ConsoleStages::Parts {
    ImageLoader imageLoader;
    std::vector<std::shared_ptr<Image>> sourceImages; // the engine's, once it exists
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
    parts->imageLoader.setProgress(progress);
}

void ConsoleStages::setMergeCompletedHandler(std::function<void()> handler)
{
    parts->mergeCompleted = std::move(handler);
}

void ConsoleStages::setEngineProgress(float* progress)
{
    parts->engineProgress = progress;
}

bool ConsoleStages::load(const QStringList& files, float scale)
{
    // A null profile lets the loader choose: Adobe RGB for RAW files, else
    // the first file's embedded profile, else sRGB.
    if (!parts->imageLoader.load(files, IccProfile(), scale))
        return false;
    parts->sourceImages = parts->imageLoader.images;
    parts->imageLoader.clear(); // the images now belong to the engine; profile and metadata stay
    return true;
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

void ConsoleStages::cancel()
{
    parts->imageLoader.cancel();
}

void ConsoleStages::clear()
{
    parts->imageLoader.clear();
    parts->sourceImages.clear();
}
