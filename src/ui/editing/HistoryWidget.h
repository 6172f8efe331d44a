// One undo list of the history panel: entries are snapshots of the preset (or
// of one mask) taken right after each change, the current row is the present
// state and the rows below it are undone states that can be redone.
//
// Snapshots are made with cloneWithoutMasks, whose point lists and curves
// share their buffers with the tracked preset until either side writes; an
// entry is never changed in place (an updated entry gets a new snapshot).
#pragma once

#include "presets/Preset.h"

#include <QListWidget>

class HistoryWidget : public QListWidget {
    Q_OBJECT

public:
    explicit HistoryWidget(QWidget* parent = nullptr);
    ~HistoryWidget() override;

    // Records the current state of trackedPreset: a new entry, or the current
    // entry updated when key continues its edit (or merge folds it in). A
    // state equal to the current entry records nothing.
    void addItem(const QString& text, void* key, bool close, bool merge);
    void addPresetItem(const PresetPtr& preset);
    void addCreateMaskItem(const MaskPresetPtr& mask);
    void setPreset(const MaskPresetPtr& preset);
    void clear();
    void undo();
    void redo();
    // Refills the list from a stored history without emitting a signal; a
    // current index outside the list becomes its nearest row.
    void setEntries(const QVector<Preset>& entries, int currentIndex);
    void setEntries(const QVector<MaskPreset>& entries, int currentIndex);
    void appendEntry(const MaskPreset& stored, bool dimmed);
    // False while the list changes its own rows; otherwise recolours the rows
    // around currentRow and accepts the change as the user's. Rows after the
    // current row are drawn dimmed, the others in the text colour.
    bool acceptRowChange(int currentRow);

    // The snapshot of an entry, null for no entry.
    static MaskPresetPtr snapshot(const QListWidgetItem* item);
    MaskPresetPtr snapshotAt(int row) const { return snapshot(item(row)); }

    MaskPresetPtr trackedPreset;
    const void* mergeKey = nullptr; // only compared, never dereferenced
    bool adding = false;
    bool unchanged = false;
    int page = 0;

private:
    template <typename Entries>
    void fill(const Entries& entries, int currentIndex);
};
