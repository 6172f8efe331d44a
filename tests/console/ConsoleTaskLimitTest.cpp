// The console program under a limit on its tasks (threads and processes), as
// containers, systemd's TasksMax and RLIMIT_NPROC set one: a pids control
// group. The job only slows down: with the tasks it needs it saves the
// unlimited run's picture; with fewer, the stage that cannot get its thread
// ends in [ERROR] with status 1. Never a signal, a hang, a process left
// behind, or a library's words on the error stream.
#include "ConsoleRun.h"
#include "LimitedRun.h"
#include "MemoryLimit.h"
#include "PidsControlGroup.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>

TEST_F(ConsoleProgramTest, ALimitOnTasksSlowsTheJobButNeverAbortsOrHangsIt)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizers start threads of their own";
    const ProgramRun free = run(QStringList{QStringLiteral("-o"), QStringLiteral("free.jpg")} + sampleRoomBracket());
    ASSERT_EQ(free.status, 0) << free.out.toStdString();
    const QImage unlimited(folder.filePath(QStringLiteral("free.jpg")));
    ASSERT_FALSE(unlimited.isNull());

    const QRegularExpression stages(QStringLiteral(
        "^((Loading images|Aligning images|Merging images|Tone mapping|Saving image)\\.+\\[OK\\]\n)*"
        "(Loading images|Aligning images|Merging images|Tone mapping|Saving image)\\.+(\\[ERROR\\]\n)?$"));
    // 2: the program and the toolkit's pool thread, none for the job. 8:
    // the job's thread, ExifTool and a few pool workers.
    const struct {
        int tasks;
        bool suffices;
    } cases[] = {{2, false}, {4, false}, {8, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tasks);
        const PidsControlGroup group(c.tasks);
        if (!group.active())
            GTEST_SKIP() << "no pids control group can be made here";
        const QString output = QStringLiteral("limited-%1.jpg").arg(c.tasks);
        const LimitedRun limited =
            runLimitedChild(program(), QStringList{QStringLiteral("-o"), output} + sampleRoomBracket(),
                            environment().toStringList(), folder.path(), ChildLimits{0, group.procsFile(), 300000});
        ASSERT_FALSE(limited.timedOut) << limited.out.constData();
        ASSERT_EQ(limited.signal, 0) << limited.err.constData();
        EXPECT_TRUE(stages.match(QString::fromUtf8(limited.out)).hasMatch()) << limited.out.constData();
        EXPECT_TRUE(group.processes().isEmpty());
        if (limited.status == 0) {
            EXPECT_EQ(limited.err, QByteArray("[OK]\n"));
            EXPECT_TRUE(QImage(folder.filePath(output)) == unlimited) << "not the unlimited run's picture";
        } else {
            EXPECT_FALSE(c.suffices) << limited.out.constData();
            EXPECT_EQ(limited.status, 1);
            EXPECT_TRUE(limited.out.endsWith("[ERROR]\n")) << limited.out.constData();
            EXPECT_TRUE(limited.err.isEmpty()) << limited.err.constData();
            EXPECT_FALSE(QFile::exists(folder.filePath(output)));
        }
    }
}

// A RAW file's decode runs LibRaw's OpenMP team, whose runtime aborts the
// whole program when the system refuses one of its threads. Under every
// limit that leaves the job its own threads the DNG gives the unlimited
// run's picture; under fewer, the load may fail, with [ERROR].
TEST_F(ConsoleProgramTest, ARawDecodeUnderALimitOnTasksGivesTheSamePictureOrFailsItsLoad)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizers start threads of their own";
    REQUIRE_TEST_DATA("raw/canon-60d.dng");
    const QString dng = testDataPath(QStringLiteral("raw/canon-60d.dng"));
    const ProgramRun free = run({QStringLiteral("-o"), QStringLiteral("free.jpg"), dng});
    ASSERT_EQ(free.status, 0) << free.out.toStdString();
    const QImage unlimited(folder.filePath(QStringLiteral("free.jpg")));
    ASSERT_FALSE(unlimited.isNull());

    // 12 and 20 left OpenMP's team short of its threads, 32 the pools.
    const struct {
        int tasks;
        bool suffices;
    } cases[] = {{4, false}, {8, true}, {12, true}, {20, true}, {32, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tasks);
        const PidsControlGroup group(c.tasks);
        if (!group.active())
            GTEST_SKIP() << "no pids control group can be made here";
        const QString output = QStringLiteral("raw-%1.jpg").arg(c.tasks);
        const LimitedRun limited = runLimitedChild(program(), {QStringLiteral("-o"), output, dng},
                                                   environment().toStringList(), folder.path(),
                                                   ChildLimits{0, group.procsFile(), 300000});
        ASSERT_FALSE(limited.timedOut) << limited.out.constData();
        ASSERT_EQ(limited.signal, 0) << limited.err.constData();
        EXPECT_TRUE(group.processes().isEmpty());
        if (limited.status == 0) {
            EXPECT_EQ(limited.err, QByteArray("[OK]\n"));
            EXPECT_TRUE(QImage(folder.filePath(output)) == unlimited) << "not the unlimited run's picture";
        } else {
            EXPECT_FALSE(c.suffices) << limited.out.constData() << limited.err.constData();
            EXPECT_EQ(limited.status, 1);
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^Loading images\\.+\\[ERROR\\]\n$"))
                            .match(QString::fromUtf8(limited.out))
                            .hasMatch())
                << limited.out.constData();
            EXPECT_TRUE(limited.err.isEmpty()) << limited.err.constData();
            EXPECT_FALSE(QFile::exists(folder.filePath(output)));
        }
    }
}
