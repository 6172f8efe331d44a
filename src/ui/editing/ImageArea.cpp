/*
 * Connects the editing view's pointer, keys and drops to the picture and to the mask tools. Every
 * HDRImage version (full picture, displayed copy, small copy, deduplicated by versions) gets each
 * parameter, neutral-preset, current-mask and mask change, followed by a render. A pipette mode
 * samples white balance and draws a magnifier, and mask pages route presses, moves and releases to
 * the Brush, Fill and gradient tools by tool index. Every read of picture pixels happens under the
 * picture's tryLock and is skipped when the lock is busy. The lock is released before any signal
 * is emitted. Callback records from the colour picker and mask tool panels are stored and used
 * only when their members are set.
 */
#include "ui/editing/ImageArea.h"

#include "hdrimage/HDRImage.h"
#include "image/Dispatcher.h"
#include "imagefiles/IccProfile.h"
#include "imagefiles/ImageFileTypes.h"
#include "presets/ToneMapParams.h"
#include "ui/editing/LCHControl.h"
#include "ui/look/StylePalette.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace {

// Formats a 0..255 channel value as a percentage with one decimal, for the magnifier's readout.
// 255 gives exactly "100"; any other value is multiplied by the factor, so 128 gives "50.2".
QString percentText(int value)
{
    if (value == 255)
        return QStringLiteral("100");
    return QString::number(static_cast<double>(static_cast<float>(value) * 0.39215687f), 'f', 1);
}

} // namespace

ImageArea::ImageArea(QWidget* parent) : ImageScrollArea(parent)
{
    // The cursor image is picked for the screen's pixel ratio and tagged with that ratio so it
    // keeps its logical size.
    const QString cursorFile = pixelRatio > 1 ? QStringLiteral(":/MainWindow/Resources/Pipette@2x.png")
                                              : QStringLiteral(":/MainWindow/Resources/Pipette.png");
    QPixmap pipette(cursorFile);
    pipette.setDevicePixelRatio(pixelRatio);
    pipetteCursor = QCursor(pipette);
    setMouseTracking(true);
    setAcceptDrops(true);
    viewport->installEventFilter(this);
    installEventFilter(this);
    // Yields an empty, unowned lock when there is no picture, so callers can test owns_lock either
    // way.
    tryLockPicture = [this]() {
        return image_ ? image_->tryLock() : std::unique_lock<std::mutex>();
    };
}

ImageArea::~ImageArea() = default;

std::shared_ptr<HDRImage> ImageArea::displayedPicture() const
{
    return std::dynamic_pointer_cast<HDRImage>(ImageScrollArea::displayImage);
}

// The full picture, the displayed copy and the small copy may be one object; each distinct object
// appears once, so a change is never applied twice to it. Null versions are left out.
std::vector<HDRImage*> ImageArea::versions() const
{
    std::vector<HDRImage*> list;
    for (HDRImage* p : {image_.get(), MaskTools::Tool::displayImage.get(), smallImage_.get()})
        if (p && std::find(list.begin(), list.end(), p) == list.end())
            list.push_back(p);
    return list;
}

bool ImageArea::pipetteActive() const
{
    return colorPickerCallbacks.isActive && colorPickerCallbacks.isActive();
}

int ImageArea::currentMaskNumber() const
{
    return image_ ? image_->currentMask : 0;
}

int ImageArea::currentToolIndex() const
{
    return maskToolCallbacks.currentTool ? static_cast<int>(maskToolCallbacks.currentTool()) : 0;
}

// The mask tools get the pictures before the view shows them, so a press right after loading
// already finds its target.
void ImageArea::setImages(const std::shared_ptr<HDRImage>& picture, const std::shared_ptr<HDRImage>& smallPicture)
{
    image_ = picture;
    smallImage_ = smallPicture;
    MaskTools::Tool::image = picture;
    MaskTools::Tool::smallImage = smallPicture;
    ImageScrollArea::setImage(picture);
    updateColorUnderCursor();
}

void ImageArea::clearImage()
{
    // The view lets go of the picture first. A pending tool operation is then committed, not
    // discarded, and an active pipette is cancelled.
    ImageScrollArea::clearImage();
    image_.reset();
    smallImage_.reset();
    MaskTools::Tool::image.reset();
    MaskTools::Tool::displayImage.reset();
    MaskTools::Tool::smallImage.reset();
    finishToolOperation(false);
    if (colorPickerCallbacks.cancel)
        colorPickerCallbacks.cancel();
    viewport->setCursor(Qt::ArrowCursor);
    updateColorUnderCursor();
}

