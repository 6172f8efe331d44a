// The Colour dock: Temperature, Tint, Saturation, Vibrance, Hue, Red, Green
// and Blue, each with a lights twin (Saturation and Hue with charts), bound
// like the Basic dock's rows, and the white-balance tools: a pipette whose
// picks the image view hands over through ColorPickerCallbacks, and a reset.
// GUI thread only.
#pragma once

#include "image/ColorRGB.h"
#include "ui/editing/ParameterPanel.h"

#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class ColorPanel;
}
class ParameterControlEx;

// What the image view asks of the pipette. The record holds the panel by
// plain pointer: the panel outlives every holder.
struct ColorPickerCallbacks {
    std::function<bool()> isActive;
    std::function<void()> cancel;
    // The colour and the four further values of HDRImage::sampleWhiteBalance, in its order.
    std::function<void(const ColorRgbFloat& color, float temperature, float tint, float temperatureLights,
                       float tintLights)>
        pick;
    std::function<void(const std::function<void()>& listener)> addListener;
};

class ColorPanel : public ParameterPanel {
    Q_OBJECT

public:
    explicit ColorPanel(QWidget* parent = nullptr);
    ~ColorPanel() override;

    void setHistoryCallbacks(const HistoryCallbacks& callbacks);
    ColorPickerCallbacks colorPickerCallbacks();

    Ui::ColorPanel* form() const { return ui.get(); }

public slots:
    void lightsToggled(bool state);
    void toolsChanged();
    void on_resetWBButton_clicked();

private:
    MaskPresetPtr target() const; // the mask being edited, else the preset
    bool lightsForm() const;
    void bind() override;
    void setChartsEnabled(bool enabled) override;
    void bindWhiteBalance(MaskPreset& target);
    void recordWhiteBalance(const char* action);
    void pick(const ColorRgbFloat& color, float temperature, float tint, float temperatureLights, float tintLights);

    std::unique_ptr<Ui::ColorPanel> ui;
    std::vector<std::function<void()>> toolListeners;
};
