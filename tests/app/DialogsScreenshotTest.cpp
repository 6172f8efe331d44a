// Screenshots of the loader, save, options and about dialogs as they run
// (on X under Xvfb, once per look variant), and of the loader and the JPEG
// dialog opened again after a real click closed them.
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
#include "ui/look/XInput.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QtTest/QTest>

#include <functional>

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

// The loader and the JPEG dialog, kept and opened again after a real click of
// the pointer closed them (XTEST on the X server, no window manager): with the
// pointer elsewhere, the button clicked is not lit and the bar looks as it did
// the first time. The second openings are the shots.
TEST(DialogsScreenshot, OpenedAgainAfterAClickTheButtonIsNotLit)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "runs on X";
    XInput x;
    if (!x.isValid())
        GTEST_SKIP() << "no XTEST";
    QWidget owner;
    owner.setGeometry(QGuiApplication::primaryScreen()->availableGeometry().adjusted(20, 20, -20, -20));
    owner.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    const qreal ratio = owner.devicePixelRatioF();
    // The pointer moved, and what the X server made of it handled.
    auto pointTo = [&](const QWidget* w, const QPoint& at) {
        const QPoint global = w->mapToGlobal(at);
        x.moveTo(QPoint(qRound(global.x() * ratio), qRound(global.y() * ratio)));
        QGuiApplication::sync();
        spinFor(100);
        QGuiApplication::sync();
    };
    // Shown and given the keyboard focus: the dialog counts as active while
    // its owner still is.
    auto focused = [](QWidget* d) {
        return spinUntil([d] {
            const QWidget* focus = QApplication::focusWidget();
            return QApplication::activeWindow() == d && focus && d->isAncestorOf(focus);
        }, 10000);
    };
    const QPoint onOwner(10, 10);
    LoaderDialog loader(&owner, QStringLiteral("Create image"));
    SaveJpegDialog jpeg(&owner);
    const struct {
        const char* shot;
        QPushButton* button;
        std::function<void()> run;
    } cases[] = {
        {"dialog-loader-again", loader.cancelButton(), [&] { loader.exec(false, false, false); }},
        {"dialog-save-jpeg-again", jpeg.okButton(), [&] { jpeg.execute(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shot);
        QWidget* bar = c.button->parentWidget();
        QImage first, hovered, again;
        pointTo(&owner, onOwner);
        {
            ModalScript script;
            script.then([&](MSDialog* d) {
                ASSERT_TRUE(focused(d));
                first = bar->grab().toImage();
                pointTo(c.button, c.button->rect().center());
                ASSERT_TRUE(spinUntil([&] { return c.button->underMouse(); }, 10000));
                hovered = bar->grab().toImage();
                x.button(true);
                x.button(false);
                EXPECT_TRUE(spinUntil([&] { return !d->isVisible(); }, 10000));
                pointTo(&owner, onOwner);
            });
            c.run();
        }
        ModalScript script;
        script.then([&](MSDialog* d) {
            ASSERT_TRUE(focused(d));
            EXPECT_FALSE(d->geometry().contains(owner.mapToGlobal(onOwner))) << "the pointer is to be elsewhere";
            // Time for an enter or leave the X server might still send.
            pointTo(&owner, onOwner);
            EXPECT_FALSE(c.button->underMouse());
            again = bar->grab().toImage();
            spinFor(100);
            const QRect g = d->frameGeometry().adjusted(-4, -4, 4, 4);
            GuiTest::saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()),
                                    QLatin1String(c.shot));
            d->close();
        });
        c.run();
        // Lit shows in the pixels, or the comparison below could tell nothing.
        EXPECT_NE(hovered, first);
        EXPECT_EQ(again, first) << "painted otherwise than at the first opening";
    }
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
