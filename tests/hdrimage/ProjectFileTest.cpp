/*
 * Checks the project file written by saveProject and read back by loadProject and ProjectFile. A
 * save is followed by a load and compared word by word: pixels, the twelve mask bytes, profile,
 * metadata, the preset copy and the history. The other tests check the layout of the thumbnail,
 * HDR section, preset and history, and that damaged, cut or truncated files give an empty picture
 * with error text. They also check that a failed save leaves the earlier file in place, and that
 * symlinks, FIFOs and read-only files are handled. Bad source factors, unreadable profiles and
 * quiet inflation of compressed blocks are covered too.
 */
#include "MaskFixtures.h"

#include "StandardErrorCapture.h"
#include "TestSupport.h"
#include "hdrimage/ProjectFile.h"
#include "imagefiles/IccProfile.h"
#include "presets/ToneMapParams.h"
#include "presets/PresetHistory.h"
#include "presets/PresetStream.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <limits>
#include <stdexcept>
#include <string>

#include <sys/stat.h>

using namespace fixtures;

namespace {

// Builds a user preset with two adjusted values, a point entry and one mask, so that the round
// trip can compare a preset with nested shared objects.
PresetPtr samplePreset()
{
    auto preset = std::make_shared<Preset>(QStringLiteral("Evening"));
    preset->predefined = false;
    preset->values[PresetValue::Brightness] = 20;
    preset->values[PresetValue::Saturation] = -35;
    preset->points[4] = {PointLCH{0.3, 0.2, 0.25f}};
    auto mask = std::make_shared<MaskPreset>(QStringLiteral("Sky"), 1, 3);
    mask->values[PresetValue::Temperature] = -40;
    mask->opacity = 60;
    preset->masks = {mask};
    return preset;
}

// Appends the same preset twice and makes the second entry current with its own description. Mask
// 3 gets one entry at index 0 and every other mask from 1 to 12 gets -1, so the load can check
// both kinds of mask index.
std::shared_ptr<PresetHistory> sampleHistory(const PresetPtr& preset)
{
    auto history = std::make_shared<PresetHistory>();
    history->appendPreset(preset);
    history->appendPreset(preset);
    history->presets()[1].description = QStringLiteral("Brightness");
    history->setCurrentIndex(1);
    history->appendMask(3, preset->masks[0]);
    history->setMaskCurrentIndex(3, 0);
    // The bounds 1 and 12 cover the twelve mask slots that the pixel mask bytes hold.
    for (int m = 1; m <= 12; ++m)
        if (m != 3)
            history->setMaskCurrentIndex(m, -1);
    return history;
}

// A picture as the engine leaves it (quantised), with painted masks.
std::shared_ptr<HDRImage> projectPicture(int width, int height)
{
    // Quantising first matters because the round trip compares every stored word exactly, so the
    // picture must already hold the values the engine keeps.
    auto picture = syntheticPicture(width, height);
    picture->quantize();
    picture->linearSourceFactor = 0.2f;
    picture->rawSourceFactor = 0.2f;
    picture->panorama = true;
    // Masks are painted one at a time: the current mask picks the target for each stroke, and it
    // is set back to 0 once painting is done.
    picture->currentMask = 3;
    picture->paintStrength = 0.8f;
    // The gradient runs across the whole width into mask 3, so the last column, at x = 69, holds a
    // value that the round trip compares.
    picture->paintLinearGradient(0.0f, 0.0f, static_cast<float>(width), 0.0f, 0.2f);
    picture->commitStroke();
    picture->currentMask = 7;
    // The brush is centred at (35, 22.5) for a 70 x 45 picture, which is why the round trip
    // expects mask 7 (byte index 6) to be set at (35, 22).
    picture->paintBrush(width * 0.5f, height * 0.5f, 9.0f, 0.5f);
    picture->commitPaintBuffer();
    picture->currentMask = 0;
    IccProfile profile(QStringLiteral(VUO_SOURCE_DIR "/iccprofiles/AdobeRGB.icc"));
    profile.kind = IccProfile::AdobeRgb;
    picture->setColorProfile(profile);
    // The explicit length of 14 keeps the two embedded zero bytes; the constructor without a
    // length would stop at the first NUL.
    picture->setMetadata(QByteArray("Exif\0\0metadata", 14));
    return picture;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty array, so callers compare against content
    // rather than checking for failure.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // ASSERT_TRUE returns only from this helper, so a failed open lets the calling test continue
    // with whatever the file held before.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(ProjectFile, RoundTripKeepsEveryMember)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("room.vuox"));
    auto picture = projectPicture(70, 45);
    const PresetPtr preset = samplePreset();
    const auto history = sampleHistory(preset);

    // No source image is passed, so the thumbnail comes from the picture itself; errorText is
    // streamed to explain a failure.
    ASSERT_TRUE(picture->saveProject(path, preset, history, nullptr)) << picture->errorText.toStdString();
    EXPECT_TRUE(picture->errorText.isEmpty());
    EXPECT_TRUE(picture->hasProjectFile());
    EXPECT_EQ(picture->projectPath, path);
    // The history is kept by pointer, while the preset is copied (checked just below).
    EXPECT_EQ(picture->projectHistory, history);
    ASSERT_TRUE(picture->projectPreset);
    // The stored preset must be a separate object, and so must its masks, or the edit on the next
    // line would change the saved state.
    EXPECT_NE(picture->projectPreset, preset);
    preset->values[PresetValue::Brightness] = 99; // later edits do not reach the stored copy
    EXPECT_EQ(picture->projectPreset->values[PresetValue::Brightness], 20);
    EXPECT_NE(picture->projectPreset->masks[0], preset->masks[0]);

    const auto loaded = HDRImage::loadProject(path);
    ASSERT_EQ(loaded->width(), 70) << loaded->errorText.toStdString();
    EXPECT_EQ(loaded->height(), 45);
    EXPECT_TRUE(loaded->errorText.isEmpty());
    EXPECT_EQ(loaded->hdrDataVersion, 2);
    EXPECT_EQ(loaded->linearSourceFactor, 0.2f);
    EXPECT_EQ(loaded->rawSourceFactor, 0.2f);
    EXPECT_TRUE(loaded->panorama);
    EXPECT_EQ(loaded->maskEnabled, picture->maskEnabled);
    EXPECT_TRUE(loaded->isMaskEnabled(3));
    EXPECT_TRUE(loaded->isMaskEnabled(7));
    EXPECT_EQ(loaded->colorProfile.name, picture->colorProfile.name);
    EXPECT_EQ(loaded->colorProfile.kind, IccProfile::AdobeRgb);
    EXPECT_EQ(loaded->colorProfile.data, picture->colorProfile.data);
    EXPECT_TRUE(loaded->colorProfile.fileName.isEmpty());
    EXPECT_EQ(loaded->profileSaturation, picture->profileSaturation);
    EXPECT_EQ(loaded->metadata, picture->metadata);
    EXPECT_EQ(loaded->filePath, path);
    EXPECT_EQ(loaded->projectPath, path);
    EXPECT_TRUE(loaded->hasProjectFile());

    // Counts pixels whose colour words, four layer words or twelve mask bytes differ; a single
    // total keeps the failure output short for 3150 pixels.
    int differences = 0;
    for (int y = 0; y < 45; ++y) {
        for (int x = 0; x < 70; ++x) {
            const PointHDR& a = picture->element(x, y);
            const PointHDR& b = loaded->element(x, y);
            differences += a.y != b.y || a.cr != b.cr || a.cb != b.cb || a.layer0 != b.layer0 ||
                           a.layer1 != b.layer1 || a.layer2 != b.layer2 || a.layer3 != b.layer3 ||
                           std::memcmp(a.mask, b.mask, 12) != 0;
        }
    }
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(loaded->element(69, 20).mask[2], picture->element(69, 20).mask[2]);
    EXPECT_GT(picture->element(35, 22).mask[6], 0); // the brush reached mask 7

    ASSERT_TRUE(loaded->projectPreset);
    EXPECT_TRUE(loaded->projectPreset->equals(*picture->projectPreset));
    EXPECT_EQ(loaded->projectPreset->name, QStringLiteral("Evening"));
    ASSERT_TRUE(loaded->projectHistory);
    ASSERT_EQ(loaded->projectHistory->presets().size(), 2);
    EXPECT_EQ(loaded->projectHistory->presets()[1].description, QStringLiteral("Brightness"));
    EXPECT_EQ(loaded->projectHistory->currentIndex(), 1);
    ASSERT_EQ(loaded->projectHistory->maskHistory(3).size(), 1);
    EXPECT_EQ(loaded->projectHistory->maskHistory(3)[0].opacity, 60);
    EXPECT_EQ(loaded->projectHistory->maskCurrentIndex(3), 0);
    EXPECT_EQ(loaded->projectHistory->maskCurrentIndex(5), -1);

    // Saving again over the project replaces it with the new content.
    auto other = projectPicture(40, 30);
    ASSERT_TRUE(other->saveProject(path, preset, history, nullptr));
    EXPECT_EQ(HDRImage::loadProject(path)->width(), 40);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("room.vuox")});
}

