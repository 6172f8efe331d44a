/*
 * Edits a list of points with x in 0..1, y in -1..1 and a radius, drawn as discs over a generated
 * background together with the curve sampled from them. A left press in the chart selects a point
 * or appends one, and a drag moves it while it keeps at least two pixels from its neighbours. A
 * press in the strip below sets the selected point's radius, and the wheel and double click change
 * it too. Each gesture emits pointsChanged while it runs and records one history entry on release.
 * The grid, frame and radius scale are cached in one pixmap. One picked colour, shared by every
 * live control, marks its place on the curve.
 */
#include "ui/editing/LCHControl.h"

#include "presets/CurveSampling.h"
#include "ui/editing/ChartGeometry.h"
#include "ui/look/StylePalette.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// The colour under the mouse, shared by every control; while valid is false no dot is drawn.
struct PickedColor {
    bool valid = false;
    float hue = 0.f;  // 0..1
    float luma = 0.f; // 0..1
};

// A function-local static, so all controls read and write one value, created on first use.
PickedColor& pickedColor()
{
    static PickedColor color;
    return color;
}

// Every constructed control, appended by the constructor and removed by the destructor, so
// setPickedColor can repaint each one.
QVector<LCHControl*>& liveControls()
{
    static QVector<LCHControl*> controls;
    return controls;
}

using ChartGeometry::finiteClamped;

double unitX(double x) { return finiteClamped(x, 0.0, 1.0); }
// Points beyond ±1 are drawn outside the chart, but not absurdly far.
double boundedY(double y) { return finiteClamped(y, -64.0, 64.0); }

// A NaN fails both comparisons and becomes 0; for example 1.3 gives 1 and -0.2 gives 0.
float clampUnit(float v) { return v > 1.f ? 1.f : (v >= 0.f ? v : 0.f); }

// Indices 0 to 4 are add, move, radius point, remove and radius changed; every caller passes one
// of these.
const QString& actionText(int which)
{
    static const QString texts[] = {QStringLiteral("add point"), QStringLiteral("move point"),
                                    QStringLiteral("radius point"), QStringLiteral("remove point"),
                                    QStringLiteral("radius changed")};
    return texts[which];
}

} // namespace

// A non-zero buttonMargin moves the start of the radius scale right, leaving room beside it.
LCHControl::LCHControl(QWidget* parent, bool roomForButton)
    : QWidget(parent), buttonMargin(roomForButton ? kButtonMargin : 0)
{
    // Tracking delivers move events without a pressed button, which drive the hover state.
    setMouseTracking(true);
    setMinimumSize(20, 20);
    setFocusPolicy(Qt::ClickFocus);
    liveControls().append(this);
}

LCHControl::~LCHControl()
{
    liveControls().removeAll(this);
}

// The radius scale is part of the cached layer, so the layer is marked for redrawing.
void LCHControl::setRoomForButton(bool room)
{
    buttonMargin = room ? kButtonMargin : 0;
    layerDirty = true;
    update();
}

// Keeps the pointer and edits the list through it; the first point becomes selected, or none when
// the list is empty.
void LCHControl::setPoints(PointList* list)
{
    points = list;
    hovered = -1;
    selected = count() > 0 ? 0 : -1;
    update();
}

// Empties the list but emits no pointsChanged.
void LCHControl::clearPoints()
{
    if (points && !points->isEmpty())
        points->clear();
    selected = hovered = -1;
    update();
}

void LCHControl::setBackground(const BackgroundGenerator& generator, const QColor& curve, const QColor& highlight,
                               bool luminance)
{
    backgroundGenerator = generator;
    curveColor = curve;
    highlightColor = highlight;
    luminanceMode = luminance;
    regenerateBackground();
}

// Gives the HSV hue in degrees, 0 for grey or black; for example (1, 0.5, 0) has r highest and d
// 1, so h = 0.5 * 60 = 30.
float LCHControl::hueOf(const ColorRgbFloat& rgb)
{
    const float r = rgb.r, g = rgb.g, b = rgb.b;
    const float high = std::max(r, std::max(g, b));
    const float low = std::min(r, std::min(g, b));
    if (high == 0.f || high == low)
        return 0.f;
    const float d = high - low;
    float h;
    if (r == high)
        h = (g - b) / d;
    else if (g == high)
        h = (b - r) / d + 2.f;
    else
        h = (r - g) / d + 4.f;
    h *= 60.f;
    if (h < 0.f)
        h += 360.f;
    return h;
}

