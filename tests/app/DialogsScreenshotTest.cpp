// Screenshots of the loader, save, options and about dialogs as they run
// (on X under Xvfb, once per look variant).
#include "GuiTestSupport.h"
#include "ModalScript.h"

#include "app/AboutDialog.h"
#include "app/BusyDialog.h"
#include "app/LoaderDialog.h"
#include "app/ProgramOptionsDialog.h"
#include "app/SaveJpegDialog.h"
#include "app/SaveTiffDialog.h"
#include "ui/look/MessageBox.h"
#include "ui/look/ProgressDialog.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QTest>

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

namespace {

QRect globalRectOf(const QWidget* w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// The dialog inside the screen's available area, with its title band and
// every button it shows.
void expectDialogInsideTheScreen(MSDialog* d)
{
    SCOPED_TRACE(d->title().toStdString());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.contains(d->frameGeometry()));
    const QWidget* band = d->findChild<QWidget*>(QStringLiteral("titleWidget"));
    ASSERT_TRUE(band);
    EXPECT_TRUE(area.contains(globalRectOf(band)));
    for (QPushButton* button : {d->okButton(), d->noButton(), d->cancelButton()}) {
        if (button->isVisible()) {
            EXPECT_TRUE(area.contains(globalRectOf(button))) << button->text().toStdString();
        }
    }
}

} // namespace

// Every dialog of the program on this screen (at scale 2 the 1920 x 1200
// screen is 960 x 600): inside the available area, title band and buttons
// on screen.
TEST(DialogsScreenshot, EveryDialogLiesInsideTheScreen)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    auto checkThenCancel = [](MSDialog* d) {
        expectDialogInsideTheScreen(d);
        d->cancelButton()->click();
    };
    LoaderDialog loader(nullptr, QStringLiteral("Create image"));
    SaveJpegDialog jpeg(nullptr);
    SaveTiffDialog tiff(nullptr);
    ProgramOptionsDialog options(nullptr);
    AboutDialog about(nullptr);
    {
        ModalScript script;
        for (int i = 0; i < 6; ++i)
            script.then(checkThenCancel);
        loader.exec(true, false, true);
        jpeg.execute();
        tiff.execute();
        options.execute();
        about.execute();
        MessageBox::error(nullptr, QStringLiteral("Saving image"), QString(40, QLatin1Char('x')).repeated(20),
                          MSDialog::CloseSet);
    }
    ProgressDialog progress(nullptr, QStringLiteral("Create image"));
    progress.showProgress();
    expectDialogInsideTheScreen(&progress);
    progress.close();
    BusyDialog busy(nullptr);
    busy.showBusy(QStringLiteral("Saving image"), false);
    expectDialogInsideTheScreen(&busy);
    busy.hide();
}