void ImageArea::setParameters(const ToneMapParams& params, bool keepColorCache, bool updateNow)
{
    if (!image_)
        return;
    // The version list is taken once, so the parameter step and the cache step touch the same
    // objects.
    const std::vector<HDRImage*> all = versions();
    for (HDRImage* p : all)
        p->setToneMapParams(params);
    renderAndRepaint();
    updateColorUnderCursor();
    // Colour caches are invalidated only after the new render; updateNow is passed through
    // unchanged.
    if (!keepColorCache)
        for (HDRImage* p : all)
            p->invalidateColorCache(updateNow);
}

void ImageArea::applyNeutralPreset(bool on)
{
    if (image_) {
        for (HDRImage* p : versions())
            p->setNeutralPreset(on);
        renderAndRepaint();
        updateColorUnderCursor();
    }
    // Emitted even without a picture, so listeners track the key or button state regardless.
    emit setNeutralPreset(on);
}

void ImageArea::setDropEnabled(bool enabled)
{
    dropEnabled = enabled;
}

// F freezes the colour readout while held. N shows the neutral preset until its release. Shift's
// press is handled in eventFilter, its release here.
void ImageArea::keyPressed(int key)
{
    if (key == Qt::Key_F)
        colorFrozen = true;
    else if (key == Qt::Key_N)
        applyNeutralPreset(true);
}

void ImageArea::keyReleased(int key)
{
    if (key == Qt::Key_F) {
        colorFrozen = false;
        updateColorUnderCursor();
    } else if (key == Qt::Key_N) {
        applyNeutralPreset(false);
    } else if (key == Qt::Key_Shift) {
        panMode = false;
        updateCursor();
        update();
    }
}

// Every tool is finished, not just the current one. discard chooses between dropping and
// committing what each has pending.
void ImageArea::finishToolOperation(bool discard)
{
    if (maskToolCallbacks.widget)
        if (QWidget* panel = maskToolCallbacks.widget())
            panel->repaint();
    MaskTools::Brush::finish(discard);
    MaskTools::Fill::finish(discard);
    MaskTools::RadialGradient::finish(discard);
    MaskTools::LinearGradient::finish(discard);
}

void ImageArea::setColorPickerCallbacks(const ColorPickerCallbacks& callbacks)
{
    colorPickerCallbacks = callbacks;
    if (colorPickerCallbacks.addListener)
        colorPickerCallbacks.addListener([this]() { pipetteToggled(); });
}

void ImageArea::pipetteToggled()
{
    updateCursor();
    // The overlay state and render change only while the pointer is over the widget; otherwise the
    // viewport Enter event sets them.
    if (rect().contains(mapFromGlobal(QCursor::pos()))) {
        maskOverlaySuppressed = pipetteActive();
        renderAndRepaint();
    }
}

QPoint ImageArea::pointerPosition() const
{
    return mapFromGlobal(QCursor::pos());
}

// Maps a widget point to image coordinates. Its offset from the view's origin is turned into
// device pixels, shifted by the render origin and divided by scale. With view.left 10, p.x 60,
// pixelRatio 2, render.left 100 and scale 0.5, x is (50·2+100)/0.5 = 400.
QPointF ImageArea::imagePositionAt(QPointF p) const
{
    const QRect& view = ImageScrollArea::viewRect;
    const QRect& render = ImageScrollArea::renderRect;
    const float s = ImageScrollArea::scale;
    const float x = (static_cast<float>(p.x() - view.left()) * static_cast<float>(pixelRatio) +
                     static_cast<float>(render.left())) / s;
    const float y = (static_cast<float>(p.y() - view.top()) * static_cast<float>(pixelRatio) +
                     static_cast<float>(render.top())) / s;
    return QPointF(x, y);
}

