#include "ui/look/FrameLook.h"

#include "ui/look/StylePalette.h"

#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QVector>
#include <QWidget>

static void initFrameResourcesOutsideNamespace()
{
    Q_INIT_RESOURCE(frames);
}

void initFrameResources()
{
    initLookResources();
    static const bool done = (initFrameResourcesOutsideNamespace(), true);
    (void)done;
}

namespace {

// The frame, its title band and the hovered close button, shared with the
// dialog frames. The window buttons keep their 19-pixel height: the push
// buttons' minimum height and padding would make the title band taller.
const char* frameStyleSheet = R"(QFrame#frame[border="true"] {
    border: 1px solid <windowTitleBar>;
    border-top: 1px solid <lightWindowTitleBarBorder>;
    border-radius: 5px;
    padding: 1px 2px 2px 2px;
})";
const char* titleStyleSheet = R"(QPushButton {
    margin-left: 0px;
    margin-right: 0px;
    border-color: <windowTitleBarBorder>;
    min-height: 0px;
    padding-top: 0px;
    padding-bottom: 0px;
})";
const char* closeStyleSheet = R"(QPushButton#closeButton:hover {
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 <lightHoverClosePushButton>, stop: 1 <darkHoverClosePushButton>);
}
QPushButton#closeButton:pressed {
    background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 <lightHoverClosePushButton>, stop: 1 <darkPressedClosePushButton>);
})";

}  // namespace

QString frameSheet()
{
    return fillStyleSheet(QLatin1String(frameStyleSheet));
}

QString titleBarSheet()
{
    return fillStyleSheet(QLatin1String(titleStyleSheet));
}

QString titleMenuBarSheet()
{
    return fillStyleSheet(QStringLiteral("QMenuBar { background: <windowTitleBar>; }"));
}

QString closeButtonSheet()
{
    return fillStyleSheet(QLatin1String(closeStyleSheet));
}

QBitmap roundedMask(const QSize& size)
{
    QBitmap mask(size);
    mask.fill(Qt::color0);
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(QRect(QPoint(0, 0), size), 7, 7);
    return mask;
}

namespace {

// The rows of a rounded corner as spans, taken once from a small painted mask:
// the corners of a larger mask are painted alike, and every row between them
// is whole.
struct CornerRows {
    static constexpr int side = 32;
    static constexpr int rows = side / 2;
    // Left and right inset of each of the top and bottom rows; -1: empty row.
    int topLeft[rows], topRight[rows], bottomLeft[rows], bottomRight[rows];

    CornerRows()
    {
        const QImage image = roundedMask(QSize(side, side)).toImage().convertToFormat(QImage::Format_Mono);
        auto insets = [&image](int y, int& left, int& right) {
            left = right = -1;
            for (int x = 0; x < side; ++x)
                if (image.pixelIndex(x, y) == 1) {
                    left = x;
                    break;
                }
            for (int x = side - 1; x >= 0; --x)
                if (image.pixelIndex(x, y) == 1) {
                    right = side - 1 - x;
                    break;
                }
        };
        for (int y = 0; y < rows; ++y) {
            insets(y, topLeft[y], topRight[y]);
            insets(side - 1 - y, bottomLeft[y], bottomRight[y]);
        }
    }
};

}  // namespace

QRegion roundedRegion(const QSize& size)
{
    const int w = size.width();
    const int h = size.height();
    if (w < CornerRows::side || h < CornerRows::side)
        return QRegion(roundedMask(size));
    static const CornerRows corner;
    // Only the rows that differ from a whole one are listed on their own.
    int top = 0;
    while (top < CornerRows::rows && !(corner.topLeft[top] == 0 && corner.topRight[top] == 0))
        ++top;
    int bottom = 0;
    while (bottom < CornerRows::rows && !(corner.bottomLeft[bottom] == 0 && corner.bottomRight[bottom] == 0))
        ++bottom;
    QVector<QRect> rects;
    rects.reserve(top + bottom + 1);
    for (int y = 0; y < top; ++y)
        if (corner.topLeft[y] >= 0)
            rects.append(QRect(corner.topLeft[y], y, w - corner.topLeft[y] - corner.topRight[y], 1));
    rects.append(QRect(0, top, w, h - top - bottom));
    for (int y = bottom - 1; y >= 0; --y)
        if (corner.bottomLeft[y] >= 0)
            rects.append(QRect(corner.bottomLeft[y], h - 1 - y, w - corner.bottomLeft[y] - corner.bottomRight[y], 1));
    QRegion region;
    region.setRects(rects.constData(), rects.size());
    return region;
}

void paintTitleBand(QWidget* window, const QWidget* titleWidget)
{
    const StylePalette& palette = StylePalette::instance();
    const int bottom = titleWidget->geometry().bottom();
    QPainter painter(window);
    painter.fillRect(QRect(QPoint(0, 0), QPoint(window->width() - 1, bottom)), palette.windowTitleBar());
    painter.setPen(palette.windowTitleBarBorder());
    painter.drawLine(0, bottom, window->width() - 1, bottom);
}

