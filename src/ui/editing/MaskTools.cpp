/*
 * Implements the mask painting tools the image view drives with mouse events: a brush, a fill and
 * linear and radial gradients on the Tool base. Each tool paints up to three pictures: the
 * displayed copy in display coordinates, the full image only when pictureSeparate() is true, and a
 * smaller copy at image points scaled by smallFactor. Press, move and release drive one stroke,
 * held by the button that started it; finish ends one early by committing or discarding. Commits
 * run the small copy before maskEdited and the displayed copy and image after it, and maskChanged
 * follows a completed edit. Cursors are drawn in device pixels at pixelRatio and centred on their
 * hot spot.
 */
#include "ui/editing/MaskTools.h"

#include "hdrimage/HDRImage.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

#include <cmath>

namespace MaskTools {

// Device pixels per logical pixel; scales cursors and brushRadius.
int pixelRatio = 1;

namespace {

QPen toolPen(const QColor& color, qreal width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen pen(color, width, style, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

QPen dashPen(const QColor& color)
{
    // Dash lengths are in units of the pen width, so the pattern is 3.6 pixels on and 4.8 off;
    // drawn over the solid black pen it gives a black and white dashed line.
    QPen pen = toolPen(color, 1.2, Qt::CustomDashLine);
    pen.setDashPattern({3, 4});
    return pen;
}

QPen scaled(QPen pen, int ratio)
{
    // Dashes scale too, since their lengths follow the width.
    pen.setWidthF(pen.widthF() * ratio);
    return pen;
}

// A solid pen of the given pen's colour and its width times the ratio.
QPen solidScaled(const QPen& pen, int ratio)
{
    return toolPen(pen.color(), pen.widthF() * ratio);
}

QPixmap transparentPixmap(int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QCursor centredCursor(QPixmap pixmap, int ratio)
{
    // The hot spot is in device pixels here and divided by the ratio: a 42-pixel Fill cursor at
    // ratio 2 has hot 21, given as 10.
    const int hot = pixmap.width() / 2;
    pixmap.setDevicePixelRatio(ratio);
    // Hot spots are given in logical pixels of a pixmap with a ratio.
    return QCursor(pixmap, hot / ratio, hot / ratio);
}

void drawCross(QPainter& painter, QPointF c, qreal half, const QPen& first, const QPen& second)
{
    // Both arms are drawn with the first pen and then again with the second, so the second lies on
    // top.
    for (const QPen& pen : {first, second}) {
        painter.setPen(pen);
        painter.drawLine(QPointF(c.x() - half, c.y()), QPointF(c.x() + half, c.y()));
        painter.drawLine(QPointF(c.x(), c.y() - half), QPointF(c.x(), c.y() + half));
    }
}

float powerBySquaring(float base, int exponent)
{
    // exponent must be 0 or more; 0 gives 1. For 1.75 cubed: result 1.75, base 3.0625, then result
    // 5.359375.
    float result = 1.0f;
    while (exponent > 0) {
        if (exponent & 1)
            result *= base;
        base *= base;
        exponent >>= 1;
    }
    return result;
}

bool isLeftButton(const QMouseEvent* event) { return event->button() == Qt::LeftButton; }

QPointF scaledPoint(QPointF p, float f) { return QPointF(float(p.x()) * f, float(p.y()) * f); }

// The displayed-copy pixels that dabs of the given radius centred on the
// segment from a to b may change: the brush reaches 1.2 radii, and its rows
// are written in groups of four columns from rounded positions.
QRectF dabsBox(QPointF a, QPointF b, float radius)
{
    // Radius 10 gives a reach of 20, so dabs along (0, 0) to (30, 0) may touch x -20 to 50 and y
    // -20 to 20.
    const qreal reach = 1.2 * qreal(radius) + 8.0;
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())))
        .adjusted(-reach, -reach, reach, reach);
}

} // namespace

float brushRadius(int sizeStep)
{
    // Size step 4 at ratio 1 gives 1.75^4 * 6 = 56.27 device pixels, step 1 gives 10.5; negative
    // steps divide, and ratio 2 doubles the radius.
    const float s = sizeStep >= 0 ? powerBySquaring(1.75f, sizeStep) : 1.0f / powerBySquaring(1.75f, -sizeStep);
    return s * 6.0f * static_cast<float>(pixelRatio);
}

QRect deviceRectOf(const QRectF& displayRect, float displayScale)
{
    // The negated comparison also rejects a NaN scale.
    if (displayRect.isEmpty() || !(displayScale > 0.0f))
        return QRect();
    // Limited before the conversion: a rectangle far off the view stays off it.
    const auto device = [displayScale](qreal v) {
        return std::max(-1e9, std::min(1e9, v * qreal(displayScale)));
    };
    // Edges snap to whole display pixels, are scaled, and widen by 2 device pixels: (10.5, 20.2)
    // sized 5 x 5 at scale 2 becomes corners (18, 38) and (34, 54).
    const int left = int(std::floor(device(std::floor(displayRect.left())))) - 2;
    const int top = int(std::floor(device(std::floor(displayRect.top())))) - 2;
    const int right = int(std::ceil(device(std::floor(displayRect.right()) + 1.0))) + 2;
    const int bottom = int(std::ceil(device(std::floor(displayRect.bottom()) + 1.0))) + 2;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// --- Tool ---

Tool::Tool()
    : outlinePen(toolPen(Qt::black, 1.2)), outlineDashPen(dashPen(Qt::white)),
      faintOutlinePen(toolPen(QColor(0, 0, 0, 128), 1.2)), faintOutlineDashPen(dashPen(QColor(255, 255, 255, 128))),
      crossPen(toolPen(Qt::black, 3)), crossHighlightPen(QColor(Qt::white))
{
}

Tool::~Tool() = default;

void Tool::renderAndRepaintDisplayRect(const QRectF&)
{
    // The base ignores the region and redraws everything.
    renderAndRepaint();
}

void Tool::setEraser(bool erase)
{
    eraser = erase;
    // Erasing paints with negative strength; every existing copy gets the same value so all three
    // agree.
    const float s = erase ? -toolsOpacity : toolsOpacity;
    for (const std::shared_ptr<HDRImage>& picture : {displayImage, image, smallImage}) {
        if (picture)
            picture->paintStrength = s;
    }
}

float Tool::smallFactor() const
{
    // 1 when a copy is missing or the image has no width; a 4000-wide image with a 1000-wide small
    // copy gives 0.25.
    if (!image || !smallImage || image->width() <= 0)
        return 1.0f;
    return static_cast<float>(smallImage->width()) / static_cast<float>(image->width());
}

AutoMaskColor Tool::sampleColor(QPointF imagePoint) const
{
    // No image gives a default colour.
    if (!image)
        return AutoMaskColor();
    // Far-off points are limited before the conversion; the picture samples
    // around its nearest pixel then.
    const auto limited = [](qreal v) { return static_cast<int>(std::lround(std::max(-1e9, std::min(1e9, v)))); };
    return image->sampleAutoMaskColor(limited(imagePoint.x()), limited(imagePoint.y()));
}

// --- Brush ---

Brush::Brush() = default;

QCursor Brush::cursor()
{
    const int ratio = pixelRatio;
    // Outer radius from the size step and inner radius from the hardness: hardness 0 gives 0.2 of
    // it, 1 all of it. Size 2 at ratio 1 gives Rc 18 and, at hardness 0.5, r = 0.6 * 18 = 10, in a
    // 37-pixel pixmap.
    const int Rc = static_cast<int>(brushRadius(size));
    const int r = static_cast<int>((0.8f * hardness + 0.2f) * static_cast<float>(Rc));
    QPixmap pixmap = transparentPixmap(2 * Rc + 1);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setBrush(Qt::NoBrush);
        const QPointF c(Rc + 0.5, Rc + 0.5);
        // The faint outer circle only when the inner one does not cover it.
        if (Rc != r) {
            for (const QPen& pen : {faintOutlinePen, faintOutlineDashPen}) {
                painter.setPen(scaled(pen, ratio));
                painter.drawEllipse(c, Rc, Rc);
            }
        }
        for (const QPen& pen : {outlinePen, outlineDashPen}) {
            painter.setPen(scaled(pen, ratio));
            painter.drawEllipse(c, r, r);
        }
        // The cross is drawn without antialiasing on whole pixels at (Rc, Rc), while the circles
        // sit on the pixel centre.
        painter.setRenderHint(QPainter::Antialiasing, false);
        drawCross(painter, QPointF(Rc, Rc), 4 * ratio, solidScaled(crossPen, ratio),
                  solidScaled(crossHighlightPen, ratio));
    }
    return centredCursor(pixmap, ratio);
}

void Brush::press(QMouseEvent* event)
{
    // A second press during a stroke, no displayed copy, or a press outside the view only
    // repaints.
    if (stroking || !displayImage || !viewRect().contains(event->pos())) {
        repaint();
        return;
    }
    stroking = true;
    strokeButton = event->button();
    // The stroke's button is remembered so only its release ends it; any button but the left
    // erases.
    setEraser(!isLeftButton(event));
    lastDisplayPoint = mapToDisplay(event->localPos());
    lastImagePoint = mapToImage(event->localPos());
    // Auto-mask settings are copied at the press, so a change during the stroke does not affect
    // it.
    autoMask = Tool::autoMask;
    autoMaskTolerance = Tool::autoMaskTolerance;
    if (autoMask)
        autoMaskColor = sampleColor(lastImagePoint);

    // R is in device pixels; dividing by displayScale and scale gives it in each copy's own
    // pixels.
    const float R = brushRadius(size);
    const bool maskWasEnabled = displayImage->isMaskEnabled(displayImage->currentMask);
    displayImage->paintBrush(float(lastDisplayPoint.x()), float(lastDisplayPoint.y()), R / displayScale(), hardness);
    if (autoMask)
        displayImage->paintBufferToStroke(autoMaskColor, autoMaskTolerance);
    else
        displayImage->paintBufferToStroke();
    if (pictureSeparate())
        image->paintBrush(float(lastImagePoint.x()), float(lastImagePoint.y()), R / scale(), hardness);
    if (smallImage) {
        const float f = smallFactor();
        const QPointF p = scaledPoint(lastImagePoint, f);
        smallImage->paintBrush(float(p.x()), float(p.y()), f * R / scale(), hardness);
    }
    // A mask never painted weighed the whole picture while current; the
    // first dab enables it, and everything shown changes.
    if (maskWasEnabled)
        renderAndRepaintDisplayRect(dabsBox(lastDisplayPoint, lastDisplayPoint, R / displayScale()));
    else
        renderAndRepaint();
}

void Brush::move(QMouseEvent* event)
{
    if (!stroking)
        return;
    const float R = brushRadius(size);
    const QPointF p = mapToDisplay(event->localPos());
    const QPointF delta = p - lastDisplayPoint;
    const float d = std::sqrt(float(delta.x() * delta.x() + delta.y() * delta.y()));
    // Dabs are spaced a quarter of the display radius: with R / displayScale 20, u is 5, and a
    // 23-pixel move gives n = 4 dabs at 5, 10, 15 and 20, advancing lastDisplayPoint by 20 and
    // carrying 3 to the next move.
    const float u = (R / displayScale()) * 0.25f;
    QRectF changed;
    if (d >= u && u > 0.0f) {
        const QPointF step = delta / d * u;
        // Divides by whichever step component is non-zero.
        const int n = static_cast<int>(step.x() != 0.0 ? delta.x() / step.x() : delta.y() / step.y());
        for (int i = 1; i <= n; ++i) {
            const QPointF q = lastDisplayPoint + step * i;
            displayImage->paintBrush(float(q.x()), float(q.y()), R / displayScale(), hardness);
        }
        if (autoMask)
            displayImage->paintBufferToStroke(autoMaskColor, autoMaskTolerance);
        else
            displayImage->paintBufferToStroke();
        changed = dabsBox(lastDisplayPoint + step, lastDisplayPoint + step * n, R / displayScale());
        lastDisplayPoint += step * n;

        // The same number of dabs in image pixels, spaced by the image radius.
        const QPointF target = mapToImage(event->localPos());
        // The image copies get the same n dabs along their own direction, so both copies stay in
        // step.
        const QPointF imageDelta = target - lastImagePoint;
        const float imageDistance =
            std::sqrt(float(imageDelta.x() * imageDelta.x() + imageDelta.y() * imageDelta.y()));
        const float imageRadius = R / scale();
        if (imageDistance > 0.0f) {
            const QPointF imageStep = imageDelta / imageDistance * (imageRadius * 0.25f);
            const float f = smallFactor();
            for (int i = 1; i <= n; ++i) {
                const QPointF q = lastImagePoint + imageStep * i;
                if (pictureSeparate())
                    image->paintBrush(float(q.x()), float(q.y()), imageRadius, hardness);
                if (smallImage) {
                    const QPointF s = scaledPoint(q, f);
                    smallImage->paintBrush(float(s.x()), float(s.y()), f * imageRadius, hardness);
                }
            }
            lastImagePoint += imageStep * n;
        }
    }
    // A move shorter than the spacing stamps nothing and changes nothing.
    if (!changed.isNull())
        renderAndRepaintDisplayRect(changed);
}

void Brush::commit()
{
    // The small copy is committed before maskEdited, the displayed copy and the image after it.
    if (smallImage) {
        if (autoMask)
            smallImage->commitPaintBuffer(autoMaskColor, autoMaskTolerance);
        else
            smallImage->commitPaintBuffer();
    }
    maskEdited();
    if (displayImage)
        displayImage->commitStroke();
    if (pictureSeparate()) {
        if (autoMask)
            image->commitPaintBuffer(autoMaskColor, autoMaskTolerance);
        else
            image->commitPaintBuffer();
    }
}

void Brush::release(QMouseEvent* event)
{
    // Releases of other buttons, or with no stroke, are ignored.
    if (!stroking || int(event->button()) != strokeButton)
        return;
    commit();
    stroking = false;
    strokeButton = 0;
    lastDisplayPoint = QPointF();
    maskChanged();
}

void Brush::finish(bool discard)
{
    if (stroking) {
        stroking = false;
        // Discarding clears the buffer and stroke on all three copies and calls maskEdited but not
        // maskChanged.
        if (discard) {
            for (const std::shared_ptr<HDRImage>& picture : {displayImage, image, smallImage}) {
                if (picture) {
                    picture->clearPaintBuffer();
                    picture->clearStroke();
                }
            }
            maskEdited();
        } else {
            commit();
            maskChanged();
        }
        strokeButton = 0;
    }
    // Reset even when no stroke was running.
    lastDisplayPoint = QPointF();
}

// --- Fill ---

Fill::Fill() = default;

QCursor Fill::cursor()
{
    const int ratio = pixelRatio;
    // A 21-pixel cross cursor at the ratio, with a small filled disc at its lower right.
    QPixmap pixmap = transparentPixmap(21 * ratio);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing, ratio > 1);
        const qreal c = 10 * ratio;
        drawCross(painter, QPointF(c, c), 5 * ratio, scaled(crossPen, ratio), scaled(crossHighlightPen, ratio));
        painter.setPen(scaled(crossHighlightPen, ratio));
        painter.setBrush(crossPen.color());
        painter.drawEllipse(QRectF(QPointF(c + 5 * ratio, c + 5 * ratio), QPointF(c + 9 * ratio - 1, c + 9 * ratio - 1)));
    }
    return centredCursor(pixmap, ratio);
}

