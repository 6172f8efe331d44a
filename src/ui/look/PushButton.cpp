/*
 * A QPushButton that paints itself from a copy of its style option. It replaces the icon with a
 * white copy whose opacity depends on the button's state, then lets the style draw the button.
 * While the button has keyboard focus and is not hovered, it adds a rounded 2-pixel ring in the
 * palette's hover gradient around the contents.
 */
#include "ui/look/PushButton.h"

#include "ui/look/StylePalette.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

PushButton::PushButton(QWidget* parent)
    : QPushButton(parent)
{
}

void PushButton::paintEvent(QPaintEvent*)
{
    QStyleOptionButton option;
    initStyleOption(&option);
    const bool hovered = option.state & QStyle::State_MouseOver;

    if (!icon().isNull()) {
        // Icons take the alphas of the texts: disabledText, lightText, text.
        const QPixmap source = icon().pixmap(iconSize(), QIcon::Normal, QIcon::Off);
        if (!source.isNull()) {
            // Opacity out of 255: 50 when disabled, 210 when hovered, else 170.
            const int alpha = !isEnabled() ? 50 : hovered ? 210 : 170;
            // Through an image with alpha: an opaque pixmap would turn grey.
            QImage image = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QPainter tint(&image);
            // SourceIn keeps the icon's shape: each pixel becomes white, with its alpha scaled by
            // the fill's alpha.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(image.rect(), QColor(255, 255, 255, alpha));
            tint.end();
            // The same pixmap in every mode: the style must not grey it again.
            const QPixmap tinted = QPixmap::fromImage(image);
            QIcon icon;
            for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
                icon.addPixmap(tinted, mode);
            option.icon = icon;
        }
    }

    QPainter painter(this);
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);

    // No ring while hovered or for buttons that take no focus.
    if (focusPolicy() != Qt::NoFocus && hasFocus() && !hovered) {
        const QRect r = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
        int x1, y1, x2, y2;
        r.getCoords(&x1, &y1, &x2, &y2);
        QPainterPath path;
        // The ring reaches 7 pixels past the contents on each side and sits 1 pixel inside them
        // vertically. The gradient spans the contents plus 1 pixel above and below.
        path.addRoundedRect(QRectF(QPointF(x1 - 7, y1 + 1), QPointF(x2 + 7, y2 - 1)), 1, 1);
        const StylePalette& palette = StylePalette::instance();
        QLinearGradient gradient(x1, y1 - 1, x1, y2 + 1);
        gradient.setColorAt(0, palette.lightHoverPushButton());
        gradient.setColorAt(1, palette.darkHoverPushButton());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QBrush(gradient), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
}
