// Screenshots of the batch dialog at its defaults, with each drop-down list
// open and while a run goes on (on X under Xvfb, once per look variant).
#include "BatchTestSupport.h"
#include "FileDialogAnswer.h"
#include "OpenComboList.h"

#include "ui/look/Settings.h"

#include <QGuiApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStandardPaths>
#include <QtTest/QTest>

#include <cstdlib>

// Two screenshots: the dialog with no stored batch options, and then the same kind of dialog while
// a semi-automatic run is going on.
TEST(BatchScreenshot, DefaultsAndDuringARun)
{
    // Skips unless the screen test support says a real screen is present.
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    // The dialog is 601 logical pixels high: at scale 2 it needs a screen of its own.
    if (!GuiTest::screenHolds(QSize(440, 640)))
        GTEST_SKIP() << "the screen is smaller than the dialog";
    // Removes each stored BatchProcess key so that the first screenshot shows the dialog's own
    // defaults and not choices stored by earlier tests.
    for (const char* option : {"sourceDirectory", "sourceImageFormat", "exposuresNumber", "destinationSubfolder",
                               "destinationImageFormat", "automaticMode", "presets", "currentPreset"})
        Settings::remove(QStringLiteral("BatchProcess/") + QLatin1String(option));
    {
        // The inner scope destroys this dialog before the BatchRun below builds its own.
        float progress = 0;
        BatchProcessDialog dialog(nullptr, &progress);
        // The step is queued before execute because the scripted steps act on the dialog from
        // inside execute: in OpenLists the step clicks Cancel to end it.
        ModalScript script;
        script.then(ModalScript::screenshot("dialog-batch-defaults"));
        dialog.execute(createDefaultPreset());
    }

    BatchRun run;
    // Four copies of the same frame give four single-exposure series, so the run still has work
    // left when the screenshot is taken.
    for (int i = 1; i <= 4; ++i)
        ASSERT_TRUE(QFile::copy(sampleRoomBracket()[1], run.source() + QStringLiteral("/s%1.jpg").arg(i)));
    // JPEG sources, one exposure per series, JPEG output and semi-automatic mode, so finished
    // pictures are handed over and queued instead of saved.
    run.configure(JpegSource, 1, Output::Jpeg, true);
    run.choosePresets(true, {"Night"});
    // pressStart calls canClose(1) directly, which starts the run without entering a modal loop.
    ASSERT_TRUE(run.pressStart());
    // Waits up to 60 s for the first processedImage signal, so at least one series has been
    // processed.
    ASSERT_TRUE(spinUntil([&] { return run.pictureSignals >= 1; }, 60000));
    // Takes the handed-over picture off the queue, as the main window does, before the dialog is
    // shown again. The BatchRun destructor later stops the run if it is still going.
    run.dialog->takeProcessedImage();
    run.script.then(ModalScript::screenshot("dialog-batch-running"));
    run.dialog->execute(createDefaultPreset());
}

// Screenshots each drop-down list of the dialog while it is open.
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
        // Waits until the window is exposed before any widget is changed.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
        // Raw sources and JPEG output: every box enabled, the most entries.
        d->findChild<QComboBox*>(QStringLiteral("sourceImageFormat"))->setCurrentIndex(RawSource);
        d->findChild<QComboBox*>(QStringLiteral("destinationImageFormat"))->setCurrentIndex(Output::Jpeg);
        screenshotOpenLists(d, QStringLiteral("lists-batch"));
        // Cancel ends execute. Without this click, the call on the next line would not return.
        d->cancelButton()->click();
    });
    dialog.execute(createDefaultPreset());
}

