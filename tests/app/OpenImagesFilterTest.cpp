// The filter of the Open images dialog as a user chooses it under "Files of
// type": kept for the next Ctrl+O and the next start, whether the dialog was
// cancelled or opened files; "All images" before any choice.
#include "FileDialogAnswer.h"
#include "FileDialogScript.h"
#include "MainWindowTestSupport.h"
#include "ModalScript.h"
#include "GuiTestSupport.h"

#include "app/FileDialogFilters.h"
#include "app/MainWindow.h"
#include "ui/look/Settings.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <cstdio>

namespace {

// The entry of the Open images filters whose label is `label`.
QString openImagesEntry(const QString& label)
{
    for (const QString& entry : FileDialogFilters::openImages().split(QStringLiteral(";;")))
        if (entry.startsWith(label + QStringLiteral(" (")))
            return entry;
    return QString();
}

// Chooses the entry labelled `label` in the dialog's "Files of type" box:
// by keys, its first letter typed into the box the user tabbed to; by clicks,
// the box opened and the entry clicked in its list.
bool chooseFileType(QFileDialog* dialog, const QString& label, bool byKeys)
{
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    const int row = combo ? combo->findText(openImagesEntry(label)) : -1;
    if (row < 0)
        return false;
    if (byKeys) {
        combo->setFocus(Qt::TabFocusReason);
        QTest::keyClick(combo, label.at(0).toLower().toLatin1());
    } else {
        QTest::mouseClick(combo, Qt::LeftButton);
        QAbstractItemView* list = combo->view();
        if (!spinUntil([&] { return list->isVisible(); }, 10000))
            return false;
        // A release this soon after the click that opened the list is taken
        // for the end of that click.
        spinFor(QApplication::doubleClickInterval() + 100);
        const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        spinUntil([&] { return !list->isVisible(); }, 10000);
    }
    return combo->currentIndex() == row;
}

} // namespace

// Rounds in VUO_ROUNDS, separated by ';', one Ctrl+O each:
// "<label>:<keys|clicks>:<escape|file>" chooses that entry, then cancels with
// Escape or opens the room bracket's first JPEG (whose loader dialog is
// cancelled); "-:-:escape" cancels the dialog as it came up. Prints a line per
// round: the filter the dialog came up with and "loadImagesFilter" after it,
// separated by a tab; then the titles of the boxes the rounds led to.
GUI_TEST_CHILD(OpenImagesFilterRounds)
{
    initCatalogue();
    MainWindow window;
    window.showWindow();
    QWidget* frame = window.StyledWindow::window();
    ModalScript boxes;
    const QStringList rounds = qEnvironmentVariable("VUO_ROUNDS").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& round : rounds) {
        const QStringList part = round.split(QLatin1Char(':'));
        if (part.size() != 3)
            return 4;
        const bool openFile = part[2] == QLatin1String("file");
        if (openFile)
            boxes.then(ModalScript::cancel());
        // The list a click opened may leave the offscreen platform without an
        // active window, where a window manager gives the frame back.
        frame->activateWindow();
        if (!QTest::qWaitForWindowActive(frame))
            return 3;
        QString shown = QStringLiteral("-");
        bool chosen = true;
        answerFileDialog(
            [&] {
                QTest::keyClick(frame, Qt::Key_O, Qt::ControlModifier);
                spinFor(50);
            },
            [&](QFileDialog* dialog) {
                shown = dialog->selectedNameFilter();
                if (part[0] != QLatin1String("-"))
                    chosen = chooseFileType(dialog, part[0], part[1] == QLatin1String("keys"));
                if (openFile) {
                    typeFileName(dialog, sampleRoomBracket().first());
                    QTest::keyClick(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")), Qt::Key_Return);
                    return;
                }
                QWidget* focus = QApplication::focusWidget();
                QTest::keyClick(focus && dialog->isAncestorOf(focus) ? focus : dialog, Qt::Key_Escape);
            });
        if (!chosen)
            return 5;
        std::printf("%s\t%s\n", qPrintable(shown),
                    qPrintable(Settings::value(QStringLiteral("loadImagesFilter"), QStringLiteral("-")).toString()));
    }
    QStringList titles;
    for (const ModalScript::Seen& seen : boxes.seen)
        titles << seen.title;
    std::printf("%s\n", qPrintable(titles.isEmpty() ? QStringLiteral("-") : titles.join(QLatin1Char(','))));
    return 0;
}

TEST(OpenImagesFilter, AChoiceIsKeptForTheNextOpenAndStartAlsoWhenTheDialogWasCancelled)
{
    initCatalogue();
    const QString all = FileDialogFilters::openImagesDefault();
    const QString tiff = openImagesEntry(QStringLiteral("TIFF")), jpeg = openImagesEntry(QStringLiteral("JPEG"));
    ASSERT_EQ(all, openImagesEntry(QStringLiteral("All images")));
    ASSERT_FALSE(tiff.isEmpty());
    ASSERT_FALSE(jpeg.isEmpty());
    const QString tab = QStringLiteral("\t");
    const struct {
        const char* name;
        const char* rounds;
        QString chosen;
        const char* boxes;
    } cases[] = {
        {"TIFF by keys, then Escape", "TIFF:keys:escape;-:-:escape", tiff, "-"},
        {"JPEG by clicks, then Escape", "JPEG:clicks:escape;-:-:escape", jpeg, "-"},
        {"JPEG by keys, then a file opened", "JPEG:keys:file;-:-:escape", jpeg, "Create image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        const GuiTest::ChildResult first = GuiTest::runChild(
            QStringLiteral("OpenImagesFilterRounds"), home.path(), {QStringLiteral("VUO_ROUNDS=") + c.rounds});
        ASSERT_EQ(first.exitCode, 0) << qPrintable(first.output);
        // Nothing stored: "All images"; then the choice, and a dialog cancelled
        // as it came up keeps it.
        EXPECT_EQ(first.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                  (QStringList{all + tab + c.chosen, c.chosen + tab + c.chosen, QLatin1String(c.boxes)}));

        // The next start reads it.
        const GuiTest::ChildResult again = GuiTest::runChild(QStringLiteral("OpenImagesFilterRounds"), home.path(),
                                                             {QStringLiteral("VUO_ROUNDS=-:-:escape")});
        ASSERT_EQ(again.exitCode, 0) << qPrintable(again.output);
        EXPECT_EQ(again.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                  (QStringList{c.chosen + tab + c.chosen, QStringLiteral("-")}));
    }
}
