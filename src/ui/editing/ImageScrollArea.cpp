#include "ui/editing/ImageScrollArea.h"

#include "image/Image.h"
#include "image/PixelBlocks.h"
#include "imagefiles/IccProfile.h"
#include "ui/look/StylePalette.h"

#include "ui_ImageScrollArea.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>


namespace {

// The font at `size` pixels, or smaller where the text would be wider than
// the view less a margin on each side: a narrow view (docks taking the
// width, a large scale factor) would cut off its first and last letters.
void setPixelSizeWithin(QFont& font, const QString& text, int size, int width)
{
    const int room = std::max(1, width - 16);
    font.setPixelSize(size);
    const int advance = QFontMetrics(font).horizontalAdvance(text);
    if (advance <= room)
        return;
    // Glyph widths do not scale exactly with the size: step down from the
    // proportional guess until the text fits.
    for (int fitted = std::max(1, int(qint64(size) * room / advance)); ; --fitted) {
        font.setPixelSize(fitted);
        if (fitted == 1 || QFontMetrics(font).horizontalAdvance(text) <= room)
            return;
    }
}

int roundToInt(float v)
{
    return static_cast<int>(std::lround(v));
}

// The measured resident peak of a scaled copy of the editor's picture, per
// pixel of the copy: its PointHDR tiles (32 bytes), its display buffer (4)
// and what the resampling and the edge tiles add (38.1 for an eager copy at
// 1/4, 36.2 for a lazy view at 2/3 once scrolled over, on 24 MP). A lazy
// view grows to it as tiles are shown, so it claims it all at the start: a
// claim per tile or per paint would cost more than the paint.
constexpr double kDisplayCopyBytesPerPixel = 38.5;

} // namespace

ImageScrollArea::ImageScrollArea(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::ImageScrollArea>())
{
    ui->setupUi(this);
    viewport = ui->imageArea;
    pixelRatio = std::max(1, qRound(devicePixelRatioF()));
    clickTimer.start();
    connect(ui->horizontalScrollBar, &QScrollBar::valueChanged, this, &ImageScrollArea::scrollPositionChanged);
    connect(ui->verticalScrollBar, &QScrollBar::valueChanged, this, &ImageScrollArea::scrollPositionChanged);
    // The bars appear only when something can scroll; the corner goes with them.
    ui->horizontalScrollBar->hide();
    ui->verticalScrollBar->hide();
    ui->widget->hide();
    setBackgroundColor(2);
}

ImageScrollArea::~ImageScrollArea() = default;

void ImageScrollArea::setImage(const std::shared_ptr<Image>& picture)
{
    image = picture;
    displayImage = picture;
    displayClaim = MemoryClaim();
    displayCopyRefusalTold = false;
    lastScale = 0.0f;
    fitMode = true;
    updateGeometry(QPoint(), QPoint());
    contentDirty = true;
    repaint();
}

void ImageScrollArea::clearImage()
{
    viewRect = displaySourceRect = imageSourceRect = renderRect = QRect();
    image.reset();
    displayImage.reset();
    displayClaim = MemoryClaim();
    displayCopyPending = false;
    fitMode = true;
    updateGeometry(QPoint(), QPoint());
    update();
}

void ImageScrollArea::setBackgroundColor(int index)
{
    switch (index) {
    case 0:
        backgroundColor = toDisplayColor(255, 255, 255);
        titleColor = backgroundColor.darker(110);
        hintColor = backgroundColor.darker(170);
        break;
    case 1:
        backgroundColor = toDisplayColor(128, 128, 128);
        titleColor = backgroundColor.darker(110);
        hintColor = backgroundColor.lighter(130);
        break;
    case 2:
        backgroundColor = StylePalette::instance().windowBorder();
        titleColor = backgroundColor.darker(110);
        hintColor = backgroundColor.lighter(150);
        break;
    case 3:
        backgroundColor = toDisplayColor(0, 0, 0);
        titleColor = toDisplayColor(14, 14, 14);
        hintColor = toDisplayColor(40, 40, 40);
        break;
    default:
        break;
    }
    update();
}

void ImageScrollArea::renderAndRepaint()
{
    contentDirty = true;
    repaint();
}

