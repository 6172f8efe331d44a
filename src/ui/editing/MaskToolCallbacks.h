// What the masks panel tells the image view: the tool settings as getters and
// the panel's events as listener registrations. The panel builds the record
// (MasksPanel::maskToolCallbacks); the main window hands copies to the image
// view and registers its own listeners. Listeners are called in registration
// order on the GUI thread and never removed.
#pragma once

#include <functional>

class QWidget;

namespace MasksTools {
enum Tools { Brush = 0, Fill = 1, LinearGradient = 2, RadialGradient = 3 };
}

struct MaskToolCallbacks {
    std::function<MasksTools::Tools()> currentTool;
    std::function<int()> brushSize;          // size step 1..5
    std::function<float()> brushHardness;    // 0, 0.25, 0.5, 0.75 or 1
    std::function<float()> toolsOpacity;     // 0.01..1
    std::function<int()> currentMask;        // mask number of the selected row, 0 for the base row
    std::function<bool()> autoMask;
    std::function<float()> autoMaskSensitivity; // 0 when no sensitivity is chosen
    std::function<void(int maskNumber)> updateThumbnail;
    std::function<void(const std::function<void(int)>&)> addNewMaskListener;            // (new number)
    std::function<void(const std::function<void(int, int)>&)> addDuplicateMaskListener; // (source, new number)
    std::function<void(const std::function<void(int)>&)> addInvertMaskListener;
    std::function<void(const std::function<void(int)>&)> addClearMaskListener;
    std::function<void(const std::function<void(int)>&)> addRemoveMaskListener; // before its row goes
    std::function<void(const std::function<void(const MasksTools::Tools&)>&)> addToolListener;
    std::function<void(const std::function<void(int, float)>&)> addBrushListener; // (size step, hardness)
    std::function<void(const std::function<void(float)>&)> addToolsOpacityListener;
    std::function<void(const std::function<void(bool)>&)> addAutoMaskListener;
    std::function<void(const std::function<void(int, int)>&)> addCurrentMaskListener; // (new, previous)
    std::function<void(const std::function<void(int)>&)> addMaskHoverListener;       // -1: no row
    std::function<void(const std::function<void()>&)> addOverlayListener;
    std::function<void(const std::function<void()>&)> addReservedListener1;
    std::function<void(const std::function<void()>&)> addReservedListener2;
    std::function<QWidget*()> widget;
};
