/*
 * Checks PresetHistory, which keeps a list of preset snapshots plus one list per mask number, each
 * with its own current row. Valid mask numbers here are 1 to 12, and every mask accessor throws
 * std::out_of_range outside that range. Appending stores a copy, so later edits to the appended
 * object do not reach the history.
 */
#include "presets/PresetHistory.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(PresetHistory, NewHistoryIsEmptyWithRowsZero)
{
    PresetHistory history;
    EXPECT_TRUE(history.presets().isEmpty());
    EXPECT_EQ(history.currentIndex(), 0);
    for (int m = 1; m <= kMaxMasks; ++m) {
        EXPECT_TRUE(history.maskHistory(m).isEmpty()) << m;
        EXPECT_EQ(history.maskCurrentIndex(m), 0) << m;
    }
}

TEST(PresetHistory, ListsAndRowsByMaskNumber)
{
    PresetHistory history;
    auto last = std::make_shared<MaskPreset>(QStringLiteral("Mask 1"), 1, 12);
    last->description = QStringLiteral("Brush");
    history.appendMask(12, last);
    history.appendMask(1, std::make_shared<MaskPreset>(QStringLiteral("Mask 2"), 2, 1));
    history.appendMask(1, std::make_shared<MaskPreset>(QStringLiteral("Mask 2"), 2, 1));
    // Current rows are not tied to the list sizes: -1 is stored and read back as given.
    history.setMaskCurrentIndex(12, -1);
    history.setMaskCurrentIndex(1, 1);
    history.setCurrentIndex(-1);

    EXPECT_EQ(history.maskHistory(12).size(), 1);
    EXPECT_EQ(history.maskHistory(12)[0].description, QStringLiteral("Brush"));
    EXPECT_EQ(history.maskHistory(1).size(), 2);
    for (int m = 2; m <= 11; ++m)
        EXPECT_TRUE(history.maskHistory(m).isEmpty()) << m;
    EXPECT_EQ(history.maskCurrentIndex(12), -1);
    EXPECT_EQ(history.maskCurrentIndex(1), 1);
    EXPECT_EQ(history.currentIndex(), -1);

    // 0, 13 and -1 lie outside 1..12, and reading and writing accessors alike throw
    // std::out_of_range for them.
    for (int bad : {0, 13, -1}) {
        EXPECT_THROW(history.maskHistory(bad), std::out_of_range) << bad;
        EXPECT_THROW(history.appendMask(bad, last), std::out_of_range) << bad;
        EXPECT_THROW(history.setMaskCurrentIndex(bad, 0), std::out_of_range) << bad;
        EXPECT_THROW(history.maskCurrentIndex(bad), std::out_of_range) << bad;
    }
}

TEST(PresetHistory, SnapshotsAreCopies)
{
    PresetHistory history;
    auto preset = std::make_shared<Preset>(QStringLiteral("P"));
    auto mask = std::make_shared<MaskPreset>(QStringLiteral("Mask 1"), 1, 4);
    preset->masks = {mask};
    preset->description = QStringLiteral("Create image");
    preset->values[PresetValue::Contrast] = 10;
    history.appendPreset(preset);
    history.appendMask(4, mask);

    // Edits after appending: the snapshot keeps Contrast 10, and its mask keeps Blacks 0, so even
    // the masks inside a preset snapshot are copied rather than shared.
    preset->values[PresetValue::Contrast] = 90;
    mask->values[PresetValue::Blacks] = 33;

    const Preset& snapshot = history.presets()[0];
    EXPECT_EQ(snapshot.values[PresetValue::Contrast], 10);
    EXPECT_EQ(snapshot.description, QStringLiteral("Create image"));
    ASSERT_EQ(snapshot.masks.size(), 1);
    EXPECT_EQ(snapshot.masks[0]->values[PresetValue::Blacks], 0);
    EXPECT_EQ(history.maskHistory(4)[0].values[PresetValue::Blacks], 0);
}