void Fill::press(QMouseEvent* event)
{
    // Ignored while any tool's button is held, another press is open, there is no displayed copy,
    // or outside the view.
    if (strokeButton != 0 || pressed || !displayImage || !viewRect().contains(event->pos()))
        return;
    pressed = true;
    strokeButton = event->button();
    setEraser(!isLeftButton(event));
    autoMask = Tool::autoMask;
    autoMaskTolerance = Tool::autoMaskTolerance;
    if (autoMask)
        autoMaskColor = sampleColor(mapToImage(event->localPos()));
    // The preview fills only the visible source area of the displayed copy; commit fills whole
    // pictures.
    const QRect visible = displaySourceRect();
    if (autoMask)
        displayImage->paintFill(visible.left(), visible.top(), visible.right(), visible.bottom(), autoMaskColor,
                                autoMaskTolerance);
    else
        displayImage->paintFill(visible.left(), visible.top(), visible.right(), visible.bottom());
    renderAndRepaint();
}

void Fill::commit()
{
    // The whole picture filled and committed, in one pass over its pixels.
    const auto fillAndCommit = [this](HDRImage& picture) {
        if (autoMask)
            picture.commitFill(autoMaskColor, autoMaskTolerance);
        else
            picture.commitFill();
    };
    if (smallImage)
        fillAndCommit(*smallImage);
    maskEdited();
    if (displayImage)
        fillAndCommit(*displayImage);
    if (pictureSeparate())
        fillAndCommit(*image);
}

