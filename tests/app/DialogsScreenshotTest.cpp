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

TEST(DialogsScreenshot, LoaderForARawFileAndForOneJpeg)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    LoaderDialog dialog(nullptr, QStringLiteral("Create image"));
    {
        ModalScript script;
        script.then(ModalScript::screenshot("dialog-loader-raw"));
        dialog.exec(true, false, true);
    }
    ModalScript script;
    script.then(ModalScript::screenshot("dialog-loader-jpeg"));
    dialog.exec(true, false, false);
}

TEST(DialogsScreenshot, SaveJpegAndTiff)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    SaveJpegDialog jpeg(nullptr);
    SaveTiffDialog tiff(nullptr);
    ModalScript script;
    script.then(ModalScript::screenshot("dialog-save-jpeg")).then(ModalScript::screenshot("dialog-save-tiff"));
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
    script.then(ModalScript::screenshot("dialog-options")).then(ModalScript::screenshot("dialog-about"));
    options.execute();
    about.execute();
}
