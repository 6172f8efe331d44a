/*
 * Holds thirteen HistoryWidget lists in a stacked widget: page 0 for the preset's history and the
 * other pages for masks, by mask number. It turns list selection and hover into composed presets.
 * A selected row is combined by compose with the page-0 current snapshot and sent out as
 * presetSelected; a hovered row is combined the same way, sent out as presetFocused and remembered
 * for chooseHovered. historyCallbacks hands controls closures that add to, undo or redo the
 * current page, and presetHistory and setPresetHistory copy every page to and from a
 * PresetHistory.
 */
#include "ui/editing/HistoryPanel.h"

#include "ui/editing/HistoryWidget.h"
#include "ui_HistoryPanel.h"

#include "presets/PresetHistory.h"

#include <QPointer>

#include <algorithm>

HistoryPanel::HistoryPanel(QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::HistoryPanel>())
{
    ui->setupUi(this);
    pages = {ui->page,  ui->page1,  ui->page2, ui->page3, ui->page4,  ui->page5, ui->page6,
             ui->page7, ui->page8,  ui->page9, ui->page10, ui->page11, ui->page12};
    lists = {ui->listWidget,   ui->listWidget1,  ui->listWidget2, ui->listWidget3, ui->listWidget4,
             ui->listWidget5,  ui->listWidget6,  ui->listWidget7, ui->listWidget8, ui->listWidget9,
             ui->listWidget10, ui->listWidget11, ui->listWidget12};
    // Each list learns its page number, which compose and the handlers use to tell the preset page
    // from mask pages.
    for (int n = 0; n < kPageCount; ++n) {
        HistoryWidget* list = lists[n];
        list->page = n;
        // Hover previews need move events over the rows, not only over the frame.
        list->viewport()->setMouseTracking(true);
        // The lambdas capture the list, so one handler serves all pages.
        connect(list, &QListWidget::currentRowChanged, this,
                [this, list](int row) { currentRowChanged(list, row); });
        connect(list, &QListWidget::itemEntered, this,
                [this, list](QListWidgetItem* item) { itemEntered(list, item); });
    }
}

HistoryPanel::~HistoryPanel() = default;

HistoryWidget* HistoryPanel::listOf(int page) const
{
    return page >= 0 && page < kPageCount ? lists[page] : nullptr;
}

void HistoryPanel::addItem(const QString& text, void* key, bool close, bool merge)
{
    // Goes to the page shown now; the addAt callback targets a given page instead.
    lists[currentPage]->addItem(text, key, close, merge);
}

void HistoryPanel::addPreset(const PresetPtr& preset)
{
    // Unlike setPreset, this appends an entry to page 0, while mask pages only have their preset
    // set. A mask whose number gives no list, or gives page 0, is skipped.
    lists[0]->addPresetItem(preset);
    if (preset)
        for (const MaskPresetPtr& mask : preset->masks)
            if (HistoryWidget* list = mask ? listOf(mask->maskNumber) : nullptr; list && list->page != 0)
                list->setPreset(mask);
    trackedPreset = preset;
}

void HistoryPanel::setPreset(const PresetPtr& preset)
{
    lists[0]->setPreset(preset);
    if (preset)
        for (const MaskPresetPtr& mask : preset->masks)
            if (HistoryWidget* list = mask ? listOf(mask->maskNumber) : nullptr; list && list->page != 0)
                list->setPreset(mask);
    trackedPreset = preset;
}

void HistoryPanel::setPage(int page)
{
    HistoryWidget* list = listOf(page);
    if (!list)
        return;
    currentPage = page;
    // A mask page opened while empty gets a first entry for its mask, if the tracked preset has a
    // mask of that number; page 0 never gets one.
    if (page != 0 && list->count() == 0 && trackedPreset)
        if (MaskPresetPtr mask = trackedPreset->mask(page))
            list->addCreateMaskItem(mask);
    ui->stackedWidget->setCurrentIndex(page);
    emit itemsChanged(list->count(), list->currentRow());
}

void HistoryPanel::clear()
{
    // trackedPreset and the hover state are left as they are.
    currentPage = 0;
    ui->stackedWidget->setCurrentIndex(0);
    for (HistoryWidget* list : lists)
        list->clear();
}

std::shared_ptr<PresetHistory> HistoryPanel::presetHistory() const
{
    auto history = std::make_shared<PresetHistory>();
    const HistoryWidget* base = lists[0];
    // Page-0 snapshots are cast to Preset, and one that is not a Preset is appended as null.
    for (int r = 0; r < base->count(); ++r)
        history->appendPreset(std::dynamic_pointer_cast<Preset>(base->snapshotAt(r)));
    history->setCurrentIndex(base->currentRow());
    for (int n = 1; n < kPageCount; ++n) {
        const HistoryWidget* list = lists[n];
        for (int r = 0; r < list->count(); ++r)
            history->appendMask(n, list->snapshotAt(r));
        history->setMaskCurrentIndex(n, list->currentRow());
    }
    return history;
}

