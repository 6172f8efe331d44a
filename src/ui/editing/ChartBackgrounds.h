// The coloured backgrounds of the panels' LCH charts: one generator per
// formula, shared by the Basic, Advanced and Colour panels (Contrast and
// Midtone Contrast use the same pair). A background is computed in 16-bit
// sRGB row by row on the worker pool, each row passed through the
// sRGB-to-monitor transform once, and packed into an RGB32 image.
#pragma once

#include "ui/editing/LCHControl.h"

#include <QColor>
#include <QImage>
#include <QSize>

#include <cstdint>

class ParameterLCHControlEx;

namespace ChartBackgrounds {

enum class Formula {
    BrightnessChroma,
    BrightnessLuminance,
    ContrastChroma, // also Midtone Contrast
    ContrastLuminance,
    EmphasizingLightChroma,
    EmphasizingLightLuminance,
    DetailsChroma,
    DetailsLuminance,
    ClarityChroma,
    ClarityLuminance,
    SaturationChroma,
    SaturationLuminance,
    HueChroma,
    HueLuminance,
};

// An RGB32 image of the size; a null image for an empty size.
QImage generate(Formula formula, const QSize& size, int threadCount);
QImage generate(Formula formula, const QSize& size); // on every hardware thread
// The charts' generator: keeps the last few backgrounds and hands out a kept
// one again while the size and the monitor transform are the same.
LCHControl::BackgroundGenerator generator(Formula formula);

// Curve and highlight colours of the charts: hue charts, luminance charts.
QColor chromaCurveColor();
QColor chromaHighlightColor();
QColor luminanceCurveColor();
QColor luminanceHighlightColor();

// Gives an LCH row its two backgrounds with the charts' colours.
void install(ParameterLCHControlEx* row, Formula chroma, Formula luminance);

} // namespace ChartBackgrounds