void Fill::release(QMouseEvent* event)
{
    // Only the release of the pressing button commits.
    if (!pressed || int(event->button()) != strokeButton)
        return;
    commit();
    pressed = false;
    strokeButton = 0;
    maskChanged();
}

void Fill::finish(bool discard)
{
    if (pressed) {
        pressed = false;
        if (discard) {
            // Only the displayed copy holds the preview.
            if (displayImage)
                displayImage->clearStroke();
        } else {
            commit();
            maskChanged();
        }
        // The button may belong to a gradient being placed, which ends it itself.
        strokeButton = 0;
    }
}

// --- Gradient ---

Gradient::Gradient() = default;

QPointF Gradient::middleHandle(QPointF a, QPointF b) const
{
    const QPointF ab = a - b;
    const float D = std::sqrt(float(ab.x() * ab.x() + ab.y() * ab.y()));
    // Shape moves the middle handle along the segment but keeps it 8.5 view pixels from either
    // end: shape 1 with D 117 gives h 100 / 117 and t about 0.927; shape 0, or D up to 17, gives
    // the midpoint.
    const float h = D > 17.0f ? (D - 17.0f) * shape / D : 0.0f;
    const float t = (h + 1.0f) * 0.5f;
    return a * (1.0f - t) + b * t;
}