TEST(ProjectFile, LayoutAndThumbnails)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.vuox"));
    struct Case {
        int width, height, thumbWidth, thumbHeight;
        bool source;
    };
    // The longer side is scaled down to 512 with the aspect ratio kept (1000 x 750 gives 512 x
    // 384). A 300 x 200 picture stays at its own size. When a 45 x 30 source is given, the
    // thumbnail takes the source's size.
    const Case cases[] = {{1000, 750, 512, 384, false}, {300, 200, 300, 200, false}, {90, 60, 45, 30, true}};
    for (const Case& c : cases) {
        auto picture = syntheticPicture(c.width, c.height);
        std::shared_ptr<Image> source;
        if (c.source)
            source = syntheticPicture(45, 30);
        const PresetPtr preset = samplePreset();
        // No history is passed, so readPresetHistory must return an empty history rather than
        // null.
        ASSERT_TRUE(picture->saveProject(path, preset, nullptr, source));

        // The sections are read in file order (thumbnail, HDR data, preset, history); atEnd then
        // proves that nothing follows the last record.
        ProjectFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Files are written at version 3; the failure test changes this same word to 4.
        EXPECT_EQ(file.version(), 3);
        const QImage thumbnail = file.readThumbnail();
        EXPECT_EQ(thumbnail.width(), c.thumbWidth) << c.width;
        EXPECT_EQ(thumbnail.height(), c.thumbHeight) << c.width;
        const auto section = HDRImage::readHdrData(*file.stream());
        EXPECT_EQ(section->width(), c.width);
        EXPECT_TRUE(file.readPreset()->equals(*preset));
        const auto history = file.readPresetHistory(); // none given: the empty form
        EXPECT_TRUE(history->presets().isEmpty());
        EXPECT_TRUE(file.isOk());
        EXPECT_TRUE(file.stream()->atEnd());
    }
}