QPoint ImageArea::imagePixelAt(QPointF p) const
{
    // The view rectangle comes from rounded sizes and can reach one pixel
    // beyond the picture: the pixel read is always one of the picture's.
    const QPointF q = imagePositionAt(p);
    // Without a picture the size is taken as 1×1, so the result is (0,0).
    const int w = image_ ? image_->width() : 1, h = image_ ? image_->height() : 1;
    const int x = std::clamp(static_cast<int>(q.x()), 0, std::max(0, w - 1));
    const int y = std::clamp(static_cast<int>(q.y()), 0, std::max(0, h - 1));
    return QPoint(x, y);
}

void ImageArea::updateColorUnderCursor()
{
    if (colorFrozen)
        return;
    const QPoint p = pointerPosition();
    if (image_ && image_->width() > 0 && image_->height() > 0 && ImageScrollArea::viewRect.contains(p)) {
        std::unique_lock<std::mutex> held = image_->tryLock();
        if (!held.owns_lock())
            return; // the picture is being changed: keep the last reading
        const QPoint pixel = imagePixelAt(p);
        unsigned char rgb[3];
        image_->renderPixel(rgb, pixel.x(), pixel.y(), nullptr);
        // The LCH sample is taken only on the base page (mask 0). On a mask page the picked colour
        // keeps its last value and only the RGB readout changes.
        const bool base = image_->currentMask == 0;
        const ColorRgbFloat lch = base ? image_->sampleLchColor(pixel.x(), pixel.y()) : ColorRgbFloat{};
        // The lock is released before emitting, so receivers never run while the picture is held.
        held.unlock();
        emit currentColorChanged(QColor(rgb[0], rgb[1], rgb[2]), true);
        if (base)
            LCHControl::setPickedColor(true, lch);
        return;
    }
    // Pointer outside the view or no picture: both readouts report that no colour is under the
    // cursor.
    LCHControl::setPickedColor(false, ColorRgbFloat{0.0f, 0.0f, 0.0f});
    emit currentColorChanged(QColor(), false);
}

void ImageArea::updateCursor()
{
    // Priority is panning or right-button neutral view, then pipette, then the mask tool's own
    // cursor on a mask page, else the arrow. Tool index 2 and any unknown index use the linear
    // gradient cursor.
    if (panMode || neutralByRightButton) {
        setCursor(QCursor(Qt::SizeAllCursor));
    } else if (pipetteActive()) {
        setCursor(pipetteCursor);
    } else if (currentMaskNumber() != 0) {
        switch (currentToolIndex()) {
        case 0: setCursor(MaskTools::Brush::cursor()); break;
        case 1: setCursor(MaskTools::Fill::cursor()); break;
        case 3: setCursor(MaskTools::RadialGradient::cursor()); break;
        default: setCursor(MaskTools::LinearGradient::cursor()); break;
        }
    } else {
        setCursor(QCursor(Qt::ArrowCursor));
    }
}

// Index 0 is the brush, 1 the fill, 3 the radial gradient, and everything else the linear
// gradient. toolMove and toolRelease use the same mapping.
void ImageArea::toolPress(QMouseEvent* event)
{
    switch (currentToolIndex()) {
    case 0: MaskTools::Brush::press(event); break;
    case 1: MaskTools::Fill::press(event); break;
    case 3: MaskTools::RadialGradient::press(event); break;
    default: MaskTools::LinearGradient::press(event); break;
    }
}

void ImageArea::toolMove(QMouseEvent* event)
{
    switch (currentToolIndex()) {
    case 0: MaskTools::Brush::move(event); break;
    case 1: break; // the fill has no move handling
    case 3: MaskTools::RadialGradient::move(event); break;
    default: MaskTools::LinearGradient::move(event); break;
    }
}

void ImageArea::toolRelease(QMouseEvent* event)
{
    switch (currentToolIndex()) {
    case 0: MaskTools::Brush::release(event); break;
    case 1: MaskTools::Fill::release(event); break;
    case 3: MaskTools::RadialGradient::release(event); break;
    default: MaskTools::LinearGradient::release(event); break;
    }
}

