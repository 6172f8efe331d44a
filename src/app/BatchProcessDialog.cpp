#include "app/BatchProcessDialog.h"

#include "engine/HDREngine.h"
#include "hdrimage/HDRImage.h"
#include "imagefiles/ImageLoader.h"

namespace Ui {
class BatchProcessDialog {
};
} // namespace Ui

BatchProcessDialog::BatchProcessDialog(QWidget* parent, float* progressTarget)
    : MSDialog(parent, OkCancelSet)
    , form(std::make_unique<Ui::BatchProcessDialog>())
    , hdrEngine(std::make_unique<HDREngine>(progressTarget))
    , imageLoader(std::make_unique<ImageLoader>(progressTarget))
{
    setTitle(tr("Batch process"));
}

BatchProcessDialog::~BatchProcessDialog() = default;

int BatchProcessDialog::execute(PresetPtr preset)
{
    currentSettingsPreset = std::move(preset);
    return MSDialog::execute();
}

bool BatchProcessDialog::isSemiAutomatic() const { return false; }
void BatchProcessDialog::stop() {}
std::shared_ptr<HDRImage> BatchProcessDialog::takeProcessedImage() { return nullptr; }
bool BatchProcessDialog::saveProcessedImage(const std::shared_ptr<HDRImage>&, PresetPtr) { return false; }
void BatchProcessDialog::destinationImageFormat_currentIndexChanged(int) {}
void BatchProcessDialog::qualityComboBox_currentIndexChanged(int) {}
void BatchProcessDialog::qualitySpinBox_valueChanged(int) {}
void BatchProcessDialog::destinationSubfolderToggled(bool) {}
void BatchProcessDialog::directoryTextChanged(const QString&) {}
void BatchProcessDialog::sourceDirectoryButtonClicked() {}
void BatchProcessDialog::destinationDirectoryButtonClicked() {}
void BatchProcessDialog::sourceImageFormatCurrentIndexChanged(int) {}
void BatchProcessDialog::exposuresNumberCurrentIndexChanged(int) {}
void BatchProcessDialog::storeExifToggled(bool) {}
void BatchProcessDialog::automaticModeToggled(bool) {}
bool BatchProcessDialog::canClose(int) { return true; }