TEST(ProjectFile, LoadFailuresGiveAnEmptyPictureWithText)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.vuox"));
    ASSERT_TRUE(projectPicture(40, 30)->saveProject(good, samplePreset(), nullptr, nullptr));
    const QByteArray bytes = readAll(good);

    // Every damaged variant is written to the same path, so each load sees only the bytes of its
    // own case.
    const auto loadBytes = [&](const QByteArray& content) {
        const QString path = dir.filePath(QStringLiteral("damaged.vuox"));
        writeAll(path, content);
        return HDRImage::loadProject(path);
    };
    const auto expectFailure = [](const std::shared_ptr<HDRImage>& picture, const char* text) {
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width(), 0);
        EXPECT_EQ(picture->errorText, QString::fromLatin1(text));
        EXPECT_FALSE(picture->hasProjectFile());
        EXPECT_FALSE(picture->projectPreset);
    };

    QByteArray version4 = bytes;
    // The version is the first big-endian 32-bit word, so byte 3 is its low byte and this gives
    // version 4.
    version4[3] = 4;
    expectFailure(loadBytes(version4), "File version is not supported.");
    expectFailure(loadBytes(QByteArray()), "Error reading image.");
    expectFailure(HDRImage::loadProject(dir.filePath(QStringLiteral("missing.vuox"))), "Error reading image.");
    // Cut inside the history, the last record.
    expectFailure(loadBytes(bytes.left(bytes.size() - 5)), "Error reading image.");

    // A section claiming far more tiles than the file holds is refused before
    // anything is allocated for it.
    ProjectFile file(good);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Skipping the thumbnail leaves the stream at the HDR section, whose first eight bytes (width
    // and height) are then overwritten.
    file.skipThumbnail();
    const qint64 sectionAt = file.stream()->device()->pos();
    QByteArray huge = bytes;
    huge.replace(static_cast<int>(sectionAt), 8, QByteArray("\x00\x01\x00\x00\x00\x01\x00\x00", 8));
    expectFailure(loadBytes(huge), "Error reading image.");

    // Every cut and a sweep of flipped bytes end in a picture or a clean failure.
    for (int length = 0; length < bytes.size(); length += std::max(1, bytes.size() / 40)) {
        const auto picture = loadBytes(bytes.left(length));
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width(), 0) << length;
        EXPECT_FALSE(picture->errorText.isEmpty()) << length;
    }
    // Starting at 4 keeps the version word whole, so every flip reaches the reader. A flipped byte
    // may still load, so the test only requires a picture or an error text.
    for (int at = 4; at < bytes.size(); at += std::max(1, bytes.size() / 60)) {
        QByteArray damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
        const auto picture = loadBytes(damaged);
        ASSERT_TRUE(picture);
        EXPECT_TRUE(picture->width() > 0 || !picture->errorText.isEmpty()) << at;
    }
}

