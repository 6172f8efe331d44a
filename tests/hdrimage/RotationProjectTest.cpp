// A turned or mirrored picture is the picture its project gives back: after
// every move the words in memory equal those of the project saved and
// reopened, for the picture, its masks, its colour cache and its preview copy.
#include "MergedRoom.h"
#include "PictureFixtures.h"
#include "VectorLevels.h"

#include "hdrimage/Rotation.h"
#include "image/ThreadPool.h"
#include "image/VectorLevel.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A move of the picture and the same move of a bare buffer (tiles only).
struct Step {
    void (HDRImage::*move)();
    void (*moveBuffer)(Buffer2D<PointHDR>&);
};

const Step kLeft{&HDRImage::rotateLeft, rotateBufferLeft};
const Step kRight{&HDRImage::rotateRight, rotateBufferRight};
const Step kHorizontal{&HDRImage::flipHorizontal, flipBufferHorizontal};
const Step kVertical{&HDRImage::flipVertical, flipBufferVertical};

struct Moves {
    const char* name;
    std::vector<Step> steps;
};

const Moves kMixed{"mixed", {kLeft, kHorizontal, kRight, kRight, kVertical, kLeft, kHorizontal}};
const Moves kMoves[] = {
    {"left", {kLeft}}, {"right", {kRight}}, {"horizontal", {kHorizontal}}, {"vertical", {kVertical}}, kMixed,
};

// A picture as the engine leaves it (quantised), 103 x 71: neither side a
// multiple of the tile.
std::shared_ptr<HDRImage> oddPicture()
{
    auto picture = fixtures::syntheticPicture(103, 71);
    picture->quantize();
    return picture;
}

// A painted mask (2) and a colour-limited one (5) over the picture, as the
// editor leaves them: the colour cache current.
void paintMasks(HDRImage& picture)
{
    const float w = static_cast<float>(picture.width()), h = static_cast<float>(picture.height());
    picture.paintStrength = 0.9f;
    picture.setCurrentMask(2);
    picture.paintBrush(w * 0.3f, h * 0.6f, std::min(w, h) * 0.2f, 0.4f);
    picture.commitPaintBuffer();
    picture.setCurrentMask(5);
    picture.updateColorCache();
    const AutoMaskColor colour = picture.sampleAutoMaskColor(picture.width() / 4, picture.height() / 3);
    picture.paintLinearGradient(0.0f, 0.0f, w, h, 0.3f, colour, 0.6f);
    picture.commitStroke();
}

std::shared_ptr<HDRImage> saveAndReopen(HDRImage& picture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("turned.vuox"));
    EXPECT_TRUE(picture.saveProject(path, std::make_shared<Preset>(QStringLiteral("Turned")), nullptr, nullptr))
        << picture.errorText.toStdString();
    return HDRImage::loadProject(path);
}

std::string words(const PointHDR& p)
{
    std::string out = std::to_string(p.y) + " " + std::to_string(p.cr) + " " + std::to_string(p.cb);
    for (int layer : {p.layer0, p.layer1, p.layer2, p.layer3})
        out += " " + std::to_string(layer);
    for (int mask : p.mask)
        out += " " + std::to_string(mask);
    return out;
}

// The words a project keeps of every element inside the picture; the first
// difference, or "" when there is none.
std::string storedWordsDiffer(const HDRImage& expected, const HDRImage& actual)
{
    if (expected.width() != actual.width() || expected.height() != actual.height())
        return "size " + std::to_string(actual.width()) + "x" + std::to_string(actual.height());
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) {
            const PointHDR& a = expected.element(x, y);
            const PointHDR& b = actual.element(x, y);
            const bool same = a.y == b.y && a.cr == b.cr && a.cb == b.cb && a.layer0 == b.layer0 &&
                              a.layer1 == b.layer1 && a.layer2 == b.layer2 && a.layer3 == b.layer3 &&
                              std::memcmp(a.mask, b.mask, sizeof a.mask) == 0;
            if (!same)
                return "at " + std::to_string(x) + "," + std::to_string(y) + ": " + words(a) + " against " + words(b);
        }
    return "";
}

std::string cachedColoursDiffer(const HDRImage& expected, const HDRImage& actual)
{
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (std::memcmp(expected.element(x, y).rgbCache, actual.element(x, y).rgbCache, 3) != 0)
                return "at " + std::to_string(x) + "," + std::to_string(y);
    return "";
}

void apply(HDRImage& picture, const Moves& moves)
{
    for (const Step& step : moves.steps)
        (picture.*step.move)();
}