// Clearing an already cleared colour returns at once; otherwise hue is stored as a fraction of 360
// and luma with the Rec. 601 weights, e.g. (1, 0.5, 0) gives hue 30/360 and luma 0.5925.
void LCHControl::setPickedColor(bool valid, const ColorRgbFloat& rgb)
{
    PickedColor& picked = pickedColor();
    if (!valid && !picked.valid)
        return;
    PickedColor next;
    if (valid) {
        float hue = hueOf(rgb);
        if (hue > 360.f)
            hue -= 360.f;
        const float luma = 0.299f * rgb.r + 0.587f * rgb.g + 0.114f * rgb.b;
        // A pixel without a colour (NaN) has no place on the axis: no dot.
        next.valid = !std::isnan(hue) && !std::isnan(luma);
        next.hue = clampUnit(hue / 360.f);
        next.luma = clampUnit(luma);
    }
    // An unchanged value repaints nothing, so moving over same-coloured pixels does not repaint
    // every control.
    if (next.valid == picked.valid && (!next.valid || (next.hue == picked.hue && next.luma == picked.luma)))
        return;
    picked = next;
    for (LCHControl* control : liveControls())
        control->update();
}

bool LCHControl::pickedColorValid() { return pickedColor().valid; }
float LCHControl::pickedHue() { return pickedColor().hue; }
float LCHControl::pickedLuma() { return pickedColor().luma; }

// A one-pixel frame inset; the 16 rows below the chart hold the radius scale and its numbers.
QRect LCHControl::chartRect() const
{
    return QRect(1, 1, width() - 2, height() - 17);
}

// x spreads over the width and y maps +1 to the top, 0 to the middle and -1 to the bottom, rounded
// by adding 0.5; with left 1 and width 200, x 0.5 gives int(100 + 1 + 0.5) = 101.
QPoint LCHControl::pointPosition(const PointLCH& point) const
{
    const QRect c = chartRect();
    const int px = int(double(c.width()) * unitX(point.x) + c.left() + 0.5);
    const int py = int((0.5 - 0.5 * boundedY(point.y)) * double(c.bottom() - c.top()) + c.top() + 0.5);
    return QPoint(px, py);
}

QRect LCHControl::hitBox(const PointLCH& point) const
{
    return ChartGeometry::hitBoxAround(pointPosition(point));
}

int LCHControl::scaleStart() const
{
    return chartRect().left() + buttonMargin;
}

// Runs from the scale start to the chart's right edge, 11 rows high, starting 5 rows below the
// chart.
QRect LCHControl::radiusStrip() const
{
    const QRect c = chartRect();
    const int s0 = scaleStart();
    return QRect(s0, c.bottom() + 5, c.right() - s0 + 1, 11);
}

// 13 pixels wide, centred on the radius position; without a valid selection it is an empty rect,
// which contains no point.
QRect LCHControl::radiusHandleBox() const
{
    const int index = validIndex(selected);
    if (index < 0)
        return QRect();
    const QRect c = chartRect();
    const int s0 = scaleStart();
    const float radius = float(finiteClamped(points->at(index).radius, 0.0, 1.0));
    const int rx = int(float(c.right() - s0) * radius + float(s0));
    return QRect(rx - 6, c.bottom() + 7, 13, 9);
}

// Inverse of pointPosition, with x clamped to 0..1 and y to -1..1; a new point gets the default
// radius.
PointLCH LCHControl::pointFromPosition(const QPoint& position) const
{
    const QRect c = chartRect();
    const float x = float(position.x() - c.left()) / float(c.right() - c.left());
    const float y = 1.f - 2.f * float(position.y() - c.top()) / float(c.bottom() - c.top());
    PointLCH point;
    point.x = std::min(std::max(x, 0.f), 1.f);
    point.y = std::min(std::max(y, -1.f), 1.f);
    point.radius = defaultRadius();
    return point;
}

