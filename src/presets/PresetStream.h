// Data-stream records of presets and preset histories, as project files
// store them (inside a QDataStream of version Qt_5_6, big-endian).
//
// Writers emit the record field by field with no length prefix of their own.
// Readers replace every field of the target. They never allocate or loop
// beyond what the stream's bytes can hold, and they leave the stream's status
// bad when a record is unusable:
//  - ReadPastEnd when the bytes end early (a history cut short keeps the
//    snapshots read so far);
//  - ReadCorruptData for a negative count, a preset with more than 12 masks,
//    a mask number outside 1..12 or a mask number used twice.
// History rows that do not fit their list are clamped into -1 .. size - 1.
#pragma once

#include "presets/Preset.h"

#include <QDataStream>

class PresetHistory;

// The stream version every preset record is written and read with.
constexpr int kPresetStreamVersion = QDataStream::Qt_5_6; // 17

QDataStream& operator<<(QDataStream& stream, const MaskPreset& preset);
QDataStream& operator>>(QDataStream& stream, MaskPreset& preset);
QDataStream& operator<<(QDataStream& stream, const Preset& preset);
QDataStream& operator>>(QDataStream& stream, Preset& preset);
QDataStream& operator<<(QDataStream& stream, const PresetHistory& history);
QDataStream& operator>>(QDataStream& stream, PresetHistory& history);