// Every move of the table on the picture (and on its preview copy, made as
// the editor makes it), each checked against its project saved and reopened.
void expectEveryMoveKeepsItsProject(const std::shared_ptr<HDRImage>& original, bool masks)
{
    for (const Moves& moves : kMoves) {
        SCOPED_TRACE(std::string(moves.name) + (masks ? " with masks" : ""));
        auto picture = HDRImage::create(Buffer2D<PointHDR>(original->width(), original->height()), false);
        copyBuffer(*original, *picture);
        if (masks)
            paintMasks(*picture);
        const float scale = std::min(1.0f, 64.0f / float(std::max(picture->width(), picture->height())));
        auto preview = HDRImage::createScaled(*picture, scale, false);

        apply(*picture, moves);
        auto reopened = saveAndReopen(*picture);
        ASSERT_TRUE(reopened->errorText.isEmpty()) << reopened->errorText.toStdString();
        EXPECT_EQ(storedWordsDiffer(*reopened, *picture), "");
        if (masks) {
            // The cache was current before the move: it stays so, the colours
            // of the pixels the project keeps (under the same block and
            // profile: the fixtures' pictures have no profile of their own).
            reopened->toneMapParams = picture->toneMapParams;
            reopened->profileSaturation = picture->profileSaturation;
            reopened->updateColorCache();
            EXPECT_EQ(cachedColoursDiffer(*reopened, *picture), "");
        }
        // The preview the editor makes afresh from the moved picture is the
        // one the reopened project gets.
        auto fresh = HDRImage::createScaled(*picture, scale, false);
        EXPECT_EQ(storedWordsDiffer(*HDRImage::createScaled(*reopened, scale, false), *fresh), "");

        // A preview copy moved in place keeps its project too.
        apply(*preview, moves);
        EXPECT_EQ(storedWordsDiffer(*saveAndReopen(*preview), *preview), "") << "preview copy";
    }
}

TEST(RotationProject, OddSizedPictureEqualsItsProjectAfterEveryMove)
{
    expectEveryMoveKeepsItsProject(oddPicture(), false);
    expectEveryMoveKeepsItsProject(oddPicture(), true);
}

// Masks do not take part in the pixels' coding: the room carries them always.
TEST(RotationProject, MergedRoomEqualsItsProjectAfterEveryMove)
{
    const auto room = mergedSampleRoom();
    if (!room)
        GTEST_SKIP() << "the room sample could not be merged";
    expectEveryMoveKeepsItsProject(room, true);
}

// The moves re-code each tile as they finish it, in groups of the vector
// width along each line of tiles: the same words as moving the tiles and
// quantising the whole picture after, and the same cached colours, at every
// vector level.
TEST(RotationProject, MovesRecodeAsQuantizeDoesAtEveryVectorLevel)
{
    const auto original = oddPicture();
    paintMasks(*original);
    atEveryVectorLevel([&](VectorLevel) {
        for (const Moves& moves : kMoves) {
            SCOPED_TRACE(moves.name);
            auto picture = HDRImage::create(Buffer2D<PointHDR>(original->width(), original->height()), false);
            auto expected = HDRImage::create(Buffer2D<PointHDR>(original->width(), original->height()), false);
            copyBuffer(*original, *picture);
            copyBuffer(*original, *expected);
            picture->updateColorCache();
            for (const Step& step : moves.steps) {
                (picture.get()->*step.move)();
                step.moveBuffer(*expected);
                expected->quantize();
            }
            // Each pixel's cached colour depends on that pixel alone.
            expected->updateColorCache();
            ASSERT_EQ(storedWordsDiffer(*expected, *picture), "");
            for (int t = 0; t < picture->tileCount(); ++t)
                ASSERT_EQ(std::memcmp(picture->tile(t).pixels, expected->tile(t).pixels,
                                      kTileElements * sizeof(PointHDR)),
                          0)
                    << "tile " << t;
        }
    });
}

// Every byte of every tile (cached colours and the parts outside the
// picture included) after the mixed moves of a picture of several lines of
// tiles with a current colour cache.
QByteArray movedDigest()
{
    auto picture = fixtures::syntheticPicture(300, 211);
    picture->quantize();
    paintMasks(*picture);
    apply(*picture, kMixed);
    QCryptographicHash digest(QCryptographicHash::Sha1);
    for (int t = 0; t < picture->tileCount(); ++t)
        digest.addData(reinterpret_cast<const char*>(picture->tile(t).pixels), kTileElements * sizeof(PointHDR));
    return digest.result().toHex();
}

// Run by the test below, in a process held to one processor.
TEST(RotationProject, DISABLED_PrintMovedDigest)
{
    std::printf("moved %d %s\n", hardwareConcurrency(), movedDigest().constData());
}

TEST(RotationProject, OneThreadAndAllThreadsGiveTheSameWords)
{
    const QString taskset = QStandardPaths::findExecutable(QStringLiteral("taskset"));
    if (taskset.isEmpty())
        GTEST_SKIP() << "taskset is not installed";
    if (hardwareConcurrency() == 1)
        GTEST_SKIP() << "one processor here: nothing to compare";
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(taskset, {QStringLiteral("-c"), QStringLiteral("0"), QCoreApplication::applicationFilePath(),
                            QStringLiteral("--gtest_also_run_disabled_tests"),
                            QStringLiteral("--gtest_filter=RotationProject.DISABLED_PrintMovedDigest")});
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0);
    QString one;
    for (const QString& line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("moved ")))
            one = line.trimmed();
    EXPECT_EQ(one, QStringLiteral("moved 1 ") + QString::fromLatin1(movedDigest()));
}

} // namespace
