/*
 * Hides the image loader, the HDR engine and the merged picture behind one pointer, so the console
 * job can drive them as plain stages. On load, the sources pass from the loader into the engine.
 * Merge fills the engine's picture, and save adopts it with the profile and metadata the loader
 * kept, unless loadProject already set a picture. Cancel and clear act on the loader, the engine
 * and the picture.
 */
#include "console/ConsoleStages.h"

#include "app/CommandLine.h"
#include "engine/HDREngine.h"
#include "hdrimage/HDRImage.h"
#include "imagefiles/IccProfile.h"
#include "imagefiles/ImageLoader.h"
#include "presets/ToneMapParams.h"

#include <QObject>

// Created once in the constructor and owned for the whole life of the stages, so the header needs
// none of these types.
struct ConsoleStages::Parts {
    ImageLoader imageLoader;
    HDREngine hdrEngine;
    std::shared_ptr<HDRImage> hdrImage;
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
    // The engine belongs to the main thread, where its completions are emitted.
    QObject::connect(&parts->hdrEngine, &HDREngine::mergeSourceImagesCompleted, &parts->hdrEngine,
                     std::move(handler));
}

void ConsoleStages::setEngineProgress(float* progress)
{
    parts->hdrEngine.setProgressTarget(progress);
}

bool ConsoleStages::load(const QStringList& files, float scale)
{
    // A null profile lets the loader choose: Adobe RGB for RAW files, else
    // the first file's embedded profile, else sRGB.
    if (!parts->imageLoader.load(files, IccProfile(), scale))
        return false;
    parts->hdrEngine.setSourceImages(parts->imageLoader.images);
    parts->imageLoader.clear(); // the images now belong to the engine; profile and metadata stay
    return true;
}

bool ConsoleStages::loadProject(const QString& file)
{
    std::shared_ptr<HDRImage> picture = HDRImage::loadProject(file);
    // A picture without width or without a preset counts as a failed read, and the picture held so
    // far stays as it was.
    if (picture->width() <= 0 || !picture->projectPreset)
        return false;
    parts->hdrImage = std::move(picture);
    return true;
}

bool ConsoleStages::align()
{
    return parts->hdrEngine.alignSourceImagesSync();
}

bool ConsoleStages::merge(bool removeGhosts, bool panoramaMode, bool autoLuminance)
{
    return parts->hdrEngine.createHDRImageSync(removeGhosts, panoramaMode, autoLuminance);
}

bool ConsoleStages::save(const CommandLine& commandLine)
{
    PresetPtr preset = commandLine.preset;
    // A picture held here came from loadProject. Otherwise the engine's merged result is taken and
    // given the profile and metadata the loader kept after load cleared its images.
    if (parts->hdrImage) {
        // A project's picture carries its own profile and metadata.
        if (!commandLine.presetNamed)
            preset = parts->hdrImage->projectPreset;
    } else {
        parts->hdrImage = parts->hdrEngine.hdrImage;
        if (parts->hdrImage) {
            parts->hdrImage->setColorProfile(parts->imageLoader.colorProfile);
            parts->hdrImage->setMetadata(parts->imageLoader.metadata);
        }
    }
    HDRImage* picture = parts->hdrImage.get();
    if (!picture || !preset)
        return false;
    const ToneMapParams params = buildToneMapParams(*preset);
    // JPEG at quality 90 unless TIFF was asked for. For TIFF, the flag passed is the negation of
    // tiff16.
    if (!commandLine.tiff)
        return picture->saveJpegWith(commandLine.outputPath, 90, true, true, commandLine.convertToSrgb, params);
    return picture->saveTiffWith(commandLine.outputPath, !commandLine.tiff16, true, true, commandLine.convertToSrgb,
                                 params, false);
}

void ConsoleStages::cancel()
{
    parts->imageLoader.cancel();
    ++parts->hdrEngine.generation;
}

void ConsoleStages::clear()
{
    parts->imageLoader.clear();
    parts->hdrEngine.clearSourceImages();
    parts->hdrImage.reset();
}
