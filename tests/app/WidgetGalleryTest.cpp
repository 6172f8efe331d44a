#include "GuiTestSupport.h"
#include "WidgetGallery.h"

#include "ui/look/StylePalette.h"

#include <QApplication>

// Qt parses the sheet when it is set and when each widget is polished: every
// family of the gallery, with the sheet set again, must come out without a
// single warning.
TEST(WidgetGallery, TheThemeStyleSheetIsTakenWithoutWarnings)
{
    GuiTest::takeWarnings();
    qApp->setStyleSheet(loadStyleSheet());
    const QImage gallery = renderWidgetGallery();
    EXPECT_FALSE(gallery.isNull());
    EXPECT_EQ(GuiTest::takeWarnings(), QStringList());
}
