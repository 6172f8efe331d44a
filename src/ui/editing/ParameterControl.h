// One parameter row of the editing panels: name, number and a Slider bound to
// one integer of the preset being edited. Every change is written straight
// into the bound field, announced by parameterChanged and recorded through the
// HistoryCallbacks; a right click restores the reset value, a double click
// sets 0. Binding never writes, signals or records; an unbound row ignores
// input.
#pragma once

#include "ui/editing/HistoryPanel.h"

#include <QWidget>

#include <memory>

namespace Ui {
class ParameterControl;
}

class ParameterControl : public QWidget {
    Q_OBJECT

public:
    explicit ParameterControl(QWidget* parent = nullptr);
    ~ParameterControl() override;

    // A value outside the slider's range is shown clamped and stays as it is
    // in the preset until the user moves the slider.
    void setParameter(int* value, int* resetValue);
    void setLabelText(const QString& name);
    QString labelText() const;
    void setHistoryCallbacks(const HistoryCallbacks& callbacks);

    Ui::ParameterControl* form() const { return ui.get(); }

signals:
    void parameterChanged(int* parameter);

public slots:
    void sliderRightClick();
    void on_slider_valueChanged(int value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void add(const QString& text, bool close, bool merge);
    QString entryText(int number) const;

    std::unique_ptr<Ui::ParameterControl> ui;
    int* value = nullptr;
    int* resetValue = nullptr;
    bool updating = false;
    bool pressed = false;
    HistoryCallbacks history;
};
