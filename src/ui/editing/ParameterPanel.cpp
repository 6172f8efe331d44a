/*
 * Keeps the preset and mask the rows bind to, rebinds through bind whenever either changes, and
 * re-emits the rows' signals.
 */
#include "ui/editing/ParameterPanel.h"

void ParameterPanel::setPreset(const PresetPtr& newPreset)
{
    preset = newPreset;
    if (!maskPreset)
        bind();
}

void ParameterPanel::setMaskPreset(const MaskPresetPtr& mask)
{
    maskPreset = mask;
    setChartsEnabled(!mask);
    bind();
}

void ParameterPanel::parameterChangedEvent(int* parameter)
{
    emit parameterChanged(parameter);
}

void ParameterPanel::pointsChangedEvent(PointList* points)
{
    emit pointsChanged(points);
}
