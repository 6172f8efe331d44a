// The merge engine: owns the source images of one exposure series and turns
// them into an HDRImage, one job at a time, on its own worker thread (with a
// completion signal delivered on the GUI thread through the Dispatcher) or
// synchronously on the calling thread.
//
// All public operations are called on the owner's thread; every one except
// setProgressTarget first waits for a running job. Cancellation is
// cooperative: clearSourceImages and the destructor bump `generation`, a job
// notices at its next check, and its completions are then dropped.
// A failed job leaves its reason in `lastError`; a cancelled one leaves
// `lastError` and `hdrImage` untouched.
#pragma once

#include "engine/merge/HDREngineMerge.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class HDRImage;
class Image;

class HDREngine : public QObject, public HDREngineMerge {
    Q_OBJECT
public:
    explicit HDREngine(float* progress = nullptr);
    ~HDREngine() override;

    // Returns true in single-image mode (one image, or the two decodings of
    // one RAW file); false for an empty list, with "No source images.".
    bool setSourceImages(const std::vector<std::shared_ptr<Image>>& images);
    // Cancels and waits for a running job, then drops images and picture.
    void clearSourceImages();
    void setProgressTarget(float* target);

    void alignSourceImages();
    bool alignSourceImagesSync();
    void createHDRImage(bool removeGhosts, bool panoramaMode, bool autoLuminance);
    bool createHDRImageSync(bool removeGhosts, bool panoramaMode, bool autoLuminance);

    // The memory the creation of `sources` (held by the engine alone) claims
    // beyond what the process holds (image/MemoryBudget.h): its measured
    // resident peak.
    static uint64_t creationMemory(const std::vector<std::shared_ptr<Image>>& sources, bool panoramaMode = false);

    // Padding added around a 360-degree panorama so that neighbourhood
    // filters see its wrapped geometry; 0 outside panorama mode.
    static void panoramaPadding(int width, int height, bool panoramaMode, int& padX, int& padY);

    std::atomic<int> generation{0};
    std::shared_ptr<HDRImage> hdrImage;
    QString lastError;
    std::thread worker;
    bool hdrSource = false;
    bool rawSource = false;
    bool singleImage = false;
    std::vector<std::shared_ptr<Image>> sourceImages;
    // The owner may redirect progress while a synchronous job runs on another
    // thread (the console does, per stage), so the pointer itself is atomic.
    std::atomic<float*> progress{nullptr};
    float progressStep = 0.0f;

signals:
    void createHDRImageCompleted(bool success);
    void alignSourceImagesCompleted(bool success);
    void mergeSourceImagesCompleted();

private:
    void waitForWorker();
    // Starts `job` on `worker`; false, with lastError set, when no thread can be started.
    bool startWorker(std::function<void()> job);
    bool alignSourceImagesJob(int startGeneration);
    bool createHDRImageJob(int startGeneration, bool removeGhosts, bool panoramaMode, bool autoLuminance);
    bool createHDRImageSteps(int startGeneration, bool removeGhosts, bool panoramaMode, bool autoLuminance);
    bool sourcesAreUniform();
    std::function<bool()> keepRunning(int startGeneration) const;
    // Runs a job body, turning exceptions into lastError.
    bool guarded(const std::function<bool()>& job);
};
