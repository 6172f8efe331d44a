// The image view in the centre of the main window: the picture being edited
// through ImageScrollArea, the colour under the pointer (status bar and LCH
// charts), the white-balance pipette of the colour panel with its magnifier,
// the neutral preview while N or the right button is held, dropped image
// files, and the host of the mask tools, which it also is.
//
// It keeps three versions of the picture in step: the picture (what is
// saved), the displayed copy (the picture itself from a zoom of 0.9, else a
// scaled copy) and the small preview copy (the masks panel's thumbnails).
// Every parameter, neutral-preview and mask change goes to each of them once.
//
// The picture may be turned or mirrored by a background task while the GUI
// thread pumps events; that task holds HDRImage::lock(). The view reads a
// picture only under tryLock(): while it fails, a paint shows the last
// rendered pixels and renders later, and the colour readout keeps its value.
// GUI thread only.
#pragma once

#include "ui/editing/ColorPanel.h"
#include "ui/editing/ImageScrollArea.h"
#include "ui/editing/MaskToolCallbacks.h"
#include "ui/editing/MaskTools.h"

#include <QColor>
#include <QCursor>
#include <QStringList>

#include <memory>
#include <vector>

class HDRImage;
class QMimeData;
struct ToneMapParams;

class ImageArea : public ImageScrollArea,
                  public MaskTools::Brush,
                  public MaskTools::Fill,
                  public MaskTools::RadialGradient,
                  public MaskTools::LinearGradient {
    Q_OBJECT

public:
    explicit ImageArea(QWidget* parent = nullptr);
    ~ImageArea() override;

    void setImages(const std::shared_ptr<HDRImage>& picture, const std::shared_ptr<HDRImage>& smallPicture);
    void clearImage();
    void setParameters(const ToneMapParams& params, bool keepColorCache, bool updateNow);
    void applyNeutralPreset(bool on);
    void setDropEnabled(bool enabled);
    // Keys the main window's event filter hands over (Qt key codes).
    void keyPressed(int key);
    void keyReleased(int key);
    // Ends every tool's operation: a pending gradient is committed into the
    // current mask, or thrown away with discard.
    void finishToolOperation(bool discard);
    void setColorPickerCallbacks(const ColorPickerCallbacks& callbacks);
    // Copies the record, registers the view's listeners and reads the tool settings.
    void setMaskToolCallbacks(const MaskToolCallbacks& callbacks);
    // Called by the colour panel whenever the pipette button toggles.
    void pipetteToggled();
    void updateColorUnderCursor();
    void updateCursor();

    const std::shared_ptr<HDRImage>& picture() const { return image_; }
    const std::shared_ptr<HDRImage>& smallPicture() const { return smallImage_; }
    std::shared_ptr<HDRImage> displayedPicture() const;
    bool isPointerInside() const { return pointerInside; }
    bool isColorFrozen() const { return colorFrozen; }
    bool isPanMode() const { return panMode; }

    // The mask tools' host.
    QRect viewRect() override;
    QRect displaySourceRect() override;
    QRect imageSourceRect() override;
    QPointF mapToDisplay(QPointF p) override;
    QPointF mapToImage(QPointF p) override;
    QPointF mapFromImage(QPointF q) override;
    float displayScale() override;
    float scale() override;
    void renderAndRepaint() override;
    void renderAndRepaintDisplayRect(const QRectF& displayRect) override;
    void repaint() override;
    void setCursor(const QCursor& cursor) override;
    void maskEdited() override;

signals:
    void dropFiles(QStringList files);
    void setNeutralPreset(bool state);
    void parametersChanged();
    void thumbnailChanged();
    void currentColorChanged(QColor color, bool valid);
    // Also the tools' report that a mask was committed or changed.
    void maskChanged() override;
    // Whether drops are welcome now; false without a receiver.
    bool dragEnter();

protected:
    void displayImageAboutToChange() override;
    void displayImageChanged(const std::shared_ptr<Image>& displayed) override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The picture, the displayed copy and the small copy, each once.
    std::vector<HDRImage*> versions() const;
    bool pipetteActive() const;
    int currentMaskNumber() const;
    int currentToolIndex() const;
    // The picture pixel under a view point, limited to the picture.
    QPoint imagePixelAt(QPointF viewPoint) const;
    QPointF imagePositionAt(QPointF viewPoint) const;
    QPoint pointerPosition() const;
    void toolPress(QMouseEvent* event);
    void toolMove(QMouseEvent* event);
    void toolRelease(QMouseEvent* event);
    void paintMagnifier(QPainter& painter, QPoint p);
    // The files of a drag or drop when every one is a local, supported image file; else none.
    static QStringList acceptedFiles(const QMimeData* data);

    // The listeners of the masks panel's record.
    void duplicateMask(int from, int to);
    void invertMask(int n);
    void clearMask(int n);
    void removeMask(int n);
    void toolChanged();
    void brushChanged(int sizeStep, float hardness);
    void toolsOpacityChanged(float opacity);
    void currentMaskChanged(int n, int previous);
    void maskHovered(int n);
    // f on the displayed copy and the small copy, maskEdited, then on the
    // picture when it is a separate object.
    template <typename Function>
    void onEveryVersion(Function f);

    ColorPickerCallbacks colorPickerCallbacks;
    MaskToolCallbacks maskToolCallbacks;
    QCursor pipetteCursor;
    std::shared_ptr<HDRImage> image_;
    std::shared_ptr<HDRImage> smallImage_;
    bool dropEnabled = true;
    bool toolPressHandled = false;
    bool pointerInside = false;
    bool neutralByRightButton = false;
    bool colorFrozen = false;
};
