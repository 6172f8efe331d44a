// The console program under a limit on its address space: a picture it
// cannot hold is refused from its header, as promptly as a damaged file.
#include "ConsoleRun.h"
#include "LimitedRun.h"
#include "MemoryLimit.h"

#include <QFile>
#include <QRegularExpression>

namespace {

constexpr uint64_t kAddressSpaceLimit = uint64_t(4) << 30;

class ConsoleMemoryLimitTest : public ConsoleProgramTest {
protected:
    LimitedRun runLimited(const QStringList& arguments)
    {
        return runWithAddressSpaceLimit(program(), arguments, environment().toStringList(), folder.path(),
                                        kAddressSpaceLimit);
    }
    bool write(const QString& name, const QByteArray& bytes)
    {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }
};

} // namespace

// 200 megapixels of float (4.8 GB of rows and image, in 120 KB) under 4 GB:
// the loading stage ends with [ERROR] and status 1, nothing reaches the error
// stream, and the run holds no more memory than one failing on a cut file
// (the reader would have filled 2.4 GB of rows before its image failed).
TEST_F(ConsoleMemoryLimitTest, APictureBeyondTheLimitIsRefusedBeforeItIsRead)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "address-space limits do not work under the sanitizers";
    ASSERT_TRUE(write(QStringLiteral("flat.hdr"), flatRadiance(20000, 10000)));
    const QByteArray small = flatRadiance(64, 64);
    ASSERT_TRUE(write(QStringLiteral("cut.hdr"), small.left(small.size() / 2)));

    const LimitedRun cut = runLimited({QStringLiteral("-o"), QStringLiteral("cut.jpg"), QStringLiteral("cut.hdr")});
    const LimitedRun refused = runLimited({QStringLiteral("-o"), QStringLiteral("flat.jpg"), QStringLiteral("flat.hdr")});
    ASSERT_EQ(cut.status, 1) << cut.out.constData();
    EXPECT_EQ(refused.status, 1) << refused.out.constData();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Loading images\\.*\\[ERROR\\]\n$"))
                    .match(QString::fromUtf8(refused.out))
                    .hasMatch())
        << refused.out.constData();
    EXPECT_TRUE(refused.err.isEmpty()) << refused.err.constData();
    EXPECT_LT(refused.maxRssKb, cut.maxRssKb + 64 * 1024) << "cut: " << cut.maxRssKb << " kB";
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("flat.jpg"))));
}
