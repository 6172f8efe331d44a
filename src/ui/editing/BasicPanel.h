// The Basic dock: Brightness and Contrast with their charts and lights twins,
// and the ten plain tone rows, all bound to the preset being edited (or to
// the local mask being edited, whose rows have no point lists). The panel
// holds no values: the rows write the preset and it re-emits their signals.
// GUI thread only.
#pragma once

#include "ui/editing/ParameterPanel.h"

#include <memory>

namespace Ui {
class BasicPanel;
}

class BasicPanel : public ParameterPanel {
    Q_OBJECT

public:
    explicit BasicPanel(QWidget* parent = nullptr);
    ~BasicPanel() override;

    void setHistoryCallbacks(const HistoryCallbacks& callbacks);

    Ui::BasicPanel* form() const { return ui.get(); }

public slots:
    void lightsToggled(bool state);

private:
    void bind() override;
    void setChartsEnabled(bool enabled) override;

    std::unique_ptr<Ui::BasicPanel> ui;
};
