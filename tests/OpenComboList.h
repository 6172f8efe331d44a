// The open list of a combo box as the user sees it: which texts its entries
// really draw (a paint device that records the strings painted on it, so an
// elided entry shows up as the elided string, whatever the delegate), and
// whether the list stays on the screen.
#pragma once

#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPainter>
#include <QPaintEngine>
#include <QScreen>
#include <QWindow>
#include <QtTest/QTest>

#include <algorithm>
#include <climits>
#include <functional>
#include <utility>
#include <vector>

class TextRecorder : public QPaintDevice {
public:
    explicit TextRecorder(const QSize& size) : size(size) {}

    QPaintEngine* paintEngine() const override { return &engine; }
    QStringList texts() const { return engine.texts; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        const QScreen* screen = QGuiApplication::primaryScreen();
        switch (metric) {
        case PdmWidth:
            return size.width();
        case PdmHeight:
            return size.height();
        case PdmWidthMM:
            return qRound(size.width() * 25.4 / screen->logicalDotsPerInchX());
        case PdmHeightMM:
            return qRound(size.height() * 25.4 / screen->logicalDotsPerInchY());
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmPhysicalDpiX:
            return qRound(screen->logicalDotsPerInchX());
        case PdmDpiY:
        case PdmPhysicalDpiY:
            return qRound(screen->logicalDotsPerInchY());
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    // Every feature, so that QPainter hands the texts over as they are
    // instead of drawing them as paths.
    struct Engine : QPaintEngine {
        Engine() : QPaintEngine(AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override { texts.append(item.text()); }
        Type type() const override { return User; }
        QStringList texts;
    };

    QSize size;
    mutable Engine engine;
};

// The text each entry of an open list paints, entry by entry (scrolled into
// view in turn), joined when an entry paints more than one run.
inline QStringList drawnEntryTexts(QComboBox* combo)
{
    QAbstractItemView* list = combo->view();
    QWidget* viewport = list->viewport();
    QStringList drawn;
    for (int row = 0; row < combo->count(); ++row) {
        const QModelIndex index = combo->model()->index(row, combo->modelColumn(), combo->rootModelIndex());
        list->scrollTo(index);
        const QRect rect = list->visualRect(index);
        TextRecorder recorder(viewport->size());
        viewport->render(&recorder, rect.topLeft(), QRegion(rect));
        drawn.append(recorder.texts().join(QString()));
    }
    return drawn;
}

// Opens the list, expects every entry drawn whole and the list inside the
// screen's available area, runs `whileOpen` with the list, and closes it
// again. `what` names the box in the messages.
inline void expectOpenListWhole(QComboBox* combo, const QString& what,
                                const std::function<void(QWidget* list)>& whileOpen = nullptr)
{
    SCOPED_TRACE(qPrintable(what));
    ASSERT_GT(combo->count(), 0);
    combo->showPopup();
    QWidget* popup = combo->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    QStringList entries;
    for (int row = 0; row < combo->count(); ++row)
        entries.append(combo->itemText(row));
    EXPECT_EQ(drawnEntryTexts(combo), entries);
    // The offscreen platform moves a window by the frame it would have had.
    const QMargins moved = GuiTest::onScreen() ? QMargins() : popup->windowHandle()->frameMargins();
    const QRect screen = combo->screen()->availableGeometry().marginsAdded(moved);
    EXPECT_TRUE(screen.contains(popup->frameGeometry()))
        << "list at " << popup->frameGeometry().x() << ", " << popup->frameGeometry().y() << " size "
        << popup->width() << " x " << popup->height() << " beyond the screen's " << screen.width() << " x "
        << screen.height();
    EXPECT_GE(popup->width(), combo->width());
    if (whileOpen)
        whileOpen(popup);
    combo->hidePopup();
}

// Checks the open list of every enabled box of the dialog (expectOpenListWhole)
// and returns how many it opened.
inline int expectOpenListsWhole(QWidget* dialog, const QString& context)
{
    int opened = 0;
    for (QComboBox* combo : dialog->findChildren<QComboBox*>()) {
        if (!combo->isEnabled() || !combo->isVisible())
            continue;
        expectOpenListWhole(combo, context + QStringLiteral(": ") + combo->objectName());
        ++opened;
    }
    return opened;
}

// The same on X, taking each box with its open list from the screen; the
// pictures, each under the box's name, stand side by side in
// build/screenshots/<name>-<variant>.png.
inline void screenshotOpenLists(QWidget* dialog, const QString& name)
{
    std::vector<std::pair<QString, QImage>> shots;
    for (QComboBox* combo : dialog->findChildren<QComboBox*>()) {
        if (!combo->isEnabled() || !combo->isVisible())
            continue;
        expectOpenListWhole(combo, name + QStringLiteral(": ") + combo->objectName(), [&](QWidget* list) {
            spinFor(150);
            const QRect box(combo->mapToGlobal(QPoint(0, 0)), combo->size());
            const QRect g = box.united(list->frameGeometry()).adjusted(-12, -12, 12, 12);
            QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
            shot.setDevicePixelRatio(1);
            shots.emplace_back(combo->objectName(), shot);
        });
    }
    ASSERT_FALSE(shots.empty());
    const int ratio = qRound(dialog->devicePixelRatioF());
    const int caption = 18 * ratio, gap = 8 * ratio;
    int width = gap, height = 0;
    for (const auto& shot : shots) {
        width += shot.second.width() + gap;
        height = std::max(height, shot.second.height());
    }
    QImage sheet(width, caption + height + gap, QImage::Format_RGB32);
    sheet.fill(QColor(40, 40, 40));
    QPainter painter(&sheet);
    QFont font = dialog->font();
    font.setPixelSize(11 * ratio);
    painter.setFont(font);
    painter.setPen(Qt::white);
    int x = gap;
    for (const auto& shot : shots) {
        painter.drawText(QRect(x, 0, shot.second.width(), caption), Qt::AlignLeft | Qt::AlignVCenter, shot.first);
        painter.drawImage(x, caption, shot.second);
        x += shot.second.width() + gap;
    }
    painter.end();
    GuiTest::saveScreenshot(sheet, name);
}
