/*
 * Builds one row of the masks list and the brush button's grid popup. A mask row (number other
 * than 0) gets an opacity slider inside the opacity button's menu, a label that turns into a line
 * edit on double-click, and an enabled box; the base row hides these controls and ignores the
 * event filter. Rows act only through the four static callbacks, and each call is skipped while
 * its callback is unset. Opacity goes out with final false on every slider step and with final
 * true once per change, on a left release or when the popup hides. BrushMenu turns the cell under
 * the mouse into size and hardness steps and adopts them on a left click.
 */
#include "ui/editing/MaskPanel.h"

#include "ui/editing/Slider.h"
#include "ui/look/StylePalette.h"

#include "ui_MaskPanel.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QWidgetAction>

#include <cmath>

// Static, so one set serves every row; each call passes the row so the receiver can tell which
// mask acted.
std::function<void(MaskPanel*, const QString&)> MaskPanel::renameCallback;
std::function<void(MaskPanel*, bool)> MaskPanel::enabledCallback;
std::function<void(MaskPanel*, int, bool)> MaskPanel::opacityCallback;
std::function<void(bool)> MaskPanel::overlayCallback;

namespace {

// 32-bit ARGB in transparent grey: writeMaskToAlpha then sets the top byte of
// each pixel, leaving a grey silhouette of the mask.
QImage preparedThumbnail(const QImage& image)
{
    if (image.isNull())
        return image;
    // The conversion keeps only the size: the fill then overwrites every pixel, so a 64 x 48 input
    // becomes 64 x 48 pixels of (192, 192, 192, 0) whatever it showed.
    QImage copy = image.convertToFormat(QImage::Format_ARGB32);
    copy.fill(QColor(192, 192, 192, 0));
    return copy;
}

void reportOverlay(bool show)
{
    if (MaskPanel::overlayCallback)
        MaskPanel::overlayCallback(show);
}

} // namespace

MaskPanel::MaskPanel(const QString& name, QListWidgetItem* listItem, int number, const QImage& image,
                     bool ready)
    : QWidget(nullptr),
      thumbnail(preparedThumbnail(image)),
      maskNumber(number),
      item(listItem),
      thumbnailReady(ready),
      ui(new Ui::MaskPanel)
{
    ui->setupUi(this);
    // The base row keeps this text; mask rows replace it with their name below.
    ui->lineEdit->setText(tr("Mask"));
    ui->label->setText(name);
    // The container of the rename line edit stays hidden until startRename shows it.
    ui->widget->hide();
    if (maskNumber != 0) {
        ui->lineEdit->setText(name);
        menu = new QMenu(this);
        // The range starts at 1, so the slider never reports an opacity of 0; QWidgetAction takes
        // ownership of its default widget.
        opacitySlider = new Slider;
        opacitySlider->setOrientation(Qt::Horizontal);
        opacitySlider->setFixedSize(100, 13);
        opacitySlider->setRange(1, 100);
        opacitySlider->setValue(100);
        // The filter sees the popup open and close through the slider's Show and Hide, and its
        // left release.
        opacitySlider->installEventFilter(this);
        connect(opacitySlider, &QSlider::valueChanged, this, &MaskPanel::opacityValueChanged);
        auto* action = new QWidgetAction(menu);
        action->setDefaultWidget(opacitySlider);
        menu->addAction(action);
        // A wheel or key change reaches the history when the popup closes.
        connect(menu, &QMenu::aboutToHide, this, &MaskPanel::reportFinalOpacity);
        ui->opacityButton->setMenu(menu);
        // The menu arrow would leave too little room for "100" in 38 pixels.
        ui->opacityButton->setStyleSheet(
            QStringLiteral("QPushButton { %1 } QPushButton::menu-indicator { image: none; width: 0px; }")
                .arg(ui->opacityButton->styleSheet()));
    } else {
        ui->maskEnabled->hide();
        ui->imageArea->hide();
        ui->opacityButton->hide();
        ui->separator->hide();
        ui->label->setAlignment(Qt::AlignCenter);
    }
    // Installed for the base row too, where eventFilter returns at once.
    ui->maskEnabled->installEventFilter(this);
    ui->label->installEventFilter(this);
}

MaskPanel::~MaskPanel() = default;

void MaskPanel::setOpacity(int value)
{
    ui->opacityButton->setText(QString::number(value));
    if (opacitySlider) {
        // Blocked so that a value set from outside neither marks a pending change nor calls
        // opacityCallback.
        const QSignalBlocker blocker(opacitySlider);
        opacitySlider->setValue(value);
    }
}

