// The main window's batch road as a user starts it: series of the sample
// room in a folder, the batch dialog opened from the tool bar, set and started.
#pragma once

#include "BatchTestSupport.h"

#include "app/MainWindow.h"
#include "app/MainWindowForm.h"

#include <QAction>

// `count` single-exposure series of the sample room: s1.jpg, s2.jpg, ...
inline QString roomSeries(const QTemporaryDir& scratch, int count)
{
    const QString folder = scratch.filePath(QStringLiteral("source"));
    QDir().mkpath(folder);
    for (int i = 1; i <= count; ++i)
        EXPECT_TRUE(QFile::copy(sampleRoomBracket()[1], folder + QStringLiteral("/s%1.jpg").arg(i)));
    return folder;
}

// The batch dialog set as a user sets it for a JPEG run over series of
// `exposures` frames, saved into the source folder's result subfolder.
inline void configureRun(QWidget* d, const QString& source, bool semiAutomatic, int exposures = 1)
{
    child<QComboBox>(d, "sourceImageFormat")->setCurrentIndex(JpegSource);
    child<QLineEdit>(d, "sourceDirectory")->setText(source);
    child<QComboBox>(d, "exposuresNumber")->setCurrentIndex(exposures);
    child<QComboBox>(d, "sizeReduction")->setCurrentIndex(0);
    child<QRadioButton>(d, "destinationSubfolder")->setChecked(true);
    child<QCheckBox>(d, "renameDirectory")->setChecked(false);
    child<QComboBox>(d, "destinationImageFormat")->setCurrentIndex(Output::Jpeg);
    child<QRadioButton>(d, "filenameBased")->setChecked(true);
    child<QSpinBox>(d, "qualitySpinBox")->setValue(90);
    child<QCheckBox>(d, "storeExif")->setChecked(false);
    child<QCheckBox>(d, "convertToSrgb")->setChecked(true);
    child<QRadioButton>(d, semiAutomatic ? "semiAutomaticMode" : "automaticMode")->setChecked(true);
    child<QCheckBox>(d, "currentPreset")->setChecked(true);
    child<PresetsList>(d, "presetsList")->setSelectedPresets({});
}

// Opens the batch dialog from the tool bar and presses Start.
inline void startRun(MainWindow& window, const QString& source, bool semiAutomatic, int exposures)
{
    ModalScript boxes;
    boxes.then([&](MSDialog* d) {
        configureRun(d, source, semiAutomatic, exposures);
        d->okButton()->click();
    });
    window.form()->actionBatchProcess->trigger();
    ASSERT_EQ(boxes.seen.size(), 1u);
    ASSERT_TRUE(window.batchDialog()->isRunning());
}

inline void startSemiAutomatic(MainWindow& window, const QString& source)
{
    startRun(window, source, true, 1);
}

