// A batch dialog set up as a user would set it, with its signals counted,
// and the friend through which tests press Start without the modal loop and
// look at the run's queues.
#pragma once

#include "GuiTestSupport.h"
#include "ModalScript.h"

#include "app/BatchProcessDialog.h"
#include "presets/PresetRegistry.h"
#include "ui/editing/PresetsList.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <utility>

// Forwards to private members of the dialog, which must grant this struct access. The tests use it
// to start runs and to inspect their state.
struct BatchProcessDialogAccess {
    static bool validate(BatchProcessDialog& d) { return d.validate(); }
    static bool canClose(BatchProcessDialog& d, int code) { return d.canClose(code); }
    // Sets both the dialog's pointer and the preset's own isCurrent flag.
    static void setCurrentPreset(BatchProcessDialog& d, const PresetPtr& preset)
    {
        d.currentSettingsPreset = preset;
        preset->isCurrent = true;
    }
    // Read with load because handedOver is atomic.
    static int handedOver(BatchProcessDialog& d) { return d.handedOver.load(); }
    // Holds imagesMutex, the same lock the dialog takes for pendingImages, while it reads the
    // size.
    static size_t pending(BatchProcessDialog& d)
    {
        std::lock_guard<std::mutex> lock(d.imagesMutex);
        return d.pendingImages.size();
    }
    static QStringList basePaths(BatchProcessDialog& d) { return d.basePaths; }
    static QStringList sourceFiles(BatchProcessDialog& d) { return d.sourceFiles; }
    // Returns a reference into the dialog, which is valid only while the dialog lives.
    static const std::vector<PresetPtr>& presets(BatchProcessDialog& d) { return d.presets; }
    static QString destinationPath(BatchProcessDialog& d) { return d.destinationPath; }
    static int exposuresPerImage(BatchProcessDialog& d) { return d.exposuresPerImage; }
};

// Each value is a position in the matching combo box and is passed to setCurrentIndex.
enum SourceKind { RawSource = 0, TiffSource = 1, JpegSource = 2, HdrSource = 3, ProjectSource = 4 };
namespace Output {
enum { Jpeg = 0, Tiff8 = 1, Tiff16 = 2, Project = 3, ProjectJpeg = 4, ProjectTiff8 = 5, ProjectTiff16 = 6 };
}

// Reports a missing child as a non-fatal failure that names it, and returns null.
template <typename T>
T* child(QWidget* dialog, const char* name)
{
    T* found = dialog->findChild<T*>(QLatin1String(name));
    EXPECT_TRUE(found) << name;
    return found;
}

// ASSERT_TRUE in a void function returns from it when the open fails. The file is closed when
// QFile goes out of scope.
inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// File names in a folder, in code-unit order.
inline QStringList outputFiles(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::Files);
    std::sort(names.begin(), names.end());
    return names;
}

// What ExifTool reads of the camera tags and the colour profile.
inline QString exifFacts(const QString& path)
{
    QProcess exiftool;
    exiftool.start("exiftool", {"-s", "-Make", "-Model", "-ExposureTime", "-ProfileDescription", path});
    exiftool.waitForFinished(30000);
    return QString::fromUtf8(exiftool.readAllStandardOutput());
}

// A batch dialog in a temporary folder, with counters fed by its signals.
struct BatchRun {
    // Declared before dialog, so it is destroyed after the dialog and the folder outlives it.
    QTemporaryDir scratch;
    // The dialog holds this address, and the member order keeps it alive longer than the dialog.
    float progressValue = 0.0f;
    std::unique_ptr<BatchProcessDialog> dialog;
    PresetPtr current = createDefaultPreset();
    ModalScript script;
    int completed = 0, canceled = 0, started = 0;
    // Stays at -1 until processCompleted arrives.
    int processed = -1, errors = -1;
    int loadingSignals = 0, pictureSignals = 0;
    QString stages; // L loading, A aligning, M merging, T tone mapping, P picture ready
    std::pair<int, int> lastProgress{-1, -1};
    int maximumSeen = 0, highestValue = 0;
    bool progressNeverFell = true;