void ImageArea::mousePressEvent(QMouseEvent* event)
{
    // An event already marked unaccepted is ignored entirely.
    if (!event->isAccepted())
        return;
    // In pan mode a right press also holds the neutral preset until its release; the press then
    // goes to the scroll area.
    if (panMode) {
        if (event->button() == Qt::RightButton) {
            neutralByRightButton = true;
            applyNeutralPreset(true);
        }
        ImageScrollArea::mousePressEvent(event);
        return;
    }
    // Reset for every non-pan press, so mouseReleaseEvent sees whether this press was consumed by
    // a tool or a pipette cancel.
    toolPressHandled = false;
    // Without a picture only a right click with the pipette goes on, to cancel it.
    if (!image_ && !(pipetteActive() && event->button() == Qt::RightButton))
        return;
    if (pipetteActive()) {
        // A left click inside the view samples white balance at the clamped pixel and hands the
        // colour, temperatures and tints to the picker. It is skipped when the picture is locked.
        if (event->button() == Qt::LeftButton && image_ && ImageScrollArea::viewRect.contains(event->pos())) {
            std::unique_lock<std::mutex> held = image_->tryLock();
            if (held.owns_lock()) {
                const QPoint pixel = imagePixelAt(event->pos());
                float temperature = 0, tint = 0, temperatureLights = 0, tintLights = 0;
                const ColorRgbFloat color =
                    image_->sampleWhiteBalance(pixel.x(), pixel.y(), temperature, tint, temperatureLights, tintLights);
                held.unlock();
                if (colorPickerCallbacks.pick)
                    colorPickerCallbacks.pick(color, temperature, tint, temperatureLights, tintLights);
                emit parametersChanged();
                updateColorUnderCursor();
            }
        } else if (event->button() == Qt::RightButton) {
            if (colorPickerCallbacks.cancel)
                colorPickerCallbacks.cancel();
            // Marks the press as handled, so the right-button release does not end a neutral
            // preset that never started.
            toolPressHandled = true;
        }
        event->setAccepted(false);
    } else if (currentMaskNumber() != 0) {
        toolPress(event);
        toolPressHandled = true;
        updateColorUnderCursor();
        event->setAccepted(false);
    } else if (event->button() == Qt::RightButton) {
        applyNeutralPreset(true);
    }
    ImageScrollArea::mousePressEvent(event);
}

void ImageArea::mouseMoveEvent(QMouseEvent* event)
{
    // The colour readout follows the pointer only while panAnchor is null.
    if (panAnchor.isNull())
        updateColorUnderCursor();
    if (!image_ || !event->isAccepted())
        return;
    // Tool moves are skipped while panning or while the right button holds the neutral view. With
    // the pipette active the current tool's move still runs.
    if (!panMode && !neutralByRightButton) {
        const bool pipette = pipetteActive();
        if (pipette || currentMaskNumber() != 0)
            toolMove(event);
        if (pipette)
            QWidget::repaint(); // the magnifier follows the pointer
    }
    ImageScrollArea::mouseMoveEvent(event);
}

void ImageArea::mouseReleaseEvent(QMouseEvent* event)
{
    if (!image_ || !event->isAccepted())
        return;
    updateColorUnderCursor();
    // The branches are tried in order: first ending a right-button neutral view from pan mode,
    // then pan mode, which does nothing. Next a base-page release without pipette or handled
    // press, where only a right release ends the neutral preset. Anything else goes to the current
    // tool's release.
    if (event->button() == Qt::RightButton && neutralByRightButton) {
        neutralByRightButton = false;
        applyNeutralPreset(false);
        updateCursor();
    } else if (panMode) {
    } else if (!pipetteActive() && currentMaskNumber() == 0 && !toolPressHandled) {
        if (event->button() == Qt::RightButton)
            applyNeutralPreset(false);
    } else {
        toolRelease(event);
        event->setAccepted(false);
    }
    ImageScrollArea::mouseReleaseEvent(event);
}