void ImageScrollArea::renderAndUpdateRegion(const QRect& deviceRect)
{
    const QRect r = deviceRect & renderRect;
    if (r.isEmpty())
        return;
    dirtyRegion |= r;
    // The view's logical pixels showing r, rounded outwards.
    const int ratio = std::max(1, pixelRatio);
    const QPoint offset = viewport->geometry().topLeft() + viewRect.topLeft();
    const int left = (r.left() - renderRect.left()) / ratio, top = (r.top() - renderRect.top()) / ratio;
    const int right = (r.right() - renderRect.left()) / ratio, bottom = (r.bottom() - renderRect.top()) / ratio;
    update(QRect(QPoint(left, top), QPoint(right, bottom)).translated(offset));
}

float ImageScrollArea::fitScale() const
{
    if (!image || image->width() <= 0 || image->height() <= 0)
        return 1.0f;
    const bool shown = barsShown();
    const int sw = shown ? ui->verticalScrollBar->width() : 0;
    const int sh = shown ? ui->horizontalScrollBar->height() : 0;
    // A viewport narrower than its margins still shows the picture at some
    // positive scale, never at zero or below.
    const float w = static_cast<float>(std::max(1, viewport->width() + sw - 32) * pixelRatio);
    const float h = static_cast<float>(std::max(1, viewport->height() + sh - 32) * pixelRatio);
    return std::min({1.0f, w / static_cast<float>(image->width()), h / static_cast<float>(image->height())});
}

void ImageScrollArea::zoomInAt(QPoint point)
{
    const float fit = fitScale();
    if (scale >= 6.0f * static_cast<float>(pixelRatio))
        return;
    const QPoint anchor = imagePointAt(point);
    fitMode = false;
    if (scale < fit) {
        if (scale * 1.575f >= fit)
            fitMode = true;
        else
            scale *= 1.5f;
    } else if (scale >= 1.0f) {
        scale *= 1.5f;
    } else {
        // Below 100 % the steps snap to powers of 2/3 and pass through 1.
        const float limit = scale * 1.575f;
        float step = 1.5f;
        do
            step *= 0.6666667f;
        while (step > limit);
        scale = step;
    }
    updateGeometry(point, anchor);
}

void ImageScrollArea::zoomOutAt(QPoint point)
{
    const float fit = fitScale();
    // Products of 0.6666667 lie a hair above the powers of 2/3: three steps
    // below a fit of 1 end at 8/27 and not one step later.
    if (!(scale > fit / 3.375f * 1.000001f))
        return;
    const QPoint anchor = imagePointAt(point);
    if (fitMode) {
        const float limit = fit * 0.952381f;
        float step = 1.0f;
        do
            step *= 0.6666667f;
        while (!(step < limit));
        scale = step;
        fitMode = false;
    } else if (scale > fit && scale * 0.6349206f <= fit) {
        fitMode = true;
    } else {
        scale *= 0.6666667f;
    }
    updateGeometry(point, anchor);
}

void ImageScrollArea::fitToScreen()
{
    if (fitMode)
        return;
    fitMode = true;
    updateGeometry(QPoint(), QPoint());
}

void ImageScrollArea::viewAt100()
{
    if (scale == 1.0f)
        return;
    fitMode = false;
    scale = 1.0f;
    updateGeometry(QPoint(), QPoint());
}

void ImageScrollArea::zoomIn()
{
    zoomInAt(viewport->rect().center());
}

void ImageScrollArea::zoomOut()
{
    zoomOutAt(viewport->rect().center());
}

void ImageScrollArea::scrollPositionChanged()
{
    geometryDirty = true;
    update();
}

