// Screenshots of the batch dialog at its defaults and while a run goes on
// (on X under Xvfb, once per look variant).
#include "BatchTestSupport.h"

#include "ui/look/Settings.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest/QTest>

namespace {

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

TEST(BatchScreenshot, DefaultsAndDuringARun)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    for (const char* option : {"sourceDirectory", "sourceImageFormat", "exposuresNumber", "destinationSubfolder",
                               "destinationImageFormat", "automaticMode", "presets", "currentPreset"})
        Settings::remove(QStringLiteral("BatchProcess/") + QLatin1String(option));
    {
        float progress = 0;
        BatchProcessDialog dialog(nullptr, &progress);
        ModalScript script;
        script.then(shoot("dialog-batch-defaults"));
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
    run.script.then(shoot("dialog-batch-running"));
    run.dialog->execute(createDefaultPreset());
}
