// The storable undo history of one picture: snapshots of the whole preset
// and, for each mask number 1..12, snapshots of that mask, each list with its
// current row (-1 when no row is current).
//
// Appending stores a deep copy, so later edits of the source (or of its
// masks) do not reach the history. A mask number outside 1..12 throws
// std::out_of_range. Current rows are stored as given; a reader of a damaged
// project must check them against the list sizes before use.
#pragma once

#include "presets/Preset.h"

#include <array>

class PresetHistory {
public:
    PresetHistory();

    void appendPreset(const PresetPtr& preset);
    void appendMask(int maskNumber, const MaskPresetPtr& mask);

    QVector<Preset>& presets() { return presets_; }
    const QVector<Preset>& presets() const { return presets_; }
    QVector<MaskPreset>& maskHistory(int maskNumber);
    const QVector<MaskPreset>& maskHistory(int maskNumber) const;

    int currentIndex() const { return currentIndex_; }
    void setCurrentIndex(int index) { currentIndex_ = index; }
    int maskCurrentIndex(int maskNumber) const;
    void setMaskCurrentIndex(int maskNumber, int index);

private:
    QVector<Preset> presets_;
    std::array<QVector<MaskPreset>, kMaxMasks> masks_;
    int currentIndex_ = 0;
    std::array<int, kMaxMasks> maskCurrentIndex_{};
};

using PresetHistoryPtr = std::shared_ptr<PresetHistory>;
