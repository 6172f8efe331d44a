// The Open images dialog on screen (Xvfb) as a new user meets it: browsed to
// the room bracket by entering its folder, it lists the three JPEGs.
#include "FileDialogAnswer.h"
#include "MainWindowTestSupport.h"
#include "GuiTestSupport.h"

#include "app/MainWindow.h"
#include "app/MainWindowForm.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QtTest/QTest>

namespace {

QStringList listedNames(QAbstractItemView* view)
{
    QStringList names;
    const QModelIndex root = view->rootIndex();
    for (int r = 0; r < view->model()->rowCount(root); ++r)
        names << view->model()->index(r, 0, root).data().toString();
    names.sort();
    return names;
}

} // namespace

TEST(OpenImagesScreenshot, BrowsedToTheRoomBracketListsItsJpegs)
{
    if (!GuiTest::onScreen())
        GTEST_SKIP() << "screenshots run on X";
    initCatalogue();
    MainWindow window;

    const QString room = QFileInfo(sampleRoomBracket().first()).absolutePath();
    QStringList listed;
    bool widgets = false;
    answerFileDialog([&] { window.form()->actionNew->trigger(); }, [&](QFileDialog* dialog) {
        // Qt's own dialog, in the program's look, unless a desktop's theme offers its own.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* view = dialog->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        widgets = name && view;
        if (widgets) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
            // The folder entered in the name field, as a user pastes it (keys
            // typed one by one race the field's completion pop-up).
            name->setText(room);
            QTest::keyClick(name, Qt::Key_Return);
            spinUntil([&] { return listedNames(view).size() >= 3; }, 60000);
            spinFor(300);
            listed = listedNames(view);
            const QRect g = dialog->frameGeometry().adjusted(-4, -4, 4, 4);
            GuiTest::saveScreenshot(
                QGuiApplication::primaryScreen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()),
                QStringLiteral("open-images-room"));
        }
        dialog->reject();
    });

    ASSERT_TRUE(widgets) << "the Open images dialog is Qt's own";
    EXPECT_EQ(listed, (QStringList{"room_+0.jpg", "room_+2.jpg", "room_-2.jpg"}));
}
