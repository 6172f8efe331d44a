// The JPEG quality presets shared by the save dialog and the batch dialog:
// "Best" 100, "High" 90, "Medium" 75, "Low" 50 and "Other". Choosing a preset
// sets its quality ("Other" keeps the value); a quality selects its preset,
// any other value "Other". The pair never loops: the second change of each
// round sets what the control already holds.
#pragma once

class QComboBox;
class QSpinBox;

namespace JpegQuality {

constexpr int otherIndex = 4;

// The quality of a preset index; 0 for "Other" and indexes out of range.
int qualityOfIndex(int index);
// The preset index of a quality; otherIndex when no preset has it.
int indexOfQuality(int quality);
// The five presets with their qualities as item data, translated in the
// context given (the dialog's own).
void fillPresets(QComboBox* comboBox, const char* context);
// The coupling rules as the two slots apply them.
void presetChosen(int index, QSpinBox* spinBox);
void qualityChanged(int quality, QComboBox* comboBox);

} // namespace JpegQuality
