#include "ui/editing/HistogramPanel.h"

#include "ui/look/StylePalette.h"

#include "ui_HistogramPanel.h"

#include <QPainter>

#include <algorithm>

HistogramPanel::HistogramPanel(QWidget* parent) : QWidget(parent), ui(new Ui::HistogramPanel)
{
    ui->setupUi(this);
    for (QPolygonF& area : areas)
        area.resize(259);
}

HistogramPanel::~HistogramPanel() = default;

void HistogramPanel::setHistogram(const Histogram& block)
{
    histogram = block;
    repaint();
}

void HistogramPanel::clearHistogram()
{
    histogram = Histogram{};
    update();
}

void HistogramPanel::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    const QRect r = ui->drawArea->geometry();
    const StylePalette& palette = StylePalette::instance();
    QPainter painter(this);
    painter.fillRect(r, palette.darkWindow());
    painter.setPen(palette.windowBorder());
    painter.drawRect(QRect(QPoint(r.left() - 1, r.top() - 1), QPoint(r.right(), r.bottom())));

    const int w = r.width(), h = r.height();
    painter.setPen(QColor(255, 255, 255, 2));
    for (int i = 1; i <= 19; ++i) {
        const int x = r.left() + int(float(w + 2) * 0.05f * float(i)) - 1;
        painter.drawLine(x, r.top(), x, r.bottom());
    }
    for (int j = 1; j <= 7; ++j) {
        const int y = r.top() + int(float(h + 2) * 0.125f * float(j)) - 1;
        painter.drawLine(r.left(), y, r.right(), y);
    }
    painter.setPen(QColor(255, 255, 255, 6));
    for (int i = 1; i <= 3; ++i) {
        const int x = r.left() + int(float(w + 2) * 0.25f * float(i)) - 1;
        painter.drawLine(x, r.top(), x, r.bottom());
    }

    if (!histogram.valid)
        return;
    painter.setClipRect(r);
    const float k = histogram.normalizers[0];
    const float bottom = float(r.bottom()) + 0.5f;
    const float height = float(h) - 0.5f;
    const float step = float(r.right() - r.left()) * (1.f / 255.f);
    for (int i = 0; i < 256; ++i) {
        const float x = float(r.left()) + float(i) * step;
        const float red = bottom - k * histogram.bins[i][0] * height;
        const float green = bottom - k * histogram.bins[i][1] * height;
        const float blue = bottom - k * histogram.bins[i][2] * height;
        // A larger y is a lower curve: the shared areas take the larger.
        const float ys[7] = {red, green, blue, std::max(red, green), std::max(red, blue), std::max(green, blue),
                             std::max({red, green, blue})};
        for (int a = 0; a < 7; ++a)
            areas[a][i] = QPointF(x, ys[a]);
    }
    for (QPolygonF& area : areas) {
        area[256] = QPointF(r.right() + 1, area[255].y());
        area[257] = QPointF(r.right() + 1, r.bottom() + 1);
        area[258] = QPointF(r.left(), r.bottom() + 1);
    }
    const QColor colors[7] = {toDisplayColor(220, 40, 40), toDisplayColor(0, 190, 0),   toDisplayColor(60, 90, 210),
                              toDisplayColor(220, 210, 0), toDisplayColor(230, 60, 230), toDisplayColor(0, 215, 255),
                              toDisplayColor(165, 165, 165)};
    painter.setPen(Qt::NoPen);
    for (int a = 0; a < 7; ++a) {
        painter.setBrush(colors[a]);
        painter.drawPolygon(areas[a]);
    }
}
