/*
 * Edits a tone curve held in a caller-owned CurvePoints list and draws it over a cached
 * background. A left press inside the chart adds a point or grabs the hovered one. Mouse moves
 * then drag that point, with its x kept at least 2 pixels from every other point, and the release
 * records one history entry. A right press removes an inner point or sends an end point back to
 * its corner. Every edit emits pointsChanged with the list. Painting reuses one pixmap of
 * background, histogram, grids and reference curves until that pixmap is marked dirty, the size or
 * pixel ratio changes, or a reference list differs from the copy taken when the pixmap was drawn.
 */
#include "ui/editing/CurveControl.h"

#include "presets/CurveSampling.h"
#include "ui/editing/ChartGeometry.h"
#include "ui/look/StylePalette.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

using ChartGeometry::finiteClamped;

// Clamps to 0..1; NaN becomes 0, and the infinities go to the nearest end.
double unit(double v) { return finiteClamped(v, 0.0, 1.0); }

// Matches a point found in a sorted copy with its original; a NaN coordinate matches nothing.
bool nearlyEqual(const QPointF& a, const QPointF& b)
{
    return std::abs(a.x() - b.x()) <= 1e-12 && std::abs(a.y() - b.y()) <= 1e-12;
}

CurvePoints sortedByX(const CurvePoints& list)
{
    CurvePoints sorted = list;
    // NaN first, so that stored garbage keeps the comparison a strict order.
    const auto key = [](double x) { return std::isnan(x) ? -1.0 : x; };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](const QPointF& a, const QPointF& b) { return key(a.x()) < key(b.x()); });
    return sorted;
}

} // namespace

CurveControl::CurveControl(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    // Below this the pointer-to-point division is by zero.
    setMinimumSize(20, 20);
}

// The hover index refers to the old list, so it is dropped.
void CurveControl::setPoints(CurvePoints* list)
{
    points = list;
    hovered = -1;
    update();
}

// No dirty flag is needed here: staticLayerCurrent compares the reference lists with the copies
// held by the layer.
void CurveControl::setRedCurve(CurvePoints* list)
{
    redCurve = list;
    update();
}

void CurveControl::setGreenCurve(CurvePoints* list)
{
    greenCurve = list;
    update();
}

void CurveControl::setBlueCurve(CurvePoints* list)
{
    blueCurve = list;
    update();
}

void CurveControl::setHistogram(const Histogram& block, const HistogramValue& value)
{
    histogram = block;
    histogramValue = value;
    layerDirty = true;
    update();
}

void CurveControl::clearHistogram()
{
    histogram = Histogram{};
    layerDirty = true;
    update();
}

void CurveControl::setHistogramColor(const QColor& color)
{
    histogramColor = color;
    layerDirty = true;
    update();
}

// The chart leaves one pixel of border on every side: a 100 by 50 widget gives left 1, right 98,
// top 1 and bottom 48.
QRect CurveControl::chartRect() const
{
    return QRect(QPoint(1, 1), QPoint(width() - 2, height() - 2));
}

// Maps x onto left..right and y, inverted, onto bottom..top, rounding by adding 0.5 before
// truncation. In a 100 by 50 widget, the point (0.5, 1.0) lands at x = 97 × 0.5 + 1.5 = 50 and y =
// 1.
QPoint CurveControl::pointPosition(const QPointF& point) const
{
    const QRect c = chartRect();
    const int px = int(double(c.right() - c.left()) * unit(point.x()) + c.left() + 0.5);
    const int py = int((1.0 - unit(point.y())) * double(c.bottom() - c.top()) + c.top() + 0.5);
    return QPoint(px, py);
}

QRect CurveControl::hitBox(const QPointF& point) const
{
    return ChartGeometry::hitBoxAround(pointPosition(point));
}

// The inverse of pointPosition, clamped to 0..1, so presses on the border give end values.
QPointF CurveControl::pointFromPosition(const QPoint& position) const
{
    const QRect c = chartRect();
    const float x = float(position.x() - c.left()) / float(c.right() - c.left());
    const float y = 1.f - float(position.y() - c.top()) / float(c.bottom() - c.top());
    return QPointF(std::min(std::max(x, 0.f), 1.f), std::min(std::max(y, 0.f), 1.f));
}

// Searches from the last point down, so where hit boxes overlap the later point wins.
int CurveControl::pointAt(const QPoint& position) const
{
    for (int i = count() - 1; i >= 0; --i)
        if (hitBox(points->at(i)).contains(position))
            return i;
    return -1;
}

