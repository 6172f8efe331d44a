// The Histogram dock, checked on the pixels it paints.
#include "GuiTestSupport.h"

#include "hdrimage/PictureFixtures.h"
#include "presets/Preset.h"
#include "presets/PresetRegistry.h"
#include "presets/ToneMapParams.h"
#include "ui/editing/HistogramPanel.h"
#include "ui/look/StylePalette.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace {

struct HistogramPanelRig {
    HistogramPanel panel;
    QRect area;

    HistogramPanelRig()
    {
        panel.resize(371, 240);
        panel.show();
        QApplication::processEvents();
        area = panel.findChild<QWidget*>(QStringLiteral("drawArea"))->geometry();
    }
    QImage grab()
    {
        QApplication::processEvents();
        return panel.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

int distance(QRgb a, const QColor& b)
{
    return std::max({std::abs(qRed(a) - b.red()), std::abs(qGreen(a) - b.green()), std::abs(qBlue(a) - b.blue())});
}

// The grid's lines: every twentieth of the width, every eighth of the height.
bool onGrid(const QRect& r, int x, int y)
{
    for (int i = 1; i <= 19; ++i)
        if (x == r.left() + int(float(r.width() + 2) * 0.05f * float(i)) - 1)
            return true;
    for (int j = 1; j <= 7; ++j)
        if (y == r.top() + int(float(r.height() + 2) * 0.125f * float(j)) - 1)
            return true;
    return false;
}

// Pixels of the area that are neither background nor faint grid.
int paintedPixels(const QImage& image, const QRect& area)
{
    const QColor background = StylePalette::instance().darkWindow();
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += distance(image.pixel(x, y), background) > (onGrid(area, x, y) ? 12 : 0);
    return count;
}

Histogram block(float red, float green, float blue, float k)
{
    Histogram h{};
    for (int i = 0; i < 256; ++i) {
        const float shape = float(i % 64) / 63.f;
        h.bins[i][0] = red * shape;
        h.bins[i][1] = green * shape;
        h.bins[i][2] = blue * shape;
        h.bins[i][3] = 0.f;
    }
    h.normalizers[0] = k;
    h.valid = true;
    return h;
}

} // namespace

TEST(HistogramPanel, WithoutABlockOnlyBackgroundFrameAndGrid)
{
    HistogramPanelRig p;
    const QImage empty = p.grab();
    EXPECT_EQ(paintedPixels(empty, p.area), 0);
    const QColor border = StylePalette::instance().windowBorder();
    EXPECT_LE(distance(empty.pixel(p.area.left() - 1, p.area.center().y()), border), 1);
    EXPECT_LE(distance(empty.pixel(p.area.center().x(), p.area.top() - 1), border), 1);
    // The coarse grid is brighter than the fine one, both barely.
    const int quarter = p.area.left() + int(float(p.area.width() + 2) * 0.25f) - 1;
    const int fine = p.area.left() + int(float(p.area.width() + 2) * 0.05f) - 1;
    const int y = p.area.top() + 3;
    EXPECT_GT(qGreen(empty.pixel(quarter, y)), qGreen(empty.pixel(fine, y)));
    EXPECT_GE(qGreen(empty.pixel(fine, y)), qGreen(empty.pixel(fine + 1, y)));

    p.panel.setHistogram(block(1.f, 0.5f, 0.2f, 1.f));
    EXPECT_GT(paintedPixels(p.grab(), p.area), 1000);
    p.panel.clearHistogram();
    EXPECT_FALSE(p.panel.currentHistogram().valid);
    EXPECT_EQ(p.grab(), empty);

    // A block whose valid flag is clear draws nothing either.
    Histogram invalid = block(1.f, 1.f, 1.f, 1.f);
    invalid.valid = false;
    p.panel.setHistogram(invalid);
    EXPECT_EQ(p.grab(), empty);
}

TEST(HistogramPanel, EqualChannelsShowOnlyGrey)
{
    HistogramPanelRig p;
    p.panel.setHistogram(block(0.8f, 0.8f, 0.8f, 1.f));
    const QImage image = p.grab();
    const QColor grey = toDisplayColor(165, 165, 165);
    const QColor background = StylePalette::instance().darkWindow();
    int greyPixels = 0;
    for (int y = p.area.top(); y <= p.area.bottom(); ++y) {
        for (int x = p.area.left(); x <= p.area.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (distance(c, background) <= (onGrid(p.area, x, y) ? 12 : 0))
                continue;
            ASSERT_EQ(distance(c, grey), 0) << x << "," << y;
            ++greyPixels;
        }
    }
    EXPECT_GT(greyPixels, 1000);
}

TEST(HistogramPanel, SevenColoursByTheChannelsThatReach)
{
    HistogramPanelRig p;
    // Red above green above blue everywhere: from the top down red alone,
    // red and green, then all three.
    p.panel.setHistogram(block(0.9f, 0.6f, 0.3f, 1.f));
    const QImage image = p.grab();
    const int x = p.area.left() + (p.area.width() - 1) * 63 / 255; // the bin of the tallest value
    const int h = p.area.height();
    const auto at = [&](float level) { return image.pixel(x, p.area.bottom() - int(level * h)); };
    EXPECT_EQ(distance(at(0.8f), toDisplayColor(220, 40, 40)), 0);
    EXPECT_EQ(distance(at(0.5f), toDisplayColor(220, 210, 0)), 0);
    EXPECT_EQ(distance(at(0.1f), toDisplayColor(165, 165, 165)), 0);
    EXPECT_LE(distance(at(0.95f), StylePalette::instance().darkWindow()), 12);
}

// k v above 1 reaches above the area and is cut at its top row.
TEST(HistogramPanel, ValuesAboveTheTopAreCutAtTheArea)
{
    HistogramPanelRig p;
    p.panel.setHistogram(block(2.f, 0.f, 0.f, 1.f));
    const QImage image = p.grab();
    const QColor red = toDisplayColor(220, 40, 40);
    const int x = p.area.left() + (p.area.width() - 1) * 63 / 255;
    EXPECT_EQ(distance(image.pixel(x, p.area.top()), red), 0);
    EXPECT_LE(distance(image.pixel(x, p.area.top() - 1), StylePalette::instance().windowBorder()), 1);
    EXPECT_GT(distance(image.pixel(x, p.area.top() - 2), red), 40);
}

// The road the main window takes: a preview rendered under a preset, its
// histogram computed and handed over.
TEST(HistogramPanel, PreviewOfASyntheticPicture)
{
    auto picture = fixtures::syntheticPicture(160, 100);
    picture->setToneMapParams(buildToneMapParams(*createDefaultPreset()));
    picture->computeHistogram();
    ASSERT_TRUE(picture->histogram()->valid);
    HistogramPanelRig p;
    p.panel.setHistogram(*picture->histogram());
    const QImage image = p.grab();
    std::set<QRgb> colours;
    for (int y = p.area.top(); y <= p.area.bottom(); ++y)
        for (int x = p.area.left(); x <= p.area.right(); ++x)
            colours.insert(image.pixel(x, y));
    EXPECT_TRUE(colours.count(toDisplayColor(165, 165, 165).rgb()));
    EXPECT_GE(colours.size(), 5u);
    EXPECT_GT(paintedPixels(image, p.area), 500);
}

// The panel fills its areas column by column; the polygons it stands for,
// filled by the painter, are the oracle.
TEST(HistogramPanel, ColumnFillEqualsThePolygons)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(0.f, 1.f);
    std::vector<Histogram> blocks = {block(0.9f, 0.6f, 0.3f, 1.f), block(2.f, 0.f, 0.f, 1.f),
                                     block(0.8f, 0.8f, 0.8f, 1.f), Histogram{}};
    Histogram noisy{};
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            noisy.bins[i][c] = value(rng) * value(rng) * 1.3f;
    noisy.normalizers[0] = 1.f;
    noisy.valid = true;
    blocks.push_back(noisy);
    for (const QRect& r : {QRect(5, 4, 361, 232), QRect(3, 2, 100, 60), QRect(0, 0, 700, 120)}) {
        for (int ratio : {1, 2}) {
            for (size_t b = 0; b < blocks.size(); ++b) {
                SCOPED_TRACE(testing::Message() << "block " << b << ", ratio " << ratio << ", width " << r.width());
                const QSize size = (r.size() + QSize(r.left() + 2, r.top() + 2)) * ratio;
                QImage polygons(size, QImage::Format_RGB32), columns(size, QImage::Format_RGB32);
                polygons.setDevicePixelRatio(ratio);
                columns.setDevicePixelRatio(ratio);
                polygons.fill(Qt::black);
                columns.fill(Qt::black);
                HistogramPanel::Areas areas;
                HistogramPanel::buildAreas(blocks[b], r, areas);
                {
                    QPainter painter(&polygons);
                    HistogramPanel::fillAreas(painter, r, areas);
                }
                {
                    QPainter painter(&columns);
                    painter.drawImage(r.topLeft(), HistogramPanel::rasterizeAreas(r, areas, ratio));
                }
                // The painter rounds vertices to its fixed-point grid, which
                // moves steep edges by a pixel or two: a differing pixel
                // finds its colour in the polygons' picture within two pixels,
                // but for the odd one where two edges cross in one pixel.
                int differing = 0, total = 0, far = 0;
                for (int y = 0; y < size.height(); ++y) {
                    for (int x = 0; x < size.width(); ++x) {
                        const QRgb mine = columns.pixel(x, y);
                        total += polygons.pixel(x, y) != qRgb(0, 0, 0);
                        if (polygons.pixel(x, y) == mine)
                            continue;
                        ++differing;
                        bool near = false;
                        for (int dy = -2; dy <= 2 && !near; ++dy)
                            for (int dx = -2; dx <= 2 && !near; ++dx)
                                near = polygons.rect().contains(x + dx, y + dy) &&
                                       polygons.pixel(x + dx, y + dy) == mine;
                        far += !near;
                    }
                }
                EXPECT_LE(far, std::max(3, total / 1000));
                EXPECT_LE(differing, std::max(2, total / 30)) << "of " << total;
            }
        }
    }
}
