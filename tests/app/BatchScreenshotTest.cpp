// Screenshots of the batch dialog at its defaults, with each drop-down list
// open and while a run goes on (on X under Xvfb, once per look variant).
#include "BatchTestSupport.h"
#include "OpenComboList.h"

#include "ui/look/Settings.h"

TEST(BatchScreenshot, DefaultsAndDuringARun)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    // The dialog is 601 logical pixels high: at scale 2 it needs a screen of its own.
    if (!GuiTest::screenHolds(QSize(440, 640)))
        GTEST_SKIP() << "the screen is smaller than the dialog";
    for (const char* option : {"sourceDirectory", "sourceImageFormat", "exposuresNumber", "destinationSubfolder",
                               "destinationImageFormat", "automaticMode", "presets", "currentPreset"})
        Settings::remove(QStringLiteral("BatchProcess/") + QLatin1String(option));
    {
        float progress = 0;
        BatchProcessDialog dialog(nullptr, &progress);
        ModalScript script;
        script.then(ModalScript::screenshot("dialog-batch-defaults"));
        dialog.execute(createDefaultPreset());
    }

    BatchRun run;
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(QFile::copy(sampleRoomBracket()[1], run.source() + QStringLiteral("/s%1.jpg").arg(i)));
    run.configure(JpegSource, 1, Output::Jpeg, true);
    run.choosePresets(true, {"Night"});
    ASSERT_TRUE(run.pressStart());
    ASSERT_TRUE(spinUntil([&] { return run.pictureSignals >= 1; }, 60000));
    run.dialog->takeProcessedImage();
    run.script.then(ModalScript::screenshot("dialog-batch-running"));
    run.dialog->execute(createDefaultPreset());
}

TEST(BatchScreenshot, OpenLists)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    if (!GuiTest::screenHolds(QSize(440, 640)))
        GTEST_SKIP() << "the screen is smaller than the dialog";
    float progress = 0;
    BatchProcessDialog dialog(nullptr, &progress);
    ModalScript script;
    script.then([](MSDialog* d) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
        // Raw sources and JPEG output: every box enabled, the most entries.
        d->findChild<QComboBox*>(QStringLiteral("sourceImageFormat"))->setCurrentIndex(RawSource);
        d->findChild<QComboBox*>(QStringLiteral("destinationImageFormat"))->setCurrentIndex(Output::Jpeg);
        screenshotOpenLists(d, QStringLiteral("lists-batch"));
        d->cancelButton()->click();
    });
    dialog.execute(createDefaultPreset());
}