void CurveControl::record(const QString& action)
{
    if (history.add)
        history.add(title + QStringLiteral(": ") + action, nullptr, true, false);
}

// A left press inside the chart arms a drag. If no point is hovered, the press adds one at the
// pointer, appended to the list and made the hovered point so that the following moves drag it. If
// an existing point lies within 2 pixels horizontally, the press adds nothing and disarms the
// drag. An addition is signalled at once but recorded only on release.
void CurveControl::mousePressEvent(QMouseEvent* event)
{
    pendingAction = Action::None;
    if (!points)
        return;
    const QPoint p = event->pos();
    const QRect c = chartRect();

    if (event->button() == Qt::LeftButton && c.contains(p)) {
        dragArmed = true;
        if (validIndex(hovered) < 0) {
            bool blocked = false;
            for (const QPointF& point : qAsConst(*points))
                if (std::abs(p.x() - pointPosition(point).x()) < 2)
                    blocked = true;
            if (blocked) {
                dragArmed = false;
            } else {
                points->append(pointFromPosition(p));
                hovered = points->size() - 1;
                pendingAction = Action::Add;
                update();
                emit pointsChanged(points);
            }
        }
        update();
        return;
    }

    const int index = validIndex(hovered);
    // A right press removes the hovered point only if the list has at least three points and the
    // point is neither leftmost nor rightmost by x. Otherwise the point is reset: the leftmost to
    // (0, 0), any other to (1, 1). Removal is recorded at once. The hover then moves to the point
    // nearest the pointer in x, but only if the pointer lies in that point's hit box.
    if (event->button() == Qt::RightButton && index >= 0) {
        const QPointF h = points->at(index);
        const CurvePoints sorted = sortedByX(*points);
        const bool leftmost = nearlyEqual(h, sorted.first());
        const bool rightmost = nearlyEqual(h, sorted.last());
        if (points->size() >= 3 && !leftmost && !rightmost) {
            // The first point equal to the hovered one is removed, so of duplicates the earliest
            // goes.
            int erased = index; // a NaN point equals nothing, not even itself
            for (int i = 0; i < points->size(); ++i) {
                if (nearlyEqual(points->at(i), h)) {
                    erased = i;
                    break;
                }
            }
            points->remove(erased);
        } else {
            // The end points are only moved back to their corners, never removed.
            (*points)[index] = leftmost ? QPointF(0.0, 0.0) : QPointF(1.0, 1.0);
        }
        hovered = -1;
        if (!points->isEmpty()) {
            const int nearest = ChartGeometry::nearestInX(*points, p.x(),
                                                                  [this](const auto& q) { return pointPosition(q).x(); });
            if (hitBox(points->at(nearest)).contains(p))
                hovered = nearest;
        }
        update();
        emit pointsChanged(points);
        record(QStringLiteral("remove point"));
    }
}

void CurveControl::mouseMoveEvent(QMouseEvent* event)
{
    if (!points)
        return;
    const QPoint p = event->pos();
    const QRect c = chartRect();

    // Without a drag, moves only update the hover, repainting just when it changes or when the
    // pointer leaves the chart.
    if (!dragArmed) {
        if (c.contains(p)) {
            const int next = pointAt(p);
            if (next != validIndex(hovered)) {
                hovered = next;
                update();
            }
        } else if (validIndex(hovered) >= 0) {
            hovered = -1;
            update();
        }
        return;
    }

    const int index = validIndex(hovered);
    if (index < 0)
        return;
    const QPointF dragged = points->at(index);
    // During a drag, x is clamped into the chart, then kept at least 2 pixels right of every point
    // with smaller x and 2 pixels left of every point with larger x. With neighbours drawn at 40
    // and 60 and the pointer at 65, x becomes 58.
    int xT = std::min(std::max(p.x(), c.left()), c.right());
    // Mouse moves come coalesced: a fast drag may jump past a neighbour in one
    // step, which the walk below alone would allow.
    for (const QPointF& other : qAsConst(*points)) {
        if (other.x() < dragged.x())
            xT = std::max(xT, pointPosition(other).x() + 2);
    }
    for (const QPointF& other : qAsConst(*points)) {
        if (other.x() > dragged.x())
            xT = std::min(xT, pointPosition(other).x() - 2);
    }
    // Points with the same x as the dragged one escape both bounds above. This pass over the
    // sorted list moves x 2 pixels right of any other point drawn within 2 pixels, or 2 pixels
    // left of one with larger x, where it stops.
    for (const QPointF& other : sortedByX(*points)) {
        if (nearlyEqual(other, dragged))
            continue;
        const int px = pointPosition(other).x();
        if (std::abs(xT - px) < 2) {
            if (other.x() > dragged.x()) {
                xT = px - 2;
                break;
            }
            xT = px + 2;
        }
    }
    (*points)[index] = pointFromPosition(QPoint(xT, p.y()));
    update();
    emit pointsChanged(points);
    // A drag right after an addition stays an addition, so the whole gesture is recorded as one
    // add.
    if (pendingAction == Action::None)
        pendingAction = Action::Move;
}

