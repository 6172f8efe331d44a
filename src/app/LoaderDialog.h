// Asked before source images are loaded: size reduction, alignment, ghost
// reduction, auto luminance, panorama mode and, for HDR and RAW sources, the
// colour profile. The choices are stored under "LoaderDialog/..." after every
// run, OK or Cancel.
#pragma once

#include "imagefiles/IccProfile.h"
#include "ui/look/MSDialog.h"

#include <memory>

namespace Ui {
class LoaderDialog;
}

class LoaderDialog : public MSDialog {
    Q_OBJECT
public:
    LoaderDialog(QWidget* parent, const QString& title);
    ~LoaderDialog() override;

    // Runs the dialog for one set of sources; MSDialog::OK or MSDialog::Cancel.
    int exec(bool singleImage, bool hdrSource, bool rawSource);

    // Values taken when the last run ended.
    bool alignImages() const { return align; }
    bool removeGhosts() const { return ghosts; }
    bool panoramaMode() const { return panorama; }
    bool autoLuminance() const { return luminance; }
    // 1, 1/2 ... 1/8.
    float scale() const;
    // The chosen profile for an HDR or RAW source; empty otherwise (the
    // loader then decides).
    IccProfile colorProfile() const;

private:
    std::unique_ptr<Ui::LoaderDialog> form;
    bool align = true;
    bool ghosts = true;
    bool panorama = false;
    bool luminance = true;
    bool hdr = false;
    bool raw = false;
};
