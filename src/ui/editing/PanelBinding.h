// Binding of the panels' rows to the fields of the preset being edited.
// Indexes are those of MaskPreset::values and Preset::points; reset copies
// are found through resetIndexOf and at the same point-list index.
#pragma once

#include "presets/Preset.h"
#include "ui/editing/ParameterControl.h"
#include "ui/editing/ParameterControlEx.h"
#include "ui/editing/ParameterLCHControlEx.h"

namespace PanelBinding {

inline void bind(ParameterControl* row, MaskPreset& target, int value)
{
    row->setParameter(&target.values[value], &target.resetValues[resetIndexOf(value)]);
}

// value and its lights twin value + 1.
inline void bind(ParameterControlEx* row, MaskPreset& target, int value)
{
    row->setParameter(&target.values[value], &target.resetValues[resetIndexOf(value)], &target.values[value + 1],
                      &target.resetValues[resetIndexOf(value + 1)]);
}

inline void bind(ParameterLCHControlEx* row, Preset& target, int value, int pointParameter)
{
    const int points = pointListIndex(pointParameter, PointsKind);
    const int lights = pointListIndex(pointParameter, LightsPointsKind);
    const int luminance = pointListIndex(pointParameter, LuminancePointsKind);
    row->setParameter(&target.values[value], &target.resetValues[resetIndexOf(value)], &target.values[value + 1],
                      &target.resetValues[resetIndexOf(value + 1)], &target.points[points],
                      &target.points[lights], &target.points[luminance], &target.resetPoints[points],
                      &target.resetPoints[lights], &target.resetPoints[luminance]);
}

// A mask has no point lists: the chart shows an empty one.
inline void bindMask(ParameterLCHControlEx* row, MaskPreset& target, int value)
{
    row->setMaskParameter(&target.values[value], &target.resetValues[resetIndexOf(value)], &target.values[value + 1],
                          &target.resetValues[resetIndexOf(value + 1)]);
}

} // namespace PanelBinding