void CurveControl::mouseReleaseEvent(QMouseEvent* event)
{
    // Each press-to-release gesture records at most one entry. A right-press removal has already
    // recorded its own and leaves the action at None.
    if (pendingAction == Action::Add)
        record(QStringLiteral("add point"));
    else if (pendingAction == Action::Move)
        record(QStringLiteral("move point"));
    pendingAction = Action::None;
    // Only the left button ends a drag, so a right release during a left drag leaves the drag
    // armed.
    if (event->button() == Qt::LeftButton)
        dragArmed = false;
    if (!chartRect().contains(event->pos())) {
        hovered = -1;
        update();
    }
}

void CurveControl::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    hovered = -1;
    update();
}

bool CurveControl::staticLayerCurrent() const
{
    CurvePoints* const references[3] = {redCurve, greenCurve, blueCurve};
    for (int k = 0; k < 3; ++k) {
        // Reference lists are compared, by presence and by content, with the copies taken when the
        // layer was drawn. Edits made to them in place are therefore caught without any
        // notification.
        if (layerReferenceSet[k] != (references[k] != nullptr))
            return false;
        if (references[k] && layerReferences[k] != *references[k])
            return false;
    }
    // The pixmap's size is in device pixels, hence the product with its ratio; a change of screen
    // ratio also forces a rebuild.
    return !layerDirty && layer.size() == size() * layer.devicePixelRatio() &&
           layer.devicePixelRatio() == devicePixelRatioF();
}

// Everything under the edited curve: background, histogram, grids, the
// identity line and the reference lines. They change far less often than the
// edited curve moves, so they are kept as one opaque picture.
void CurveControl::paintStaticLayer()
{
    const StylePalette& palette = StylePalette::instance();
    const QRect c = chartRect();
    const qreal dpr = devicePixelRatioF();
    layer = QPixmap(size() * dpr);
    layer.setDevicePixelRatio(dpr);
    // The layer is filled with the border colour first, so the one-pixel frame outside chartRect
    // shows that colour.
    layer.fill(palette.windowBorder());
    QPainter painter(&layer);

    painter.fillRect(c, palette.darkWindow());
    painter.setPen(palette.windowBorder());
    painter.drawRect(QRect(QPoint(c.left() - 1, c.top() - 1), QPoint(c.right(), c.bottom())));
    painter.setClipRect(c);

    // The histogram is a closed polygon of 256 samples spread across the chart. Each value is
    // clamped to -4..4 chart heights and measured upward from the bottom. Three extra corners
    // close the polygon along the right edge, at the last sample's height, and along the bottom.
    if (histogram.valid && histogramValue) {
        QPolygonF area(259);
        const float height = float(c.height()) - 0.5f;
        float y = 0.f;
        for (int i = 0; i < 256; ++i) {
            float v = histogramValue(histogram, i);
            if (!std::isfinite(v))
                v = 0.f;
            // Far beyond the chart is clipped anyway; keep the coordinates sane.
            v = std::min(std::max(v, -4.f), 4.f);
            y = float(c.bottom()) + 0.5f - v * height;
            area[i] = QPointF(float(c.left()) + float(i) * float(c.right() - c.left()) / 255.f, y);
        }
        area[256] = QPointF(c.right() + 1, y);
        area[257] = QPointF(c.right() + 1, c.bottom() + 1);
        area[258] = QPointF(c.left(), c.bottom() + 1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(histogramColor);
        painter.drawPolygon(area);
    }

    // Draws lines at i × factor of the chart's span, skipping multiples of 5 so that no line is
    // drawn twice. The 5% grid skips 25%, 50% and 75%; the quarter pass (i = 1 and 3) and the half
    // pass draw those brighter.
    const auto gridLines = [&](int alpha, double factor, int last, int stride) {
        painter.setPen(QColor(255, 255, 255, alpha));
        for (int i = 1; i <= last; i += stride) {
            if (i % 5 == 0)
                continue;
            const int x = c.left() - 1 + int(i * ((c.width() + 2) * factor));
            const int y = c.top() - 1 + int(i * ((c.height() + 2) * factor));
            painter.drawLine(x, c.top(), x, c.bottom());
            painter.drawLine(c.left(), y, c.right(), y);
        }
    };
    gridLines(2, 0.05, 19, 1);
    gridLines(10, 0.25, 3, 2);
    gridLines(18, 0.5, 1, 1);

    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(palette.darkWindow().lighter(240), 1, Qt::DotLine));
    painter.drawLine(QPointF(c.left(), c.bottom() + 1), QPointF(c.right() + 1, c.top()));

    static const int referenceColors[3][3] = {{120, 60, 60}, {50, 100, 50}, {45, 85, 150}};
    CurvePoints* const references[3] = {redCurve, greenCurve, blueCurve};
    // Copies of the reference lists are taken here for staticLayerCurrent, and their samples are
    // kept in lastReferenceSamples.
    for (int k = 0; k < 3; ++k) {
        layerReferenceSet[k] = references[k] != nullptr;
        layerReferences[k] = references[k] ? *references[k] : CurvePoints();
        lastReferenceSamples[k].clear();
        if (references[k])
            drawCurve(painter, *references[k],
                      toDisplayColor(referenceColors[k][0], referenceColors[k][1], referenceColors[k][2]),
                      lastReferenceSamples[k]);
    }
    layerDirty = false;
}