// Radius 0 sits at the scale start and 1 at the chart's right edge; with s0 21 and right 200, x
// 110 gives 89 / 179, about 0.497.
float LCHControl::radiusFromPosition(const QPoint& position) const
{
    const QRect c = chartRect();
    const int s0 = scaleStart();
    return clampUnit(float(position.x() - s0) / float(c.right() - s0));
}

// Searched from last to first because later points are drawn on top, so the visible one wins where
// hit boxes overlap.
int LCHControl::pointAt(const QPoint& position) const
{
    for (int i = count() - 1; i >= 0; --i)
        if (hitBox(points->at(i)).contains(position))
            return i;
    return -1;
}

void LCHControl::changed()
{
    update();
    emit pointsChanged(points);
}

void LCHControl::record(const QString& action, void* key, bool close)
{
    if (history.add)
        history.add(title + QStringLiteral(": ") + action, key, close, false);
}

// Resetting the history key first means wheel steps before and after a press never merge into one
// entry.
void LCHControl::mousePressEvent(QMouseEvent* event)
{
    if (history.resetKey)
        history.resetKey();
    pendingAction = Action::None;
    if (!points)
        return;
    const QPoint p = event->pos();
    const QRect c = chartRect();

    if (event->button() == Qt::LeftButton) {
        // The press arms a drag: the hovered point is selected, and a new point is refused within
        // 2 pixels of an existing x so that column positions stay distinct.
        if (c.contains(p)) {
            dragArmed = true;
            if (validIndex(hovered) >= 0) {
                selected = hovered;
                update();
                return;
            }
            for (const PointLCH& point : qAsConst(*points)) {
                if (std::abs(p.x() - pointPosition(point).x()) < 2) {
                    dragArmed = false;
                    update();
                    return;
                }
            }
            // Appended at the end, so list order is not x order; a drag sorts a copy when it needs
            // order.
            points->append(pointFromPosition(p));
            hovered = selected = points->size() - 1;
            // Recorded on release, so a press that adds a point and drags it becomes one "add
            // point" entry.
            pendingAction = Action::Add;
            changed();
            return;
        }
        const int index = validIndex(selected);
        // Clearing hovered makes the following moves edit the radius instead of the position.
        if (index >= 0 && radiusStrip().contains(p)) {
            const float radius = radiusFromPosition(p);
            dragArmed = true;
            radiusHovered = true;
            hovered = -1;
            pendingAction = Action::Radius;
            if (points->at(index).radius != radius) {
                // Emitted at once, so that the picture follows a click without a drag.
                writablePoint(index).radius = radius;
                emit pointsChanged(points);
            }
        }
        update();
        return;
    }

    if (event->button() == Qt::RightButton) {
        const int hoveredIndex = validIndex(hovered);
        if (hoveredIndex >= 0) {
            const PointLCH removed = points->at(hoveredIndex);
            const int selectedBefore = validIndex(selected);
            // indexOf finds the first equal point, and removing any equal copy leaves the same
            // values as removing the hovered one.
            int erased = int(points->indexOf(removed));
            if (erased < 0)
                erased = hoveredIndex; // a NaN point equals nothing, not even itself
            points->remove(erased);
            hovered = -1;
            if (points->isEmpty()) {
                selected = -1;
            } else {
                // The point nearest the mouse in x becomes hovered when the mouse is over it, and
                // takes the selection if the removed point had it; later indices shift down, e.g.
                // selection 3 becomes 2 after removing index 1.
                const int nearest = ChartGeometry::nearestInX(*points, p.x(),
                                                                      [this](const auto& q) { return pointPosition(q).x(); });
                if (hitBox(points->at(nearest)).contains(p))
                    hovered = nearest;
                if (selectedBefore == erased)
                    selected = nearest;
                else if (selectedBefore < 0)
                    selected = -1;
                else
                    selected = selectedBefore > erased ? selectedBefore - 1 : selectedBefore;
            }
            changed();
            record(actionText(3), nullptr, true);
            return;
        }
        const int index = validIndex(selected);
        // A right click on the strip puts the selected point's radius back to the default.
        if (index >= 0 && radiusStrip().contains(p)) {
            writablePoint(index).radius = defaultRadius();
            changed();
            record(actionText(4), nullptr, true);
        }
    }
}