namespace {

// A rectangle with zero or negative size counts as outside. When used through EXPECT_PRED2, a
// failure prints both rectangles.
bool insideArea(const QRect& area, const QRect& r)
{
    return r.isValid() && area.contains(r);
}

// Gives the widget's own rectangle, without any window frame, in screen coordinates: its origin
// mapped to global coordinates, plus its size.
QRect globalRect(const QWidget* w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

} // namespace

// The dialog is 658 logical pixels high, taller than a 1920 x 1200 screen at
// scale 2 (960 x 600): it lies inside the available area, its title band,
// Start and Close on screen, and the form scrolls down to its last row.
TEST(BatchScreenshot, FitsTheScreenWithStartAndCloseInReach)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    // availableGeometry leaves out the parts of the screen taken by panels, so "inside" means
    // reachable.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    float progress = 0;
    BatchProcessDialog dialog(nullptr, &progress);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // A shot is saved only on a screen smaller than 440 x 680. repaint comes first so that the
    // region grabbed from the root window holds the painted dialog.
    if (!GuiTest::screenHolds(QSize(440, 680))) {
        dialog.repaint();
        const QRect g = dialog.frameGeometry();
        GuiTest::saveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()),
                                QStringLiteral("dialog-batch-small-screen"));
    }
    EXPECT_PRED2(insideArea, area, dialog.frameGeometry());
    const auto* title = dialog.findChild<QWidget*>(QStringLiteral("titleWidget"));
    ASSERT_TRUE(title);
    EXPECT_PRED2(insideArea, area, globalRect(title));
    for (QPushButton* button : {dialog.okButton(), dialog.cancelButton()}) {
        SCOPED_TRACE(button->text().toStdString());
        EXPECT_TRUE(button->isVisible());
        EXPECT_PRED2(insideArea, area, globalRect(button));
    }
    auto* bar = dialog.findChild<QProgressBar*>(QStringLiteral("progressBar"));
    ASSERT_TRUE(bar);
    // With a scroll area, the form is scrolled to the progress bar and the bar must lie inside the
    // viewport. Without one, the whole dialog must fit on the screen.
    if (auto* scroll = dialog.findChild<QScrollArea*>(QStringLiteral("contentScrollArea"))) {
        scroll->ensureWidgetVisible(bar, 0, 0);
        EXPECT_TRUE(QRect(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size())
                        .contains(globalRect(bar)));
    } else {
        EXPECT_TRUE(GuiTest::screenHolds(dialog.size())) << "a dialog taller than the screen scrolls";
    }
    dialog.cancelButton()->click();
}

// Both folder choosers open over the dialog, again at a second opening, and
// at a folder that exists: the desktop folder, or home where there is none
// (a missing "Desktop" was offered as the choice).
TEST(BatchScreenshot, FolderChoosersOpenOverTheDialogAtAFolderThatExists)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The chooser should start at the desktop folder if that folder exists, and otherwise at home.
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    const QString expectedStart = QDir(desktop).exists() ? desktop : QDir::homePath();
    // Removing both stored folders makes the choosers start from their default folder and not from
    // a path saved earlier.
    Settings::remove(QStringLiteral("BatchProcess/sourceDirectory"));
    Settings::remove(QStringLiteral("BatchProcess/destinationDirectory"));
    float progress = 0;
    BatchProcessDialog dialog(nullptr, &progress);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Another location is chosen first so that the destination button is pressed in the state
    // where a destination folder is used.
    dialog.findChild<QRadioButton*>(QStringLiteral("destinationAnotherLocation"))->setChecked(true);
    // The source button is listed twice to check that a second opening behaves like the first.
    const struct {
        const char* button;
        const char* title;
    } openings[] = {{"sourceDirectoryButton", "Source directory"},
                    {"sourceDirectoryButton", "Source directory"},
                    {"destinationDirectoryButton", "Destination directory"}};
    for (const auto& opening : openings) {
        SCOPED_TRACE(opening.button);
        auto* button = dialog.findChild<QPushButton*>(QLatin1String(opening.button));
        ASSERT_TRUE(button);
        bool answered = false;
        // The handler receives the chooser opened by the click. answered shows that the handler
        // actually ran.
        answerFileDialog([&] { button->click(); },
                         [&](QFileDialog* chooser) {
                             answered = true;
                             EXPECT_TRUE(QTest::qWaitForWindowExposed(chooser));
                             EXPECT_EQ(chooser->windowTitle(), QLatin1String(opening.title));
                             EXPECT_EQ(chooser->parentWidget(), &dialog);
                             // Both sides are made absolute so that differing forms of the same
                             // path still compare equal.
                             EXPECT_EQ(QDir(chooser->directory()).absolutePath(), QDir(expectedStart).absolutePath());
                             auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                             EXPECT_TRUE(name && name->text().isEmpty()) << (name ? name->text().toStdString() : "");
                             const QRect placed = chooser->frameGeometry();
                             EXPECT_PRED2(insideArea, area, placed);
                             // Centred on the dialog, unless the screen's edge is in the way.
                             const QPoint off = placed.center() - dialog.frameGeometry().center();
                             if (placed.left() > area.left() && placed.right() < area.right()) {
                                 EXPECT_LE(std::abs(off.x()), 1) << off.x();
                             }
                             if (placed.top() > area.top() && placed.bottom() < area.bottom()) {
                                 EXPECT_LE(std::abs(off.y()), 1) << off.y();
                             }
                             // Rejecting the chooser closes it before the next opening.
                             chooser->reject();
                         });
        EXPECT_TRUE(answered);
    }
    dialog.cancelButton()->click();
}
