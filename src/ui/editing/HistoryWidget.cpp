#include "ui/editing/HistoryWidget.h"

#include "ui/editing/EditingLook.h"

#include <QSignalBlocker>

#include <algorithm>

namespace {

QBrush textBrush()
{
    static const QBrush brush(EditingLook::text());
    return brush;
}

// Undone states at half the text's brightness.
QBrush dimmedBrush()
{
    static const QBrush brush(EditingLook::text().lighter(50));
    return brush;
}

// An entry's colour follows from its row and the list's current row, so that
// moving the current row repaints the list instead of rewriting the colour of
// every row in between (each rewrite costs the view a pass over all rows).
class HistoryItem : public QListWidgetItem {
public:
    explicit HistoryItem(const QString& text = QString())
        : QListWidgetItem(text, nullptr, QListWidgetItem::UserType)
    {
    }

    QVariant data(int role) const override
    {
        if (role == Qt::ForegroundRole)
            if (const QListWidget* list = listWidget())
                return list->row(this) > list->currentRow() ? dimmedBrush() : textBrush();
        return QListWidgetItem::data(role);
    }
};

} // namespace

HistoryWidget::HistoryWidget(QWidget* parent)
    : QListWidget(parent)
{
    // One line per entry: a uniform row height keeps layouts of long lists cheap.
    setUniformItemSizes(true);
}

HistoryWidget::~HistoryWidget() = default;

MaskPresetPtr HistoryWidget::snapshot(const QListWidgetItem* item)
{
    return item ? item->data(Qt::UserRole).value<MaskPresetPtr>() : nullptr;
}

void HistoryWidget::addItem(const QString& text, void* key, bool close, bool merge)
{
    if (!isEnabled() || !trackedPreset)
        return;
    adding = true;
    QListWidgetItem* current = currentItem();
    if (current) {
        const MaskPresetPtr last = snapshot(current);
        if (last && last->equalsWithoutMasks(*trackedPreset)) {
            if (close)
                mergeKey = nullptr;
            adding = false;
            unchanged = true;
            return;
        }
        const int row = currentRow();
        if (row != count() - 1) {
            for (int r = count() - 1; r > row; --r)
                delete takeItem(r);
            mergeKey = nullptr;
        }
    }

    QListWidgetItem* entry = current;
    const bool reuse = current && key && (key == mergeKey || (merge && !unchanged));
    if (!reuse) {
        entry = new HistoryItem;
        QListWidget::addItem(entry);
        setCurrentItem(entry);
    }
    MaskPresetPtr state = trackedPreset->cloneWithoutMasks();
    state->description = text;
    entry->setData(Qt::UserRole, QVariant::fromValue(state));
    entry->setText(text);

    mergeKey = close ? nullptr : key;
    adding = false;
    unchanged = false;
}

void HistoryWidget::addPresetItem(const PresetPtr& preset)
{
    trackedPreset = preset;
    if (!preset)
        return;
    const MaskPresetPtr last = snapshot(currentItem());
    if (last && last->equalsWithoutMasks(*preset))
        return;
    addItem(QStringLiteral("Preset: ") + preset->displayName(), nullptr, false, false);
}

void HistoryWidget::addCreateMaskItem(const MaskPresetPtr& mask)
{
    trackedPreset = mask;
    addItem(tr("Create mask"), nullptr, true, false);
}

void HistoryWidget::setPreset(const MaskPresetPtr& preset)
{
    trackedPreset = preset;
}

void HistoryWidget::clear()
{
    adding = true;
    QListWidget::clear();
    mergeKey = nullptr;
    adding = false;
}

void HistoryWidget::undo()
{
    const int row = currentRow();
    if (row > 0)
        setCurrentRow(row - 1);
}

void HistoryWidget::redo()
{
    const int row = currentRow();
    if (row >= 0 && row < count() - 1)
        setCurrentRow(row + 1);
}

template <typename Entries>
void HistoryWidget::fill(const Entries& entries, int currentIndex)
{
    const QSignalBlocker blocker(this);
    clear();
    adding = true;
    const int size = entries.size();
    const int current = size == 0 ? -1 : std::clamp(currentIndex, 0, size - 1);
    for (int i = 0; i < size; ++i)
        appendEntry(entries[i], i > current);
    if (current >= 0)
        setCurrentRow(current);
    adding = false;
}

void HistoryWidget::setEntries(const QVector<Preset>& entries, int currentIndex)
{
    fill(entries, currentIndex);
}

void HistoryWidget::setEntries(const QVector<MaskPreset>& entries, int currentIndex)
{
    fill(entries, currentIndex);
}

void HistoryWidget::appendEntry(const MaskPreset& stored, bool /*dimmed*/)
{
    // Dimmed or not follows from the row once the list's current row is set.
    auto* entry = new HistoryItem(stored.description);
    entry->setData(Qt::UserRole, QVariant::fromValue(stored.cloneWithoutMasks()));
    QListWidget::addItem(entry);
}

bool HistoryWidget::acceptRowChange(int /*currentRow*/)
{
    if (adding)
        return false;
    // The rows between the old and the new current row change colour.
    viewport()->update();
    return true;
}
