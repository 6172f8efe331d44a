// The History dock: thirteen undo lists, page 0 for the preset being edited
// and page n for mask number n. Moving a list's current row (undo, redo, a
// click) composes a whole preset from the lists and emits presetSelected;
// hovering an entry composes its state and emits presetFocused.
//
// Controls reach the panel only through the HistoryCallbacks record it hands
// out; they call it after they changed a field of the current preset in place.
#pragma once

#include "presets/Preset.h"

#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class HistoryWidget;
class PresetHistory;
class QListWidgetItem;

namespace Ui {
class HistoryPanel;
}

// The five calls an editing control makes into the history. key is the address
// of the edited field: successive calls with one key update one entry until an
// entry closes it (close) or the key is reset; merge folds a change into the
// current entry under any key when the previous call recorded something.
struct HistoryCallbacks {
    std::function<void(const QString& text, void* key, bool close, bool merge)> add;
    std::function<void(int page, const QString& text, void* key, bool close, bool merge)> addAt;
    std::function<void()> resetKey;
    std::function<void()> undo;
    std::function<void()> redo;
};

class HistoryPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPageCount = 13;

    explicit HistoryPanel(QWidget* parent = nullptr);
    ~HistoryPanel() override;

    void addItem(const QString& text, void* key, bool close, bool merge);
    void addPreset(const PresetPtr& preset);
    void setPreset(const PresetPtr& preset);
    void setPage(int page);
    void clear();
    std::shared_ptr<PresetHistory> presetHistory() const;
    // Takes what a damaged project holds: a null history empties the lists, a
    // current row outside its list becomes the nearest row.
    void setPresetHistory(const std::shared_ptr<PresetHistory>& history);
    HistoryCallbacks historyCallbacks();

    // The hovered row taken as clicked: it becomes its list's current row.
    // False when no row is hovered or the hovered row is current already.
    bool chooseHovered();

    HistoryWidget* list(int page) const { return lists[page]; }
    int page() const { return currentPage; }

signals:
    void presetFocused(PresetPtr preset, int index);
    void presetSelected(PresetPtr preset, int index);
    void itemsChanged(int size, int selected);

public slots:
    void itemEntered(HistoryWidget* list, QListWidgetItem* item);
    void currentRowChanged(HistoryWidget* list, int currentRow);

protected:
    void leaveEvent(QEvent* event) override;

private:
    // The page-0 entry base (or the current one of page 0) with the tracked
    // masks, and for a mask page that mask taken from maskItem.
    PresetPtr compose(HistoryWidget* list, QListWidgetItem* baseItem, QListWidgetItem* maskItem) const;
    HistoryWidget* listOf(int page) const;

    std::unique_ptr<Ui::HistoryPanel> ui;
    std::array<QWidget*, kPageCount> pages{};
    std::array<HistoryWidget*, kPageCount> lists{};
    PresetPtr trackedPreset;
    int currentPage = 0;
    // The row under the pointer, known by its snapshot: rows may go meanwhile.
    HistoryWidget* hoveredList = nullptr;
    int hoveredRow = -1;
    MaskPresetPtr hoveredState;
};