bool ImageArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this) {
        if (event->type() == QEvent::Enter) {
            // Taking focus when the pointer enters lets F, N, Shift, Return and Escape reach the
            // area without a click.
            setFocus(Qt::OtherFocusReason);
        } else if (event->type() == QEvent::KeyPress && image_) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Return or Enter commits a pending tool operation and Escape discards it and
            // re-renders. Both keys are consumed here.
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                finishToolOperation(false);
                update();
                return true;
            }
            if (key == Qt::Key_Escape) {
                finishToolOperation(true);
                renderAndRepaint();
                return true;
            }
            // Pan mode starts only with no mouse button down and only on a mask page, so it never
            // interrupts a stroke.
            if (key == Qt::Key_Shift && QApplication::mouseButtons() == Qt::NoButton && image_->currentMask > 0) {
                panMode = true;
                viewport->setCursor(Qt::SizeAllCursor);
                update();
            }
        }
    } else if (watched == viewport) {
        // Entering the viewport hides the mask overlay while the pipette is active. A full render
        // happens only when the suppression actually changes; otherwise a plain repaint suffices.
        if (event->type() == QEvent::Enter) {
            pointerInside = true;
            updateColorUnderCursor();
            if (pipetteActive()) {
                maskOverlaySuppressed = true;
                renderAndRepaint();
            } else if (maskOverlaySuppressed) {
                maskOverlaySuppressed = false;
                renderAndRepaint();
            } else {
                update();
            }
        } else if (event->type() == QEvent::Leave) {
            pointerInside = false;
            updateColorUnderCursor();
            if (pipetteActive()) {
                maskOverlaySuppressed = false;
                renderAndRepaint();
            } else {
                update();
            }
        }
    }
    return ImageScrollArea::eventFilter(watched, event);
}

// Overlays are drawn after the scroll area's paint and only while the pointer is inside with a
// picture. That means the magnifier with the pipette outside pan mode, or the gradient handles for
// tool 2 (linear) or 3 (radial) on a mask page.
void ImageArea::paintEvent(QPaintEvent* event)
{
    ImageScrollArea::paintEvent(event);
    if (!pointerInside || !image_)
        return;
    const QPoint p = pointerPosition();
    if (!panMode && pipetteActive()) {
        if (ImageScrollArea::viewRect.contains(p)) {
            QPainter painter(this);
            paintMagnifier(painter, p);
        }
    } else if (currentMaskNumber() != 0) {
        const int tool = currentToolIndex();
        if (tool == 2)
            MaskTools::LinearGradient::paintHandles(this);
        else if (tool == 3)
            MaskTools::RadialGradient::paintHandles(this);
    }
}

void ImageArea::paintMagnifier(QPainter& painter, QPoint p)
{
    // Drawn only when the lock is free at that moment; otherwise this paint has no magnifier.
    std::unique_lock<std::mutex> held = image_->tryLock();
    if (!held.owns_lock())
        return;
    const QColor frame = StylePalette::instance().windowTitleBar();
    // The 112×126 box sits below and to the right of the pointer and flips to the other side when
    // it would come within 4 pixels of the viewport's right or bottom edge.
    int left = p.x() + 16, top = p.y() + 16;
    if (p.x() + 127 > viewport->width() - 4)
        left = p.x() - 128;
    if (p.y() + 141 > viewport->height() - 4)
        top = p.y() - 142;

    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath box;
    box.addRoundedRect(QRectF(left - 0.5, top - 0.5, 112, 126), 5, 5);
    painter.fillPath(box, frame);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(left - 0.5, top - 0.5, 112, 126), 8, 8);
    painter.setPen(frame);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    QFont small = font();
    small.setPixelSize(11);
    painter.setFont(small);

    // A 5×5 grid of 19-pixel swatches on a 21-pixel pitch shows the image pixels from two before
    // to two after the pointer's position on each axis.
    const QPointF centre = imagePositionAt(p);
    const int w = image_->width(), h = image_->height();
    const unsigned int* lut = displayLut();
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) {
            const QRect swatch(left + 4 + 21 * i, top + 4 + 21 * j, 19, 19);
            const int x = static_cast<int>(centre.x() + i - 2), y = static_cast<int>(centre.y() + j - 2);
            // The negative check uses the unrounded coordinate because the int cast truncates
            // toward zero: −0.5 would otherwise become pixel 0. Swatches off the picture are
            // filled with the frame colour.
            if (centre.x() + i - 2 < 0 || centre.y() + j - 2 < 0 || x >= w || y >= h) {
                painter.fillRect(swatch, frame);
                continue;
            }
            unsigned char rgb[3];
            image_->renderPixel(rgb, x, y, lut);
            painter.fillRect(swatch, QColor(rgb[0], rgb[1], rgb[2]));
        }
    painter.setPen(frame);
    // A small cross marks the centre swatch, which spans left+46 to left+65 on each axis.
    painter.drawLine(left + 52, top + 55, left + 58, top + 55);
    painter.drawLine(left + 55, top + 52, left + 55, top + 58);

    // The readout below uses the clamped pixel and renderPixel with a null table, as in
    // updateColorUnderCursor, while the grid uses displayLut.
    const QPoint pixel = imagePixelAt(p);
    unsigned char rgb[3];
    image_->renderPixel(rgb, pixel.x(), pixel.y(), nullptr);
    held.unlock();
    const QRect boxRect(left, top, 112, 126);
    const auto text = [&](int inset, const QColor& color, const QString& value) {
        painter.setPen(color);
        painter.drawText(boxRect.adjusted(inset, 0, 0, -4), Qt::AlignLeft | Qt::AlignBottom, value);
    };
    text(6, toDisplayColor(240, 0, 0), percentText(rgb[0]));
    text(37, toDisplayColor(0, 180, 0), percentText(rgb[1]));
    text(68, toDisplayColor(64, 128, 255), percentText(rgb[2]));
    text(95, StylePalette::instance().text(), QStringLiteral("%"));
}