QCursor Gradient::cursor()
{
    const int ratio = pixelRatio;
    QPixmap pixmap = transparentPixmap(21 * ratio);
    {
        QPainter painter(&pixmap);
        const qreal c = 10 * ratio;
        // Cross when no handle is hovered; otherwise a shape built from two point tables in units
        // of the ratio around the centre.
        if (hoverHandle == 0) {
            drawCross(painter, QPointF(c, c), 5 * ratio, scaled(crossPen, ratio), scaled(crossHighlightPen, ratio));
        } else {
            static const int first[][2] = {{-3, -3}, {4, -3}, {4, -4}, {1, -7}, {0, -7}, {-3, -4},
                                           {-3, -3}, {-3, 4}, {-4, 4}, {-7, 1}, {-7, 0}, {-4, -3}};
            static const int second[][2] = {{4, 4},  {4, -3}, {5, -3}, {8, 0}, {8, 1},  {5, 4}, {4, 4},
                                            {-3, 4}, {-3, 5}, {0, 8},  {1, 8}, {4, 5},  {4, 4}};
            const auto outline = [&](const int (*points)[2], int count) {
                QPolygonF polygon;
                for (int i = 0; i < count; ++i)
                    polygon << QPointF(c + points[i][0] * ratio, c + points[i][1] * ratio);
                QPainterPath path;
                path.addPolygon(polygon);
                path.closeSubpath();
                return path;
            };
            // One outline around both halves, so that no edge crosses the body.
            painter.setPen(toolPen(Qt::white, ratio));
            painter.setBrush(Qt::black);
            painter.drawPath(outline(first, 12).united(outline(second, 13)));
        }
    }
    return centredCursor(pixmap, ratio);
}

