/*
 * Keeps the undo snapshots of one picture: copies of the whole preset in one list, and copies of
 * each mask in twelve slots that each have their own current row. Every accessor that takes a mask
 * number goes through slotOf, so a number outside 1..12 throws before any array is touched.
 */
#include "presets/PresetHistory.h"

#include <stdexcept>

namespace {

int slotOf(int maskNumber)
{
    if (maskNumber < 1 || maskNumber > kMaxMasks)
        throw std::out_of_range("mask number outside 1..12");
    // Mask 1 uses slot 0 and mask 12 uses slot 11.
    return maskNumber - 1;
}

} // namespace

PresetHistory::PresetHistory() = default;

void PresetHistory::appendPreset(const PresetPtr& preset)
{
    if (preset)
        presets_.append(*preset->clone());
}

void PresetHistory::appendMask(int maskNumber, const MaskPresetPtr& mask)
{
    const int slot = slotOf(maskNumber);
    if (mask)
        masks_[slot].append(*mask);
}

QVector<MaskPreset>& PresetHistory::maskHistory(int maskNumber)
{
    return masks_[slotOf(maskNumber)];
}

const QVector<MaskPreset>& PresetHistory::maskHistory(int maskNumber) const
{
    return masks_[slotOf(maskNumber)];
}

int PresetHistory::maskCurrentIndex(int maskNumber) const
{
    return maskCurrentIndex_[slotOf(maskNumber)];
}

void PresetHistory::setMaskCurrentIndex(int maskNumber, int index)
{
    maskCurrentIndex_[slotOf(maskNumber)] = index;
}
