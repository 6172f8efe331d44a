// The Masks dock: the list of the current preset's masks under "Base image",
// the buttons that create, duplicate, invert, clear and remove them, the tool
// choice (brush with its size and hardness menu, fill, linear and radial
// gradient), the tools opacity, the colour-limited auto mask with its
// sensitivity, and the overlay that shows the current mask in green or red.
//
// The panel owns no pixels: it edits the preset's `masks` list and the name,
// enabled flag and opacity of each mask, draws the thumbnails from the small
// preview picture, and reports everything else through its signals and the
// listeners of the MaskToolCallbacks record it hands out. List row r >= 1
// shows masks[r - 1]; new masks come first. GUI thread only.
#pragma once

#include "presets/Preset.h"
#include "ui/editing/HistoryPanel.h"
#include "ui/editing/MaskToolCallbacks.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class BrushMenu;
class HDRImage;
class MaskPanel;
class Slider;

namespace Ui {
class MasksPanel;
}

class MasksPanel : public QWidget {
    Q_OBJECT

public:
    explicit MasksPanel(QWidget* parent = nullptr);
    ~MasksPanel() override;

    void setPreset(const PresetPtr& preset, bool keepMasks, bool refreshOnly);
    void setImage(const std::shared_ptr<HDRImage>& smallPicture);
    void clearImage();
    void clearMasks();
    void updateThumbnail(int maskNumber);
    void updateThumbnails(bool newImages);
    void setHistoryCallbacks(const HistoryCallbacks& callbacks);
    MaskToolCallbacks maskToolCallbacks();

    // The row callbacks of the mask rows.
    void setMaskName(MaskPanel* row, const QString& text);
    void setMaskEnabled(MaskPanel* row, bool checked);
    void setMaskOpacity(MaskPanel* row, int value, bool final);
    void setOverlaySuppressed(bool show);

    Ui::MasksPanel* form() const { return ui.get(); }
    BrushMenu* brushMenuWidget() const { return brushMenu; }
    Slider* toolsOpacityWidget() const { return toolsOpacitySlider; }
    // The row widget of list row r, null outside the list.
    MaskPanel* row(int r) const;
    int currentMask() const { return currentMaskNumber; }

signals:
    void maskPresetSelected(MaskPresetPtr preset);
    void parametersChanged();

public slots:
    void on_masksList_currentRowChanged(int currentRow);
    void on_newButton_clicked();
    void on_duplicateButton_clicked();
    void on_invertButton_clicked();
    void on_clearButton_clicked();
    void on_removeButton_clicked();
    void on_actionGreenColor_triggered();
    void on_actionRedColor_triggered();
    void on_brushButton_toggled(bool checked);
    void on_fillButton_toggled(bool checked);
    void on_linerGradientButton_toggled(bool checked);
    void on_radialGradientButton_toggled(bool checked);
    void on_masksVisible_toggled(bool checked);
    void on_autoButton_toggled(bool checked);
    void on_actionVeryLowSensitivity_triggered();
    void on_actionLowSensitivity_triggered();
    void on_actionMediumSensitivity_triggered();
    void on_actionHighSensitivity_triggered();
    void on_actionVeryHighSensitivity_triggered();
    void brushParametersChanged();
    void opacityValueChanged(int value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int addMask(bool isNew);
    void updateButtons();
    // The mask preset of list row r (null for the base row and outside the list).
    MaskPresetPtr maskAt(int r) const;
    MaskPanel* rowOf(int maskNumber) const;
    void applyItemStyle(bool scrollBarVisible);
    void hoverRow(MaskPanel* row);
    void sensitivityChosen();
    void toolToggled(MasksTools::Tools tool);
    template <typename List, typename... Args>
    static void call(const List& listeners, const Args&... args)
    {
        for (const auto& listener : listeners)
            listener(args...);
    }

    std::unique_ptr<Ui::MasksPanel> ui;
    std::shared_ptr<HDRImage> smallImage;
    bool scrollBarShown = false;
    BrushMenu* brushMenu = nullptr;
    int currentMaskNumber = 0;
    PresetPtr preset;
    MaskPanel* hoveredRow = nullptr;
    Slider* toolsOpacitySlider = nullptr;
    HistoryCallbacks historyCallbacks;
    std::vector<std::function<void(int)>> newMaskListeners;
    std::vector<std::function<void(int, int)>> duplicateMaskListeners;
    std::vector<std::function<void(int)>> invertMaskListeners;
    std::vector<std::function<void(int)>> clearMaskListeners;
    std::vector<std::function<void(int)>> removeMaskListeners;
    std::vector<std::function<void(const MasksTools::Tools&)>> toolListeners;
    std::vector<std::function<void(int, float)>> brushListeners;
    std::vector<std::function<void(float)>> toolsOpacityListeners;
    std::vector<std::function<void(bool)>> autoMaskListeners;
    std::vector<std::function<void(int, int)>> currentMaskListeners;
    std::vector<std::function<void(int)>> maskHoverListeners;
    std::vector<std::function<void()>> overlayListeners;
    std::vector<std::function<void()>> reservedListeners1;
    std::vector<std::function<void()>> reservedListeners2;
};
