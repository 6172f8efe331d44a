// Options of a TIFF save: 8 or 16 bits per channel, metadata, GPS data and
// conversion to sRGB. The controls keep their state between uses; every run
// stores it under "TiffDialog/...", whichever button closed the dialog.
#pragma once

#include "ui/look/MSDialog.h"

#include <memory>

namespace Ui {
class SaveTiffDialog;
}

class SaveTiffDialog : public MSDialog {
    Q_OBJECT
public:
    explicit SaveTiffDialog(QWidget* parent);
    ~SaveTiffDialog() override;

    // MSDialog::OK or MSDialog::Cancel; the settings are written either way.
    int execute();

    bool depth8bit() const;
    bool storeExif() const;
    bool storeGps() const;
    bool convertToSrgb() const;

public slots:
    void storeExifToggled(bool checked);

private:
    std::unique_ptr<Ui::SaveTiffDialog> form;
};
