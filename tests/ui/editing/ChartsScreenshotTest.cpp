// Screenshots of the LCH rows and the curves panel, taken on a real display
// (under Xvfb) at every look variant.
#include "GuiTestSupport.h"

#include "image/Image.h"
#include "presets/Preset.h"
#include "ui/editing/CurveControl.h"
#include "ui/editing/CurvesPanel.h"
#include "ui/editing/LCHControl.h"
#include "ui/editing/ParameterLCHControlEx.h"

#include "ui_ParameterLCHControlEx.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// A test background: the hue wheel across, fading towards the bottom.
QImage hueBackground(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        // The fade goes from 1 in the top row to 0.5 in the bottom one; max(1, ...) keeps a
        // one-row image from dividing by zero.
        const double fade = 1.0 - 0.5 * y / std::max(1, size.height() - 1);
        for (int x = 0; x < size.width(); ++x) {
            const QColor c = QColor::fromHsvF(std::fmod(double(x) / size.width(), 1.0), 0.55, 0.42 * fade);
            image.setPixel(x, y, c.rgb());
        }
    }
    return image;
}

// Luma from black to white across, darkened to keep the curve readable.
QImage lumaBackground(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int x = 0; x < size.width(); ++x) {
        // The grey level runs from 10 at the left to 130 at the right, with the same guard for a
        // one-column image.
        const int v = int(10 + 120.0 * x / std::max(1, size.width() - 1));
        for (int y = 0; y < size.height(); ++y)
            image.setPixel(x, y, qRgb(v, v, v));
    }
    return image;
}

// The row holds pointers into preset, which is declared first so it is built before the row and
// destroyed after it.
struct ScreenshotRow {
    Preset preset{QStringLiteral("Screenshot")};
    ParameterLCHControlEx row;

    ScreenshotRow()
    {
        // The row is given three consecutive lists starting at l; the first and third get points
        // here, and the middle one is left as the preset has it.
        const int l = pointListIndex(PointParameter::Saturation, PointsKind);
        preset.points[l] = PointList{{0.08, 0.45, 0.3f}, {0.33, -0.5, 0.25f}, {0.58, 0.7, 0.4f}, {0.86, -0.2, 0.3f}};
        preset.points[l + 2] = PointList{{0.15, -0.4, 0.6f}, {0.7, 0.55, 0.8f}};
        preset.values[PresetValue::Saturation] = 24;
        row.setLabelText(QStringLiteral("Saturation"));
        row.setLightsLabelText(QStringLiteral("Saturation lights"));
        row.setChromaBackground(hueBackground, QColor(220, 220, 220), QColor(255, 255, 255));
        row.setLuminanceBackground(lumaBackground, QColor(220, 220, 220), QColor(255, 200, 80));
        const int v = PresetValue::Saturation, lights = PresetValue::SaturationLights;
        // Value, lights value, the three point lists and their reset copies all point into preset,
        // so edits in the row change preset directly.
        row.setParameter(&preset.values[v], &preset.resetValues[resetIndexOf(v)], &preset.values[lights],
                         &preset.resetValues[resetIndexOf(lights)], &preset.points[l], &preset.points[l + 1],
                         &preset.points[l + 2], &preset.resetPoints[l], &preset.resetPoints[l + 1],
                         &preset.resetPoints[l + 2]);
        row.resize(333, 121);
        row.show();
        QApplication::processEvents();
    }
    // Processes pending events first, so the grab shows the finished layout and paint.
    QPixmap grab()
    {
        QApplication::processEvents();
        return row.grab();
    }
};

} // namespace

TEST(ChartsScreenshot, LchRows)
{
    // Without a display there is nothing to photograph, so the test is skipped instead of failing.
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots are taken on a display";
    QWidget sheet;
    sheet.setWindowTitle(QStringLiteral("LCH rows"));
    auto* layout = new QVBoxLayout(&sheet);

    // Chroma: the first point selected (ring and radius pointer), a greenish pick.
    ScreenshotRow chroma;
    // The picked colour is set through a static call, so it reaches all three rows; it is cleared
    // at the end so later tests see no pick.
    LCHControl::setPickedColor(true, ColorRgbFloat{0.35f, 0.8f, 0.3f});
    ScreenshotRow luma;
    luma.row.form()->luminanceButton->click();
    ScreenshotRow mask;
    MaskPreset maskPreset(QStringLiteral("Mask"), 1, 1);
    const int v = PresetValue::Saturation, lights = PresetValue::SaturationLights;
    // The mask row gets only value pointers and no point lists, and its chart is disabled.
    mask.row.setMaskParameter(&maskPreset.values[v], &maskPreset.resetValues[resetIndexOf(v)],
                              &maskPreset.values[lights], &maskPreset.resetValues[resetIndexOf(lights)]);
    mask.row.setChartEnabled(false);

    for (ScreenshotRow* r : {&chroma, &luma, &mask}) {
        r->row.setParent(&sheet);
        layout->addWidget(&r->row);
    }
    // Room for three rows of about 125 pixels each, plus 12 for margins.
    sheet.resize(345, 3 * 125 + 12);
    sheet.show();
    QApplication::processEvents();
    GuiTest::saveScreenshot(sheet.grab(), QStringLiteral("lch-rows"));
    // Detaching the rows keeps the sheet from deleting them; each ScreenshotRow stays the owner of
    // its own widget.
    for (ScreenshotRow* r : {&chroma, &luma, &mask})
        r->row.setParent(nullptr);
    LCHControl::setPickedColor(false, ColorRgbFloat{0.f, 0.f, 0.f});
}

TEST(ChartsScreenshot, CurvesPanelOverHistogram)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots are taken on a display";
    const QString path = QStringLiteral(VUO_SOURCE_DIR "/resources/samples/room/room_+0.jpg");
    // The sample is loaded with a default IccProfile; a zero width means loading failed, and
    // errorText says why.
    const std::shared_ptr<Image> image = Image::load(path, false, IccProfile());
    ASSERT_GT(image->width(), 0) << qPrintable(image->errorText);
    // The histogram must be computed before the panel can draw it under the curves.
    image->computeHistogram();
    ASSERT_TRUE(image->histogram()->valid);

    auto preset = std::make_shared<Preset>(QStringLiteral("Screenshot"));
    preset->curve = CurvePoints{QPointF(0, 0.04), QPointF(0.3, 0.24), QPointF(0.72, 0.82), QPointF(1, 0.97)};
    preset->curveR = CurvePoints{QPointF(0, 0), QPointF(0.5, 0.58), QPointF(1, 1)};
    preset->curveG = CurvePoints{QPointF(0, 0.05), QPointF(1, 0.95)};
    preset->curveB = CurvePoints{QPointF(0, 0), QPointF(0.45, 0.38), QPointF(1, 1)};
    CurvesPanel panel;
    panel.setPreset(preset);
    panel.setHistogram(*image->histogram());
    panel.resize(330, 300);
    panel.show();
    QApplication::processEvents();
    GuiTest::saveScreenshot(panel.grab(), QStringLiteral("curves-rgb"));
    // A second screenshot is taken after clicking the button named buttonB.
    panel.findChild<QPushButton*>(QStringLiteral("buttonB"))->click();
    QApplication::processEvents();
    GuiTest::saveScreenshot(panel.grab(), QStringLiteral("curves-blue"));
}
