// The about dialog: its texts, the credits, the icon at double pixel density
// and the focus a press in the credits takes away.
#include "GuiTestSupport.h"

#include "app/AboutDialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTextBrowser>

#include <cstdio>

TEST(AboutDialog, TextsAndCredits)
{
    AboutDialog dialog(nullptr);
    EXPECT_EQ(dialog.title(), QStringLiteral("About"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("nameLabel"))->text(), QStringLiteral("VUO-HDR"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("versionLabel"))->text(), QStringLiteral("Wenda"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("numberLabel"))->text(), QStringLiteral("2.7.3"));
    EXPECT_TRUE(dialog.findChild<QLabel*>(QStringLiteral("websiteLabel"))->text().isEmpty());
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("nameLabel"))->font().family(), QApplication::font().family());

    const QString credits = dialog.findChild<QTextBrowser*>(QStringLiteral("textBrowser"))->toPlainText();
    EXPECT_TRUE(credits.startsWith(QStringLiteral("External libraries:"))) << qPrintable(credits);
    int at = 0;
    for (const char* library : {"ExifTool", "LibRaw", "Little CMS", "Qt", "zlib", "libtiff", "TinyEXR", "libjpeg-turbo",
                                "libpng"}) {
        const int found = credits.indexOf(QLatin1String(library), at);
        EXPECT_GT(found, at - 1) << library << " in order";
        at = std::max(at, found);
    }
    // The acknowledgement the JPEG library's licence asks for.
    EXPECT_TRUE(credits.contains(QStringLiteral("This software is based in part on the work of the Independent JPEG Group.")));
    EXPECT_FALSE(credits.contains(QStringLiteral("Translations:")));
    EXPECT_FALSE(credits.contains(QStringLiteral("http")));

    const QPixmap icon = dialog.findChild<QLabel*>(QStringLiteral("iconLabel"))->pixmap(Qt::ReturnByValue);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.width(), 96 * int(dialog.devicePixelRatioF()));
}

TEST(AboutDialog, APressInTheCreditsClearsTheirFocus)
{
    AboutDialog dialog(nullptr);
    dialog.show();
    auto* browser = dialog.findChild<QTextBrowser*>(QStringLiteral("textBrowser"));
    // The window is made active first, so that the hasFocus asserted right after each setFocus can
    // hold.
    QApplication::setActiveWindow(&dialog);
    // Both the viewport, which receives a scroll area's mouse events, and the browser itself are
    // pressed; focus is given back at the start of each round, so the second press starts from the
    // same state as the first.
    for (QWidget* target : {static_cast<QWidget*>(browser->viewport()), static_cast<QWidget*>(browser)}) {
        browser->setFocus();
        ASSERT_TRUE(browser->hasFocus());
        const QPoint p(10, 10);
        QMouseEvent press(QEvent::MouseButtonPress, p, target->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        EXPECT_FALSE(browser->hasFocus());
        // The release pairs the press, so no button is left held when the next round begins.
        QMouseEvent release(QEvent::MouseButtonRelease, p, target->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }
}

GUI_TEST_CHILD(aboutIcon)
{
    AboutDialog dialog(nullptr);
    const QPixmap icon = dialog.findChild<QLabel*>(QStringLiteral("iconLabel"))->pixmap(Qt::ReturnByValue);
    // %g prints the ratio without trailing zeros, so the parent test can compare the whole output
    // with short texts such as "192 2".
    std::printf("%d %g", icon.width(), icon.devicePixelRatioF());
    return 0;
}

TEST(AboutDialog, TheDoubleDensityIconAtRatioTwo)
{
    QTemporaryDir home;
    // QT_SCALE_FACTOR applies to a whole process, so each ratio needs a child of its own; 192 at
    // ratio 2 is twice the 96 seen at ratio 1.
    const auto ratio2 = GuiTest::runChild(QStringLiteral("aboutIcon"), home.path(), {QStringLiteral("QT_SCALE_FACTOR=2")});
    EXPECT_EQ(ratio2.output, QStringLiteral("192 2"));
    const auto ratio1 = GuiTest::runChild(QStringLiteral("aboutIcon"), home.path());
    EXPECT_EQ(ratio1.output, QStringLiteral("96 1"));
}
