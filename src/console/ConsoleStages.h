// The calls of the console job into the loader, the engine and the merged
// picture, one per stage. Used by one job thread at a time; cancel() may be
// called from the main thread while a stage runs.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class CommandLine;

class ConsoleStages {
public:
    ConsoleStages();
    ~ConsoleStages();
    ConsoleStages(const ConsoleStages&) = delete;
    ConsoleStages& operator=(const ConsoleStages&) = delete;

    // Reads the built-in colour profiles beside the program; once, at start.
    static void loadBuiltInProfiles();

    // Progress value of loading; set once before any job.
    void setLoadingProgress(float* progress);
    // Called on the main thread when the engine has merged the exposures and
    // goes on to build the picture's layers.
    void setMergeCompletedHandler(std::function<void()> handler);
    // Where the engine adds its progress from now on (any thread).
    void setEngineProgress(float* progress);

    // Reads the sources; then hands the images to the engine.
    bool load(const QStringList& files, float scale);
    // Reads a project's picture with its preset, colour profile and metadata;
    // it takes the place of loading, aligning and merging.
    bool loadProject(const QString& file);
    bool align();
    bool merge(bool removeGhosts, bool panoramaMode, bool autoLuminance);
    // Tone-maps the picture and writes it to the command line's output path
    // as JPEG (quality 90) or TIFF, with the sources' metadata. The preset is
    // the command line's; a project's own, unless a switch named one.
    bool save(const CommandLine& commandLine);

    // Makes a running stage stop at its next check.
    void cancel();
    // Drops images and picture; waits for nothing the job thread still runs.
    void clear();

private:
    struct Parts;
    std::unique_ptr<Parts> parts;
};