TEST(ProjectFile, FailedSaveKeepsThePreviousProject)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keep.vuox"));
    auto picture = projectPicture(40, 30);
    ASSERT_TRUE(picture->saveProject(path, samplePreset(), nullptr, nullptr));
    const QByteArray before = readAll(path);

    // A thumbnail whose rendering fails half-way through the save.
    auto view = HDRImage::createScaledView(*picture, 0.5f, false);
    view->generator = [](TileBuffer<PointHDR>&, int, int, int, int) { throw std::runtime_error("render failed"); };
    auto other = projectPicture(64, 64);
    EXPECT_FALSE(other->saveProject(path, samplePreset(), nullptr, view));
    // The exception's message becomes errorText, and the earlier file must come through byte for
    // byte with no leftover file.
    EXPECT_EQ(other->errorText, QStringLiteral("render failed"));
    EXPECT_FALSE(other->hasProjectFile());
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.vuox")});

    // A folder that does not exist.
    EXPECT_FALSE(other->saveProject(dir.filePath(QStringLiteral("no/such/folder.vuox")), samplePreset(), nullptr,
                                    nullptr));
    // A path in a folder that does not exist fails with the generic write message.
    EXPECT_EQ(other->errorText, QStringLiteral("Error writing file."));
}

// A project is written through a link to the file it names (the link stays);
// a FIFO or a read-only file is not replaced; a replaced file keeps its mode.
TEST(ProjectFile, SavesReplaceOnlyOrdinaryWritableFiles)
{
    QTemporaryDir dir;
    auto picture = projectPicture(40, 30);
    const QString real = dir.filePath(QStringLiteral("real.vuox"));
    const QString link = dir.filePath(QStringLiteral("link.vuox"));
    ASSERT_TRUE(picture->saveProject(real, samplePreset(), nullptr, nullptr));
    // Mode 0600 is checked after the save through the link, to show that the replaced file keeps
    // its permissions.
    ASSERT_EQ(chmod(QFile::encodeName(real).constData(), 0600), 0);
    // The link target is relative, so it resolves inside the temporary directory.
    ASSERT_TRUE(QFile::link(QStringLiteral("real.vuox"), link));
    auto other = projectPicture(64, 64);
    ASSERT_TRUE(other->saveProject(link, samplePreset(), nullptr, nullptr));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(HDRImage::loadProject(real)->width(), 64);
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(real).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const QString fifo = dir.filePath(QStringLiteral("fifo.vuox"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    EXPECT_FALSE(other->saveProject(fifo, samplePreset(), nullptr, nullptr));
    EXPECT_FALSE(other->errorText.isEmpty());
    // The FIFO must still exist and must not have been turned into a regular file.
    EXPECT_FALSE(QFileInfo(fifo).isFile());

    const QByteArray before = readAll(real);
    // Once the target is read-only, a save through the link must fail and leave its bytes
    // unchanged.
    ASSERT_EQ(chmod(QFile::encodeName(real).constData(), 0444), 0);
    EXPECT_FALSE(picture->saveProject(link, samplePreset(), nullptr, nullptr));
    EXPECT_EQ(readAll(real), before);
    // The three entries are real, link and fifo; any temporary file left by the failed saves would
    // raise this count.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size(),
              3);
}

TEST(ProjectFile, FuzzRegressionsLoadCleanly)
{
    // Inputs that once broke the reader, kept by the fuzz target's runs.
    const QDir folder(QStringLiteral(VUO_SOURCE_DIR "/fuzz/regressions/project"));
    // Each regression input must either open as a project or fail with text; a crash or hang stops
    // the test.
    const QStringList files = folder.entryList(QDir::Files);
    if (files.isEmpty())
        GTEST_SKIP() << "no regression inputs";
    for (const QString& name : files) {
        const auto picture = HDRImage::loadProject(folder.filePath(name));
        ASSERT_TRUE(picture) << name.toStdString();
        EXPECT_TRUE(picture->hasProjectFile() || !picture->errorText.isEmpty()) << name.toStdString();
    }
}

TEST(ProjectFile, VersionOneFilesEnableTheMasksOfTheirPreset)
{
    // A project of file version 1 or 2 around a version-1 HDR section of a
    // 2 x 1 picture (one record of 28 planes of 1024 bytes, no mask flags set).
    auto preset = std::make_shared<Preset>(QStringLiteral("Old"));
    preset->masks = {std::make_shared<MaskPreset>(QStringLiteral("a"), 1, 2),
                     std::make_shared<MaskPreset>(QStringLiteral("b"), 2, 5)};
    // Writes a file by hand in the big-endian layout the reader expects. A zero-length thumbnail
    // is followed by the HDR header, 28 planes compressed at level 9, twelve false mask flags, an
    // empty profile and metadata, then the preset and history records.
    const auto projectBytes = [&](qint32 fileVersion) {
        QByteArray bytes;
        QDataStream s(&bytes, QIODevice::WriteOnly);
        // Qt_5_6 fixes the stream encoding, so the bytes do not depend on the Qt version that runs
        // the test.
        s.setVersion(QDataStream::Qt_5_6);
        s << fileVersion << qint32(0);                       // no thumbnail
        s << qint32(2) << qint32(1) << qint32(1) << qint32(16); // size, data version, tiles per record
        s << qint32(0);
        QByteArray plane(1024, '\0');
        plane[1] = 100; // high byte of the Y step from pixel 0 to pixel 1
        for (int p = 0; p < 28; ++p)
            s << compressBytes(p == 0 ? plane : QByteArray(1024, '\0'), 9);
        for (int n = 1; n <= 12; ++n)
            s << false;
        s << IccProfile() << QByteArray();
        // Record 0 holds the preset and record 1 an empty history. Each is serialised in its own
        // stream at the preset stream version, then compressed at level 1.
        for (const auto& record : {0, 1}) {
            QByteArray inner;
            QDataStream r(&inner, QIODevice::WriteOnly);
            r.setVersion(kPresetStreamVersion);
            if (record == 0)
                r << *preset;
            else
                r << PresetHistory();
            s << compressBytes(inner, 1);
        }
        return bytes;
    };
    QTemporaryDir dir;
    for (qint32 version : {1, 2}) {
        const QString path = dir.filePath(QStringLiteral("old%1.vuox").arg(version));
        writeAll(path, projectBytes(version));
        const auto picture = HDRImage::loadProject(path);
        ASSERT_EQ(picture->width(), 2) << version << " " << picture->errorText.toStdString();
        EXPECT_EQ(picture->hdrDataVersion, 1);
        EXPECT_EQ(picture->element(0, 0).y, 0);
        EXPECT_GT(picture->element(1, 0).y, 25000); // a step of 25600, quantised
        for (int n = 1; n <= 12; ++n)
            EXPECT_EQ(picture->isMaskEnabled(n), version == 1 && (n == 2 || n == 5)) << version << " " << n;
        EXPECT_EQ(picture->projectPreset->masks.size(), 2);
    }
}

namespace {

// Filled by the handler below, so the inflate test can prove that no Qt message was logged.
QStringList messagesSeenByInflateTest;

void recordInflateTestMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    messagesSeenByInflateTest << message;
}

} // namespace

