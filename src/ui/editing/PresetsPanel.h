// The presets dock panel: every preset of the store as a list of entries,
// optionally with a thumbnail of the current picture rendered under each.
// Hovering an entry asks for a preview, clicking applies it; the tool bar
// creates, updates, restores and removes presets and filters the list.
//
// The entries are clones of the store's presets made at construction; a
// preset created here is the store's own object. Update and Restore change
// the entry, its file and the store's object of that name. GUI thread only.
#pragma once

#include "presets/Preset.h"
#include "presets/PresetRegistry.h"

#include <QIcon>
#include <QImage>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

namespace Ui {
class PresetsPanel;
}
class HDRImage;

class PresetsPanel : public QWidget {
    Q_OBJECT
public:
    explicit PresetsPanel(QWidget* parent = nullptr);
    ~PresetsPanel() override;

    // Empties the list and fills it with clones of the store's presets.
    void rebuild();
    // The main window's preview (at most 512 pixels across); thumbnails are
    // rendered from a copy scaled to the panel's width and 149 pixels.
    void setPreviewImage(const std::shared_ptr<HDRImage>& preview);
    void clearPreviewImage();
    // Selects the visible entry of that name, else nothing.
    void setCurrentPreset(const PresetPtr& preset);
    // Dims the selection while the current settings differ from it and
    // enables the tool buttons accordingly.
    void updateButtons();
    // The hovered entry taken as clicked; false when none is hovered.
    bool chooseFocused();

    // For tests and the batch dialog's neighbours: the state the list shows.
    PresetPtr selectedPreset() const { return selected; }
    PresetPtr focusedPreset() const { return focused; }
    bool isSelectionModified() const { return selectionModified; }
    std::vector<PresetPtr> visibleEntries() const;
    PresetPtr entry(const QString& name) const;
    // The entry's thumbnail, null when it has none.
    std::shared_ptr<QImage> thumbnail(const PresetPtr& preset) const;
    const std::shared_ptr<HDRImage>& previewImage() const { return preview; }
    // Rectangle of visible entry n in the panel's coordinates.
    QRect entryRect(int n) const;
    int entryHeight() const;

signals:
    void presetFocused(const PresetPtr& preset);
    void presetSelected(const PresetPtr& preset);
    void presetModified(const PresetPtr& preset);

public slots:
    void on_newButton_clicked();
    void on_saveButton_clicked();
    void on_restoreButton_clicked();
    void on_deleteButton_clicked();
    void on_homeButton_toggled(bool checked);
    void on_userButton_toggled(bool checked);
    void on_imageButton_toggled(bool checked);
    void on_scrollBar_valueChanged(int value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using Entries = std::map<PresetPtr, std::shared_ptr<QImage>, PresetNameLess>;

    bool isVisibleEntry(const PresetPtr& preset) const;
    Entries::iterator findEntry(const QString& name);
    Entries::const_iterator findEntry(const QString& name) const;
    // The list area A: the draw area less 2 pixels at the left and 2 - v at the right.
    QRect listArea() const;
    bool scrollBarShown() const;
    PresetPtr entryAt(const QPoint& pos) const;
    void renderThumbnail(Entries::iterator entry);
    void renderAllThumbnails();
    void updateScrollBar();
    void setFocused(const PresetPtr& preset);
    // What a click on the entry does.
    void choose(const PresetPtr& entry);
    // Filter toggles of the two kinds: the button switched, the other one and
    // the selection remembered while the kind is hidden.
    void filterToggled(bool checked, bool predefinedKind);
    QWidget* messageParent() const;
    // The store's object of the preset's name takes the entry's values.
    void copyToStore(const PresetPtr& preset);

    std::unique_ptr<Ui::PresetsPanel> form;
    std::shared_ptr<HDRImage> preview;
    PresetPtr selected;
    PresetPtr focused;
    PresetPtr hiddenPredefinedSelection;
    PresetPtr hiddenUserSelection;
    bool pressed = false;
    bool selectionModified = false;
    Entries entries;
    QIcon userBadge;
    QIcon modifiedBadge;
};
