// What the Basic, Advanced and Colour docks share: the preset (or the local
// mask) their rows are bound to, and the rows' signals passed on. The panels
// hold no values: the rows write the preset and the panel re-emits their
// signals. GUI thread only.
#pragma once

#include "presets/Preset.h"
#include "ui/editing/HistoryPanel.h"

#include <QWidget>

class ParameterPanel : public QWidget {
    Q_OBJECT

public:
    // While a mask is edited the preset is only stored.
    void setPreset(const PresetPtr& preset);
    // Null edits the stored preset again. A mask has no point lists, so the
    // charts are disabled while one is edited.
    void setMaskPreset(const MaskPresetPtr& mask);

signals:
    void parameterChanged(int* parameter);
    void pointsChanged(PointList* points);

public slots:
    void parameterChangedEvent(int* parameter);
    void pointsChangedEvent(PointList* points);

protected:
    explicit ParameterPanel(QWidget* parent) : QWidget(parent) {}

    // Binds the rows to the mask when one is set, else to the preset.
    virtual void bind() = 0;
    virtual void setChartsEnabled(bool enabled) = 0;

    PresetPtr preset;
    MaskPresetPtr maskPreset;
    HistoryCallbacks historyCallbacks;
};