void Gradient::paintHandles(QPaintDevice* device)
{
    // Nothing until a start is set; the start alone is a single disc.
    if (!hasStart)
        return;
    QPainter painter(device);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QPointF a = mapFromImage(startImage);
    const QPen discPen = toolPen(outlineDashPen.color(), 1.2);
    const auto disc = [&](QPointF p) {
        painter.setPen(discPen);
        painter.setBrush(outlinePen.color());
        painter.drawEllipse(p, 4, 4);
    };
    if (hasEnd) {
        const QPointF b = mapFromImage(endImage);
        painter.setBrush(Qt::NoBrush);
        // Solid then dashed, as in the brush cursor, with discs of 4 logical pixels on top.
        painter.setPen(outlinePen);
        painter.drawLine(a, b);
        painter.setPen(outlineDashPen);
        painter.drawLine(a, b);
        disc(middleHandle(a, b));
        disc(a);
        disc(b);
    } else {
        disc(a);
    }
}

void Gradient::updateHover(QPoint viewPoint)
{
    // Skipped while the end is being placed or before there is one.
    if (strokeButton != 0 || !hasEnd)
        return;
    const int before = hoverHandle;
    const QPointF a = mapFromImage(startImage), b = mapFromImage(endImage);
    const auto near = [&](QPointF p) {
        return QRect(QPoint(int(p.x() - 6), int(p.y() - 6)), QSize(13, 13)).contains(viewPoint);
    };
    // Checked in the order start, middle, end, so where 13 x 13 boxes overlap the end wins over
    // the middle and the middle over the start.
    hoverHandle = 0;
    if (near(a))
        hoverHandle = 1;
    if (near(middleHandle(a, b)))
        hoverHandle = 2;
    if (near(b))
        hoverHandle = 3;
    // The cursor is rebuilt only when the hovered handle changes.
    if (hoverHandle != before)
        setCursor(cursor());
}

