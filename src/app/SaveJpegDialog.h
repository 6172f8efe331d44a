// Options of a JPEG save: quality (a preset or a number), metadata, GPS data
// and conversion to sRGB. The controls keep their state between uses; every
// run stores it under "JpegDialog/...", whichever button closed the dialog.
#pragma once

#include "ui/look/MSDialog.h"

#include <memory>

namespace Ui {
class SaveJpegDialog;
}

class SaveJpegDialog : public MSDialog {
    Q_OBJECT
public:
    explicit SaveJpegDialog(QWidget* parent);
    ~SaveJpegDialog() override;

    // MSDialog::OK or MSDialog::Cancel; the settings are written either way.
    int execute();

    int quality() const;
    bool storeExif() const;
    bool storeGps() const;
    bool convertToSrgb() const;

public slots:
    void qualityComboBox_currentIndexChanged(int index);
    void qualitySpinBox_valueChanged(int value);
    void storeExifToggled(bool checked);

private:
    std::unique_ptr<Ui::SaveJpegDialog> form;
};
