// The zoomable, scrollable view of one picture. It decides which part of the
// picture is visible at which zoom, keeps the rendered device pixels of that
// part in a back buffer and renders only what changed: a scroll renders the
// uncovered strips, a repaint without change renders nothing, a zoom, resize
// or new content renders the visible part again.
//
// Coordinates: view (logical pixels of the widget; the viewport starts at its
// top-left corner), device (view times pixelRatio), image pixels and
// displayed-copy pixels. `scale` is device pixels per image pixel,
// `displayScale` device pixels per displayed-copy pixel; scroll values are
// logical pixels of the zoomed picture. Below a scale of 0.9 a high-quality
// scaled copy of the picture is rendered (eager when the whole picture fits,
// lazy otherwise), from 0.9 the picture itself. The copy claims its whole
// measured peak before it is made, a lazy one too (it grows as the user
// scrolls); when that is refused the picture itself is shown at the scale,
// sampled without smoothing, and displayCopyRefused tells it once a picture.
//
// Every render, strip and copy stays inside the back buffer and samples only
// pixels of the displayed copy. GUI thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QElapsedTimer>
#include <QWidget>

#include "image/MemoryBudget.h"

#include <functional>
#include <memory>
#include <mutex>

class Image;

namespace Ui {
class ImageScrollArea;
}

class ImageScrollArea : public QWidget {
    Q_OBJECT

public:
    explicit ImageScrollArea(QWidget* parent = nullptr);
    ~ImageScrollArea() override;

    void setImage(const std::shared_ptr<Image>& picture);
    void clearImage();
    // 0 white, 1 grey, 2 the palette's window border, 3 black; others ignored.
    void setBackgroundColor(int index);
    // The picture's pixels or parameters changed: render everything, repaint now.
    void renderAndRepaint();
    // Only the pixels showing on the device pixels deviceRect (renderRect's
    // coordinates) changed: they render at the next paint, which is scheduled
    // for their part of the view; several such changes render as one.
    void renderAndUpdateRegion(const QRect& deviceRect);
    // Applies the current zoom; with a non-null point the image point `anchor`
    // ends up under that view point again.
    void updateGeometry(QPoint point, QPoint anchor);
    void updateScrollBars(QPoint point, QPoint anchor);
    void updateRects();
    float fitScale() const;
    void zoomInAt(QPoint point);
    void zoomOutAt(QPoint point);
    // Logical size of the zoomed displayed copy; (0, 0) without one.
    QSize displaySize() const;
    // No bar can scroll.
    bool isFullyVisible() const;
    // The image point under a view point, rounded to the nearest integer point.
    QPoint imagePointAt(QPoint viewPoint) const;

    Ui::ImageScrollArea* form() const { return ui.get(); }
    QWidget* viewportWidget() const { return viewport; }
    float currentScale() const { return scale; }
    float currentDisplayScale() const { return displayScale; }
    bool isFitMode() const { return fitMode; }
    const std::shared_ptr<Image>& shownImage() const { return image; }
    const std::shared_ptr<Image>& displayedImage() const { return displayImage; }
    QRect currentViewRect() const { return viewRect; }
    QRect currentRenderRect() const { return renderRect; }
    QRect currentDisplaySourceRect() const { return displaySourceRect; }
    QRect currentImageSourceRect() const { return imageSourceRect; }
    const QImage& backBufferImage() const { return backBuffer; }
    QColor currentBackgroundColor() const { return backgroundColor; }

signals:
    void scaleFactorChanged(float scale);
    // The memory a scaled copy needs could not be had: the picture itself
    // is shown instead. Once per picture.
    void displayCopyRefused();

public slots:
    void fitToScreen();
    void viewAt100();
    void zoomIn();
    void zoomOut();
    void scrollPositionChanged();

protected:
    virtual void displayImageAboutToChange() {}
    virtual void displayImageChanged(const std::shared_ptr<Image>& displayed) { Q_UNUSED(displayed) }

    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // Set by a view whose picture another thread may change: returns a held
    // lock, or one that does not own its mutex while the picture is busy. Then
    // nothing reads the picture: a paint shows the back buffer as it is and
    // keeps the content dirty, a zoom shows the picture itself until the next
    // paint can make the scaled copy.
    std::function<std::unique_lock<std::mutex>()> tryLockPicture;

    std::unique_ptr<Ui::ImageScrollArea> ui;
    QWidget* viewport = nullptr;
    bool panMode = false;
    int pixelRatio = 1;
    std::shared_ptr<Image> image;
    std::shared_ptr<Image> displayImage;
    QImage backBuffer;
    QRect viewRect;
    QRect displaySourceRect;
    QRect imageSourceRect;
    QRect renderRect;
    bool geometryDirty = false;
    bool contentDirty = false;
    // Device pixels (renderRect's coordinates) to render at the next paint.
    QRect dirtyRegion;
    QRect lastRenderRect;
    float lastScale = 0.0f;
    float scale = 1.0f;
    float displayScale = 1.0f;
    bool fitMode = true;
    QElapsedTimer clickTimer;
    QPoint pressPosition;
    QPoint panAnchor;
    QColor backgroundColor;
    QColor titleColor;
    QColor hintColor;

private:
    // backBuffer := `size` device pixels on backBlock; a new block unless
    // reuse and it holds that size.
    void makeBackBuffer(QSize size, bool reuse);
    // Makes the scaled copy for the current scale, or shows the picture itself.
    void makeDisplayImage(bool pictureReadable);
    // Renders columns fromCol.. and rows fromRow.. of the region (x, y, w, h)
    // of renderRect's coordinates into the back buffer at (x - renderRect.x, y - renderRect.y).
    void renderRegion(int x, int y, int w, int h, int fromCol, int fromRow);
    void renderVisible();
    void paintPlaceholder(QPainter& painter);
    int barThickness(bool vertical) const;
    bool barsShown() const;

    std::shared_ptr<void> backBlock;
    QSize backBlockSize; // device pixels backBlock holds, rows of this width
    bool hasPressPosition = false;
    bool hasPanAnchor = false;
    // The zoom wanted a scaled copy while the picture was busy.
    bool displayCopyPending = false;
    // What a lazy view may still grow to, held while it is shown.
    MemoryClaim displayClaim;
    bool displayCopyRefusalTold = false;
};