// All or nothing: an empty list as soon as any URL is not a local file, not a supported image
// type, or a folder. No URLs also gives an empty list.
QStringList ImageArea::acceptedFiles(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    QStringList files;
    for (const QUrl& url : data->urls()) {
        const QString file = url.toLocalFile();
        // A folder is refused even when its name ends like an image file's.
        if (file.isEmpty() || !isSupportedImageFile(file) || QFileInfo(file).isDir())
            return {};
        files.append(file);
    }
    return files;
}

void ImageArea::dragEnterEvent(QDragEnterEvent* event)
{
    // The receiver of dragEnter is asked first; its return value can refuse the drag before the
    // data is examined.
    const bool welcome = emit dragEnter();
    if (!welcome || !dropEnabled || !event->mimeData()->hasUrls() || acceptedFiles(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    event->setDropAction(Qt::MoveAction);
}

void ImageArea::dropEvent(QDropEvent* event)
{
    const QStringList files = acceptedFiles(event->mimeData());
    if (files.isEmpty() || !dropEnabled) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Emitted from the GUI thread's queue once the drop has returned, so
    // that the receiver may open dialogs.
    QPointer<ImageArea> self(this);
    // The QPointer check skips the emit if the area was destroyed before the queued call runs.
    Dispatcher::post([self, files]() {
        if (self)
            emit self->dropFiles(files);
    });
}

// The tools drop the old displayed copy before it changes; displayImageChanged hands them the new
// one.
void ImageArea::displayImageAboutToChange()
{
    MaskTools::Tool::displayImage.reset();
}

void ImageArea::displayImageChanged(const std::shared_ptr<Image>& displayed)
{
    // Null when the displayed image is not an HDRImage, which disables onEveryVersion and the mask
    // operations until the next change.
    MaskTools::Tool::displayImage = std::dynamic_pointer_cast<HDRImage>(displayed);
    updateColorUnderCursor();
}

QRect ImageArea::viewRect()
{
    return ImageScrollArea::viewRect;
}

QRect ImageArea::displaySourceRect()
{
    return ImageScrollArea::displaySourceRect;
}

QRect ImageArea::imageSourceRect()
{
    return ImageScrollArea::imageSourceRect;
}

// Like imagePositionAt but relative to the displayed copy: it uses the display source rectangle
// and displayScale instead of the render rectangle and scale.
QPointF ImageArea::mapToDisplay(QPointF p)
{
    const QRect& view = ImageScrollArea::viewRect;
    const QRect& source = ImageScrollArea::displaySourceRect;
    return (p - QPointF(view.topLeft())) * pixelRatio / ImageScrollArea::displayScale + QPointF(source.topLeft());
}

QPointF ImageArea::mapToImage(QPointF p)
{
    const QPointF q = imagePositionAt(p);
    return QPointF(static_cast<float>(q.x()), static_cast<float>(q.y()));
}

// Inverse of imagePositionAt: with the numbers traced there, image x 400 gives (400·0.5 − 100)/2 +
// 10 = 60.
QPointF ImageArea::mapFromImage(QPointF q)
{
    const QRect& view = ImageScrollArea::viewRect;
    const QRect& render = ImageScrollArea::renderRect;
    return (q * ImageScrollArea::scale - QPointF(render.topLeft())) / pixelRatio + QPointF(view.topLeft());
}

float ImageArea::displayScale()
{
    return ImageScrollArea::displayScale;
}

float ImageArea::scale()
{
    return ImageScrollArea::scale;
}

void ImageArea::renderAndRepaint()
{
    ImageScrollArea::renderAndRepaint();
}

void ImageArea::renderAndRepaintDisplayRect(const QRectF& displayRect)
{
    // A brush dab: only its part of the view renders, at the next paint.
    ImageScrollArea::renderAndUpdateRegion(MaskTools::deviceRectOf(displayRect, ImageScrollArea::displayScale));
}

void ImageArea::repaint()
{
    QWidget::repaint();
}

void ImageArea::setCursor(const QCursor& cursor)
{
    viewport->setCursor(cursor);
}

// Refreshes the current mask's thumbnail before announcing the change.
void ImageArea::maskEdited()
{
    if (maskToolCallbacks.updateThumbnail && image_)
        maskToolCallbacks.updateThumbnail(image_->currentMask);
    emit thumbnailChanged();
}

void ImageArea::setMaskToolCallbacks(const MaskToolCallbacks& callbacks)
{
    maskToolCallbacks = callbacks;
    const MaskToolCallbacks& c = maskToolCallbacks;
    // Each listener is registered only if the panel provides its hook. Every one of them captures
    // this.
    if (c.addNewMaskListener)
        c.addNewMaskListener([this](int) { emit parametersChanged(); });
    if (c.addDuplicateMaskListener)
        c.addDuplicateMaskListener([this](int from, int to) { duplicateMask(from, to); });
    if (c.addInvertMaskListener)
        c.addInvertMaskListener([this](int n) { invertMask(n); });
    if (c.addClearMaskListener)
        c.addClearMaskListener([this](int n) { clearMask(n); });
    if (c.addRemoveMaskListener)
        c.addRemoveMaskListener([this](int n) { removeMask(n); });
    if (c.addToolListener)
        c.addToolListener([this](const MasksTools::Tools&) { toolChanged(); });
    if (c.addBrushListener)
        c.addBrushListener([this](int sizeStep, float hardness) { brushChanged(sizeStep, hardness); });
    if (c.addToolsOpacityListener)
        c.addToolsOpacityListener([this](float opacity) { toolsOpacityChanged(opacity); });
    // Turning auto-mask on or off also rereads the sensitivity, so the tolerance is current when
    // the next stroke starts.
    if (c.addAutoMaskListener)
        c.addAutoMaskListener([this](bool on) {
            MaskTools::Tool::autoMask = on;
            if (maskToolCallbacks.autoMaskSensitivity)
                MaskTools::Tool::autoMaskTolerance = maskToolCallbacks.autoMaskSensitivity();
        });
    if (c.addCurrentMaskListener)
        c.addCurrentMaskListener([this](int n, int previous) { currentMaskChanged(n, previous); });
    if (c.addMaskHoverListener)
        c.addMaskHoverListener([this](int n) { maskHovered(n); });
    // The overlay and both reserved listeners only cause a render.
    for (const auto& add : {c.addOverlayListener, c.addReservedListener1, c.addReservedListener2})
        if (add)
            add([this]() { renderAndRepaint(); });

    // After registering, the tool settings are seeded from the panel's present values, so the
    // tools match it before the first listener fires.
    MaskTools::pixelRatio = pixelRatio;
    if (c.brushSize)
        MaskTools::Brush::size = c.brushSize();
    if (c.brushHardness)
        MaskTools::Brush::hardness = c.brushHardness();
    if (c.toolsOpacity)
        MaskTools::Tool::toolsOpacity = c.toolsOpacity();
    if (c.autoMask)
        MaskTools::Tool::autoMask = c.autoMask();
    if (c.autoMaskSensitivity)
        MaskTools::Tool::autoMaskTolerance = c.autoMaskSensitivity();
}

// Applies f to the displayed copy first, then the small copy if it is a different object. The
// thumbnail is refreshed before the full picture is changed. It does nothing unless both the
// displayed copy and the full picture exist.
template <typename Function>
void ImageArea::onEveryVersion(Function f)
{
    HDRImage* displayed = MaskTools::Tool::displayImage.get();
    if (!displayed || !image_)
        return;
    f(*displayed);
    if (smallImage_ && smallImage_.get() != displayed)
        f(*smallImage_);
    maskEdited();
    if (image_.get() != displayed)
        f(*image_);
}

void ImageArea::duplicateMask(int from, int to)
{
    finishToolOperation(false);
    HDRImage* displayed = MaskTools::Tool::displayImage.get();
    if (!displayed || !image_)
        return;
    // The enabled flag is read from the displayed copy before copying and given to the target mask
    // on every version.
    const bool enabled = displayed->isMaskEnabled(from);
    onEveryVersion([&](HDRImage& p) {
        p.copyMask(from, to);
        p.setMaskEnabled(to, enabled);
    });
    renderAndRepaint();
    emit maskChanged();
}

void ImageArea::invertMask(int n)
{
    finishToolOperation(false);
    if (!MaskTools::Tool::displayImage || !image_)
        return;
    onEveryVersion([n](HDRImage& p) { p.invertMask(n); });
    renderAndRepaint();
    emit maskChanged();
}

void ImageArea::clearMask(int n)
{
    // Clearing and removing discard a pending operation; duplicating and inverting commit it
    // first.
    finishToolOperation(true);
    if (!MaskTools::Tool::displayImage || !image_)
        return;
    onEveryVersion([n](HDRImage& p) { p.clearMask(n); });
    renderAndRepaint();
    emit maskChanged();
}

void ImageArea::removeMask(int n)
{
    finishToolOperation(true);
    // Removal clears the mask on every version without rendering here; parametersChanged leads to
    // the new parameters.
    if (image_) {
        for (HDRImage* p : versions())
            p->clearMask(n);
        emit parametersChanged();
    }
}

// Switching tools ends the pipette and commits whatever the previous tool had pending.
void ImageArea::toolChanged()
{
    if (pipetteActive() && colorPickerCallbacks.cancel)
        colorPickerCallbacks.cancel();
    finishToolOperation(false);
    updateCursor();
    update();
}

void ImageArea::brushChanged(int sizeStep, float hardness)
{
    MaskTools::Brush::size = sizeStep;
    MaskTools::Brush::hardness = hardness;
    // The brush cursor is set even when another tool is current, unless the pipette is active.
    if (!pipetteActive())
        setCursor(MaskTools::Brush::cursor());
}

void ImageArea::toolsOpacityChanged(float opacity)
{
    MaskTools::Tool::toolsOpacity = opacity;
    const int tool = currentToolIndex();
    HDRImage* displayed = MaskTools::Tool::displayImage.get();
    // Only the gradients (tools 2 and 3) have a pending operation whose strength follows the
    // opacity.
    if (!image_ || !displayed || (tool != 2 && tool != 3))
        return;
    // The pending gradient follows the opacity.
    const float strength = MaskTools::Tool::eraser ? -opacity : opacity;
    // The full picture only takes the new strength, while the displayed and small copies are
    // invalidated. The displayed copy renders before the small one is invalidated.
    image_->paintStrength = strength;
    displayed->paintStrength = strength;
    displayed->invalidate();
    renderAndRepaint();
    if (smallImage_) {
        smallImage_->paintStrength = strength;
        smallImage_->invalidate();
    }
    maskEdited();
}

void ImageArea::currentMaskChanged(int n, int previous)
{
    // A pending operation goes into the mask it was made for.
    if (previous != 0)
        finishToolOperation(false);
    const std::vector<HDRImage*> all = versions();
    for (HDRImage* p : all)
        p->setCurrentMask(n);
    updateCursor();
    renderAndRepaint();
    emit thumbnailChanged();
    if (maskToolCallbacks.widget)
        if (QWidget* panel = maskToolCallbacks.widget())
            panel->repaint();
    // Colour caches are refreshed after the render and the panel repaint.
    for (HDRImage* p : all)
        p->updateColorCacheIfDirty(n != 0 ? n : 0);
}

void ImageArea::maskHovered(int n)
{
    if (!image_)
        return;
    // The hovered mask's overlay is set on the full picture and the displayed copy if distinct,
    // but not on the small copy.
    image_->setOverlayMask(n);
    if (HDRImage* displayed = MaskTools::Tool::displayImage.get(); displayed && displayed != image_.get())
        displayed->setOverlayMask(n);
    renderAndRepaint();
}