void ImageScrollArea::makeDisplayImage(bool pictureReadable)
{
    displayCopyPending = false;
    if (image && scale < 0.9f) {
        // A copy with an empty side (a picture of 20000 x 8 zoomed out) would
        // show nothing: then the picture itself is sampled.
        const int w = static_cast<int>(static_cast<float>(image->width()) * scale);
        const int h = static_cast<int>(static_cast<float>(image->height()) * scale);
        if (w >= 1 && h >= 1) {
            if (pictureReadable) {
                displayImage.reset();
                displayClaim = MemoryClaim();
                const bool lazy = scale > fitScale();
                // A lazy view maps fresh pages as its tiles are made and has
                // no use for the old copy's: they go back first. An eager copy
                // takes what it can of them; the rest goes back after it,
                // rather than waiting in the pool at every zoom step.
                if (lazy)
                    trimPixelBlocks();
                try {
                    // An eager copy holds all it takes once made; a lazy view
                    // keeps its claim for the tiles still to come, so that
                    // work on other threads meanwhile leaves them room.
                    MemoryClaim claim = claimMemory(pixelBytes(w, h, kDisplayCopyBytesPerPixel));
                    displayImage = lazy ? image->scaledView(scale, true) : image->scaledCopy(scale, true);
                    if (lazy)
                        displayClaim = std::move(claim);
                    displayScale = 1.0f;
                    trimPixelBlocks();
                    return;
                } catch (const std::bad_alloc&) {
                    // The picture is already in memory and shows at any scale:
                    // a coarser view beats losing the user's work to the
                    // kernel. The next zoom asks again.
                    displayImage.reset();
                    trimPixelBlocks();
                    if (!displayCopyRefusalTold) {
                        displayCopyRefusalTold = true;
                        emit displayCopyRefused();
                    }
                }
            } else {
                displayCopyPending = true;
            }
        }
    } else if (!image && scale < 0.9f) {
        displayImage.reset();
        displayScale = 1.0f;
        return;
    }
    const bool hadCopy = displayImage && displayImage != image;
    displayImage = image;
    displayClaim = MemoryClaim();
    displayScale = scale;
    if (hadCopy)
        trimPixelBlocks();
}

void ImageScrollArea::updateGeometry(QPoint point, QPoint anchor)
{
    geometryDirty = true;
    std::unique_lock<std::mutex> held;
    bool readable = true;
    if (image) {
        displayImageAboutToChange();
        if (fitMode)
            scale = fitScale();
        if (tryLockPicture) {
            held = tryLockPicture();
            readable = held.owns_lock();
        }
    }
    makeDisplayImage(readable);
    if (held.owns_lock())
        held.unlock();
    updateScrollBars(point, anchor);
    if (image)
        displayImageChanged(displayImage);
    emit scaleFactorChanged(scale);
}

bool ImageScrollArea::barsShown() const
{
    return !ui->verticalScrollBar->isHidden();
}

int ImageScrollArea::barThickness(bool vertical) const
{
    // The laid-out thickness; a bar never shown yet reports its hint.
    const QScrollBar* bar = vertical ? ui->verticalScrollBar : ui->horizontalScrollBar;
    if (vertical)
        return std::min(bar->sizeHint().width(), bar->maximumWidth());
    return std::min(bar->sizeHint().height(), bar->maximumHeight());
}

QSize ImageScrollArea::displaySize() const
{
    if (!displayImage)
        return QSize(0, 0);
    const float r = static_cast<float>(pixelRatio);
    const int w = roundToInt(static_cast<float>(displayImage->width()) * displayScale);
    const int h = roundToInt(static_cast<float>(displayImage->height()) * displayScale);
    return QSize(roundToInt(static_cast<float>(w) / r), roundToInt(static_cast<float>(h) / r));
}

bool ImageScrollArea::isFullyVisible() const
{
    return ui->horizontalScrollBar->maximum() <= 0 && ui->verticalScrollBar->maximum() <= 0;
}

void ImageScrollArea::updateScrollBars(QPoint point, QPoint anchor)
{
    geometryDirty = true;
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    const QSize extra = barsShown() ? QSize(0, 0) : QSize(barThickness(true), barThickness(false));
    const QSize d = displaySize();

    QScrollBar* hbar = ui->horizontalScrollBar;
    QScrollBar* vbar = ui->verticalScrollBar;
    const auto fitBar = [](QScrollBar* bar, int shown, int extraSide, int page) {
        const float q = bar->maximum() > 0 ? static_cast<float>(bar->value()) / static_cast<float>(bar->maximum())
                                           : 0.5f;
        bar->setSingleStep(shown / 100);
        bar->setPageStep(page);
        const int maximum = std::max(0, shown + extraSide - page);
        bar->setMaximum(maximum);
        bar->setValue(roundToInt(static_cast<float>(maximum) * q));
    };
    fitBar(hbar, d.width(), extra.width(), viewport->width());
    fitBar(vbar, d.height(), extra.height(), viewport->height());

    const bool show = hbar->maximum() > 0 || vbar->maximum() > 0;
    if (show != barsShown()) {
        hbar->setVisible(show);
        vbar->setVisible(show);
        ui->widget->setVisible(show);
        // The viewport takes its new size now, not at the next layout pass:
        // the rectangles below and the next paint depend on it.
        if (layout())
            layout()->activate();
        hbar->setPageStep(viewport->width());
        vbar->setPageStep(viewport->height());
    }

    if (!point.isNull()) {
        updateRects();
        const QPoint p = imagePointAt(point);
        const float r = static_cast<float>(pixelRatio);
        const int nx = roundToInt(static_cast<float>(roundToInt(static_cast<float>(p.x() - anchor.x()) * scale)) / r);
        const int ny = roundToInt(static_cast<float>(roundToInt(static_cast<float>(p.y() - anchor.y()) * scale)) / r);
        hbar->setValue(hbar->value() - nx);
        vbar->setValue(vbar->value() - ny);
    }
    setUpdatesEnabled(updates);
}