void HistoryPanel::setPresetHistory(const std::shared_ptr<PresetHistory>& history)
{
    // A null history empties every page and sets current row -1.
    if (history) {
        lists[0]->setEntries(history->presets(), history->currentIndex());
        for (int n = 1; n < kPageCount; ++n)
            lists[n]->setEntries(history->maskHistory(n), history->maskCurrentIndex(n));
    } else {
        for (HistoryWidget* list : lists)
            list->setEntries(QVector<MaskPreset>(), -1);
    }
    // Reports the counts of the page shown now.
    const HistoryWidget* list = lists[currentPage];
    emit itemsChanged(list->count(), list->currentRow());
}

HistoryCallbacks HistoryPanel::historyCallbacks()
{
    // Controls may outlive the panel at shutdown: a call after that does nothing.
    QPointer<HistoryPanel> panel(this);
    HistoryCallbacks callbacks;
    // Each closure looks up the current page when it is called, not when the callbacks were made.
    callbacks.add = [panel](const QString& text, void* key, bool close, bool merge) {
        if (panel)
            panel->lists[panel->currentPage]->addItem(text, key, close, merge);
    };
    callbacks.addAt = [panel](int page, const QString& text, void* key, bool close, bool merge) {
        if (HistoryWidget* list = panel ? panel->listOf(page) : nullptr)
            list->addItem(text, key, close, merge);
    };
    callbacks.resetKey = [panel] {
        if (panel)
            panel->lists[panel->currentPage]->mergeKey = nullptr;
    };
    callbacks.undo = [panel] {
        if (panel)
            panel->lists[panel->currentPage]->undo();
    };
    callbacks.redo = [panel] {
        if (panel)
            panel->lists[panel->currentPage]->redo();
    };
    return callbacks;
}

// Builds a new preset from three parts: the page-0 snapshot without its masks, then clones of
// every mask of the tracked preset, then, on a mask page, the row's own snapshot in place of that
// mask. It returns null when the base item holds no Preset. Because the masks come from
// trackedPreset, an older preset row keeps the current masks.
PresetPtr HistoryPanel::compose(HistoryWidget* list, QListWidgetItem* baseItem, QListWidgetItem* maskItem) const
{
    const auto base = std::dynamic_pointer_cast<Preset>(HistoryWidget::snapshot(baseItem));
    if (!base)
        return nullptr;
    auto composed = std::static_pointer_cast<Preset>(base->cloneWithoutMasks());
    if (trackedPreset) {
        composed->masks.reserve(trackedPreset->masks.size());
        for (const MaskPresetPtr& mask : trackedPreset->masks)
            if (mask)
                composed->masks.append(mask->cloneMaskPreset());
    }
    // The mask is replaced only when the tracked preset has a mask of this page's number;
    // otherwise the mask row is ignored.
    if (list->page != 0 && composed->mask(list->page)) {
        if (const MaskPresetPtr state = HistoryWidget::snapshot(maskItem)) {
            MaskPresetPtr mask = state->cloneMaskPreset();
            // A damaged project may hold a snapshot under another number: the
            // page decides, so the preset never gets two masks of one number.
            mask->maskNumber = list->page;
            composed->masks[composed->maskIndex(list->page)] = std::move(mask);
        }
    }
    return composed;
}

void HistoryPanel::currentRowChanged(HistoryWidget* list, int currentRow)
{
    // Reported for every row change on the shown page, including one that acceptRowChange then
    // turns down.
    if (list->page == currentPage)
        emit itemsChanged(list->count(), currentRow);
    if (!list->acceptRowChange(currentRow))
        return;
    QListWidgetItem* current = list->item(currentRow);
    // On a mask page the base is page 0's current row, so the mask state is combined with the
    // current preset state.
    QListWidgetItem* base = list->page == 0 ? current : lists[0]->currentItem();
    if (PresetPtr composed = compose(list, base, current))
        emit presetSelected(composed, list->page);
}

void HistoryPanel::itemEntered(HistoryWidget* list, QListWidgetItem* item)
{
    // Composed as for a selection, but the list, row and snapshot are kept so that chooseHovered
    // can select the same row later.
    QListWidgetItem* base = list->page == 0 ? item : lists[0]->currentItem();
    if (PresetPtr composed = compose(list, base, item)) {
        hoveredList = list;
        hoveredRow = list->row(item);
        hoveredState = HistoryWidget::snapshot(item);
        emit presetFocused(composed, list->page);
    }
}

void HistoryPanel::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // Leaving the panel ends the preview with a null presetFocused for the current page.
    hoveredList = nullptr;
    hoveredState.reset();
    emit presetFocused(nullptr, currentPage);
}

bool HistoryPanel::chooseHovered()
{
    HistoryWidget* list = hoveredList;
    // Refuses when the hovered row no longer holds the stored snapshot, compared by pointer, or
    // when that row is already current.
    if (!list || !hoveredState || list->snapshotAt(hoveredRow) != hoveredState || list->currentRow() == hoveredRow)
        return false;
    list->setCurrentRow(hoveredRow);
    return true;
}
