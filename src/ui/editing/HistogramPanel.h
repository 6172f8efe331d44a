// The Histogram dock: the red, green and blue histograms of the tone-mapped
// preview as overlapping filled areas on a grid, in seven colours (each
// channel alone, each pair, all three). It keeps its own copy of the block.
// GUI thread only.
#pragma once

#include "image/Image.h"

#include <QPolygonF>
#include <QWidget>

#include <array>
#include <memory>

namespace Ui {
class HistogramPanel;
}

class HistogramPanel : public QWidget {
    Q_OBJECT

public:
    explicit HistogramPanel(QWidget* parent = nullptr);
    ~HistogramPanel() override;

    // Copies the block and repaints at once.
    void setHistogram(const Histogram& histogram);
    // No histogram: only background, frame and grid are drawn.
    void clearHistogram();
    const Histogram& currentHistogram() const { return histogram; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<Ui::HistogramPanel> ui;
    Histogram histogram{};
    std::array<QPolygonF, 7> areas; // kept so that a paint allocates nothing
};
