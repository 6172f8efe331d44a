/*
 * The preset table behind both the combo box and the lookups. Rows are in combo item order, so a
 * combo index is a table index. The last row, at otherIndex, carries quality 0 and is never
 * matched by indexOfQuality. Example: quality 80 matches no row and selects otherIndex.
 */
#include "app/JpegQuality.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QIcon>
#include <QSpinBox>

namespace JpegQuality {

namespace {
const struct {
    const char* text;
    int quality;
} kPresets[] = {
    {QT_TRANSLATE_NOOP("SaveJpegDialog", "Best"), 100},
    {QT_TRANSLATE_NOOP("SaveJpegDialog", "High"), 90},
    {QT_TRANSLATE_NOOP("SaveJpegDialog", "Medium"), 75},
    {QT_TRANSLATE_NOOP("SaveJpegDialog", "Low"), 50},
    {QT_TRANSLATE_NOOP("SaveJpegDialog", "Other"), 0},
};
constexpr int kPresetCount = 5;
} // namespace

int qualityOfIndex(int index)
{
    return index >= 0 && index < kPresetCount ? kPresets[index].quality : 0;
}

int indexOfQuality(int quality)
{
    for (int i = 0; i < otherIndex; ++i)
        if (kPresets[i].quality == quality)
            return i;
    return otherIndex;
}

void fillPresets(QComboBox* comboBox, const char* context)
{
    for (const auto& preset : kPresets)
        comboBox->addItem(QIcon(), QCoreApplication::translate(context, preset.text), preset.quality);
}

void presetChosen(int index, QSpinBox* spinBox)
{
    // Choosing "Other" leaves the spin box alone.
    if (index >= 0 && index < otherIndex)
        spinBox->setValue(qualityOfIndex(index));
}

void qualityChanged(int quality, QComboBox* comboBox)
{
    comboBox->setCurrentIndex(indexOfQuality(quality));
}

} // namespace JpegQuality
