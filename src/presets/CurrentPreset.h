// The preset being edited: the main window sets it whenever it applies a
// preset, and the panels change it in place. Null until a preset is applied.
// GUI thread only.
#pragma once

#include "presets/Preset.h"

extern PresetPtr currentPreset;
