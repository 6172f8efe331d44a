// The process-wide store of presets: every user preset and the seven built-in
// presets "Default", "Interior", "Landscape", "LDR", "Natural", "Neutral" and
// "Night", each once, ordered by lower-cased name.
//
// Built on first use from the ".prs" files of presetsDir(): a built-in preset
// without a file gets one; a stored built-in marked modified (or a user
// preset of the same name, ignoring case) replaces the built-in values, which
// stay available in originalPresets(). The folder is read once.
//
// First use may come from any thread (creation is serialised); afterwards use
// the registry from one thread at a time. Do not rename a preset while the
// registry holds it: remove it, rename, register it again.
#pragma once

#include "presets/Preset.h"

#include <QCoreApplication>

#include <set>

class Presets {
    Q_DECLARE_TR_FUNCTIONS(Presets)
};

// Order and identity by name, lower-cased, compared as UTF-16 code units;
// names that differ only in case are the same key.
struct PresetNameLess {
    bool operator()(const PresetPtr& a, const PresetPtr& b) const;
};
using PresetSet = std::set<PresetPtr, PresetNameLess>;

class PresetRegistry {
public:
    PresetRegistry() = default;

    // Reads the presets folder and registers the seven built-in presets.
    void loadAllPresets();

    PresetSet& allPresets() { return allPresets_; }
    PresetSet& originalPresets() { return originalPresets_; }

    // Registers a preset (a built-in one at start, a new user preset later).
    // Without a stored preset of that name it is saved (false when that
    // fails, or when its name cannot be a file name); otherwise it takes the
    // stored preset's contents. The set then holds it, except for a refused
    // name and a user preset whose file could not be written.
    bool registerPredefinedPreset(PresetPtr& preset);
    // Case-insensitive lookup; null when absent.
    PresetPtr findPresetByName(const QString& name) const;
    // Drops the preset's entry and deletes its file; the result of the delete.
    bool removePreset(const PresetPtr& preset);

private:
    PresetSet allPresets_;
    PresetSet originalPresets_;
};

// The process-wide registry, built with loadAllPresets on first use.
PresetRegistry& presetRegistry();
PresetSet& allPresets();
PresetSet& originalPresets();
bool registerPredefinedPreset(PresetPtr& preset);
PresetPtr findPresetByName(const QString& name);
bool removePreset(const PresetPtr& preset);

// Fresh copies of the built-in presets (their values, identity curves,
// reset state stored, predefined set); each call also records the name's
// translation in presetNameTranslations().
PresetPtr createDefaultPreset();
PresetPtr createInteriorPreset();
PresetPtr createLandscapePreset();
PresetPtr createLdrPreset();
PresetPtr createNaturalPreset();
PresetPtr createNeutralPreset();
PresetPtr createNightPreset();

// The process-wide built-in presets, built on first use and never replaced:
// the registry copies stored, modified values into them. They do not build
// the registry; call presetRegistry() first to see the user's stored values.
PresetPtr defaultPreset();
PresetPtr interiorPreset();
PresetPtr landscapePreset();
PresetPtr ldrPreset();
PresetPtr naturalPreset();
PresetPtr neutralPreset();
PresetPtr nightPreset();
