// A panel row for a parameter with point curves: the two-value parameter row
// and, below it, the chart of the parameter's hue list ("Points"), its lights
// hue list ("LightsPoints", while the row's "H" is on) or its luminance list
// ("LuminancePoints", while "L" is on). A reset or clear of the value resets
// or clears the shown list with it. GUI thread only.
#pragma once

#include "presets/Preset.h"
#include "ui/editing/HistoryPanel.h"
#include "ui/editing/LCHControl.h"

#include <QWidget>

#include <memory>

namespace Ui {
class ParameterLCHControlEx;
}
class ParameterControlEx;

class ParameterLCHControlEx : public QWidget {
    Q_OBJECT

public:
    explicit ParameterLCHControlEx(QWidget* parent = nullptr);
    ~ParameterLCHControlEx() override;

    void setParameter(int* value, int* resetValue, int* lightsValue, int* lightsResetValue, PointList* points,
                      PointList* lightsPoints, PointList* luminancePoints, PointList* pointsReset,
                      PointList* lightsPointsReset, PointList* luminancePointsReset);
    // A mask preset has no point lists: the chart shows one shared empty list,
    // which nothing writes (the panels disable the chart meanwhile).
    void setMaskParameter(int* value, int* resetValue, int* lightsValue, int* lightsResetValue);
    void setChartEnabled(bool enabled);
    void setLabelText(const QString& name);
    void setLightsLabelText(const QString& name);
    void setLightsChecked(bool checked);
    void setRange(int minimum, int maximum);
    void setGrooveType(int type);
    void setChromaBackground(const LCHControl::BackgroundGenerator& generator, const QColor& curveColor,
                             const QColor& highlightColor);
    void setLuminanceBackground(const LCHControl::BackgroundGenerator& generator, const QColor& curveColor,
                                const QColor& highlightColor);
    void setHistoryCallbacks(const HistoryCallbacks& callbacks);

    ParameterControlEx* parameterControl() const;
    LCHControl* chart() const;
    // The list the chart shows and its reset copy.
    PointList* shownPoints() const;
    PointList* shownResetPoints() const;
    static const PointList& sharedEmptyList();

    Ui::ParameterLCHControlEx* form() const { return ui.get(); }

signals:
    void lightsToggled(bool state);
    void luminanceToggled(bool state);
    void parameterChanged(int* parameter);
    void pointsChanged(PointList* points);

public slots:
    void lightsButtonToggled(bool state);
    void luminanceButtonToggled(bool state);
    void clearParameterEvent();
    void parameterChangedEvent(int* parameter);
    void parameterResetEvent(int* parameter, bool changed);
    void pointsChangedEvent(PointList* points);

private:
    struct Background {
        LCHControl::BackgroundGenerator generator;
        QColor curveColor = QColor(200, 200, 200);
        QColor highlightColor = QColor(255, 255, 255);
    };
    bool luminanceShown() const;
    bool lightsShown() const;
    void showChromaList();
    QString chromaTitle() const;

    std::unique_ptr<Ui::ParameterLCHControlEx> ui;
    PointList* points = nullptr;
    PointList* lightsPoints = nullptr;
    PointList* luminancePoints = nullptr;
    PointList* pointsReset = nullptr;
    PointList* lightsPointsReset = nullptr;
    PointList* luminancePointsReset = nullptr;
    Background chroma;
    Background luminance;
    HistoryCallbacks history;
};