// The project's compressed blocks are inflated without qUncompress (which
// prints zlib's complaint): whole blocks give qUncompress's bytes whatever
// size their prefix states; damaged, cut or boastful ones give nothing, and
// no message.
TEST(ProjectFile, CompressedBlocksInflateAsQtsWithoutAWord)
{
    QByteArray plain;
    for (int i = 0; i < 50000; ++i)
        plain.append(char((i * 31) % 251 ^ (i >> 7)));
    const QByteArray whole = qCompress(plain, 9);
    // qCompress starts with the big-endian length of the plain data; this rewrites those four
    // bytes to state any size.
    auto withPrefix = [&whole](quint32 size) {
        QByteArray bytes = whole;
        for (int k = 0; k < 4; ++k)
            bytes[k] = char(size >> (24 - 8 * k));
        return bytes;
    };
    const QtMessageHandler before = qInstallMessageHandler(recordInflateTestMessage);
    // The stated size is taken as exact, too small (1), zero, or three times too large. Each must
    // give the whole plain data and match qUncompress.
    for (const quint32 stated : {quint32(plain.size()), 1u, 0u, quint32(plain.size()) * 3}) {
        const QByteArray block = withPrefix(stated);
        EXPECT_EQ(uncompressBytes(block), plain) << stated;
        EXPECT_EQ(uncompressBytes(block), qUncompress(block)) << stated;
    }
    EXPECT_EQ(uncompressBytes(qCompress(QByteArray())), QByteArray());
    // Cleared here, so that only the calls on damaged blocks below are checked for silence.
    messagesSeenByInflateTest.clear();

    QByteArray flipped = whole;
    for (int i = whole.size() / 2; i < whole.size() / 2 + 8; ++i)
        flipped[i] = char(flipped[i] ^ 0x5A);
    EXPECT_TRUE(uncompressBytes(flipped).isEmpty());
    EXPECT_TRUE(uncompressBytes(whole.left(whole.size() - 9)).isEmpty()) << "cut";
    // The second argument caps the output; one byte under the real size must give nothing rather
    // than a truncated result.
    EXPECT_TRUE(uncompressBytes(whole, plain.size() - 1).isEmpty()) << "more than allowed";
    EXPECT_TRUE(uncompressBytes(withPrefix(0xFFFFFFFFu)).isEmpty()) << "a size no stream of this length holds";
    // Three bytes are shorter than the four-byte length prefix.
    EXPECT_TRUE(uncompressBytes(whole.left(3)).isEmpty());
    EXPECT_EQ(messagesSeenByInflateTest, QStringList());
    // Only EXPECT macros come before this line, so the earlier handler is always restored.
    qInstallMessageHandler(before);
}

