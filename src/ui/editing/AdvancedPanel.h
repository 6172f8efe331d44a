// The Advanced dock: Midtone Contrast, Emphasizing Light, Details and Clarity,
// each with its charts and lights twin, bound like the Basic dock's rows.
// GUI thread only.
#pragma once

#include "presets/Preset.h"
#include "ui/editing/HistoryPanel.h"

#include <QWidget>

#include <array>
#include <memory>

namespace Ui {
class AdvancedPanel;
}
class ParameterLCHControlEx;

class AdvancedPanel : public QWidget {
    Q_OBJECT

public:
    explicit AdvancedPanel(QWidget* parent = nullptr);
    ~AdvancedPanel() override;

    void setPreset(const PresetPtr& preset);
    void setMaskPreset(const MaskPresetPtr& mask);
    void setHistoryCallbacks(const HistoryCallbacks& callbacks);

    Ui::AdvancedPanel* form() const { return ui.get(); }

signals:
    void parameterChanged(int* parameter);
    void pointsChanged(PointList* points);

public slots:
    void lightsToggled(bool state);
    void parameterChangedEvent(int* parameter);
    void pointsChangedEvent(PointList* points);

private:
    struct Row {
        ParameterLCHControlEx* row;
        int value;
        int pointParameter;
    };
    std::array<Row, 4> rows() const;
    void bind();

    std::unique_ptr<Ui::AdvancedPanel> ui;
    PresetPtr preset;
    MaskPresetPtr maskPreset;
    HistoryCallbacks historyCallbacks;
};