void MaskPanel::setEnabledChecked(bool checked)
{
    // Blocked so that setting the box from outside does not call enabledCallback.
    const QSignalBlocker blocker(ui->maskEnabled);
    ui->maskEnabled->setChecked(checked);
}

void MaskPanel::setThumbnail(const QImage& image)
{
    // Does not repaint; the next paint, or flagThumbnailReady, shows it.
    thumbnail = preparedThumbnail(image);
}

void MaskPanel::flagThumbnailReady()
{
    thumbnailReady = true;
    // repaint draws at once rather than waiting for a later update.
    repaint();
}

void MaskPanel::startRename()
{
    // The base row cannot be renamed.
    if (maskNumber == 0)
        return;
    renaming = true;
    ui->separator->hide();
    ui->label->hide();
    ui->widget->show();
    ui->lineEdit->setFocus(Qt::OtherFocusReason);
}

void MaskPanel::on_maskEnabled_toggled(bool checked)
{
    if (enabledCallback)
        enabledCallback(this, checked);
}

void MaskPanel::opacityValueChanged(int value)
{
    ui->opacityButton->setText(QString::number(value));
    // Marks a value the history has not yet seen with final true.
    opacityPending = true;
    if (opacityCallback)
        opacityCallback(this, value, false);
}

void MaskPanel::reportFinalOpacity()
{
    // Returns unless a non-final value went out since the last final one, so the aboutToHide that
    // follows a left release reports nothing again.
    if (!opacityPending || !opacitySlider)
        return;
    opacityPending = false;
    if (opacityCallback)
        opacityCallback(this, opacitySlider->value(), true);
}

void MaskPanel::on_lineEdit_editingFinished()
{
    // Return moves the focus on, whose loss reports a second time.
    if (!renaming)
        return;
    renaming = false;
    const QString name = ui->lineEdit->text();
    ui->label->setText(name);
    ui->widget->hide();
    ui->separator->show();
    ui->label->show();
    if (renameCallback)
        renameCallback(this, name);
}

bool MaskPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Returns false in every case, so the watched widgets still get every event.
    if (maskNumber == 0)
        return false;
    const QEvent::Type type = event->type();
    if (watched == ui->maskEnabled) {
        // Pointer on the enabled box hides the overlay; leaving it shows it again.
        if (type == QEvent::Enter)
            reportOverlay(false);
        else if (type == QEvent::Leave)
            reportOverlay(true);
    } else if (watched == ui->label) {
        if (type == QEvent::MouseButtonDblClick)
            startRename();
    } else if (watched == opacitySlider) {
        if (type == QEvent::Show) {
            reportOverlay(false);
        } else if (type == QEvent::Hide) {
            reportOverlay(true);
        } else if (type == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            // Set first so that a click that moves nothing still reports a final value.
            opacityPending = true;
            reportFinalOpacity();
            // Its aboutToHide then finds nothing pending.
            menu->hide();
        }
    }
    return false;
}

QRect MaskPanel::thumbnailRect() const
{
    // Shifted one pixel down to match the border lines paintEvent draws one pixel above and left
    // of the target.
    const QRect start = ui->imageArea->geometry().translated(0, 1);
    if (thumbnail.isNull() || thumbnail.height() <= 0 || thumbnail.width() <= 0)
        return start;
    QRect target = start;
    // Fits the thumbnail inside the area at its own aspect ratio: with a 60 x 30 area, a 200 x 100
    // thumbnail gives w 60 and fills it, 100 x 100 gives 30 x 30, and 400 x 100 gives w 120, too
    // wide, so 60 x 15; the result is centred in the area.
    const int w = int(std::lround(double(thumbnail.width()) * start.height() / thumbnail.height()));
    if (start.width() < w)
        target.setHeight(int(std::lround(double(thumbnail.height()) * start.width() / thumbnail.width())));
    else
        target.setWidth(w);
    target.moveCenter(start.center());
    return target;
}

void MaskPanel::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // Nothing extra for the base row, a null thumbnail or one not yet flagged ready.
    if (maskNumber == 0 || thumbnail.isNull() || !thumbnailReady)
        return;
    const StylePalette& palette = StylePalette::instance();
    const QRect target = thumbnailRect();
    QPainter painter(this);
    painter.fillRect(target, palette.windowBorder());
    if (hasContent) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, thumbnail);
    } else {
        painter.save();
        painter.setClipRect(target);
        const QColor light(96, 96, 96), dark(64, 64, 64);
        // 4-pixel checker squares; the clip trims the last row and column, so a 30-pixel-high
        // target gets rows 0 to 7 with the last 2 pixels high.
        for (int row = 0; row * 4 < target.height(); ++row)
            for (int column = 0; column * 4 < target.width(); ++column)
                painter.fillRect(target.left() + 4 * column, target.top() + 4 * row, 4, 4,
                                 (row + column) % 2 == 0 ? light : dark);
        painter.restore();
    }
    // Border on the top and left edges only, one pixel outside the target.
    painter.setPen(palette.darkWindowBorder());
    painter.drawLine(target.left() - 1, target.top() - 1, target.right(), target.top() - 1);
    painter.drawLine(target.left() - 1, target.top() - 1, target.left() - 1, target.bottom());
}