void ImageScrollArea::updateRects()
{
    const int r = pixelRatio;
    const QSize d = displaySize();
    const int h = ui->horizontalScrollBar->value();
    const int v = ui->verticalScrollBar->value();
    const int w = std::max(0, std::min(d.width() - h, viewport->width()));
    const int ht = std::max(0, std::min(d.height() - v, viewport->height()));

    // Only device pixels that sample inside the displayed copy are rendered
    // (rounded display sizes can reach one pixel beyond it), and no more
    // than the back buffer holds.
    int rw = w * r, rh = ht * r;
    if (displayImage && displayScale > 0.0f) {
        const float inverse = 1.0f / displayScale;
        const int dw = displayImage->width(), dh = displayImage->height();
        while (rw > 0 && static_cast<int>(static_cast<float>(h * r + rw - 1) * inverse) >= dw)
            --rw;
        while (rh > 0 && static_cast<int>(static_cast<float>(v * r + rh - 1) * inverse) >= dh)
            --rh;
    }
    renderRect = QRect(h * r, v * r, rw, rh);

    const int x0 = ui->horizontalScrollBar->maximum() == 0 ? (viewport->width() - d.width()) / 2 : 0;
    const int y0 = ui->verticalScrollBar->maximum() == 0 ? (viewport->height() - d.height()) / 2 : 0;
    viewRect = QRect(x0, y0, w, ht);

    const auto divided = [](const QRect& rect, float by) {
        return QRect(roundToInt(static_cast<float>(rect.left()) / by), roundToInt(static_cast<float>(rect.top()) / by),
                     roundToInt(static_cast<float>(rect.width()) / by),
                     roundToInt(static_cast<float>(rect.height()) / by));
    };
    displaySourceRect = displayScale > 0.0f ? divided(renderRect, displayScale) : QRect();
    imageSourceRect = scale > 0.0f ? divided(renderRect, scale) : QRect();
}

QPoint ImageScrollArea::imagePointAt(QPoint q) const
{
    const float x = static_cast<float>((q.x() - viewRect.left()) * pixelRatio + renderRect.left()) / scale;
    const float y = static_cast<float>((q.y() - viewRect.top()) * pixelRatio + renderRect.top()) / scale;
    return QPoint(roundToInt(x), roundToInt(y));
}

void ImageScrollArea::renderRegion(int x, int y, int w, int h, int fromCol, int fromRow)
{
    if (w <= 0 || h <= 0 || fromCol >= w || fromRow >= h)
        return;
    uchar* bits = backBuffer.bits();
    const qsizetype stride = backBuffer.bytesPerLine();
    const int left = x - renderRect.left(), top = y - renderRect.top();
    displayImage->renderArgb32LutFrom(
        [bits, stride, left, top](int row) {
            return bits + static_cast<qsizetype>(top + row) * stride + static_cast<qsizetype>(left) * 4;
        },
        fromCol, fromRow, x, y, w, h, 1.0f / displayScale, displayLut());
}

