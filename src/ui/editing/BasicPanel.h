// The Basic dock: Brightness and Contrast with their charts and lights twins,
// and the ten plain tone rows, all bound to the preset being edited (or to
// the local mask being edited, whose rows have no point lists). The panel
// holds no values: the rows write the preset and it re-emits their signals.
// GUI thread only.
#pragma once

#include "presets/Preset.h"
#include "ui/editing/HistoryPanel.h"

#include <QWidget>

#include <memory>

namespace Ui {
class BasicPanel;
}

class BasicPanel : public QWidget {
    Q_OBJECT

public:
    explicit BasicPanel(QWidget* parent = nullptr);
    ~BasicPanel() override;

    // While a mask is edited the preset is only stored.
    void setPreset(const PresetPtr& preset);
    // Null edits the stored preset again.
    void setMaskPreset(const MaskPresetPtr& mask);
    void setHistoryCallbacks(const HistoryCallbacks& callbacks);

    Ui::BasicPanel* form() const { return ui.get(); }

signals:
    void parameterChanged(int* parameter);
    void pointsChanged(PointList* points);

public slots:
    void lightsToggled(bool state);
    void parameterChangedEvent(int* parameter);
    void pointsChangedEvent(PointList* points);

private:
    void bind();

    std::unique_ptr<Ui::BasicPanel> ui;
    PresetPtr preset;
    MaskPresetPtr maskPreset;
    HistoryCallbacks historyCallbacks;
};
