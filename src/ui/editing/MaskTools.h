// The mask tools: a soft round brush, a fill of the whole mask and the linear
// and radial gradients. They turn pointer input on the image view into weights
// of the picture's current mask, on three versions of the picture at once: the
// displayed copy (live feedback), the picture itself (what is saved) and the
// small preview copy (the masks panel's thumbnails).
//
// The image view derives from all four tools, which share one virtual
// `MaskTools::Tool`; the view implements its mapping and repaint operations and
// forwards press, move and release to the current tool only, while `finish`
// goes to every tool at once (a tool without an operation in progress does
// nothing). The left button adds weight, any other button removes it; with
// `autoMask` only pixels like the one under the press are painted.
//
// Brush dabs and fills are committed into the mask at the release; a gradient
// stays pending, with draggable handles, until it is finished (committed) or
// thrown away. An operation ended half way by `finish` is committed as its
// release would commit it, or discarded from all three versions.
#pragma once

#include "hdrimage/AutoMaskColor.h"

#include <QCursor>
#include <QPen>
#include <QPointF>
#include <QRect>
#include <QRectF>

#include <memory>

class HDRImage;
class QMouseEvent;
class QPaintDevice;

namespace MaskTools {

// The device-pixel ratio the cursors are drawn for, set by the host.
extern int pixelRatio;

// Painting radius of a brush size step in device pixels: 6 * 1.75^step * pixelRatio.
float brushRadius(int sizeStep);

// The device pixels of the view's zoomed displayed copy (device pixel X
// samples displayed-copy pixel trunc(X / displayScale)) that can show a
// displayed-copy pixel inside displayRect, with a pixel to spare on each side.
QRect deviceRectOf(const QRectF& displayRect, float displayScale);

class Tool {
public:
    Tool();
    virtual ~Tool();

    // The host: the view's rectangles and mappings (see the image view).
    virtual QRect viewRect() = 0;
    virtual QRect displaySourceRect() = 0;
    virtual QRect imageSourceRect() = 0;
    virtual QPointF mapToDisplay(QPointF viewPoint) = 0;
    virtual QPointF mapToImage(QPointF viewPoint) = 0;
    virtual QPointF mapFromImage(QPointF imagePoint) = 0;
    virtual float displayScale() = 0;
    virtual float scale() = 0;
    virtual void renderAndRepaint() = 0;
    // Only the displayed copy's pixels inside `displayRect` (displayed-copy
    // pixels) changed: a host may render and repaint just the view's part
    // showing them. By default the whole view.
    virtual void renderAndRepaintDisplayRect(const QRectF& displayRect);
    virtual void repaint() = 0;
    virtual void setCursor(const QCursor& cursor) = 0;
    virtual void maskEdited() = 0;  // the small copy changed: redraw the thumbnail
    virtual void maskChanged() = 0; // a mask was committed or changed

    // eraser = erase; paint strength -toolsOpacity or toolsOpacity on all three versions.
    void setEraser(bool erase);

    QPen outlinePen;
    QPen outlineDashPen;
    QPen faintOutlinePen;
    QPen faintOutlineDashPen;
    QPen crossPen;
    QPen crossHighlightPen;

    int strokeButton = 0; // button of the operation in progress, 0 = none
    std::shared_ptr<HDRImage> displayImage;
    std::shared_ptr<HDRImage> image;
    std::shared_ptr<HDRImage> smallImage;
    AutoMaskColor autoMaskColor;
    float toolsOpacity = 1.0f;
    bool autoMask = false;
    bool eraser = false;
    float autoMaskTolerance = 0.75f;

protected:
    // The picture is a separate object from the displayed copy.
    bool pictureSeparate() const { return image && image != displayImage; }
    // Small width / picture width.
    float smallFactor() const;
    // The reference colour of the picture around an image point.
    AutoMaskColor sampleColor(QPointF imagePoint) const;
};

class Brush : public virtual Tool {
public:
    Brush();

    void press(QMouseEvent* event);
    void move(QMouseEvent* event);
    void release(QMouseEvent* event);
    QCursor cursor();
    // Ends a stroke in progress: committed as its release would, or thrown
    // away from all three versions with discard.
    void finish(bool discard);

    QPointF lastDisplayPoint; // last stamped point in displayed-copy pixels
    QPointF lastImagePoint;   // the same in image pixels
    int size = 4;             // size step
    float hardness = 0.5f;
    bool autoMask = false;    // copied at the press
    float autoMaskTolerance = 0.75f;

private:
    void commit();
    // A stroke runs. Kept apart from lastDisplayPoint, whose null value is also
    // the displayed copy's first pixel.
    bool stroking = false;
};

class Fill : public virtual Tool {
public:
    Fill();

    void press(QMouseEvent* event);
    void release(QMouseEvent* event);
    QCursor cursor();
    // A press without its release yet: committed as the release would (the
    // whole picture), or its preview thrown away with discard.
    void finish(bool discard);

    bool autoMask = false; // copied at the press
    float autoMaskTolerance = 0.75f;

private:
    void commit();
    bool pressed = false;
};

class Gradient : public virtual Tool {
public:
    Gradient();

    // The picture's gradient primitive: with a clip rectangle (inclusive
    // corners) and a colour filter, with the clip, with the filter, plain.
    virtual void drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape, int left,
                              int top, int right, int bottom, AutoMaskColor color, float tolerance) = 0;
    virtual void drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape, int left,
                              int top, int right, int bottom) = 0;
    virtual void drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape,
                              AutoMaskColor color, float tolerance) = 0;
    virtual void drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape) = 0;

    void press(QMouseEvent* event);
    void move(QMouseEvent* event);
    void release(QMouseEvent* event);
    QCursor cursor();
    void paintHandles(QPaintDevice* device);
    void updateHover(QPoint viewPoint);
    void setShapeFromPoint(QPointF imagePoint);
    // Commits the pending gradient into the current mask, or throws it away.
    void finish(bool discard);

    QPointF startDisplay, endDisplay; // displayed-copy pixels
    QPointF startImage, endImage;     // image pixels
    float shape = 0.0f;
    int hoverHandle = 0; // 0 none, 1 start, 2 middle, 3 end
    bool dragging = false;
    bool autoMask = false; // copied at the press
    float autoMaskTolerance = 0.0f;

private:
    // The gradient from p0 to p1 on one version, clipped to a displayed-copy
    // rectangle or whole when clip is null.
    void draw(HDRImage& picture, QPointF p0, QPointF p1, const QRect& clip);
    // The whole gradient on the three versions, the small copy first.
    void drawWhole();
    // The middle handle's view position between view points a and b.
    QPointF middleHandle(QPointF a, QPointF b) const;

    // The start and end are set; kept apart from the points, whose null value
    // is also the first pixel.
    bool hasStart = false;
    bool hasEnd = false;
};

class LinearGradient : public Gradient {
public:
    using Gradient::drawGradient;
    void drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape, int left, int top,
                      int right, int bottom, AutoMaskColor color, float tolerance) override;
    void drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape, int left, int top,
                      int right, int bottom) override;
    void drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape, AutoMaskColor color,
                      float tolerance) override;
    void drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape) override;
};

// Centred on the start point, reaching the end point.
class RadialGradient : public Gradient {
public:
    using Gradient::drawGradient;
    void drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape, int left, int top,
                      int right, int bottom, AutoMaskColor color, float tolerance) override;
    void drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape, int left, int top,
                      int right, int bottom) override;
    void drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape, AutoMaskColor color,
                      float tolerance) override;
    void drawGradient(HDRImage& picture, float x0, float y0, float x1, float y1, float shape) override;
};

} // namespace MaskTools