void ImageScrollArea::renderVisible()
{
    const QRect rect = renderRect;
    const bool full = contentDirty || lastRenderRect.isNull() || rect.size() != lastRenderRect.size() ||
                      scale != lastScale;
    const int dx = rect.left() - lastRenderRect.left();
    const int dy = rect.top() - lastRenderRect.top();
    const int w = rect.width(), h = rect.height();
    if (full || std::abs(dx) >= w || std::abs(dy) >= h) {
        renderRegion(rect.left(), rect.top(), w, h, 0, 0);
        contentDirty = false;
        return;
    }
    if (dx == 0 && dy == 0)
        return;

    // Pixel (i, j) takes the old pixel (i + dx, j + dy): one overlapping move,
    // run backwards when the new region starts before the old one.
    uchar* bits = backBuffer.bits();
    const qsizetype stride = backBuffer.bytesPerLine();
    const int keepW = w - std::abs(dx), keepH = h - std::abs(dy);
    const int dstX = std::max(0, -dx), srcX = std::max(0, dx);
    const auto moveRow = [&](int j) {
        const int src = j + dy;
        std::memmove(bits + j * stride + dstX * 4, bits + src * stride + srcX * 4, static_cast<size_t>(keepW) * 4);
    };
    if (dy > 0 || (dy == 0 && dx > 0)) {
        for (int j = 0; j < keepH; ++j)
            moveRow(j);
    } else {
        for (int j = h - 1; j >= h - keepH; --j)
            moveRow(j);
    }

    const int x = rect.left(), y = rect.top();
    if (dx < 0)
        renderRegion(x, y, -dx, h, 0, 0);
    else if (dx > 0)
        renderRegion(x, y, w, h, w - dx, 0);
    if (dy < 0)
        renderRegion(x, y, w, -dy, 0, 0);
    else if (dy > 0)
        renderRegion(x, y, w, h, 0, h - dy);
}

void ImageScrollArea::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    const QRect area = viewport->geometry();
    painter.setClipRect(area);
    painter.fillRect(area, backgroundColor);
    if (!displayImage) {
        paintPlaceholder(painter);
        return;
    }

    std::unique_lock<std::mutex> held;
    bool readable = true;
    if (tryLockPicture) {
        held = tryLockPicture();
        readable = held.owns_lock();
    }
    if (readable && displayCopyPending && held.owns_lock()) {
        // The zoom that wanted a scaled copy while the picture was busy makes it now.
        held.unlock();
        updateGeometry(QPoint(), QPoint());
        held = tryLockPicture();
        readable = held.owns_lock();
    }

    updateRects();
    // The buffer follows the viewport, which the bars resize without a
    // resize of the view.
    const QSize bufferSize = viewport->size() * pixelRatio;
    if (backBuffer.size() != bufferSize) {
        makeBackBuffer(bufferSize, true);
        geometryDirty = true;
    }
    if (readable && (geometryDirty || contentDirty)) {
        if (contentDirty)
            dirtyRegion = QRect();
        renderVisible();
        geometryDirty = false;
        lastRenderRect = renderRect;
        lastScale = scale;
    }
    if (readable && !dirtyRegion.isEmpty()) {
        const QRect r = dirtyRegion & renderRect;
        renderRegion(r.left(), r.top(), r.width(), r.height(), 0, 0);
        dirtyRegion = QRect();
    }
    if (held.owns_lock())
        held.unlock();

    painter.drawImage(QPointF(viewRect.topLeft() + area.topLeft()), backBuffer,
                      QRectF(QPointF(0, 0), QSizeF(renderRect.size())));
}

void ImageScrollArea::paintPlaceholder(QPainter& painter)
{
    const QRect area = viewport->geometry();
    const QString titleText = QStringLiteral("VUO-HDR Wenda");
    const QString hintText = QCoreApplication::translate("MainWindow", "Drag and drop image files here.");
    QFont title = font();
    title.setWeight(75);
    setPixelSizeWithin(title, titleText, std::max(1, area.height() / 9), area.width());
    painter.setFont(title);
    painter.setPen(titleColor);
    painter.drawText(area, Qt::AlignHCenter | Qt::AlignVCenter, titleText);

    QFont hint = font();
    hint.setWeight(50);
    setPixelSizeWithin(hint, hintText, 20, area.width());
    painter.setFont(hint);
    painter.setPen(hintColor);
    QRect below = area;
    below.setTop(area.top() + (QFontMetrics(title).height() + area.height()) / 2);
    painter.drawText(below, Qt::AlignHCenter | Qt::AlignTop, hintText);
}

