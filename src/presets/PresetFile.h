// Preset files: one XML file "<name>.prs" per preset in the presets folder
// (the user's documents folder + "/VUO-HDR/Presets").
//
// The file holds the preset's name, flags, values, point lists and curves;
// not its description, opacity, mask identity, reset copies or masks. A
// preset read from a file starts from the empty form (Preset()) and its reset
// copies equal what was read.
//
// The reader never trusts the file: it refuses files over 16 MB, document
// type declarations (no entity expansion), elements nested deeper than 64
// levels, missing required elements or attributes, and non-finite numbers; it clamps point and curve coordinates
// and radii into 0..1. Every failure is reported through hasError() with a
// readable errorText(), never by a crash.
//
// The folder follows QStandardPaths, so tests redirect it by pointing HOME
// and XDG_CONFIG_HOME at a temporary folder.
#pragma once

#include "presets/Preset.h"

#include <QDir>
#include <QDomDocument>
#include <QString>

// The presets folder (it need not exist).
QDir presetsDir();

// Why a name cannot be a preset's file name (empty, path separators, "..",
// control characters, a leading dot, unpaired surrogates, a "<name>.prs" of
// more than 255 bytes in UTF-8); an empty string when it can.
QString presetNameError(const QString& name);
// The file of a preset of that name inside presetsDir(); empty when the name
// is refused or would resolve outside the folder.
QString presetFilePath(const QString& name);

QDomDocument writePresetXml(const Preset& preset);
// Writes the document with indentation 1 in UTF-8, replacing the file
// atomically; true on success. Anything at `path` but an ordinary writable
// file (a symbolic link too) is left as it is and the write fails.
bool writeXmlFile(const QDomDocument& document, const QString& path);

class PresetReadResult {
public:
    const QDomDocument& document() const { return document_; }
    bool hasError() const { return error_; }
    QString errorText() const { return errorText_; }
    // A copy of the preset read (meaningful only without error).
    Preset preset() const { return preset_; }

private:
    friend PresetReadResult readPresetXml(const QString& path);
    QDomDocument document_;
    bool error_ = true;
    Preset preset_;
    QString errorText_;
};

PresetReadResult readPresetXml(const QString& path);
