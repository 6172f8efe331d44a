#include "ui/look/FrameLook.h"

#include "ui/look/StylePalette.h"

#include <QPainter>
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
// dialog frames.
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

void paintTitleBand(QWidget* window, const QWidget* titleWidget)
{
    const StylePalette& palette = StylePalette::instance();
    const int bottom = titleWidget->geometry().bottom();
    QPainter painter(window);
    painter.fillRect(QRect(QPoint(0, 0), QPoint(window->width() - 1, bottom)), palette.windowTitleBar());
    painter.setPen(palette.windowTitleBarBorder());
    painter.drawLine(0, bottom, window->width() - 1, bottom);
}

