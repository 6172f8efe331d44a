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

namespace {

struct TaskLimit {
    int tasks;
    bool suffices; // the job must be done under it
};

class ConsoleTaskLimitTest : public ConsoleProgramTest {
protected:
    // Runs the job on `inputs` without a limit, then under each limit, and
    // judges every limited run against the free one. A failed run's output
    // must match `failedStages`.
    void expectTheFreePictureOrAFailedStage(const QStringList& inputs, const std::vector<TaskLimit>& limits,
                                            const QString& failedStages)
    {
        const ProgramRun free = run(QStringList{QStringLiteral("-o"), QStringLiteral("free.jpg")} + inputs);
        ASSERT_EQ(free.status, 0) << free.out.toStdString();
        const QImage unlimited(folder.filePath(QStringLiteral("free.jpg")));
        ASSERT_FALSE(unlimited.isNull());
        for (const TaskLimit& c : limits) {
            SCOPED_TRACE(c.tasks);
            const PidsControlGroup group(c.tasks);
            if (!group.active())
                GTEST_SKIP() << "no pids control group can be made here";
            const QString output = QStringLiteral("limited-%1.jpg").arg(c.tasks);
            const LimitedRun limited =
                runLimitedChild(program(), QStringList{QStringLiteral("-o"), output} + inputs,
                                environment().toStringList(), folder.path(), ChildLimits{0, group.procsFile(), 300000});
            ASSERT_FALSE(limited.timedOut) << limited.out.constData();
            ASSERT_EQ(limited.signal, 0) << limited.err.constData();
            EXPECT_TRUE(group.processes().isEmpty());
            if (limited.status == 0) {
                EXPECT_TRUE(limited.out.endsWith("\nSaving image" + QByteArray(60, '.'))) << limited.out.constData();
                EXPECT_EQ(limited.err, QByteArray("[OK]\n"));
                EXPECT_TRUE(QImage(folder.filePath(output)) == unlimited) << "not the unlimited run's picture";
            } else {
                EXPECT_FALSE(c.suffices) << limited.out.constData() << limited.err.constData();
                EXPECT_EQ(limited.status, 1);
                EXPECT_TRUE(QRegularExpression(failedStages).match(QString::fromUtf8(limited.out)).hasMatch())
                    << limited.out.constData();
                EXPECT_TRUE(limited.err.isEmpty()) << limited.err.constData();
                EXPECT_FALSE(QFile::exists(folder.filePath(output)));
            }
        }
    }
};

} // namespace

TEST_F(ConsoleTaskLimitTest, ALimitOnTasksSlowsTheJobButNeverAbortsOrHangsIt)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizers start threads of their own";
    // 2: the program and the toolkit's pool thread, none for the job. 8:
    // the job's thread, ExifTool and a few pool workers.
    expectTheFreePictureOrAFailedStage(
        sampleRoomBracket(), {{2, false}, {4, false}, {8, true}},
        QStringLiteral("^((Loading images|Aligning images|Merging images|Tone mapping|Saving image)\\.+\\[OK\\]\n)*"
                       "(Loading images|Aligning images|Merging images|Tone mapping|Saving image)\\.+\\[ERROR\\]\n$"));
}

// A RAW file's decode runs LibRaw's OpenMP team, whose runtime aborts the
// whole program when the system refuses one of its threads: at 12 and 20
// tasks it did, and at 32 the pools' refused threads failed the load. Under
// every limit that leaves the job its own threads the DNG gives the
// unlimited run's picture.
TEST_F(ConsoleTaskLimitTest, ARawDecodeUnderALimitOnTasksGivesTheSamePictureOrFailsItsLoad)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizers start threads of their own";
    REQUIRE_TEST_DATA("raw/canon-60d.dng");
    expectTheFreePictureOrAFailedStage({testDataPath(QStringLiteral("raw/canon-60d.dng"))},
                                       {{3, false}, {8, true}, {12, true}, {20, true}, {32, true}},
                                       QStringLiteral("^Loading images\\.+\\[ERROR\\]\n$"));
}
