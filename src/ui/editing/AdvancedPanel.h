// The Advanced dock: Midtone Contrast, Emphasizing Light, Details and Clarity,
// each with its charts and lights twin, bound like the Basic dock's rows.
// GUI thread only.
#pragma once

#include "ui/editing/ParameterPanel.h"

#include <array>
#include <memory>

namespace Ui {
class AdvancedPanel;
}
class ParameterLCHControlEx;

class AdvancedPanel : public ParameterPanel {
    Q_OBJECT

public:
    explicit AdvancedPanel(QWidget* parent = nullptr);
    ~AdvancedPanel() override;

    void setHistoryCallbacks(const HistoryCallbacks& callbacks);

    Ui::AdvancedPanel* form() const { return ui.get(); }

public slots:
    void lightsToggled(bool state);

private:
    struct Row {
        ParameterLCHControlEx* row;
        int value;
        int pointParameter;
    };
    std::array<Row, 4> rows() const;
    void bind() override;
    void setChartsEnabled(bool enabled) override;

    std::unique_ptr<Ui::AdvancedPanel> ui;
};
