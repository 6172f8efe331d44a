// A parameter row with two values, the whole picture's and the lights' (the
// bright tones): two complete rows of which the "H" button shows one. Each
// half writes its own bound field like ParameterControl; a right click also
// announces parameterReset and a double click clearParameter, so that an LCH
// row can reset or clear its point curve with it (their history texts end in
// " (curve)").
#pragma once

#include "ui/editing/HistoryPanel.h"

#include <QWidget>

#include <memory>

class QAbstractSpinBox;
class QLabel;
class Slider;

namespace Ui {
class ParameterControlEx;
}

class ParameterControlEx : public QWidget {
    Q_OBJECT

public:
    explicit ParameterControlEx(QWidget* parent = nullptr);
    ~ParameterControlEx() override;

    void setParameter(int* value, int* resetValue, int* lightsValue, int* lightsResetValue);
    void setLabelText(const QString& name);
    void setLightsLabelText(const QString& name);
    QString labelText() const;
    bool isLightsChecked() const;
    void setLightsChecked(bool checked);
    void setRange(int minimum, int maximum);
    void setGrooveType(int type);
    void setHistoryCallbacks(const HistoryCallbacks& callbacks);

    Ui::ParameterControlEx* form() const { return ui.get(); }

signals:
    void lightsToggled(bool state);
    void clearParameter();
    void parameterChanged(int* parameter);
    void parameterReset(int* parameter, bool changed);

public slots:
    void lightsButtonToggled(bool state);
    void sliderRightClick();
    void on_slider_valueChanged(int value);
    void sliderLightsRightClick();
    void on_sliderLights_valueChanged(int value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One of the two halves: its widgets and bound fields.
    struct Half {
        QLabel* label;
        QAbstractSpinBox* spinBox;
        Slider* slider;
        int* value;
        int* resetValue;
    };
    Half active() const;
    bool bound() const;
    void valueChanged(Half half, int newValue);
    void rightClick(Half half);
    // Moves the slider without an entry of its own: a reset or a clear records
    // one entry with " (curve)" after its curve changed.
    void setWithoutEntry(const Half& half, int newValue);
    void add(const Half& half, const QString& text, bool close, bool merge);
    static QString entryText(const Half& half, int number, bool curve);

    std::unique_ptr<Ui::ParameterControlEx> ui;
    int* value = nullptr;
    int* resetValue = nullptr;
    int* lightsValue = nullptr;
    int* lightsResetValue = nullptr;
    bool updating = false;
    bool pressed = false;
    HistoryCallbacks history;
};
