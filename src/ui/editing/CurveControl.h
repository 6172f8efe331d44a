// Chart editing one tone curve: input brightness 0..1 across, output 0..1 up,
// over the picture's histogram of its channel and a dotted identity line; the
// RGB chart also draws the red, green and blue curves as thin reference lines.
//
// The curve belongs to the preset and is edited in place. CurvePoints is a
// QVector whose buffer history snapshots share, so the chart keeps the hovered
// point as an index and writes only through detaching access. GUI thread only.
#pragma once

#include "image/Image.h"
#include "presets/Preset.h"
#include "ui/editing/HistoryPanel.h"

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QPainter;

class CurveControl : public QWidget {
    Q_OBJECT

public:
    // Height of bin i (0..255) as a fraction of the chart height.
    using HistogramValue = std::function<float(const Histogram& histogram, int bin)>;

    explicit CurveControl(QWidget* parent = nullptr);

    void setPoints(CurvePoints* list);
    CurvePoints* currentPoints() const { return points; }
    void setRedCurve(CurvePoints* list);
    void setGreenCurve(CurvePoints* list);
    void setBlueCurve(CurvePoints* list);
    void setHistogram(const Histogram& histogram, const HistogramValue& value);
    void clearHistogram();
    void setHistogramColor(const QColor& color);
    QColor currentHistogramColor() const { return histogramColor; }
    bool hasHistogram() const { return histogram.valid; }
    void setTitle(const QString& text) { title = text; }
    QString titleText() const { return title; }
    void setHistoryCallbacks(const HistoryCallbacks& callbacks) { history = callbacks; }

    int hoveredIndex() const { return validIndex(hovered); }
    QRect chartRect() const;
    QPoint pointPosition(const QPointF& point) const;
    // Samples of the edited curve and of the reference lines (red, green, blue;
    // empty when unset) as the last paint drew them, one per pixel column.
    const std::vector<float>& paintedSamples() const { return lastSamples; }
    const std::vector<float>& paintedReferenceSamples(int channel) const { return lastReferenceSamples[channel]; }

signals:
    void pointsChanged(CurvePoints* points);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    enum class Action { None, Add, Move };

    int count() const { return points ? points->size() : 0; }
    int validIndex(int index) const { return index >= 0 && index < count() ? index : -1; }
    QPointF pointFromPosition(const QPoint& position) const;
    QRect hitBox(const QPointF& point) const;
    int pointAt(const QPoint& position) const;
    void record(const QString& action);
    bool staticLayerCurrent() const;
    void paintStaticLayer();
    void drawCurve(QPainter& painter, const CurvePoints& list, const QColor& color, std::vector<float>& samples) const;

    QString title;
    Histogram histogram{};
    HistogramValue histogramValue;
    QColor histogramColor = QColor(58, 58, 58);
    HistoryCallbacks history;
    Action pendingAction = Action::None;
    CurvePoints* points = nullptr;
    CurvePoints* redCurve = nullptr;
    CurvePoints* greenCurve = nullptr;
    CurvePoints* blueCurve = nullptr;
    int hovered = -1;
    bool dragArmed = false;
    std::vector<float> lastSamples;
    std::vector<float> lastReferenceSamples[3];
    // The picture under the edited curve, and what it was drawn from: the
    // reference lists are compared by content, as they change without notice.
    QPixmap layer;
    bool layerDirty = true;
    bool layerReferenceSet[3] = {false, false, false};
    CurvePoints layerReferences[3];
};