void Gradient::setShapeFromPoint(QPointF imagePoint)
{
    const QPointF v = endImage - startImage;
    const double length2 = v.x() * v.x() + v.y() * v.y();
    // A zero-length gradient keeps its shape.
    if (length2 == 0.0)
        return;
    const QPointF w = imagePoint - startImage;
    // Projects the point onto start-to-end and maps the fraction to -1..1: start (0, 0), end (100,
    // 0) and point (75, 40) give t 0.75 and shape 0.5; NaN becomes 0.
    const float t = float((w.x() * v.x() + w.y() * v.y()) / length2);
    const float s = 2.0f * t - 1.0f;
    shape = std::isnan(s) ? 0.0f : std::max(-1.0f, std::min(1.0f, s));
}

void Gradient::draw(HDRImage& picture, QPointF p0, QPointF p1, const QRect& clip)
{
    const float x0 = float(p0.x()), y0 = float(p0.y()), x1 = float(p1.x()), y1 = float(p1.y());
    // A null clip draws over the whole picture; otherwise only within the clip's left, top, right
    // and bottom.
    if (clip.isNull()) {
        if (autoMask)
            drawGradient(picture, x0, y0, x1, y1, shape, autoMaskColor, autoMaskTolerance);
        else
            drawGradient(picture, x0, y0, x1, y1, shape);
    } else if (autoMask) {
        drawGradient(picture, x0, y0, x1, y1, shape, clip.left(), clip.top(), clip.right(), clip.bottom(),
                     autoMaskColor, autoMaskTolerance);
    } else {
        drawGradient(picture, x0, y0, x1, y1, shape, clip.left(), clip.top(), clip.right(), clip.bottom());
    }
}