namespace {

// Where the HDR data section of a saved project starts.
qint64 sectionStart(const QString& path)
{
    // Returns -1 when the file cannot be opened; callers assert a positive offset.
    ProjectFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    file.skipThumbnail();
    return file.stream()->device()->pos();
}

void putBigEndianDouble(QByteArray& bytes, qint64 at, double value)
{
    QByteArray encoded;
    QDataStream s(&encoded, QIODevice::WriteOnly);
    // QDataStream writes a double as 8 big-endian bytes by default, which matches the 8 bytes
    // replaced.
    s << value;
    bytes.replace(static_cast<int>(at), 8, encoded);
}

} // namespace

// The source factors are weights the engine sets to 0 or 0.2; a stored value
// that is not a number, infinite or outside 0..1 renders every pixel black,
// so the file is refused (and the same section handed over as bytes, as
// batch processing does), while the factors a picture can have load.
TEST(ProjectFile, SourceFactorsNoPictureCanHaveAreRefused)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.vuox"));
    const auto picture = projectPicture(40, 30);
    ASSERT_TRUE(picture->saveProject(good, samplePreset(), nullptr, nullptr));
    const QByteArray bytes = readAll(good);
    const qint64 section = sectionStart(good);
    ASSERT_GT(section, 0);
    QByteArray data;
    // The section as bytes, without the project wrapper, so the same field offsets apply from 0.
    picture->toByteArray(data);

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* field;
        // Width, height and data version take 4 bytes each, so the linear factor starts at 12. As
        // an 8-byte double it ends at 19, putting the raw factor at 20.
        int at; // within the section: after width, height and data version
        double value;
        bool loads;
    } cases[] = {
        {"linear", 12, nan, false}, {"linear", 12, 1e300, false}, {"linear", 12, inf, false},
        {"linear", 12, -0.5, false}, {"raw", 20, nan, false},     {"raw", 20, -inf, false},
        {"raw", 20, 1.5, false},     {"linear", 12, 0.0, true},   {"raw", 20, 1.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.value));
        QByteArray damaged = bytes;
        putBigEndianDouble(damaged, section + c.at, c.value);
        const QString path = dir.filePath(QStringLiteral("factor.vuox"));
        writeAll(path, damaged);
        const auto loaded = HDRImage::loadProject(path);
        QByteArray handedOver = data;
        putBigEndianDouble(handedOver, c.at, c.value);
        const auto fromBytes = HDRImage::fromByteArray(handedOver);
        if (c.loads) {
            ASSERT_EQ(loaded->width(), 40) << loaded->errorText.toStdString();
            EXPECT_EQ(c.at == 12 ? loaded->linearSourceFactor : loaded->rawSourceFactor, float(c.value));
            EXPECT_EQ(fromBytes->width(), 40);
        } else {
            EXPECT_EQ(loaded->width(), 0);
            EXPECT_EQ(loaded->errorText, QStringLiteral("Error reading image."));
            EXPECT_FALSE(loaded->hasProjectFile());
            EXPECT_EQ(fromBytes->width(), 0);
            // The two paths report different texts: the project load gives the generic image
            // error, and the byte path gives the HDR data error.
            EXPECT_EQ(fromBytes->errorText, QStringLiteral("Error reading HDR data."));
        }
    }
}