void LCHControl::mouseMoveEvent(QMouseEvent* event)
{
    if (!points)
        return;
    const QPoint p = event->pos();
    const QRect c = chartRect();

    // Without an armed drag a move only updates the hover of a point or of the radius handle.
    if (!dragArmed) {
        if (c.contains(p)) {
            const int next = pointAt(p);
            if (next != validIndex(hovered)) {
                hovered = next;
                update();
            }
        } else if (validIndex(selected) >= 0 && radiusHandleBox().contains(p)) {
            radiusHovered = true;
            hovered = -1;
            update();
        } else if (radiusHovered || validIndex(hovered) >= 0) {
            radiusHovered = false;
            hovered = -1;
            update();
        }
        return;
    }

    const int index = validIndex(selected);
    if (index < 0)
        return;
    // A hovered point means the press began on a point, so the drag moves it; otherwise the press
    // began on the strip and the drag sets the radius.
    if (validIndex(hovered) >= 0) {
        const PointLCH dragged = points->at(index);
        // x is clamped to the chart, then kept 2 pixels right of every point with a smaller x and
        // 2 left of every larger one; with neighbours at pixels 50 and 80 and the mouse at 30, xT
        // becomes 52.
        int xT = std::min(std::max(p.x(), c.left()), c.right());
        // Mouse moves come coalesced: a fast drag may jump past a neighbour in
        // one step, which the walk below alone would allow.
        for (const PointLCH& other : qAsConst(*points)) {
            if (other.x < dragged.x)
                xT = std::max(xT, pointPosition(other).x() + 2);
        }
        for (const PointLCH& other : qAsConst(*points)) {
            if (other.x > dragged.x)
                xT = std::min(xT, pointPosition(other).x() - 2);
        }
        // The sorted walk pushes xT off any point within 2 pixels; pushes to the right continue,
        // and the first push to the left ends the walk.
        PointList sorted = *points;
        // NaN first, so that stored garbage keeps the comparison a strict order.
        const auto key = [](double x) { return std::isnan(x) ? -1.0 : x; };
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](const PointLCH& a, const PointLCH& b) { return key(a.x) < key(b.x); });
        for (const PointLCH& other : qAsConst(sorted)) {
            if (other == dragged)
                continue;
            const int px = pointPosition(other).x();
            if (std::abs(xT - px) < 2) {
                if (other.x > dragged.x) {
                    xT = px - 2;
                    break;
                }
                xT = px + 2;
            }
        }
        // Only x and y are copied, so the point keeps its radius.
        const PointLCH moved = pointFromPosition(QPoint(xT, p.y()));
        PointLCH& target = writablePoint(index);
        target.x = moved.x;
        target.y = moved.y;
        // A point added by this press keeps its Add action, so its drag is not recorded
        // separately.
        if (pendingAction == Action::None)
            pendingAction = Action::Move;
    } else {
        writablePoint(index).radius = radiusFromPosition(p);
        pendingAction = Action::Radius;
    }
    changed();
}

// One history entry per gesture, closed at once, from the action collected by press and moves.
void LCHControl::mouseReleaseEvent(QMouseEvent* event)
{
    switch (pendingAction) {
    case Action::Add: record(actionText(0), nullptr, true); break;
    case Action::Move: record(actionText(1), nullptr, true); break;
    case Action::Radius: record(actionText(2), nullptr, true); break;
    case Action::None: break;
    }
    pendingAction = Action::None;
    if (history.resetKey)
        history.resetKey();
    // Only the left button ends a drag, since only a left press arms one.
    if (event->button() == Qt::LeftButton)
        dragArmed = false;
    const QPoint p = event->pos();
    // A release outside the chart or off the handle clears the hover it would otherwise keep.
    if (!chartRect().contains(p)) {
        hovered = -1;
        update();
    }
    if (!radiusHandleBox().contains(p)) {
        radiusHovered = false;
        update();
    }
}

