/*
 * Checks a status bar panel by finding its child labels by object name and reading their text
 * after each setter call. The helpers look labels up and gather the three channel values with
 * their unit. The tests cover number formatting, clearing, how the channel labels look, and
 * whether a label widens as soon as its text changes inside a real main window's status bar.
 */
#include "GuiTestSupport.h"

#include "app/StatusBarPanel.h"
#include "ui/look/StylePalette.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

#include <functional>

namespace {

QString label(const StatusBarPanel& panel, const char* name)
{
    const QLabel* l = panel.findChild<QLabel*>(QString::fromLatin1(name));
    // EXPECT rather than ASSERT, since gtest's fatal assertions only work in functions returning
    // void; a missing label still fails the test and yields a marker text instead of a null
    // dereference.
    EXPECT_NE(l, nullptr) << name;
    return l ? l->text() : QStringLiteral("<missing>");
}

QStringList colourTexts(const StatusBarPanel& panel)
{
    // Order R, G, B, unit, matching the expected lists in the tables below.
    return {label(panel, "labelR"), label(panel, "labelG"), label(panel, "labelB"), label(panel, "labelUnit")};
}

} // namespace

TEST(StatusBarPanel, DimensionsZoomAndColourReadAsTheUserExpects)
{
    StatusBarPanel panel;
    const struct {
        int width, height;
        const char* text;
    } dimensions[] = {
        {6000, 4000, "6000x4000 [24 Mpix]"},
        {3000, 2000, "3000x2000 [6.0 Mpix]"},
        {3648, 2736, "3648x2736 [10.0 Mpix]"}, // 9.98: below 10, one decimal
        {4000, 2500, "4000x2500 [10 Mpix]"},
        {5184, 3456, "5184x3456 [18 Mpix]"}, // 17.9 rounds
        {0, 0, "0x0 [0.0 Mpix]"},
    };
    // Megapixels below 10 keep one decimal, others round to whole: 3648x2736 is 9.98 and shows
    // "10.0", 4000x2500 is exactly 10 and shows "10", 5184x3456 is 17.9 and shows "18".
    for (const auto& d : dimensions) {
        panel.setDimensions(d.width, d.height);
        EXPECT_EQ(label(panel, "labelDimensions"), d.text);
    }

    const struct {
        float scale;
        const char* text;
    } zooms[] = {{0.3333f, "33%"}, {1.0f, "100%"}, {0.125f, "13%"}, {16.0f, "1600%"}, {0.004f, "0%"}};
    // Percent is scale times 100 rounded: 0.125 gives 12.5 and shows "13%"; 0.004 gives 0.4 and
    // shows "0%".
    for (const auto& z : zooms) {
        panel.setZoom(z.scale);
        EXPECT_EQ(label(panel, "labelZoom"), z.text);
    }

    const struct {
        QColor colour;
        QStringList texts;
    } colours[] = {
        {QColor(255, 128, 0), {"100", "50.2", "0.0", "%"}},
        {QColor(254, 1, 127), {"99.6", "0.4", "49.8", "%"}},
    };
    // Each channel is its share of 255 with one decimal, full scale shown as "100": 128 gives
    // 50.2, 1 gives 0.4.
    for (const auto& c : colours) {
        panel.setColor(c.colour);
        EXPECT_EQ(colourTexts(panel), c.texts);
    }
}

TEST(StatusBarPanel, ClearEmptiesEveryValueIncludingTheUnit)
{
    StatusBarPanel panel;
    const QStringList empty = {"", "", "", ""};
    EXPECT_EQ(colourTexts(panel), empty); // a new panel starts clear
    EXPECT_EQ(label(panel, "labelDimensions"), "");

    panel.setDimensions(6000, 4000);
    panel.setZoom(0.5f);
    panel.setColor(QColor(1, 2, 3));
    // clearColor empties only the channel values and unit, so the zoom text survives.
    panel.clearColor();
    EXPECT_EQ(colourTexts(panel), empty);
    EXPECT_EQ(label(panel, "labelZoom"), "50%");

    panel.setColor(QColor(1, 2, 3));
    panel.clear();
    EXPECT_EQ(colourTexts(panel), empty);
    EXPECT_EQ(label(panel, "labelDimensions"), "");
    EXPECT_EQ(label(panel, "labelZoom"), "");
    // clear leaves the fixed caption, unlike the values.
    EXPECT_EQ(label(panel, "label"), "Dimensions:");
}

TEST(StatusBarPanel, ChannelLabelsShowTheirChannelsColour)
{
    StatusBarPanel panel;
    const struct {
        const char* name;
        QColor colour;
    } channels[] = {{"labelR", {255, 64, 64}}, {"labelG", {64, 200, 64}}, {"labelB", {96, 160, 255}}};
    for (const auto& c : channels) {
        const QLabel* l = panel.findChild<QLabel*>(c.name);
        ASSERT_NE(l, nullptr);
        EXPECT_TRUE(l->styleSheet().endsWith("color: " + toDisplayColor(c.colour).name())) << c.name;
        EXPECT_EQ(l->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    }
}

// Every text change lays the row out at once, in a status bar as the main
// window holds it: no label waits for a later layout pass with its text cut
// to its old width.
TEST(StatusBarPanel, ATextChangeWidensItsLabelAtOnce)
{
    QMainWindow window;
    auto* panel = new StatusBarPanel(&window);
    window.statusBar()->addWidget(panel, 0);
    window.resize(900, 300);
    window.show();
    // The first layout pass must finish before any change, so a later width reflects only that
    // change.
    QApplication::processEvents();
    const std::function<void()> changes[] = {
        [panel] { panel->setDimensions(6000, 4000); },
        [panel] { panel->setColor(QColor(255, 128, 0)); },
        [panel] { panel->setDimensions(5982, 3988); },
        [panel] { panel->clear(); },
        [panel] { panel->setDimensions(12000, 8000); },
    };
    for (const auto& change : changes) {
        change();
        // Checked with no event processing in between; a width below the size hint means the text
        // is cut.
        for (const char* name : {"labelDimensions", "labelUnit"}) {
            const QLabel* l = panel->findChild<QLabel*>(QLatin1String(name));
            ASSERT_TRUE(l);
            EXPECT_GE(l->width(), l->sizeHint().width()) << name << " \"" << l->text().toStdString() << '"';
        }
    }
}