namespace {

// The project's bytes with the first 128 bytes of its colour profile (the
// profile header; its signature "acsp" lies 36 bytes in) overwritten.
QByteArray withProfileHeaderOverwritten(QByteArray project)
{
    // indexOf gives -1 when the signature is missing, and any value under 36 leaves no room for
    // the header before it. Both return an empty array, which the test rejects.
    const int signature = project.indexOf("acsp");
    if (signature < 36)
        return QByteArray();
    // The whole 128-byte header, starting 36 bytes before the signature, is filled with 0xA5.
    project.replace(signature - 36, 128, QByteArray(128, '\xA5'));
    return project;
}

// A render of the picture as the image view draws it: through the display
// lookup table after the view's transform was built for the picture.
QImage viewOf(const std::shared_ptr<HDRImage>& picture, const ToneMapParams& params)
{
    // The transform is rebuilt from this picture's profile before rendering, so the lookup table
    // cannot be left over from an earlier picture.
    picture->setToneMapParams(params);
    updateDisplayTransform(picture->colorProfile);
    QImage view(picture->width(), picture->height(), QImage::Format_RGB32);
    picture->renderArgb32LutAll([&view](int row) { return view.scanLine(row); }, displayLut());
    return view;
}

} // namespace

// A project whose colour profile cannot be read opens with the built-in sRGB
// profile in its place, as a source image with an unreadable embedded profile
// does: one "Error reading icc profile." for the load, then a view and saves
// as for the same picture stored in sRGB, never the black view of a display
// transform that could not be built.
TEST(ProjectFile, AnUnreadableProfileOpensAsSrgbWithOneMessage)
{
    QTemporaryDir dir;
    const QString inSrgb = dir.filePath(QStringLiteral("srgb.vuox"));
    const QString damaged = dir.filePath(QStringLiteral("damaged.vuox"));
    const auto picture = projectPicture(70, 45); // saved in Adobe RGB
    ASSERT_TRUE(picture->saveProject(damaged, samplePreset(), nullptr, nullptr));
    writeAll(damaged, withProfileHeaderOverwritten(readAll(damaged)));
    ASSERT_FALSE(readAll(damaged).isEmpty());
    picture->setColorProfile(srgbProfile());
    ASSERT_TRUE(picture->saveProject(inSrgb, samplePreset(), nullptr, nullptr));

    std::shared_ptr<HDRImage> loaded;
    // The damaged profile must print exactly one line to standard error during the load, while
    // errorText stays empty.
    EXPECT_EQ(standardErrorOf([&] { loaded = HDRImage::loadProject(damaged); }), "Error reading icc profile.\n");
    ASSERT_EQ(loaded->width(), 70) << loaded->errorText.toStdString();
    EXPECT_TRUE(loaded->errorText.isEmpty());
    EXPECT_EQ(loaded->colorProfile.data, srgbProfile().data);
    EXPECT_EQ(loaded->colorProfile.kind, IccProfile::Srgb);
    EXPECT_EQ(loaded->colorProfile.name, srgbProfile().name);
    const auto twin = HDRImage::loadProject(inSrgb);
    ASSERT_EQ(twin->width(), 70);
    // The fallback must give the same profile saturation as the picture saved in sRGB, so that
    // later renders match.
    EXPECT_EQ(loaded->profileSaturation, twin->profileSaturation);

    // The view: the table last built for another picture's profile must not
    // stand, and the transform for this one builds without a word.
    setMonitorProfile(srgbProfile());
    const ToneMapParams params = buildToneMapParams(*samplePreset());
    // Rendered first, so the display table is last built for the Adobe RGB profile before the
    // loaded picture's view is made.
    const QImage other = viewOf(projectPicture(70, 45), params);
    QImage view;
    EXPECT_EQ(standardErrorOf([&] { view = viewOf(loaded, params); }), QByteArray());
    const QImage expected = viewOf(twin, params);
    EXPECT_TRUE(view == expected);
    EXPECT_FALSE(view == other) << "the Adobe RGB picture's view";
    // Counts pixels whose RGB is not zero; more than half must be lit, which rules out an
    // all-black view.
    int lit = 0;
    for (int y = 0; y < view.height(); ++y)
        for (int x = 0; x < view.width(); ++x)
            lit += (view.pixel(x, y) & 0xFFFFFF) != 0;
    EXPECT_GT(lit, view.width() * view.height() / 2);
}
