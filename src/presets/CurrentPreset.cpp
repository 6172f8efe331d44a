/*
 * Defines the one shared pointer to the preset being edited.
 */
#include "presets/CurrentPreset.h"

PresetPtr currentPreset;
