// The Curves dock: the RGB, red, green and blue tone curves of the preset, or
// of the mask preset being edited, one chart at a time over the picture's
// histogram, with resets of the shown curve and of all four. GUI thread only.
#pragma once

#include "image/Image.h"
#include "presets/Preset.h"
#include "ui/editing/HistoryPanel.h"

#include <QWidget>

#include <memory>

namespace Ui {
class CurvesPanel;
}
class CurveControl;
class QButtonGroup;

class CurvesPanel : public QWidget {
    Q_OBJECT

public:
    explicit CurvesPanel(QWidget* parent = nullptr);
    ~CurvesPanel() override;

    void setPreset(const PresetPtr& preset);
    // Null binds the charts to the preset again.
    void setMaskPreset(const MaskPresetPtr& maskPreset);
    void setHistogram(const Histogram& histogram);
    void clearHistogram();
    void setHistoryCallbacks(const HistoryCallbacks& callbacks);

    // The chart of channel 0 RGB, 1 red, 2 green, 3 blue.
    CurveControl* curveControl(int channel) const;

signals:
    void pointsChanged(CurvePoints* points);

public slots:
    void toggledRGB(bool state);
    void toggledR(bool state);
    void toggledG(bool state);
    void toggledB(bool state);
    void pointsChangedEvent(CurvePoints* points);
    void on_buttonReset_clicked();
    void on_buttonResetAll_clicked();

private:
    MaskPreset* edited() const; // the mask preset when one is set, else the preset
    void bind();

    std::unique_ptr<Ui::CurvesPanel> ui;
    PresetPtr preset;
    MaskPresetPtr maskPreset;
    HistoryCallbacks history;
    QButtonGroup* channelButtons = nullptr;
};