// BrushMenu ------------------------------------------------------------------

BrushMenu::BrushMenu(QWidget* parent) : QWidget(parent)
{
    setFixedSize(150, 150);
    setMouseTracking(true);
}

QRect BrushMenu::cellRect(int column, int row) const
{
    // With the fixed 150 x 150 size, cw and ch are 151 / 5 = 30 and x0, y0 are 30 - 15 - 14 = 1,
    // so cells start at 1, 31, 61, 91 and 121, leaving 2 pixels between them.
    const int cw = (width() + 1) / 5, ch = (height() + 1) / 5;
    const int x0 = cw - cw / 2 - 14, y0 = ch - ch / 2 - 14;
    return QRect(x0 + column * cw, y0 + row * ch, 28, 28);
}

void BrushMenu::smallerSize()
{
    // Each step stays within 1..5 and the signal is emitted only when it changes.
    if (sizeStep > 1) {
        --sizeStep;
        emit parametersChanged();
    }
}

void BrushMenu::largerSize()
{
    if (sizeStep < 5) {
        ++sizeStep;
        emit parametersChanged();
    }
}

void BrushMenu::smallerHardness()
{
    if (hardnessStep > 1) {
        --hardnessStep;
        emit parametersChanged();
    }
}

void BrushMenu::largerHardness()
{
    if (hardnessStep < 5) {
        ++hardnessStep;
        emit parametersChanged();
    }
}

void BrushMenu::mouseMoveEvent(QMouseEvent* event)
{
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 5; ++column) {
            if (!cellRect(column, row).contains(event->pos()))
                continue;
            // Column 0 gives size 5 and row 0 hardness 5; over the gap between cells nothing
            // changes, so the last hovered cell stays.
            const int size = 5 - column, hardness = 5 - row;
            if (size != hoverSize || hardness != hoverHardness) {
                hoverSize = size;
                hoverHardness = hardness;
                update();
            }
            return;
        }
    }
}

void BrushMenu::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (hoverSize != 0 || hoverHardness != 0) {
        // 0 means no cell is hovered.
        hoverSize = hoverHardness = 0;
        update();
    }
}

void BrushMenu::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && hoverSize != 0) {
        sizeStep = hoverSize;
        hardnessStep = hoverHardness;
        update();
    }
    // Emitted for every press, whatever the button or position.
    emit parametersChanged();
}

void BrushMenu::paintEvent(QPaintEvent*)
{
    const StylePalette& palette = StylePalette::instance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 5; ++column) {
            const int s = 5 - column, h = 5 - row;
            const QRect cell = cellRect(column, row);
            const bool selected = s == sizeStep && h == hardnessStep;
            const bool hovered = s == hoverSize && h == hoverHardness;
            const auto fill = [&](const QColor& top, const QColor& bottom) {
                QLinearGradient gradient(0, cell.top() - 1, 0, cell.bottom() + 1);
                gradient.setColorAt(0, top);
                gradient.setColorAt(1, bottom);
                painter.fillRect(cell, gradient);
            };
            if (selected)
                fill(palette.lightCheckedToolButton(), palette.darkCheckedToolButton());
            // Drawn after the selection fill, so a hovered selected cell shows the hover colours.
            if (hovered)
                fill(palette.lightHoverToolButton(), palette.darkHoverToolButton());

            // The dot's radius is 2s + 1, and it stays fully opaque out to focal before fading to
            // clear at the rim: for s = 5, hardness 5 gives focal 10 of 11, hardness 3 gives 10 -
            // floor(10 * 2 / 4) = 5, and hardness 1 gives 0, fading from the centre.
            const int r = 2 * s;
            const qreal radius = r + 1;
            const int focal = r - int(std::floor(double(r) * (5 - h) / 4.0));
            const int alpha = selected || hovered ? 195 : 176;
            const QPointF centre(cell.left() + 14, cell.top() + 14);
            QRadialGradient gradient(centre, radius);
            gradient.setColorAt(0, QColor(255, 255, 255, alpha));
            gradient.setColorAt(focal / radius, QColor(255, 255, 255, alpha));
            gradient.setColorAt(1, QColor(255, 255, 255, 0));
            painter.setBrush(gradient);
            painter.drawEllipse(centre, radius, radius);
        }
    }
}