// The back buffer lives in a block of its own, given back to the system as
// soon as it is replaced: from the heap, each buffer of a new size would
// leave the last one behind as a free block the process keeps. The block
// (sparse: huge pages where the system has them) holds the whole view, so
// the scroll bars a zoom shows or hides resize the buffer within it; only a
// resize of the view maps a new one. A 4K screen's buffer on fresh small
// pages took thousands of page faults at every such zoom.
void ImageScrollArea::makeBackBuffer(QSize size, bool reuse)
{
    backBuffer = QImage();
    const QSize capacity = size.expandedTo(this->size() * pixelRatio);
    if (!reuse || !backBlock || size.width() > backBlockSize.width() || size.height() > backBlockSize.height()) {
        backBlock.reset();
        backBlockSize = QSize();
        const size_t bytes = size_t(std::max(0, capacity.width())) * 4 * size_t(std::max(0, capacity.height()));
        if (bytes > 0)
            backBlock = std::shared_ptr<void>(allocateZeroedPixelBlock(bytes, true), freePixelBlock);
        if (backBlock)
            backBlockSize = capacity;
    }
    if (backBlock) {
        // Every image on the block holds it.
        backBuffer = QImage(static_cast<uchar*>(backBlock.get()), size.width(), size.height(),
                            backBlockSize.width() * 4, QImage::Format_RGB32,
                            [](void* holder) { delete static_cast<std::shared_ptr<void>*>(holder); },
                            new std::shared_ptr<void>(backBlock));
    } else {
        backBuffer = QImage(size, QImage::Format_RGB32);
    }
    backBuffer.setDevicePixelRatio(pixelRatio);
    lastRenderRect = QRect();
}

void ImageScrollArea::resizeEvent(QResizeEvent* event)
{
    makeBackBuffer(viewport->size() * pixelRatio, false);
    if (fitMode)
        updateGeometry(QPoint(), QPoint());
    else
        updateScrollBars(QPoint(), QPoint());
    QWidget::resizeEvent(event);
}

void ImageScrollArea::mousePressEvent(QMouseEvent* event)
{
    if (!image || !event->isAccepted())
        return;
    const QPoint position = event->pos();
    if (!viewport->geometry().contains(position))
        return;
    if (event->button() == Qt::LeftButton && clickTimer.elapsed() > 300) {
        pressPosition = position;
        hasPressPosition = true;
        clickTimer.restart();
    }
    if (!isFullyVisible()) {
        panAnchor = position;
        hasPanAnchor = true;
    }
}

void ImageScrollArea::mouseMoveEvent(QMouseEvent* event)
{
    if (!image || !event->isAccepted() || !hasPanAnchor)
        return;
    viewport->setCursor(Qt::SizeAllCursor);
    const QPoint position = event->pos();
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    QScrollBar* hbar = ui->horizontalScrollBar;
    QScrollBar* vbar = ui->verticalScrollBar;
    const int wantX = panAnchor.x() - position.x(), wantY = panAnchor.y() - position.y();
    const int oldX = hbar->value(), oldY = vbar->value();
    hbar->setValue(oldX + wantX);
    vbar->setValue(oldY + wantY);
    // What the bars could not apply stays in the anchor: past an end the
    // picture follows again only once the pointer is back where it stopped.
    panAnchor = position + QPoint(wantX - (hbar->value() - oldX), wantY - (vbar->value() - oldY));
    setUpdatesEnabled(updates);
}

void ImageScrollArea::mouseReleaseEvent(QMouseEvent* event)
{
    if (!image || !event->isAccepted())
        return;
    const QPoint position = event->pos();
    if (event->button() == Qt::LeftButton && hasPressPosition) {
        const QPoint moved = position - pressPosition;
        if (std::max(std::abs(moved.x()), std::abs(moved.y())) < 2) {
            const QPoint anchor = imagePointAt(position);
            if (fitMode) {
                scale = 1.0f;
                fitMode = false;
            } else {
                fitMode = true;
            }
            updateGeometry(position, anchor);
        }
        hasPressPosition = false;
        pressPosition = QPoint();
    }
    hasPanAnchor = false;
    panAnchor = QPoint();
    if (!panMode)
        viewport->setCursor(Qt::ArrowCursor);
}

void ImageScrollArea::wheelEvent(QWheelEvent* event)
{
    // Qt delivers wheel events ignored: their accepted flag says nothing here.
    if (!image || event->buttons() != Qt::NoButton)
        return;
    const QPoint position = event->position().toPoint();
    if (!viewport->geometry().contains(position))
        return;
    const QPoint delta = event->angleDelta();
    if (delta.y() == 0 || delta.x() != 0)
        return;
    if (delta.y() > 0)
        zoomInAt(position);
    else
        zoomOutAt(position);
}