    BatchRun()
    {
        QDir(scratch.path()).mkpath("source");
        dialog = std::make_unique<BatchProcessDialog>(nullptr, &progressValue);
        BatchProcessDialog* d = dialog.get();
        BatchProcessDialogAccess::setCurrentPreset(*d, current);
        // Answers the semi-automatic set-up signal with true.
        QObject::connect(d, &BatchProcessDialog::initializeSemiAutomaticMode, [] { return true; });
        QObject::connect(d, &BatchProcessDialog::processStarted, [this] { ++started; });
        QObject::connect(d, &BatchProcessDialog::processCanceled, [this] { ++canceled; });
        QObject::connect(d, &BatchProcessDialog::processCompleted, [this](int p, int e) {
            ++completed;
            processed = p;
            errors = e;
        });
        QObject::connect(d, &BatchProcessDialog::loadingImages, [this] {
            ++loadingSignals;
            stages += 'L';
        });
        QObject::connect(d, &BatchProcessDialog::alignImages, [this] { stages += 'A'; });
        QObject::connect(d, &BatchProcessDialog::mergingImages, [this] { stages += 'M'; });
        QObject::connect(d, &BatchProcessDialog::toneMapping, [this] { stages += 'T'; });
        QObject::connect(d, &BatchProcessDialog::processedImage, [this] {
            ++pictureSignals;
            stages += 'P';
        });
        // Updates with a maximum of 100 are left out; the tests see (0, 100) after a stop. A fall
        // is recorded only while the maximum is unchanged: (3, 16) followed by (2, 16) clears
        // progressNeverFell. highestValue is not reset when the maximum changes.
        QObject::connect(d, &BatchProcessDialog::progressChanged, [this](int value, int maximum) {
            if (maximum != 100) {
                if (maximum == maximumSeen && value < highestValue)
                    progressNeverFell = false;
                maximumSeen = maximum;
                highestValue = std::max(highestValue, value);
            }
            lastProgress = {value, maximum};
        });
    }
    // Stops a running run before the member destructors destroy the dialog.
    ~BatchRun()
    {
        if (dialog && dialog->isRunning())
            dialog->stop();
    }

    QString source() const { return scratch.filePath("source"); }

    // Every choice that matters set explicitly: keys stored by earlier tests do not leak in.
    void configure(int kind, int exposures, int output, bool semiAutomatic)
    {
        QWidget* d = dialog.get();
        child<QComboBox>(d, "sourceImageFormat")->setCurrentIndex(kind);
        child<QLineEdit>(d, "sourceDirectory")->setText(source());
        child<QComboBox>(d, "exposuresNumber")->setCurrentIndex(exposures);
        child<QComboBox>(d, "sizeReduction")->setCurrentIndex(0);
        for (const char* box : {"alignImages", "removeGhosts", "autoLuminance"})
            child<QCheckBox>(d, box)->setChecked(true);
        child<QCheckBox>(d, "panoramaMode")->setChecked(false);
        child<QRadioButton>(d, "destinationSubfolder")->setChecked(true);
        child<QCheckBox>(d, "renameDirectory")->setChecked(false);
        child<QComboBox>(d, "destinationImageFormat")->setCurrentIndex(output);
        child<QRadioButton>(d, semiAutomatic ? "semiAutomaticMode" : "automaticMode")->setChecked(true);
        // Defaults: names based on the sources, quality 90, no EXIF or GPS, conversion to sRGB,
        // and the current settings as the only preset.
        setNumberNames(false);
        setSaveOptions(90, false, false, true);
        choosePresets(true, {});
    }
    void setNumberNames(bool on)
    {
        child<QRadioButton>(dialog.get(), on ? "filenameNumber" : "filenameBased")->setChecked(true);
    }
    void setSaveOptions(int quality, bool exif, bool gps, bool srgb)
    {
        QWidget* d = dialog.get();
        child<QSpinBox>(d, "qualitySpinBox")->setValue(quality);
        child<QCheckBox>(d, "storeExif")->setChecked(exif);
        child<QCheckBox>(d, "storeGps")->setChecked(gps);
        child<QCheckBox>(d, "convertToSrgb")->setChecked(srgb);
    }
    // An empty names list leaves only the current settings, and only if currentSettings is true.
    void choosePresets(bool currentSettings, const QStringList& names)
    {
        child<QCheckBox>(dialog.get(), "currentPreset")->setChecked(currentSettings);
        child<PresetsList>(dialog.get(), "presetsList")->setSelectedPresets(names);
    }
    // The Start button's close hook: checks, starts, stores the keys.
    bool pressStart() { return BatchProcessDialogAccess::canClose(*dialog, 1); }
};