void CurveControl::drawCurve(QPainter& painter, const CurvePoints& list, const QColor& color,
                             std::vector<float>& samples) const
{
    const QRect c = chartRect();
    const int n = c.width();
    const double span = double(c.bottom() - c.top());
    // One sample per chart column; an empty result draws nothing and leaves the caller's vector
    // empty.
    samples = sampleCurve(list, n);
    if (samples.empty())
        return;
    // Separate one-pixel segments rasterise several times faster than one
    // polyline with joins, and look the same at this density.
    QVector<QLineF> segments(std::max(n - 1, 0));
    QPointF previous(c.left(), span * (1.0 - double(samples[0])) + 0.5 + c.top());
    for (int i = 1; i < n; ++i) {
        const QPointF next(c.left() + i, span * (1.0 - double(samples[i])) + 0.5 + c.top());
        segments[i - 1] = QLineF(previous, next);
        previous = next;
    }
    painter.setPen(QPen(color, 1.1, Qt::SolidLine, Qt::FlatCap));
    painter.drawLines(segments);
}

void CurveControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The cached layer depends on the chart size, so it is rebuilt on the next paint.
    layerDirty = true;
}

// Blits the static layer, rebuilding it first if stale, then draws the edited curve and its
// points. The hovered point is drawn last, in white, so it sits on top.
void CurveControl::paintEvent(QPaintEvent*)
{
    if (!staticLayerCurrent())
        paintStaticLayer();
    const QRect c = chartRect();
    QPainter painter(this);
    painter.drawPixmap(0, 0, layer);
    painter.setClipRect(c);
    painter.setRenderHint(QPainter::Antialiasing, true);

    // Cleared first so that no stale samples remain when there is no list.
    lastSamples.clear();
    if (points)
        drawCurve(painter, *points, QColor(200, 200, 200), lastSamples);

    const double span = double(c.bottom() - c.top());
    const int hoveredIndex = validIndex(hovered);
    // Unlike pointPosition, the dot centres are not rounded to whole pixels.
    const auto centre = [&](const QPointF& point) {
        return QPointF(double(c.right() - c.left()) * unit(point.x()) + c.left(),
                       (1.0 - unit(point.y())) * span + c.top() + 0.5);
    };
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(200, 200, 200));
    for (int i = 0; i < count(); ++i)
        if (i != hoveredIndex)
            painter.drawEllipse(centre(points->at(i)), 2.5, 2.5);
    if (hoveredIndex >= 0) {
        painter.setBrush(Qt::white);
        painter.drawEllipse(centre(points->at(hoveredIndex)), 2.5, 2.5);
    }
}