// Ignored so that the double click also reaches the parent widget; on the handle or the selected
// point it resets the radius.
void LCHControl::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->ignore();
    const int index = validIndex(selected);
    if (index < 0)
        return;
    const QPoint p = event->pos();
    if (radiusHandleBox().contains(p) || hitBox(points->at(index)).contains(p)) {
        writablePoint(index).radius = defaultRadius();
        changed();
        record(actionText(4), nullptr, true);
    }
}

// Only the sign of the delta counts, and zero counts as down; the step grows with the radius, so
// 0.4 steps by 0.08 to 0.48.
void LCHControl::wheelEvent(QWheelEvent* event)
{
    const int index = validIndex(selected);
    if (index < 0)
        return;
    const QPoint angle = event->angleDelta();
    const int delta = angle.y() != 0 ? angle.y() : angle.x();
    const float radius = float(finiteClamped(points->at(index).radius, 0.0, 1.0));
    const float step = 0.125f * radius + 0.03f;
    writablePoint(index).radius = clampUnit(delta > 0 ? radius + step : radius - step);
    changed();
    // Keyed by the list, not by the point: the point's address moves with every
    // detach, and a new selection comes only with a press, which resets the key.
    record(actionText(4), points, false);
}

void LCHControl::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    hovered = -1;
    radiusHovered = false;
    update();
}

// Both the layer and the background depend on the size, so both are rebuilt.
void LCHControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layerDirty = true;
    regenerateBackground();
}

// Generated at the chart's size in device pixels; a widget too small for a chart keeps the old
// background.
void LCHControl::regenerateBackground()
{
    if (!backgroundGenerator)
        return;
    const qreal dpr = devicePixelRatioF();
    const QSize size(qRound((width() - 2) * dpr), qRound((height() - 17) * dpr));
    if (size.isEmpty())
        return;
    background = QPixmap::fromImage(backgroundGenerator(size));
    // Drawn into the chart at its own pixel density: a plain copy, no scaling.
    background.setDevicePixelRatio(dpr);
    layerDirty = true;
    update();
}

// One sample per pixel column including both edges, so width + 1 samples; with no list an empty
// one is sampled.
std::vector<float> LCHControl::curveSamples() const
{
    const int n = chartRect().width() + 1;
    const PointList list = points ? *points : PointList();
    // Luminance lists are sampled as the renderer samples them: clamped, so a
    // point near black shows no flank at the white end.
    return luminanceMode ? samplePointsClamped(list, n) : samplePoints(list, n);
}

// Frame, background, grids, radius scale and, when disabled, the veil: all
// that does not move with the points, kept as one picture.
void LCHControl::paintStaticLayer()
{
    const StylePalette& palette = StylePalette::instance();
    const QRect c = chartRect();
    const qreal dpr = devicePixelRatioF();
    // The layer is made at device size so that grid lines fall on whole device pixels.
    layer = QPixmap(size() * dpr);
    layer.setDevicePixelRatio(dpr);
    layer.fill(Qt::transparent);
    QPainter painter(&layer);

    // Frame and background.
    painter.setPen(palette.windowBorder());
    painter.drawRect(QRect(QPoint(c.left() - 1, c.top() - 1), QPoint(c.right(), c.bottom())));
    if (!background.isNull())
        painter.drawPixmap(c, background);

    // Grids.
    const auto verticalAt = [&](int i, double factor) {
        // Measured from the frame line; with left 1 and width 198, i 5 at 0.05 gives 0 + int(5 *
        // 10) = 50, the same as i 1 at 0.25, which is why every fifth faint line is skipped.
        return c.left() - 1 + int(i * ((c.width() + 2) * factor));
    };
    const auto horizontalAt = [&](int i, double factor) {
        return c.top() - 1 + int(i * ((c.height() + 2) * factor));
    };
    painter.setPen(QColor(255, 255, 255, 4));
    for (int i = 1; i <= 19; ++i) {
        if (i % 5 == 0)
            continue;
        const int x = verticalAt(i, 0.05);
        painter.drawLine(x, c.top(), x, c.bottom());
    }
    // Odd eighths only, since the quarters get brighter lines and the middle gets the dotted zero
    // line.
    for (int i = 1; i <= 7; i += 2) {
        const int y = horizontalAt(i, 0.125);
        painter.drawLine(c.left(), y, c.right(), y);
    }
    painter.setPen(QColor(255, 255, 255, 15));
    for (int i = 1; i <= 3; ++i) {
        const int x = verticalAt(i, 0.25);
        painter.drawLine(x, c.top(), x, c.bottom());
    }
    for (int i = 1; i <= 3; i += 2) {
        const int y = horizontalAt(i, 0.25);
        painter.drawLine(c.left(), y, c.right(), y);
    }
    painter.setPen(QPen(QColor(255, 255, 255, 80), 1, Qt::DotLine));
    const int zeroY = horizontalAt(1, 0.5);
    painter.drawLine(c.left(), zeroY, c.right(), zeroY);

    // Radius scale.
    const int s0 = scaleStart();
    const QColor lightSlider = palette.lightSlider();
    QFont scaleFont = font();
    scaleFont.setPointSize(7);
    painter.setFont(scaleFont);
    painter.setPen(lightSlider.darker(115));
    painter.drawLine(s0, c.bottom() + 5, c.right(), c.bottom() + 5);
    painter.setPen(dpr == 1.0 ? lightSlider.lighter(105) : lightSlider.darker(115));
    painter.drawText(QPoint(s0, c.bottom() + 15), QStringLiteral("1"));
    // 14 pixels fit "100" in a narrow font; a wider one ends at the scale's end, not beyond the control.
    const QString hundred = QStringLiteral("100");
    const int hundredX = std::min(c.right() - 14, c.right() + 1 - painter.fontMetrics().horizontalAdvance(hundred));
    painter.drawText(QPoint(hundredX, c.bottom() + 15), hundred);

    // The veil is part of the cached layer; changeEvent marks the layer dirty when the enabled
    // state changes.
    if (!isEnabled()) {
        QColor veil = palette.window();
        veil.setAlpha(192);
        painter.fillRect(rect(), veil);
    }
    layerDirty = false;
}