void Gradient::press(QMouseEvent* event)
{
    if (strokeButton != 0)
        return;
    // A left press on a hovered handle starts dragging it; any other press in the view first
    // finishes the previous gradient, committing it, and starts a new one.
    if (isLeftButton(event) && hoverHandle != 0) {
        dragging = true;
    } else if (displayImage && viewRect().contains(event->pos())) {
        finish(false);
        strokeButton = event->button();
        setEraser(!isLeftButton(event));
        startDisplay = mapToDisplay(event->localPos());
        startImage = mapToImage(event->localPos());
        hasStart = true;
        autoMask = Tool::autoMask;
        autoMaskTolerance = Tool::autoMaskTolerance;
        if (autoMask)
            autoMaskColor = sampleColor(startImage);
        // The end handle follows the mouse from here, and the cursor shows the handle shape.
        hoverHandle = 3;
        setCursor(cursor());
    }
    repaint();
}

void Gradient::move(QMouseEvent* event)
{
    bool endMoved = false, startMoved = false;
    if (!dragging) {
        updateHover(event->pos());
        // Moves without a held button or start only update the hover.
        if (strokeButton == 0 || !hasStart)
            return;
        endDisplay = mapToDisplay(event->localPos());
        endImage = mapToImage(event->localPos());
        hasEnd = true;
        endMoved = true;
    } else {
        // The view may have zoomed or scrolled since the points were taken.
        startDisplay = mapToDisplay(mapFromImage(startImage));
        endDisplay = mapToDisplay(mapFromImage(endImage));
        if (hoverHandle == 1) {
            startDisplay = mapToDisplay(event->localPos());
            startImage = mapToImage(event->localPos());
            startMoved = true;
        } else if (hoverHandle == 2) {
            setShapeFromPoint(mapToImage(event->localPos()));
        } else if (hoverHandle == 3) {
            endDisplay = mapToDisplay(event->localPos());
            endImage = mapToImage(event->localPos());
            endMoved = true;
        }
    }
    // Exactly Shift, with no other modifier, straightens the line: the moved end lies level with
    // the start along the larger axis, vertical on a tie; a moved start lines up with the end the
    // same way.
    if (event->modifiers() == Qt::ShiftModifier) {
        if (endMoved) {
            if (std::abs(endDisplay.y() - startDisplay.y()) < std::abs(endDisplay.x() - startDisplay.x())) {
                endDisplay.setY(startDisplay.y());
                endImage.setY(startImage.y());
            } else {
                endDisplay.setX(startDisplay.x());
                endImage.setX(startImage.x());
            }
        } else if (startMoved) {
            if (std::abs(endDisplay.x() - startDisplay.x()) <= std::abs(endDisplay.y() - startDisplay.y())) {
                startDisplay.setX(endDisplay.x());
                startImage.setX(endImage.x());
            } else {
                startDisplay.setY(endDisplay.y());
                startImage.setY(endImage.y());
            }
        }
    }
    if (displayImage)
        draw(*displayImage, startDisplay, endDisplay, displaySourceRect());
    renderAndRepaint();
}

void Gradient::release(QMouseEvent* event)
{
    if (dragging && isLeftButton(event)) {
        dragging = false;
    } else {
        if (int(event->button()) != strokeButton || strokeButton == 0)
            return;
        // A click without a move cancels the placement; finish then resets it without touching the
        // mask.
        if (!hasEnd) {
            finish(false);
            repaint();
            setCursor(cursor());
            return;
        }
    }
    // Each release redraws whole pictures but does not commit; the gradient stays editable until
    // finish.
    drawWhole();
    strokeButton = 0;
    updateHover(event->pos());
    repaint();
}

