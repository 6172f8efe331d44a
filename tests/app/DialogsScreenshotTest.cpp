// Screenshots of the loader, save, options and about dialogs as they run
// (on X under Xvfb, once per look variant).
#include "GuiTestSupport.h"
#include "ModalScript.h"

#include "app/AboutDialog.h"
#include "app/LoaderDialog.h"
#include "app/ProgramOptionsDialog.h"
#include "app/SaveJpegDialog.h"
#include "app/SaveTiffDialog.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QtTest/QTest>

namespace {

// The step of a script that takes the dialog from the screen and closes it.
ModalScript::Step shoot(const char* name)
{
    return [name](MSDialog* d) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
        spinFor(150);
        const QRect g = d->frameGeometry().adjusted(-4, -4, 4, 4);
        GuiTest::saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()),
                                QLatin1String(name));
        d->cancelButton()->click();
    };
}

} // namespace

TEST(DialogsScreenshot, LoaderForARawFileAndForOneJpeg)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    LoaderDialog dialog(nullptr, QStringLiteral("Create image"));
    {
        ModalScript script;
        script.then(shoot("dialog-loader-raw"));
        dialog.exec(true, false, true);
    }
    ModalScript script;
    script.then(shoot("dialog-loader-jpeg"));
    dialog.exec(true, false, false);
}

TEST(DialogsScreenshot, SaveJpegAndTiff)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    SaveJpegDialog jpeg(nullptr);
    SaveTiffDialog tiff(nullptr);
    ModalScript script;
    script.then(shoot("dialog-save-jpeg")).then(shoot("dialog-save-tiff"));
    jpeg.execute();
    tiff.execute();
}

TEST(DialogsScreenshot, ProgramOptionsAndAbout)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    ProgramOptionsDialog options(nullptr);
    AboutDialog about(nullptr);
    ModalScript script;
    script.then(shoot("dialog-options")).then(shoot("dialog-about"));
    options.execute();
    about.execute();
}
