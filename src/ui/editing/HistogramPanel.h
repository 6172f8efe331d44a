// The Histogram dock: the red, green and blue histograms of the tone-mapped
// preview as overlapping filled areas on a grid, in seven colours (each
// channel alone, each pair, all three). It keeps its own copy of the block.
// GUI thread only.
#pragma once

#include "image/Image.h"

#include <QImage>
#include <QPolygonF>
#include <QWidget>

#include <array>
#include <memory>

namespace Ui {
class HistogramPanel;
}
class QPainter;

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

    // The seven areas of a block over the rectangle r (inclusive edges):
    // 259 points each, in fill order.
    using Areas = std::array<QPolygonF, 7>;
    static void buildAreas(const Histogram& block, const QRect& r, Areas& areas);
    // Fills the areas as polygons, clipped to r.
    static void fillAreas(QPainter& painter, const QRect& r, const Areas& areas);
    // The same fills, column by column, into a transparent premultiplied
    // image of r's size at an integer device pixel ratio: each device pixel
    // whose centre lies inside an area takes the colour of the last such area.
    static QImage rasterizeAreas(const QRect& r, const Areas& areas, int devicePixelRatio);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<Ui::HistogramPanel> ui;
    Histogram histogram{};
    Areas areas; // kept so that a paint allocates nothing
};
