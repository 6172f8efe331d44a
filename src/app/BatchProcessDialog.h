// Batch processing: the dialog that sets up a run over a folder of exposure
// series, and the worker that runs it in the background.
//
// A run cuts the source files (natural order) into series of a fixed number
// of exposures and loads and merges each series with the dialog's own loader
// and engine (a project file is opened instead). In automatic mode every
// series is saved once per chosen preset on the worker thread. In
// semi-automatic mode each merged picture crosses to the GUI thread as the
// bytes of its HDR data (queue `pendingImages`); the main window takes it
// with takeProcessedImage, lets the user edit it and saves it with
// saveProcessedImage, which runs the series' save job (queue `saveJobs`).
// A semaphore of 2 permits keeps at most three handed-over pictures unsaved.
//
// Threads: the dialog, `finish` and takeProcessedImage on the GUI thread;
// processJob and automatic saves on `workerThread`; saveProcessedImage on the
// main window's background worker. The worker touches widgets and emits
// signals only through steps posted to the Dispatcher, each carrying the
// run's generation; stop() bumps the generation, so a stopped run's steps do
// nothing. The run's end is reported once: processCompleted, or
// processCanceled after stop().
#pragma once

#include "imagefiles/IccProfile.h"
#include "presets/Preset.h"
#include "ui/look/MSDialog.h"

#include <QByteArray>
#include <QSemaphore>
#include <QString>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Ui {
class BatchProcessDialog;
}
class HDREngine;
class HDRImage;
class ImageLoader;
class PresetHistory;

class BatchProcessDialog : public MSDialog {
    Q_OBJECT
public:
    // A merged picture on its way from the worker to the GUI thread.
    struct UData {
        QByteArray data;   // HDRImage::toByteArray: the HDR data section
        QString name;      // the picture's name (the series' output name)
        int progress = 0;  // the run's progress when it was handed over
    };
    using UDataPtr = std::shared_ptr<UData>;
    // The deferred save of one handed-over picture: (edited picture, presets) -> saved.
    using SaveJob = std::function<bool(const std::shared_ptr<HDRImage>&, const std::vector<PresetPtr>&)>;

    // progress: the value the batch progress dialog polls; the loader and the
    // engine add their steps to it.
    BatchProcessDialog(QWidget* parent, float* progress);
    // Stops a run that is still going (waking a worker that waits for a
    // permit) and joins the worker.
    ~BatchProcessDialog() override;

    // Shows the dialog modally with `preset` (the editor's settings without
    // masks) as "Current settings"; MSDialog::execute's result.
    int execute(PresetPtr preset);

    bool isRunning() const { return running; }
    // "Semi-automatic" is chosen (fixed while a run goes on).
    bool isSemiAutomatic() const;
    // Ends a run: the worker stops at its next check and is joined; emits
    // processCanceled. Nothing happens without a run.
    void stop();

    // GUI thread: the oldest waiting picture, with the colour profile and
    // metadata of its series; null when none waits.
    std::shared_ptr<HDRImage> takeProcessedImage();
    // The name of the picture takeProcessedImage returned last.
    QString processedImageName() const { return takenName; }
    // Background worker of the main window: saves the oldest handed-over
    // picture as `picture` rendered with `preset`. True when the main window
    // has to wait for the next picture (none waits yet); false when one
    // waits (processedImage follows), after the last one, or with no save job.
    bool saveProcessedImage(const std::shared_ptr<HDRImage>& picture, PresetPtr preset);

signals:
    void processStarted();
    void processCanceled();
    void processCompleted(int processed, int errors);
    void progressChanged(int value, int maximum);
    // Asked when Start is pressed in semi-automatic mode; false (also with no
    // receiver) refuses the start.
    bool initializeSemiAutomaticMode();
    // Semi-automatic runs: the stage of the series being prepared.
    void loadingImages();
    void alignImages();
    void mergingImages();
    void toneMapping();
    // Semi-automatic runs: a merged picture waits for takeProcessedImage.
    void processedImage();

public slots:
    void destinationImageFormat_currentIndexChanged(int index);
    void qualityComboBox_currentIndexChanged(int index);
    void qualitySpinBox_valueChanged(int value);
    void destinationSubfolderToggled(bool checked);
    void directoryTextChanged(const QString& text);
    void sourceDirectoryButtonClicked();
    void destinationDirectoryButtonClicked();
    void sourceImageFormatCurrentIndexChanged(int index);
    void exposuresNumberCurrentIndexChanged(int index);
    void storeExifToggled(bool state);
    void automaticModeToggled(bool state);

protected:
    bool canClose(int buttonCode) override;

private:
    friend struct BatchProcessDialogAccess; // tests drive the run without the modal loop

    bool validate();
    void start();
    void updateColorProfiles();
    void saveColorProfileSetting();
    IccProfile selectedColorProfile() const;
    void writeSettings();

    // Worker side.
    void processJob(int generation);
    bool saveOutputs(const std::shared_ptr<HDRImage>& picture, const QString& basePath,
                     const std::vector<PresetPtr>& presets, const std::shared_ptr<PresetHistory>& history,
                     int generation);
    // Queues the merged picture and its save job, then waits for a permit.
    void handOver(int generation, bool last, const QString& basePath, const QString& name);
    void finish(int generation);
    void joinWorker();
    // Runs `step` on the GUI thread later, unless the run `generation` has ended by then.
    void post(int generation, std::function<void()> step);
    void setProgressBar(int value, int maximum);
    void clearRunState();

    std::unique_ptr<Ui::BatchProcessDialog> form;
    PresetPtr currentSettingsPreset;

    // Run parameters, filled by validate and only read by the worker.
    QStringList sourceFiles;
    int exposuresPerImage = 1;
    int sizeReduction = 1;
    bool align = false;
    bool removeGhosts = false;
    bool panoramaMode = false;
    bool autoLuminance = false;
    QString destinationPath;
    bool numberNames = false;
    int outputKind = 0;
    int quality = 90;
    bool storeExif = false;
    bool storeGps = false;
    bool convertToSrgb = true;
    IccProfile colorProfile;
    std::vector<PresetPtr> presets;
    // Output base path of each series (folder, "/", name; no suffix), unique
    // within the run and never a source's path.
    QStringList basePaths;
    bool semiAutomatic = false;

    // Run state.
    std::thread workerThread;
    bool running = false;
    std::atomic<int> generation{0};
    std::unique_ptr<HDREngine> hdrEngine;
    std::unique_ptr<ImageLoader> imageLoader;
    std::unique_ptr<ImageLoader> aheadLoader; // loads the next series of an automatic run early
    std::shared_ptr<HDRImage> hdrImage;
    std::atomic<int> errors{0};
    std::atomic<int> progress{0};
    std::atomic<int> handedOver{0};
    std::atomic<int> saved{0};
    std::atomic<bool> workerFinished{false};
    QSemaphore semaphore{0};
    std::deque<UDataPtr> pendingImages;
    std::deque<SaveJob> saveJobs;
    std::mutex jobsMutex;   // guards saveJobs; taken before imagesMutex where both are held
    std::mutex imagesMutex; // guards pendingImages
    int runGeneration = 0;                // the generation the worker runs with
    std::atomic<bool> workerExited{true}; // processJob has returned
    QString takenName;
    int tonedSeries = 0; // series whose toneMapping was emitted (GUI thread)
    // Posted steps hold it weakly: a step that finds it gone does nothing.
    std::shared_ptr<char> token = std::make_shared<char>();
};