void LCHControl::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The scale's numbers use the widget's font, so a font change also needs a new layer.
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::FontChange)
        layerDirty = true;
}

void LCHControl::paintEvent(QPaintEvent*)
{
    const StylePalette& palette = StylePalette::instance();
    const QRect c = chartRect();
    const qreal dpr = devicePixelRatioF();
    // Rebuilt when marked dirty, or when the widget's size or pixel ratio no longer matches the
    // cached layer.
    if (layerDirty || layer.devicePixelRatio() != dpr || layer.size() != size() * dpr)
        paintStaticLayer();
    QPainter painter(this);
    painter.drawPixmap(0, 0, layer);
    // A disabled control shows only the veiled layer, without pointer, curve or points.
    if (!isEnabled())
        return;
    const int s0 = scaleStart();
    const QColor lightSlider = palette.lightSlider();

    // Radius pointer of the selected point.
    const int selectedIndex = validIndex(selected);
    const int hoveredIndex = validIndex(hovered);
    if (selectedIndex >= 0) {
        const QRect box = radiusHandleBox();
        const int rx = box.left() + 6;
        painter.save();
        // Clipped to the scale's extent, so at radius 0 or 1 the half of the triangle beyond the
        // scale's end is cut off.
        painter.setClipRect(box.intersected(QRect(QPoint(s0, box.top()), QPoint(c.right(), box.bottom()))));
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.sliderButtonBorder());
        // The border triangle is one pixel larger than the filled one drawn over it.
        const QPoint outer[3] = {QPoint(rx - 7, c.bottom() + 15), QPoint(rx, c.bottom() + 7),
                                 QPoint(rx + 8, c.bottom() + 15)};
        painter.drawPolygon(outer, 3);
        painter.setBrush(radiusHovered
                             ? toDisplayColor(matchLuminance(palette.base(1), palette.base(58).lighter(110)))
                             : lightSlider);
        const QPoint inner[3] = {QPoint(rx - 6, c.bottom() + 14), QPoint(rx, c.bottom() + 8),
                                 QPoint(rx + 6, c.bottom() + 14)};
        painter.drawPolygon(inner, 3);
        painter.restore();
    }

    // Curve.
    painter.setClipRect(c);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPen curvePen(curveColor, 1.05);
    lastSamples = curveSamples();
    const double span = double(c.bottom() - c.top());
    const auto sampleY = [&](float s) { return (0.5 - 0.5 * boundedY(s)) * span + 0.5 + c.top(); };
    // Separate one-pixel segments rasterise several times faster than one
    // polyline with joins, and look the same at this density.
    const int n = int(lastSamples.size());
    QVector<QLineF> segments(std::max(n - 1, 0));
    for (int i = 1; i < n; ++i)
        segments[i - 1] = QLineF(QPointF(c.left() + i - 1, sampleY(lastSamples[i - 1])),
                                 QPointF(c.left() + i, sampleY(lastSamples[i])));
    painter.setPen(QPen(curveColor, 1.05, Qt::SolidLine, Qt::FlatCap));
    painter.drawLines(segments);

    // Points.
    const auto centre = [&](const PointLCH& point) {
        return QPointF((c.width() + 0.5) * unitX(point.x) + c.left() - 0.5,
                       (0.5 - 0.5 * boundedY(point.y)) * span + c.top() + 0.5);
    };
    // Every disc is one drawn disc copied to the device pixel nearest its
    // centre: forty antialiased ellipses would cost more than the curve.
    if (discSprite.isNull() || discSpriteColor != curveColor || discSprite.devicePixelRatio() != dpr) {
        // Rebuilt when the colour or pixel ratio changes; at ratio 2 the image is ceil(10) + 2 =
        // 12 pixels with a disc of radius 5 device pixels.
        const int side = int(std::ceil(5.0 * dpr)) + 2;
        QImage disc(side, side, QImage::Format_ARGB32_Premultiplied);
        disc.fill(Qt::transparent);
        QPainter discPainter(&disc);
        discPainter.setRenderHint(QPainter::Antialiasing, true);
        discPainter.setPen(Qt::NoPen);
        discPainter.setBrush(curveColor);
        discPainter.drawEllipse(QPointF(side / 2.0, side / 2.0), 2.5 * dpr, 2.5 * dpr);
        discPainter.end();
        discSprite = QPixmap::fromImage(disc);
        discSprite.setDevicePixelRatio(dpr);
        discSpriteColor = curveColor;
    }
    const double half = (discSprite.width() / 2.0);
    // The hovered point is skipped here and drawn last, highlighted and on top.
    for (int i = 0; i < count(); ++i) {
        if (i == hoveredIndex)
            continue;
        const QPointF at = centre(points->at(i));
        // The corner is rounded in device pixels and converted back, so the sprite lands on whole
        // device pixels.
        const QPointF corner(std::round(at.x() * dpr - half) / dpr, std::round(at.y() * dpr - half) / dpr);
        painter.drawPixmap(corner, discSprite);
    }
    if (selectedIndex >= 0 && selectedIndex != hoveredIndex) {
        painter.setPen(curvePen);
        painter.setBrush(Qt::NoBrush);
        const QPointF at = centre(points->at(selectedIndex));
        painter.drawEllipse(at, 4.0, 4.0);
        // At ratio 1 the same ring is drawn twice, so the antialiased edges overlap and look
        // stronger.
        if (dpr == 1.0)
            painter.drawEllipse(at, 4.0, 4.0);
    }

    // The colour under the mouse in the image view.
    const PickedColor& picked = pickedColor();
    if (picked.valid && !lastSamples.empty()) {
        const float v = luminanceMode ? picked.luma : picked.hue;
        // The column is the picked value times the width, at most the last sample; a width of 200
        // and hue 0.25 give column 50.
        const int k = std::min(int(c.width() * v), int(lastSamples.size()) - 1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(highlightColor);
        painter.drawEllipse(QPointF(c.left() + k, sampleY(lastSamples[k])), 2.25, 2.25);
    }

    if (hoveredIndex >= 0) {
        const QPointF at = centre(points->at(hoveredIndex));
        // A hovered point that is also selected gets its ring in the highlight colour, drawn twice
        // as above.
        if (hoveredIndex == selectedIndex) {
            painter.setPen(highlightColor);
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(at, 4.0, 4.0);
            painter.drawEllipse(at, 4.0, 4.0);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(highlightColor);
        painter.drawEllipse(at, 2.5, 2.5);
    }
}
