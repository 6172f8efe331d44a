/*
 * Renders the gallery on screen and expects no Qt warnings while doing so, then saves it as a
 * screenshot. Counts pixels whose red, green and blue are all at least 200, and requires them to
 * cover under 1 percent of the picture.
 */
#include "GuiTestSupport.h"
#include "WidgetGallery.h"

#include "ui/look/StylePalette.h"

TEST(WidgetGalleryScreenshot, EveryFamilyInEveryState)
{
    ASSERT_TRUE(GuiTest::onScreen());
    GuiTest::takeWarnings();
    const QImage gallery = renderWidgetGallery();
    EXPECT_EQ(GuiTest::takeWarnings(), QStringList());
    GuiTest::saveScreenshot(gallery, QStringLiteral("WidgetGallery"));

    // Dark greys throughout: an unstyled widget would bring large light areas.
    qint64 light = 0;
    for (int y = 0; y < gallery.height(); ++y)
        for (int x = 0; x < gallery.width(); ++x) {
            const QColor c = gallery.pixelColor(x, y);
            light += std::min({c.red(), c.green(), c.blue()}) >= 200;
        }
    EXPECT_LT(double(light) / (gallery.width() * gallery.height()), 0.01);
}
