/*
 * Draws the histogram dock. paintEvent fills the drawArea child's geometry with a background,
 * frame and faint grid, then, when the stored block is valid, draws the block as seven filled
 * areas. buildAreas computes the area outlines into the member array. At an integer device pixel
 * ratio rasterizeAreas paints them pixel by pixel into an image; at any other ratio fillAreas
 * draws them as clipped polygons. Both paths paint the areas in the same order, later ones over
 * earlier ones.
 */
#include "ui/editing/HistogramPanel.h"

#include "ui/look/StylePalette.h"

#include "ui_HistogramPanel.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

HistogramPanel::HistogramPanel(QWidget* parent) : QWidget(parent), ui(new Ui::HistogramPanel)
{
    ui->setupUi(this);
    // 259 points: one per bin for 256 bins, plus three closing corners that buildAreas sets.
    for (QPolygonF& area : areas)
        area.resize(259);
}

HistogramPanel::~HistogramPanel() = default;

void HistogramPanel::setHistogram(const Histogram& block)
{
    histogram = block;
    // repaint draws at once, whereas clearHistogram's update only schedules a paint.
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
    // Nineteen verticals at every 5% and seven horizontals at every 12.5%, spaced over w + 2 to
    // match the frame one pixel outside r; w = 398 puts the first vertical at left + int(400 *
    // 0.05) - 1 = left + 19.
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
    buildAreas(histogram, r, areas);
    const qreal ratio = devicePixelRatioF();
    // Only a whole ratio such as 1 or 2 uses the rasterizer; a ratio such as 1.5 falls back to
    // polygon fills clipped to r.
    if (ratio == qreal(int(ratio)) && ratio >= 1) {
        painter.drawImage(r.topLeft(), rasterizeAreas(r, areas, int(ratio)));
    } else {
        painter.setClipRect(r);
        fillAreas(painter, r, areas);
    }
}

namespace {

std::array<QColor, 7> areaColors()
{
    return {toDisplayColor(220, 40, 40), toDisplayColor(0, 190, 0),    toDisplayColor(60, 90, 210),
            toDisplayColor(220, 210, 0), toDisplayColor(230, 60, 230), toDisplayColor(0, 215, 255),
            toDisplayColor(165, 165, 165)};
}

} // namespace

void HistogramPanel::buildAreas(const Histogram& block, const QRect& r, Areas& areas)
{
    // One normalizer for all three channels keeps them on a shared scale. With r from top 0 to
    // bottom 100, bottom = 100.5 and height = 100.5, so a bin value times k of 0.5 gives y = 100.5
    // - 50.25 = 50.25.
    const float k = block.normalizers[0];
    const float bottom = float(r.bottom()) + 0.5f;
    const float height = float(r.height()) - 0.5f;
    // The spacing puts bin 0 on r.left() and bin 255 on r.right().
    const float step = float(r.right() - r.left()) * (1.f / 255.f);
    for (QPolygonF& area : areas)
        area.resize(259);
    for (int i = 0; i < 256; ++i) {
        const float x = float(r.left()) + float(i) * step;
        const float red = bottom - k * block.bins[i][0] * height;
        const float green = bottom - k * block.bins[i][1] * height;
        const float blue = bottom - k * block.bins[i][2] * height;
        // A larger y is a lower curve: the shared areas take the larger.
        const float ys[7] = {red, green, blue, std::max(red, green), std::max(red, blue), std::max(green, blue),
                             std::max({red, green, blue})};
        for (int a = 0; a < 7; ++a)
            areas[a][i] = QPointF(x, ys[a]);
    }
    // Each outline is closed by running across to one past the right edge at the last bin's
    // height, then down below the bottom edge, then left, after which the polygon closes back to
    // point 0.
    for (QPolygonF& area : areas) {
        area[256] = QPointF(r.right() + 1, area[255].y());
        area[257] = QPointF(r.right() + 1, r.bottom() + 1);
        area[258] = QPointF(r.left(), r.bottom() + 1);
    }
}

void HistogramPanel::fillAreas(QPainter& painter, const QRect& r, const Areas& areas)
{
    const std::array<QColor, 7> colors = areaColors();
    painter.save();
    painter.setClipRect(r);
    painter.setPen(Qt::NoPen);
    for (int a = 0; a < 7; ++a) {
        painter.setBrush(colors[a]);
        painter.drawPolygon(areas[a]);
    }
    painter.restore();
}

QImage HistogramPanel::rasterizeAreas(const QRect& r, const Areas& areas, int ratio)
{
    // The image is in device pixels, and setDevicePixelRatio makes it draw at r's logical size.
    const int w = r.width() * ratio, h = r.height() * ratio;
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    if (image.isNull() || w <= 0 || h <= 0)
        return image;
    uint32_t colors[7];
    const std::array<QColor, 7> c = areaColors();
    for (int a = 0; a < 7; ++a)
        colors[a] = c[a].rgb() | 0xFF000000u; // opaque: premultiplied equals plain
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const double left = r.left();
    // Every area's top boundary runs through the same x positions: points 0..255
    // and point 256 at r.right() + 1 (point 255 is at r.right()).
    int segment = 0;
    for (int column = 0; column < w; ++column) {
        const double u = left + (column + 0.5) / ratio; // centre of the device column, in logical units
        // Columns run left to right, so segment only moves forward and ends at the last point
        // whose x is at or left of u.
        while (segment < 255 && u >= areas[0][segment + 1].x())
            ++segment;
        const double x0 = areas[0][segment].x();
        const double x1 = segment < 255 ? areas[0][segment + 1].x() : double(r.right() + 1);
        // The boundary is interpolated linearly within the segment. Past point 255 the segment
        // runs to point 256, whose y equals point 255's, so the boundary is flat there.
        const double t = x1 > x0 ? (u - x0) / (x1 - x0) : 0.0;
        // The first device row of each area in this column: the first whose
        // centre lies below the boundary.
        int tops[7];
        for (int a = 0; a < 7; ++a) {
            const QPolygonF& area = areas[a];
            const double y0 = area[segment].y();
            const double y1 = segment < 255 ? area[segment + 1].y() : area[256].y();
            const double y = (y0 + t * (y1 - y0) - r.top()) * ratio; // relative to the image
            // A row's centre is at row + 0.5, which is below y once row >= y - 0.5. For y = 3.2
            // this gives floor(2.7) + 1 = 3, so rows 3 and below are inside. The result is clamped
            // to 0..h.
            const double first = std::floor(y - 0.5) + 1.0;
            tops[a] = first < 0.0 ? 0 : first > h ? h : int(first);
        }
        // Later areas cover earlier ones: sweep down, the winner only grows.
        int winner = -1;
        // Rows above the highest top stay transparent.
        int from = h;
        for (int a = 0; a < 7; ++a)
            from = std::min(from, tops[a]);
        // Every area reaches the bottom, so once a row is inside area a, every lower row is too. A
        // later area can therefore only take over, and the inner loop never needs to look below
        // the current winner.
        for (int row = from; row < h; ++row) {
            for (int a = 6; a > winner; --a) {
                if (tops[a] <= row) {
                    winner = a;
                    break;
                }
            }
            reinterpret_cast<uint32_t*>(bits + row * stride)[column] = colors[winner];
        }
    }
    return image;
}
