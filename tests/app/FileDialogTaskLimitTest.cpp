// The window's file dialogs under a limit on tasks, after a loop whose pool
// took every task the limit left: the dialog's folder model gets its thread,
// and the toolkit has nothing to say about a thread it could not start.
#include "FileDialogAnswer.h"
#include "GuiTestSupport.h"
#include "MainWindowTestSupport.h"
#include "MemoryLimit.h"
#include "PidsControlGroup.h"

#include "app/MainWindow.h"
#include "image/ThreadPool.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <atomic>
#include <cstdio>

#include <unistd.h>

namespace {

QByteArray readGroupFile(const QString& group, const char* name)
{
    QFile file(group + QLatin1Char('/') + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

bool writeGroupFile(const QString& group, const char* name, const QByteArray& text)
{
    QFile file(group + QLatin1Char('/') + QLatin1String(name));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush();
}

} // namespace

// Joins the pids group in VUO_PIDS_GROUP with room for four more tasks, runs
// a loop on a pool asked for 64 workers, then opens the dialog of the action
// named in VUO_ACTION and cancels it once its model has read the folder.
// Prints what the toolkit said meanwhile, one line each.
GUI_TEST_CHILD(FileDialogAfterAFullPool)
{
    const QString group = qEnvironmentVariable("VUO_PIDS_GROUP");
    if (!writeGroupFile(group, "cgroup.procs", QByteArray::number(getpid())))
        return 3;
    const int held = readGroupFile(group, "pids.current").toInt();
    if (held <= 0 || !writeGroupFile(group, "pids.max", QByteArray::number(held + 4)))
        return 4;
    initCatalogue();
    MainWindow window;
    window.showWindow();
    auto* action = window.findChild<QAction*>(qEnvironmentVariable("VUO_ACTION"));
    if (!action)
        return 5;
    std::atomic<int> sum{0};
    parallelFor(0, 4096, 1, [&sum](int i) { sum += i; }, 64);
    GuiTest::takeWarnings();
    bool shown = false;
    answerFileDialog([action] { action->trigger(); },
                     [&shown](QFileDialog* dialog) {
                         shown = true;
                         spinFor(300);
                         dialog->reject();
                     });
    for (const QString& warning : GuiTest::takeWarnings())
        std::printf("%s\n", qPrintable(warning));
    return shown ? 0 : 6;
}

TEST(FileDialogTaskLimit, TheFolderModelGetsItsThreadFromIdlePools)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizers start threads of their own";
    for (const char* action : {"actionNew", "actionOpenProject"}) {
        SCOPED_TRACE(action);
        const PidsControlGroup group(1000);
        if (!group.active())
            GTEST_SKIP() << "no pids control group can be made here";
        QString folder = QFile::decodeName(group.procsFile());
        folder.chop(int(qstrlen("/cgroup.procs")));
        QTemporaryDir home;
        const GuiTest::ChildResult child =
            GuiTest::runChild(QStringLiteral("FileDialogAfterAFullPool"), home.path(),
                              {QStringLiteral("VUO_PIDS_GROUP=") + folder, QStringLiteral("VUO_ACTION=") + action});
        EXPECT_EQ(child.exitCode, 0) << qPrintable(child.output);
        EXPECT_FALSE(child.output.contains(QLatin1String("QThread"))) << qPrintable(child.output);
    }
}
