// A stand-in for the image view as host of the mask tools: the view's
// rectangles and mappings at a given zoom and scroll position, the displayed
// copy (a scaled copy below a zoom of 0.9, else the picture itself), the small
// preview copy, and a back buffer the visible part is rendered into through an
// identity display table. Mouse input goes to the current tool as the view
// sends it; `finishToolOperation` ends every tool's operation.
#pragma once

#include "hdrimage/HDRImage.h"
#include "ui/editing/MaskTools.h"

#include <QImage>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

// One object stands in for the host of all four tools; `tool` chooses which base receives pointer
// input.
class MaskToolHost : public MaskTools::Brush,
                     public MaskTools::Fill,
                     public MaskTools::RadialGradient,
                     public MaskTools::LinearGradient {
public:
    // The values match the order the tools are chosen in the host.
    enum ToolKind { BrushTool = 0, FillTool = 1, LinearTool = 2, RadialTool = 3 };

    MaskToolHost(const std::shared_ptr<HDRImage>& picture, QSize viewport, int ratio = 1)
        : viewportSize(viewport), ratio(ratio)
    {
        // The pixel ratio is stored in `MaskTools` as well, so it holds for every tool that reads
        // it.
        MaskTools::pixelRatio = ratio;
        image = picture;
        // The small copy's longer side is at most 512: the 676 x 449 room gives f = 512/676 ≈
        // 0.757, about 512 x 340; smaller pictures keep f = 1.
        const float f = std::min(1.0f, 512.0f / float(std::max(picture->width(), picture->height())));
        smallImage = HDRImage::createScaled(*picture, f, true);
        setScale(fitScale());
    }

    // Leaves 32 logical pixels of margin, turns the rest into device pixels and never goes above
    // 1; an 800 x 600 viewport at ratio 1 gives min(1, 768/676, 568/449) = 1 for the room.
    float fitScale() const
    {
        return std::min({1.0f, float((viewportSize.width() - 32) * ratio) / float(image->width()),
                         float((viewportSize.height() - 32) * ratio) / float(image->height())});
    }

    // Zoom as the view applies it; the scroll position starts at the top left.
    void setScale(float s)
    {
        zoom = s;
        // Below 0.9 a scaled copy is displayed at 1:1, as a scaled view when zoomed in past the
        // fit and as a full scaled copy otherwise; from 0.9 up the picture itself is drawn at the
        // zoom.
        if (s < 0.9f) {
            displayImage = s > fitScale() ? HDRImage::createScaledView(*image, s, true)
                                          : HDRImage::createScaled(*image, s, true);
            zoomOfDisplay = 1.0f;
        } else {
            displayImage = image;
            zoomOfDisplay = s;
        }
        scrollX = scrollY = 0;
        updateRects();
    }

    void setScroll(int h, int v)
    {
        const QSize d = displaySize();
        // Scrolling is clamped to 0 ... display minus viewport; when the display is smaller the
        // bound is negative and `std::max` gives 0.
        scrollX = std::max(0, std::min(h, d.width() - viewportSize.width()));
        scrollY = std::max(0, std::min(v, d.height() - viewportSize.height()));
        updateRects();
    }

    void setCurrentMask(int n)
    {
        // Every copy must follow the current mask, and its colour cache is refreshed for that
        // mask.
        for (HDRImage* p : versions()) {
            p->setCurrentMask(n);
            p->updateColorCacheIfDirty(n);
        }
    }

    std::vector<HDRImage*> versions() const
    {
        std::vector<HDRImage*> v{displayImage.get(), smallImage.get()};
        // The full picture is added only when it differs from the display copy, so no copy is
        // listed twice.
        if (image != displayImage)
            v.push_back(image.get());
        return v;
    }

    // Pointer input in view coordinates.
    void press(QPointF p, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The held buttons are kept so that later move events carry them, as real drags do;
        // release clears them.
        held = button;
        QMouseEvent e(QEvent::MouseButtonPress, p, button, held, modifiers);
        switch (tool) {
        case BrushTool: MaskTools::Brush::press(&e); break;
        case FillTool: MaskTools::Fill::press(&e); break;
        case LinearTool: MaskTools::LinearGradient::press(&e); break;
        case RadialTool: MaskTools::RadialGradient::press(&e); break;
        }
    }
    void move(QPointF p, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent e(QEvent::MouseMove, p, Qt::NoButton, held, modifiers);
        switch (tool) {
        case BrushTool: MaskTools::Brush::move(&e); break;
        // The fill tool gets no move events.
        case FillTool: break;
        case LinearTool: MaskTools::LinearGradient::move(&e); break;
        case RadialTool: MaskTools::RadialGradient::move(&e); break;
        }
    }
    void release(QPointF p, Qt::MouseButton button = Qt::LeftButton)
    {
        held = Qt::NoButton;
        QMouseEvent e(QEvent::MouseButtonRelease, p, button, held, Qt::NoModifier);
        switch (tool) {
        case BrushTool: MaskTools::Brush::release(&e); break;
        case FillTool: MaskTools::Fill::release(&e); break;
        case LinearTool: MaskTools::LinearGradient::release(&e); break;
        case RadialTool: MaskTools::RadialGradient::release(&e); break;
        }
    }
    void click(QPointF p, Qt::MouseButton button = Qt::LeftButton)
    {
        press(p, button);
        release(p, button);
    }

    // Every tool is finished, not just the current one.
    void finishToolOperation(bool discard)
    {
        MaskTools::Brush::finish(discard);
        MaskTools::Fill::finish(discard);
        MaskTools::RadialGradient::finish(discard);
        MaskTools::LinearGradient::finish(discard);
    }

    MaskTools::Gradient& gradient()
    {
        // Going through the concrete tool type picks one `Gradient` base; the radial tool is used
        // only when it is current, otherwise the linear one.
        return tool == RadialTool ? static_cast<MaskTools::Gradient&>(static_cast<MaskTools::RadialGradient&>(*this))
                                  : static_cast<MaskTools::Gradient&>(static_cast<MaskTools::LinearGradient&>(*this));
    }

    // The tool host.
    QRect viewRect() override { return view; }
    QRect displaySourceRect() override { return displaySource; }
    QRect imageSourceRect() override { return imageSource; }
    QPointF mapToDisplay(QPointF p) override
    {
        // View coordinates become device pixels through the ratio, then display pixels through the
        // display zoom, offset by the visible display source.
        return (p - QPointF(view.topLeft())) * ratio / zoomOfDisplay + QPointF(displaySource.topLeft());
    }
    QPointF mapToImage(QPointF p) override
    {
        // Uses the full zoom and the render offset; passing through float keeps the result at
        // float precision.
        const QPointF q = ((p - QPointF(view.topLeft())) * ratio + QPointF(render.topLeft())) / zoom;
        return QPointF(float(q.x()), float(q.y()));
    }
    // Inverse of `mapToImage`: image point times zoom, minus the render offset, back to logical
    // pixels.
    QPointF mapFromImage(QPointF q) override
    {
        return (q * zoom - QPointF(render.topLeft())) / ratio + QPointF(view.topLeft());
    }
    float displayScale() override { return zoomOfDisplay; }
    float scale() override { return zoom; }
    void renderAndRepaint() override
    {
        // Repaints are only counted unless `renderOnRepaint` asks for real rendering.
        ++renders;
        if (renderOnRepaint)
            renderView();
    }
    // Renders only the part of the back buffer showing the changed pixels,
    // as the view does.
    void renderAndRepaintDisplayRect(const QRectF& displayRect) override
    {
        ++regionRenders;
        if (!renderOnRepaint)
            return;
        // Before the first full render the buffer has the wrong size, so everything is rendered
        // once.
        if (backBuffer.size() != viewportSize * ratio) {
            renderView();
            return;
        }
        // The changed display area in device pixels, clipped to the visible render rect; its
        // offset from `render` gives the position in the back buffer.
        const QRect r = MaskTools::deviceRectOf(displayRect, zoomOfDisplay) & render;
        if (r.isEmpty())
            return;
        const int left = r.left() - render.left(), top = r.top() - render.top();
        displayImage->renderArgb32Lut(
            [this, left, top](int row) { return backBuffer.scanLine(top + row) + left * 4; }, r.x(), r.y(),
            r.width(), r.height(), 1.0f / zoomOfDisplay, identityLut());
    }
    void repaint() override { ++repaints; }
    void setCursor(const QCursor& c) override { cursorShown = c; }
    void maskEdited() override { ++edits; }
    void maskChanged() override { ++changes; }

    // The visible part through the identity table into the back buffer.
    void renderView()
    {
        // The buffer is allocated at device size, viewport times ratio.
        if (backBuffer.size() != viewportSize * ratio)
            backBuffer = QImage(viewportSize * ratio, QImage::Format_RGB32);
        displayImage->renderArgb32Lut(
            [this](int row) { return backBuffer.scanLine(row); }, render.x(), render.y(), render.width(),
            render.height(), 1.0f / zoomOfDisplay, identityLut());
    }

    static const unsigned int* identityLut()
    {
        // Built once: 2^24 entries, each mapping a 24-bit colour to the same colour with full
        // alpha, so rendered values reach the buffer unchanged.
        static const std::vector<unsigned int> identity = [] {
            std::vector<unsigned int> lut(1u << 24);
            for (unsigned i = 0; i < lut.size(); ++i)
                lut[i] = 0xFF000000u | i;
            return lut;
        }();
        return identity.data();
    }

    QSize viewportSize;
    int ratio;
    // `zoom` maps the image to device pixels; `zoomOfDisplay` maps the displayed copy, and equals
    // 1 when a scaled copy is shown.
    float zoom = 1.0f, zoomOfDisplay = 1.0f;
    int scrollX = 0, scrollY = 0;
    // `view` is in logical viewport pixels; `render` is the visible device-pixel part of the
    // displayed image; the two sources are `render` divided by each zoom.
    QRect view, displaySource, imageSource, render;
    ToolKind tool = BrushTool;
    Qt::MouseButtons held = Qt::NoButton;
    bool renderOnRepaint = false;
    // Counters the tests read to see what the tools asked of the host.
    int renders = 0, regionRenders = 0, repaints = 0, edits = 0, changes = 0;
    QCursor cursorShown;
    QImage backBuffer;

private:
    QSize displaySize() const
    {
        // Device size is round(n * zoomOfDisplay), then divided by the ratio and rounded: 676 at
        // zoom 1.5 and ratio 2 gives 1014, then 507.
        const auto side = [this](int n) { return int(std::lround(std::lround(n * zoomOfDisplay) / double(ratio))); };
        return QSize(side(displayImage->width()), side(displayImage->height()));
    }

    void updateRects()
    {
        const QSize d = displaySize();
        // The visible logical size, limited by the viewport and by what remains after scrolling.
        const int w = std::min(d.width() - scrollX, viewportSize.width());
        const int h = std::min(d.height() - scrollY, viewportSize.height());
        render = QRect(scrollX * ratio, scrollY * ratio, w * ratio, h * ratio);
        // Rounding to logical pixels can push the render rect one device pixel past the image:
        // width 677 at ratio 2 gives 339 logical and 678 device, so it is cut back to 677.
        if (render.right() >= int(std::lround(displayImage->width() * zoomOfDisplay)))
            render.setWidth(render.width() - 1);
        if (render.bottom() >= int(std::lround(displayImage->height() * zoomOfDisplay)))
            render.setHeight(render.height() - 1);
        // A display smaller than the viewport is centred; a larger one starts at 0.
        const int x0 = d.width() <= viewportSize.width() ? (viewportSize.width() - d.width()) / 2 : 0;
        const int y0 = d.height() <= viewportSize.height() ? (viewportSize.height() - d.height()) / 2 : 0;
        view = QRect(x0, y0, w, h);
        // Turns a device rect into the coordinates of a copy at scale s, rounding each edge value
        // on its own.
        const auto divided = [](const QRect& r, float s) {
            return QRect(int(std::lround(r.x() / s)), int(std::lround(r.y() / s)), int(std::lround(r.width() / s)),
                         int(std::lround(r.height() / s)));
        };
        displaySource = divided(render, zoomOfDisplay);
        imageSource = divided(render, zoom);
    }
};