void Gradient::drawWhole()
{
    if (smallImage) {
        const float f = smallFactor();
        // The small copy uses the image points scaled by smallFactor.
        draw(*smallImage, scaledPoint(startImage, f), scaledPoint(endImage, f), QRect());
    }
    maskEdited();
    if (displayImage)
        draw(*displayImage, startDisplay, endDisplay, QRect());
    if (pictureSeparate())
        draw(*image, startImage, endImage, QRect());
}

void Gradient::finish(bool discard)
{
    // Only a gradient with an end changes the mask.
    const bool pending = hasEnd;
    // Ended while the end or a handle still moves: so far only the visible
    // part of the displayed copy shows the new geometry.
    if (pending && !discard && (strokeButton != 0 || dragging))
        drawWhole();
    startDisplay = endDisplay = startImage = endImage = QPointF();
    shape = 0.0f;
    hoverHandle = 0;
    dragging = false;
    // The other gradient's finish runs too; the button is this one's only
    // while it has a start.
    if (hasStart)
        strokeButton = 0;
    hasStart = hasEnd = false;
    if (!displayImage || !pending)
        return;
    setCursor(cursor());
    // The image only when separate from the displayed copy; null entries are skipped.
    for (const std::shared_ptr<HDRImage>& picture : {displayImage, pictureSeparate() ? image : nullptr, smallImage}) {
        if (!picture)
            continue;
        if (discard)
            picture->clearStroke();
        else
            picture->commitStroke();
    }
    // maskEdited and maskChanged only after a gradient with an end.
    maskEdited();
    maskChanged();
}

// --- The two gradients ---

void LinearGradient::drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape, int left,
                                  int top, int right, int bottom, AutoMaskColor color, float tolerance)
{
    picture.paintLinearGradient(x0, y0, x1, y1, shape, left, top, right, bottom, color, tolerance);
}

void LinearGradient::drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape, int left,
                                  int top, int right, int bottom)
{
    picture.paintLinearGradient(x0, y0, x1, y1, shape, left, top, right, bottom);
}

void LinearGradient::drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape,
                                  AutoMaskColor color, float tolerance)
{
    picture.paintLinearGradient(x0, y0, x1, y1, shape, color, tolerance);
}

void LinearGradient::drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape)
{
    picture.paintLinearGradient(x0, y0, x1, y1, shape);
}

namespace {

// Distance from start to end: (0, 0) to (3, 4) gives a radius of 5.
float radiusOf(float x0, float y0, float x1, float y1)
{
    const float dx = x1 - x0, dy = y1 - y0;
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace

void RadialGradient::drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape, int left,
                                  int top, int right, int bottom, AutoMaskColor color, float tolerance)
{
    picture.replaceStrokeWithRadialGradient(x0, y0, radiusOf(x0, y0, x1, y1), shape, left, top, right, bottom, color,
                                            tolerance);
}

void RadialGradient::drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape, int left,
                                  int top, int right, int bottom)
{
    picture.replaceStrokeWithRadialGradient(x0, y0, radiusOf(x0, y0, x1, y1), shape, left, top, right, bottom);
}

void RadialGradient::drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape,
                                  AutoMaskColor color, float tolerance)
{
    // The unclipped forms pass a zero rectangle where the clipped ones pass the clip.
    picture.replaceStrokeWithRadialGradient(x0, y0, radiusOf(x0, y0, x1, y1), shape, 0, 0, 0, 0, color, tolerance);
}

void RadialGradient::drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape)
{
    picture.replaceStrokeWithRadialGradient(x0, y0, radiusOf(x0, y0, x1, y1), shape, 0, 0, 0, 0);
}

} // namespace MaskTools
