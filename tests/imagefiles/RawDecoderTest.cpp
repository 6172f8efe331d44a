#include "imagefiles/RawDecoder.h"

#include "image/Image.h"
#include "DamagedRawFixture.h"
#include "FileFixtures.h"
#include "JpegFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct DecodeResult {
    int code;
    int rows;
};

DecodeResult decode(const QString& path, std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int rows = 0;
    const int code = runRawDecoder(path, int(args.size()), argv.data(),
                                   [&rows](int, int, int, const unsigned short*) { ++rows; });
    return {code, rows};
}

TEST(RawDecoderArguments, FollowTheProfileAndHighlightChoice)
{
    IccProfile adobeLookalike;  // only the file name decides
    adobeLookalike.fileName = adobeRgbProfile().fileName;
    adobeLookalike.name = QStringLiteral("something else");
    IccProfile other(testDataPath("icc/sRGB.icc"));
    other.fileName = QStringLiteral("/elsewhere/custom.icc");
    struct Case {
        const char* name;
        IccProfile profile;
        bool blend;
        QStringList varying;  // elements 2, 5, 7, 8
    } cases[] = {
        {"Adobe RGB", adobeRgbProfile(), false, {"2", "0", "2.2", "0"}},
        {"Adobe RGB by file name", adobeLookalike, true, {"2", "2+", "2.2", "0"}},
        {"ProPhoto", proPhotoProfile(), true, {"4", "2+", "1.8", "0"}},
        {"sRGB", srgbProfile(), false, {"1", "0", "2.4", "12.92"}},
        {"any other", other, true, {"1", "2+", "2.4", "12.92"}},
    };
    for (const Case& c : cases) {
        const QStringList args = rawDecoderArguments(QStringLiteral("/raw/ä.dng"), c.blend, c.profile);
        const QStringList expected{"",   "-o", c.varying[0], "-W", "-H", c.varying[1], "-g", c.varying[2], c.varying[3],
                                   "-w", "-q", "2",          "-6", "-T", "-s",        "0",  "/raw/ä.dng"};
        EXPECT_EQ(args, expected) << c.name;
    }
}

TEST(RunRawDecoder, RejectsBadOptionsAndDeliversNoRowsForUnreadableFiles)
{
    QTemporaryDir dir;
    const QString junk = dir.filePath("junk.dng");
    writeBytes(junk, QByteArray(5000, 'j'));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"non-numeric quality", {"", "-q", "x", "f"}, 1},
        {"unknown letter", {"", "-Y", "f"}, 1},
        {"value missing at the end", {"", "-r", "1", "1"}, 1},
        {"one-digit -o only", {"", "-o", "12", "f"}, 0},  // "12" is not consumed: it is a file
        {"unreadable file", {"", "-6", "-T", "-s", "0", "f"}, 0},
        {"long form in memory", {"", "-mem", "f"}, 0},
        {"no file at all", {"", "-w"}, 0},
    };
    for (const Case& c : cases) {
        const DecodeResult r = decode(junk, c.args);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.rows, 0) << c.name;
    }
}

TEST(LoadRawImage, UnreadableFilesGiveTheRawErrorText)
{
    QTemporaryDir dir;
    const QString junk = dir.filePath("junk.NEF");
    writeBytes(junk, QByteArray(5000, 'j'));
    for (bool blend : {false, true}) {
        const std::shared_ptr<Image> image = Image::load(junk, blend, adobeRgbProfile());
        EXPECT_EQ(image->width(), 0);
        EXPECT_EQ(image->errorText, QStringLiteral("Cannot decode the raw image."));
        EXPECT_EQ(image->filePath, junk);
    }
}

TEST(LoadRawImage, DecodesToSixteenBitsAtLibRawsOutputSize)
{
    REQUIRE_TEST_DATA("raw/canon-60d.dng");
    const QString file = testDataPath("raw/canon-60d.dng");
    LibRaw probe;
    ASSERT_EQ(probe.open_file(QFile::encodeName(file).constData()), LIBRAW_SUCCESS);
    EXPECT_EQ(probe.imgdata.sizes.raw_width, 960);
    EXPECT_EQ(probe.imgdata.sizes.raw_height, 540);
    ASSERT_EQ(probe.adjust_sizes_info_only(), LIBRAW_SUCCESS);
    const int width = probe.imgdata.sizes.iwidth, height = probe.imgdata.sizes.iheight;

    const std::shared_ptr<Image> clipped = Image::load(file, false, adobeRgbProfile());
    ASSERT_EQ(clipped->pixelFormat(), Rgb16) << qPrintable(clipped->errorText);
    EXPECT_EQ(clipped->width(), width);
    EXPECT_EQ(clipped->height(), height);
    EXPECT_EQ(clipped->filePath, file);
    EXPECT_TRUE(clipped->isRawSource());
    EXPECT_GT(clipped->mean, 0.01f);

    // Another output space gives the same size and other values.
    const std::shared_ptr<Image> srgb = Image::load(file, false, srgbProfile());
    ASSERT_EQ(srgb->width(), width);
    EXPECT_NE(srgb->mean, clipped->mean);
}

}  // namespace

namespace {

// Reads the file descriptor's writes while in scope (the standard error
// stream of this process: what LibRaw's own handlers would print).
class CapturedStandardError {
public:
    CapturedStandardError()
    {
        std::fflush(stderr);
        saved = dup(2);
        file = std::tmpfile();
        dup2(fileno(file), 2);
    }
    QByteArray finish()
    {
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::rewind(file);
        QByteArray text;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, int(n));
        std::fclose(file);
        return text;
    }

private:
    int saved = -1;
    std::FILE* file = nullptr;
};

} // namespace

// The damaged copy of the shared DNG is what its name says: LibRaw's own
// data-error handler fires on it (and not on the whole file). The loader
// refuses it with its read error, in both highlight modes, where LibRaw
// decoded stripes before; nothing reaches the standard error stream.
TEST(RawDecoder, DataLibRawReportsCorruptIsRefusedWithoutAWord)
{
    REQUIRE_TEST_DATA(kDamagedRawSource);
    QTemporaryDir folder;
    const QString damaged = folder.filePath(QStringLiteral("corrupt-data.dng"));
    ASSERT_TRUE(writeDngWithCorruptData(damaged));

    EXPECT_EQ(libRawReportOn(testDataPath(kDamagedRawSource)).dataErrors, 0);
    const RawDecodeReport report = libRawReportOn(damaged);
    EXPECT_GT(report.dataErrors, 0);
    EXPECT_TRUE(report.damaged);

    CapturedStandardError errors;
    for (const bool blend : {false, true}) {
        const std::shared_ptr<Image> image = Image::load(damaged, blend, adobeRgbProfile());
        EXPECT_EQ(image->width(), 0) << "blend " << blend;
        EXPECT_EQ(image->errorText, QStringLiteral("Error reading image.")) << "blend " << blend;
        EXPECT_EQ(image->filePath, damaged);
    }
    // A file LibRaw cannot open keeps the decoder's own text.
    const QString text = folder.filePath(QStringLiteral("text.dng"));
    ASSERT_TRUE(writeBytes(text, QByteArray(4096, 'x')));
    EXPECT_EQ(Image::load(text, false, adobeRgbProfile())->errorText, QStringLiteral("Cannot decode the raw image."));
    EXPECT_EQ(errors.finish(), QByteArray());
    // The whole file still decodes.
    EXPECT_GT(Image::load(testDataPath(kDamagedRawSource), false, adobeRgbProfile())->width(), 0);
}

namespace {

// Pixels of two decodes that differ; -1 when the sizes differ.
long differingRawPixels(const Image& a, const Image& b)
{
    const auto* one = dynamic_cast<const ImageRgb16*>(&a);
    const auto* other = dynamic_cast<const ImageRgb16*>(&b);
    if (!one || !other || one->width() != other->width() || one->height() != other->height())
        return -1;
    long differing = 0;
    for (int y = 0; y < one->height(); ++y)
        for (int x = 0; x < one->width(); ++x) {
            const ColorRgb16 p = one->pixel(x, y), q = other->pixel(x, y);
            differing += p.r != q.r || p.g != q.g || p.b != q.b;
        }
    return differing;
}

// LibRaw opens and unpacks each form without a word, so only our own check
// stands between it and a picture; the loader refuses each with its read
// error, in both highlight modes, and nothing reaches the standard error.
void expectLibRawTakesWhatTheLoaderRefuses(const std::vector<DngWithoutPicture>& forms)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const DngWithoutPicture& form : forms) {
        SCOPED_TRACE(form.name);
        const QString path = folder.filePath(QLatin1String(form.name));
        ASSERT_TRUE(dng::saveDngFile(path, form.bytes));
        LibRaw probe;
        ASSERT_EQ(probe.open_file(QFile::encodeName(path).constData()), LIBRAW_SUCCESS);
        EXPECT_EQ(probe.unpack(), LIBRAW_SUCCESS);
        EXPECT_EQ(probe.error_count(), 0) << "LibRaw says something after all";
    }

    CapturedStandardError errors;
    for (const DngWithoutPicture& form : forms) {
        const QString path = folder.filePath(QLatin1String(form.name));
        for (const bool blend : {false, true}) {
            const std::shared_ptr<Image> image = Image::load(path, blend, adobeRgbProfile());
            EXPECT_EQ(image->width(), 0) << form.name << " blend " << blend;
            EXPECT_EQ(image->errorText, QStringLiteral("Error reading image.")) << form.name << " blend " << blend;
            EXPECT_EQ(image->filePath, path) << form.name;
        }
    }
    EXPECT_EQ(errors.finish(), QByteArray());
}

} // namespace

// Each damaged form LibRaw opens and unpacks without a data error, into a
// black frame: image data outside the file, a frame header its decoder cannot
// start, levels without range. The loader refuses each with its read error,
// as it refuses data LibRaw reports corrupt, in both highlight modes and
// without a word on the standard error stream.
TEST(RawDecoder, DngsWithoutUsableDataAreRefusedAsDamaged)
{
    REQUIRE_TEST_DATA(kSharedDng);
    const std::vector<DngWithoutPicture> forms = dngsWithoutPicture();
    ASSERT_EQ(forms.size(), 12u);
    expectLibRawTakesWhatTheLoaderRefuses(forms);
}

// The same raw frame coded again by the tests in one strip and in tiles of
// 256 x 256 (the layout of most converted DNGs, edge tiles padded) decodes to
// the shared file's own picture, pixel for pixel; a tile that starts past the
// end or whose header is gone refuses the file.
TEST(RawDecoder, StripsAndTilesOfOneFrameDecodeAlikeAndABadTileIsRefused)
{
    REQUIRE_TEST_DATA(kSharedDng);
    QTemporaryDir folder;
    const QByteArray whole = dng::sharedFile();
    const dng::RawFrame frame = dng::decodedFrame(testDataPath(kSharedDng));
    ASSERT_EQ(frame.values.size(), size_t(960) * 540);
    const std::shared_ptr<Image> expected = Image::load(testDataPath(kSharedDng), false, adobeRgbProfile());
    ASSERT_GT(expected->width(), 0);

    const QByteArray tiled = dng::withFrame(whole, frame, 256, 256);
    for (const auto& [name, bytes] : {std::pair<const char*, QByteArray>{"strip.dng", dng::withFrame(whole, frame)},
                                      {"tiles.dng", tiled}}) {
        const QString path = folder.filePath(QLatin1String(name));
        ASSERT_TRUE(dng::saveDngFile(path, bytes));
        const std::shared_ptr<Image> image = Image::load(path, false, adobeRgbProfile());
        ASSERT_GT(image->width(), 0) << name << ": " << qPrintable(image->errorText);
        EXPECT_EQ(differingRawPixels(*image, *expected), 0) << name;
    }

    // 4 x 3 tiles, listed after their data; the first starts at the old end.
    const int list = dng::get32(tiled, dng::entryAt(tiled, dng::TileOffsets) + 8);
    const quint32 first = dng::get32(tiled, list);
    ASSERT_EQ(first, quint32(whole.size()));
    QByteArray pastTheEnd = tiled, withoutStart = tiled;
    dng::put32(pastTheEnd, list + 4 * 7, quint32(tiled.size()) + 16);
    withoutStart[int(dng::get32(tiled, list + 4 * 5))] = 0;
    for (const auto& [name, bytes] : {std::pair<const char*, QByteArray>{"tile-past-the-end.dng", pastTheEnd},
                                      {"tile-without-start.dng", withoutStart}}) {
        const QString path = folder.filePath(QLatin1String(name));
        ASSERT_TRUE(dng::saveDngFile(path, bytes));
        const std::shared_ptr<Image> image = Image::load(path, false, adobeRgbProfile());
        EXPECT_EQ(image->width(), 0) << name;
        EXPECT_EQ(image->errorText, QStringLiteral("Error reading image.")) << name;
    }
}

// What "no usable data" leaves alone: a real exposure pushed four stops down,
// the real frame under a white level far above it, and a frame of nothing but
// the black level (a lens cap) all load; so do levels 64 apart, where 63
// leave too little to be a sensor's.
TEST(RawDecoder, DarkButRealFramesLoad)
{
    REQUIRE_TEST_DATA(kSharedDng);
    QTemporaryDir folder;
    const QByteArray whole = dng::sharedFile();
    const dng::RawFrame frame = dng::decodedFrame(testDataPath(kSharedDng));
    ASSERT_FALSE(frame.values.empty());
    const std::shared_ptr<Image> bright = Image::load(testDataPath(kSharedDng), false, adobeRgbProfile());
    ASSERT_GT(bright->width(), 0);

    dng::RawFrame pushed = frame, lensCap = frame;
    for (quint16& v : pushed.values)
        v = quint16(2048 + std::max(0, v - 2048) / 16);
    std::fill(lensCap.values.begin(), lensCap.values.end(), quint16(2048));
    const struct {
        const char* name;
        QByteArray bytes;
        bool loads;
    } cases[] = {
        {"pushed-down.dng", dng::withFrame(whole, pushed), true},
        {"white-65535.dng", dng::withValue(whole, dng::WhiteLevel, 65535), true},
        {"lens-cap.dng", dng::withFrame(whole, lensCap), true},
        {"levels-64-apart.dng", dng::withFrame(whole, lensCap, 0, 0, 2048, 2048 + 64), true},
        {"levels-63-apart.dng", dng::withFrame(whole, lensCap, 0, 0, 2048, 2048 + 63), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QLatin1String(c.name));
        ASSERT_TRUE(dng::saveDngFile(path, c.bytes));
        const std::shared_ptr<Image> image = Image::load(path, false, adobeRgbProfile());
        if (!c.loads) {
            EXPECT_EQ(image->width(), 0);
            EXPECT_EQ(image->errorText, QStringLiteral("Error reading image."));
            continue;
        }
        ASSERT_EQ(image->width(), bright->width()) << qPrintable(image->errorText);
        EXPECT_LT(image->mean, bright->mean);
    }
}

// Each form of a lossless-JPEG header or a tag that lies by a byte or a few:
// LibRaw opens and unpacks it without a data error into a frame black in
// whole or part, sheared or garbled, and it merged as such a picture. The
// loader refuses each with its read error, in both highlight modes, without
// a word on the standard error stream.
TEST(RawDecoder, DngsWhoseHeadersOrTagsLieAreRefusedAsDamaged)
{
    REQUIRE_TEST_DATA(kSharedDng);
    const dng::RawFrame frame = dng::decodedFrame(testDataPath(kSharedDng));
    ASSERT_EQ(frame.values.size(), size_t(960) * 540);
    const std::vector<DngWithoutPicture> forms = dngsWhoseHeadersOrTagsLie(frame);
    ASSERT_EQ(forms.size(), 17u);
    expectLibRawTakesWhatTheLoaderRefuses(forms);
}

namespace {

// The shared file, its raw frame, its first directory and the picture the
// loader makes of it: what the written forms of the frame are judged by.
struct SharedDng {
    QByteArray whole;
    dng::RawFrame frame;
    dng::Directory tags;
    std::shared_ptr<Image> picture;
};

void loadSharedDng(SharedDng& shared)
{
    shared.whole = dng::sharedFile();
    shared.frame = dng::decodedFrame(testDataPath(kSharedDng));
    ASSERT_EQ(shared.frame.values.size(), size_t(960) * 540);
    shared.tags = dng::firstDirectory(shared.whole);
    shared.picture = Image::load(testDataPath(kSharedDng), false, adobeRgbProfile());
    ASSERT_GT(shared.picture->width(), 0);
}

} // namespace

// What DNG writers do with a sound frame: code a strip or tile as rows of 2
// components, or 2 rows to a coded row (as the shared file does); put the
// raw frame in a SubIFD behind a preview in IFD0, in either byte order;
// carry a linearization table whose top is level. Each decodes to the shared
// file's own pixels. Tiles half the frame wide coded in 2 components, which
// LibRaw takes for another packing and garbles, are refused.
TEST(RawDecoder, EveryLayoutOfASoundFrameDecodesToItsPixels)
{
    REQUIRE_TEST_DATA(kSharedDng);
    QTemporaryDir folder;
    SharedDng loaded;
    ASSERT_NO_FATAL_FAILURE(loadSharedDng(loaded));
    const QByteArray& whole = loaded.whole;
    const dng::RawFrame& frame = loaded.frame;
    const dng::Directory& tags = loaded.tags;
    const Image& expected = *loaded.picture;
    const auto oneDirectory = [&](int tileWidth, int tileLength, dng::Packing packing, bool bigEndian) {
        return dng::writeDng(dng::rawDirectory(tags, frame, tileWidth, tileLength, packing), bigEndian);
    };
    std::vector<quint16> levelTop(16384);
    for (size_t i = 0; i < levelTop.size(); ++i)
        levelTop[i] = quint16(std::min<size_t>(i, 15000));
    const struct {
        const char* name;
        QByteArray bytes;
    } layouts[] = {
        {"strip-2-rows-a-coded-row.dng", oneDirectory(0, 0, {2, 1}, false)},
        {"strip-2-components.dng", oneDirectory(0, 0, {1, 2}, false)},
        {"big-endian-tiles-2-components.dng", oneDirectory(256, 256, {1, 2}, true)},
        {"tiles-2-rows-a-coded-row.dng", oneDirectory(256, 128, {2, 1}, false)},
        {"subifd-big-endian-tiles.dng", dng::withRawInSubIfd(whole, frame, true, 256, 256)},
        {"subifd-strip-2-components.dng", dng::withRawInSubIfd(whole, frame, false, 0, 0, {1, 2})},
        {"linearization-level-top.dng", dng::withEntry(whole, 50712, dng::shorts(levelTop))},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const QString path = folder.filePath(QLatin1String(layout.name));
        ASSERT_TRUE(dng::saveDngFile(path, layout.bytes));
        const std::shared_ptr<Image> image = Image::load(path, false, adobeRgbProfile());
        ASSERT_GT(image->width(), 0) << qPrintable(image->errorText);
        EXPECT_EQ(differingRawPixels(*image, expected), 0);
    }
    const QString misread = folder.filePath(QStringLiteral("half-wide-tiles-2-components.dng"));
    ASSERT_TRUE(dng::saveDngFile(misread, oneDirectory(480, 270, {1, 2}, false)));
    EXPECT_EQ(Image::load(misread, false, adobeRgbProfile())->errorText, QStringLiteral("Error reading image."));
}

namespace {

// The uncompressed forms of the shared frame, written for one test.
struct UncompressedForm {
    const char* name;
    QByteArray bytes;
};

std::shared_ptr<Image> loadForm(const QTemporaryDir& folder, const UncompressedForm& form)
{
    const QString path = folder.filePath(QLatin1String(form.name) + QStringLiteral(".dng"));
    if (!dng::saveDngFile(path, form.bytes))
        return nullptr;
    return Image::load(path, false, adobeRgbProfile());
}

} // namespace

// Converters for machine-vision and scientific cameras, and tools that use
// DNG between steps, write uncompressed frames in tiles; LibRaw 0.20 reads
// those as one run of rows, sheared stripes, or runs past the end of the
// file. Each tiled form, of 12 and 16 bits in either byte order, CFA and
// linear, edge tiles padded or the frame a whole number of tiles, decodes
// to the picture of the same frame in one strip; so do strips that lie
// apart and a single tile wider than the frame. At the shared frame's own
// 16 bits, that is the shared file's picture.
TEST(RawDecoder, UncompressedTilesDecodeToTheirOwnPicture)
{
    REQUIRE_TEST_DATA(kSharedDng);
    QTemporaryDir folder;
    SharedDng loaded;
    ASSERT_NO_FATAL_FAILURE(loadSharedDng(loaded));
    const dng::RawFrame& frame = loaded.frame;
    const dng::Directory& tags = loaded.tags;
    const Image& shared = *loaded.picture;

    struct Case {
        const char* name;
        dng::RawFrame frame;
        dng::Uncompressed layout;
        bool bigEndian;
        int samples;
        bool sameAsShared;
    };
    const dng::RawFrame small = dng::repeatedFrame(frame, 301, 203), large = dng::repeatedFrame(frame, 1201, 803);
    const Case cases[] = {
        {"tiles-16-le", frame, {16, 0, 256, 256}, false, 1, true},
        {"tiles-16-be", frame, {16, 0, 256, 256}, true, 1, true},
        {"tiles-12-le", frame, {12, 0, 256, 256}, false, 1, false},
        {"tiles-12-be", frame, {12, 0, 256, 256}, true, 1, false},
        {"whole-tiles-16-be", frame, {16, 0, 240, 180}, true, 1, true},
        {"tiles-14-narrow-le", frame, {14, 0, 48, 32}, false, 1, true},
        {"tiles-16-301x203-be", small, {16, 0, 256, 256}, true, 1, false},
        {"tiles-12-1201x803-le", large, {12, 0, 256, 256}, false, 1, false},
        {"linear-tiles-16-le", small, {16, 0, 128, 64}, false, 3, false},
        {"linear-tiles-12-be", small, {12, 0, 128, 64}, true, 3, false},
        {"one-tile-wider-16-le", frame, {16, 0, 1024, 544}, false, 1, true},
        {"strips-apart-10-le", small, {10, 7}, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int shift = c.layout.bits < 14 ? 14 - c.layout.bits : 0;
        const auto form = [&](dng::Uncompressed layout) {
            return dng::writeDng(dng::uncompressedDirectory(tags, c.frame, layout, c.bigEndian, c.samples, shift),
                                 c.bigEndian);
        };
        // (The test's writer starts every strip on an even byte: 7 rows of
        // 301 10-bit samples are an odd count of bytes, so such strips lie apart.)
        const std::shared_ptr<Image> image = loadForm(folder, {c.name, form(c.layout)});
        const std::shared_ptr<Image> strip = loadForm(folder, {"strip", form({c.layout.bits})});
        ASSERT_TRUE(image && strip);
        if (c.samples == 1) {
            EXPECT_NE(dng::decodedFrame(image->filePath).values, dng::decodedFrame(strip->filePath).values)
                << "LibRaw reads this form right by itself";
        }
        ASSERT_GT(strip->width(), 0) << qPrintable(strip->errorText);
        ASSERT_GT(image->width(), 0) << qPrintable(image->errorText);
        EXPECT_EQ(differingRawPixels(*image, *strip), 0);
        if (c.sameAsShared) {
            EXPECT_EQ(differingRawPixels(*image, shared), 0);
        }
    }
}

// An uncompressed strip whose header lies about its depth or width, or
// whose byte count is a row short: LibRaw opens and unpacks each without a
// word into noise or a sheared frame, which merged as a picture. Tiles and
// strips whose layout disagrees with their counts, now decoded here. The
// loader refuses each with its read error, without a word on standard error.
TEST(RawDecoder, UncompressedDngsWhoseHeadersOrLayoutLieAreRefusedAsDamaged)
{
    REQUIRE_TEST_DATA(kSharedDng);
    const dng::RawFrame frame = dng::decodedFrame(testDataPath(kSharedDng));
    ASSERT_EQ(frame.values.size(), size_t(960) * 540);
    const std::vector<DngWithoutPicture> headers = uncompressedDngsWhoseHeadersLie(frame);
    ASSERT_EQ(headers.size(), 7u);
    expectLibRawTakesWhatTheLoaderRefuses(headers);

    QTemporaryDir folder;
    CapturedStandardError errors;
    for (const DngWithoutPicture& form : uncompressedDngsWhoseLayoutLies(frame)) {
        const QString path = folder.filePath(QLatin1String(form.name));
        ASSERT_TRUE(dng::saveDngFile(path, form.bytes));
        const std::shared_ptr<Image> image = Image::load(path, false, adobeRgbProfile());
        EXPECT_EQ(image->width(), 0) << form.name;
        EXPECT_EQ(image->errorText, QStringLiteral("Error reading image.")) << form.name;
    }
    EXPECT_EQ(errors.finish(), QByteArray());
}

// What the common converters write keeps loading as it did: one strip or
// many, end to end, of 8, 10, 12, 14 and 16 bits, rows of an odd width
// padded to a byte, either byte order. LibRaw reads each itself: its raw
// frame is the written one, and the picture the loader makes is the one it
// made before, the shared file's where the frame is the shared one.
TEST(RawDecoder, UncompressedStripsLoadAsLibRawReadsThem)
{
    REQUIRE_TEST_DATA(kSharedDng);
    QTemporaryDir folder;
    SharedDng loaded;
    ASSERT_NO_FATAL_FAILURE(loadSharedDng(loaded));
    const dng::RawFrame& frame = loaded.frame;
    const dng::Directory& tags = loaded.tags;
    const Image& shared = *loaded.picture;
    // 601 x 401 as many strips of 40 rows: 16-bit rows are 1202 bytes, so
    // every strip starts where the last ended.
    const dng::RawFrame odd = dng::repeatedFrame(frame, 601, 401);
    const struct {
        const char* name;
        const dng::RawFrame& frame;
        dng::Uncompressed layout;
        bool bigEndian;
    } cases[] = {
        {"strip-16-le.dng", frame, {16}, false},        {"strip-16-be.dng", frame, {16}, true},
        {"strip-14-le.dng", frame, {14}, false},        {"strips-14-be.dng", frame, {14, 60}, true},
        {"strip-12-be.dng", odd, {12}, true},           {"strip-10-le.dng", odd, {10}, false},
        {"strip-8-le.dng", odd, {8}, false},            {"strips-16-le.dng", odd, {16, 40}, false},
        {"strips-12-le.dng", frame, {12, 1}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int shift = c.layout.bits < 14 ? 14 - c.layout.bits : 0;
        const QString path = folder.filePath(QLatin1String(c.name));
        ASSERT_TRUE(dng::saveDngFile(
            path, dng::writeDng(dng::uncompressedDirectory(tags, c.frame, c.layout, c.bigEndian, 1, shift),
                                c.bigEndian)));
        const dng::RawFrame read = dng::decodedFrame(path);
        ASSERT_EQ(read.values.size(), c.frame.values.size());
        EXPECT_TRUE(std::equal(read.values.begin(), read.values.end(), c.frame.values.begin(),
                               [shift](quint16 got, quint16 written) { return got == written >> shift; }))
            << "LibRaw does not read the written frame";
        const std::shared_ptr<Image> image = Image::load(path, false, adobeRgbProfile());
        ASSERT_GT(image->width(), 0) << qPrintable(image->errorText);
        if (&c.frame == &frame && shift == 0) {
            EXPECT_EQ(differingRawPixels(*image, shared), 0);
        }
    }
}

namespace {

std::shared_ptr<Image> loadDngBytes(const QTemporaryDir& folder, const char* name, const QByteArray& bytes)
{
    const QString path = folder.filePath(QLatin1String(name));
    if (!dng::saveDngFile(path, bytes))
        return nullptr;
    return Image::load(path, false, adobeRgbProfile());
}

// A directory that holds no image: LibRaw reads past it.
dng::Directory emptyDirectory()
{
    dng::Directory directory;
    directory.entries[254] = dng::longs({1});
    return directory;
}

// The file with unused bytes behind it, as many as its frame's rows: where a
// writer puts its tiles after their list, LibRaw reading the list as rows
// reads on into the tiles without meeting the end of the file.
QByteArray withRoomBehind(const QByteArray& file, const dng::RawFrame& frame)
{
    return file + QByteArray(int(frame.values.size() * 2), '\x5A');
}

dng::Directory holding(std::vector<dng::Directory> subIfds, quint16 type = 4)
{
    dng::Directory parent = emptyDirectory();
    parent.subIfds = std::move(subIfds);
    parent.subIfdType = type;
    return parent;
}

// The directory written again with a second list of its tiles after its
// sorted entries, which LibRaw takes: `last` of the tiles' offsets in the
// order they were written, the sorted list in the reverse order (its tiles
// are written so).
QByteArray withSecondTileList(dng::Directory directory, bool bigEndian,
                              const std::function<std::vector<quint32>(std::vector<quint32>)>& last)
{
    std::reverse(directory.pieces.begin(), directory.pieces.end());
    const QByteArray first = dng::writeDng(directory, bigEndian);
    // Written again, the pieces lie where they did (only what follows them
    // moves): their offsets in the order of the frame's tiles.
    const int entry = dng::entryAt(first, dng::TileOffsets);
    const quint32 list = dng::get32(first, entry + 8);
    std::vector<quint32> inOrder;
    for (quint32 i = 0; i < dng::get32(first, entry + 4); ++i)
        inOrder.push_back(dng::get32(first, list + 4 * i));
    std::reverse(inOrder.begin(), inOrder.end());
    directory.trailingEntries.push_back({dng::TileOffsets, dng::longs(last(inOrder))});
    return dng::writeDng(directory, bigEndian);
}

} // namespace

// Forms of a sound frame in tiles whose raw directory LibRaw finds where the
// check once did not look: a SubIFD listed as SLONG, the raw directory five
// SubIFD levels deep, behind a SubIFD with seventy directories chained to
// it, a second list of tiles after the sorted entries (LibRaw takes the
// last). LibRaw alone reads each as one run of rows; each decodes to the
// picture of the same frame in one strip.
TEST(RawDecoder, TilesAreReadFromTheDirectoryLibRawDecodes)
{
    QTemporaryDir folder;
    const dng::RawFrame frame = dng::testFrame(301, 203);
    const dng::Directory tags = dng::minimalTags();
    const std::shared_ptr<Image> strip =
        loadDngBytes(folder, "strip.dng", dng::writeDng(dng::uncompressedDirectory(tags, frame, {16}, false), false));
    ASSERT_TRUE(strip && strip->width() > 0) << qPrintable(strip ? strip->errorText : QString());
    const dng::Directory raw = dng::uncompressedDirectory(tags, frame, {16, 0, 64, 64}, false);
    dng::Directory deep = raw;
    for (int level = 0; level < 5; ++level)
        deep = holding({deep});
    dng::Directory chained = emptyDirectory();
    chained.successors.assign(70, emptyDirectory());
    const struct {
        const char* name;
        QByteArray bytes;
    } forms[] = {
        {"subifd-slong.dng", withRoomBehind(dng::writeDng(holding({raw}, 9), false), frame)},
        {"five-levels-deep.dng", withRoomBehind(dng::writeDng(deep, false), frame)},
        {"behind-70-chained.dng", withRoomBehind(dng::writeDng(holding({chained, raw}), false), frame)},
        {"second-tile-list.dng",
         withRoomBehind(withSecondTileList(raw, false, [](std::vector<quint32> v) { return v; }), frame)},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        const std::shared_ptr<Image> image = loadDngBytes(folder, form.name, form.bytes);
        ASSERT_TRUE(image);
        EXPECT_NE(dng::decodedFrame(image->filePath).values, frame.values) << "LibRaw reads this form right by itself";
        ASSERT_GT(image->width(), 0) << qPrintable(image->errorText);
        EXPECT_EQ(differingRawPixels(*image, *strip), 0);
    }
}

// Strips and tiles that LibRaw opens and unpacks without a word into a
// picture of the file's own header, directories or other tiles, or whose
// depth lies where no byte count shows it: the first tile at offset 0, one
// strip at 0, a tile's offset changed to point into the tile before it, BitsPerSample 12 on 16-bit data without byte counts (tiles
// and strips), a second list of tiles that all point at one tile's bytes.
// The loader refuses each with its read error, without a word on standard
// error.
TEST(RawDecoder, PiecesOnOtherBytesOrWithoutCountsAreRefused)
{
    const dng::RawFrame frame = dng::testFrame(301, 203);
    const dng::Directory tags = dng::minimalTags();
    const dng::Directory tiles = dng::uncompressedDirectory(tags, frame, {16, 0, 64, 64}, false);
    const dng::Directory strips = dng::uncompressedDirectory(tags, frame, {16, 32}, false);
    const QByteArray tiled = dng::writeDng(tiles, false);
    const int list = int(dng::get32(tiled, dng::entryAt(tiled, dng::TileOffsets) + 8));
    QByteArray atZero = tiled, intoAnother = tiled;
    dng::put32(atZero, list, 0);
    // Tile 6's offset 512 bytes short (a byte of it changed): into tile 5.
    dng::put32(intoAnother, list + 4 * 6, dng::get32(tiled, list + 4 * 6) - 0x200);
    const QByteArray strip = dng::writeDng(dng::uncompressedDirectory(tags, frame, {16}, false), false);
    const auto twelveBitsWithoutCounts = [](dng::Directory directory) {
        directory.byteCounts = false;
        directory.entries[258] = dng::shorts({12});
        return dng::writeDng(directory, false);
    };
    const std::vector<DngWithoutPicture> forms = {
        {"first-tile-at-0.dng", withRoomBehind(atZero, frame)},
        {"strip-at-0.dng", dng::withValue(strip, dng::StripOffsets, 0)},
        {"tile-into-another.dng", withRoomBehind(intoAnother, frame)},
        {"tiles-12-bits-no-counts.dng", withRoomBehind(twelveBitsWithoutCounts(tiles), frame)},
        {"strips-12-bits-no-counts.dng", twelveBitsWithoutCounts(strips)},
        {"second-tile-list-on-one-tile.dng",
         withRoomBehind(withSecondTileList(tiles, false,
                                           [](std::vector<quint32> v) { return std::vector<quint32>(v.size(), v[0]); }),
                        frame)},
    };
    expectLibRawTakesWhatTheLoaderRefuses(forms);
}

// TIFF lists strips and tiles and their byte counts as SHORT or LONG. Sound
// files of each, which LibRaw reads as 32-bit words whatever their type (a
// data size of two counts, the upper half of a word as an offset, two tile
// offsets as one): a 101 x 77 frame in 10 strips with LONG offsets and SHORT
// counts, small files all SHORT in either byte order, uncompressed and
// lossless-JPEG tiles listed as SHORT, one lossless-JPEG strip listed as
// SHORT in a big-endian file. Each decodes to the picture of its frame
// listed as LONG.
TEST(RawDecoder, SoundDngsLoadWhateverTypeListsTheirPieces)
{
    QTemporaryDir folder;
    const dng::RawFrame frame = dng::testFrame(101, 77);
    const dng::Directory tags = dng::minimalTags();
    const auto typed = [](dng::Directory directory, quint16 offsets, quint16 counts, bool bigEndian) {
        directory.offsetsType = offsets;
        directory.countsType = counts;
        return dng::writeDng(directory, bigEndian);
    };
    const struct {
        const char* name;
        dng::Directory directory;
        quint16 offsets, counts;
        bool bigEndian;
    } forms[] = {
        {"strips-short-counts.dng", dng::uncompressedDirectory(tags, frame, {16, 8}, false), 4, 3, false},
        {"strips-all-short.dng", dng::uncompressedDirectory(tags, frame, {16, 8}, false), 3, 3, false},
        {"strips-all-short-be.dng", dng::uncompressedDirectory(tags, frame, {16, 8}, true), 3, 3, true},
        {"strip-short-be.dng", dng::uncompressedDirectory(tags, frame, {16}, true), 3, 3, true},
        {"tiles-all-short-be.dng", dng::uncompressedDirectory(tags, frame, {16, 0, 32, 32}, true), 3, 3, true},
        {"lossless-tiles-all-short.dng", dng::rawDirectory(dng::losslessTags(frame), frame, 32, 32), 3, 3, false},
        {"lossless-tiles-all-short-be.dng", dng::rawDirectory(dng::losslessTags(frame), frame, 32, 32), 3, 3, true},
        {"lossless-strip-short-be.dng", dng::rawDirectory(dng::losslessTags(frame), frame), 3, 3, true},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        const std::shared_ptr<Image> asLongs =
            loadDngBytes(folder, "longs.dng", typed(form.directory, 4, 4, form.bigEndian));
        ASSERT_TRUE(asLongs && asLongs->width() > 0) << qPrintable(asLongs ? asLongs->errorText : QString());
        const std::shared_ptr<Image> image =
            loadDngBytes(folder, form.name, typed(form.directory, form.offsets, form.counts, form.bigEndian));
        ASSERT_TRUE(image);
        ASSERT_GT(image->width(), 0) << qPrintable(image->errorText);
        EXPECT_EQ(differingRawPixels(*image, *asLongs), 0);
    }
}

namespace {

// A baseline JPEG of `width` x `height`, as a preview is coded.
QByteArray previewJpeg(int width, int height)
{
    std::vector<unsigned char> row(size_t(width) * 3);
    return libjpegEncoded(width, height, JCS_RGB, 3, [](jpeg_compress_struct&) {},
                          [&row](int y) {
                              for (size_t i = 0; i < row.size(); ++i)
                                  row[i] = static_cast<unsigned char>(i * 5 + size_t(y) * 11);
                              return row.data();
                          });
}

// The same frame and file tags in one directory with one strip: the picture
// each layout of it must give.
QByteArray twinOf(const dng::RawFrame& frame, bool bigEndian, bool nikon)
{
    dng::Directory twin = dng::rawFrameDirectory(frame, bigEndian);
    dng::addFileTags(twin, nikon);
    return dng::writeDng(twin, bigEndian);
}

// The file with the StripOffsets of IFD0 pointed at the first strip of its
// first SubIFD.
QByteArray withPreviewOnRawStrip(QByteArray file)
{
    const quint32 ifd0 = dng::get32In(file, 4);
    const quint32 raw = dng::get32In(file, dng::entryIn(file, ifd0, 330) + 8);
    const int rawStrips = dng::entryIn(file, raw, dng::StripOffsets);
    quint32 first = dng::get32In(file, rawStrips + 8);
    if (dng::get32In(file, rawStrips + 4) > 1)
        first = dng::get32In(file, first);
    dng::put32In(file, dng::entryIn(file, ifd0, dng::StripOffsets) + 8, first);
    return file;
}

} // namespace

// Converters' and cameras' layouts whose raw directory LibRaw reaches after
// directories it reads from a side road (a JPEG preview whose stream begins
// with an Exif block, a Nikon makernote's preview: dng::sideRoadLayouts),
// and lossless-JPEG strips whose stray TileWidth is no narrower than the
// frame. LibRaw decodes each to its twin's frame; each loads as its twin,
// the same frame in one strip, in either byte order.
TEST(RawDecoder, LayoutsWithDirectoriesOnSideRoadsLoadAsTheirTwins)
{
    QTemporaryDir folder;
    const dng::RawFrame frame = dng::testFrame(101, 77);
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const auto lossless = [&](quint32 tileWidth) {
            dng::Directory strip = dng::rawDirectory(dng::losslessTags(frame), frame);
            if (tileWidth > 0)
                strip.entries[dng::TileWidth] = dng::longs({tileWidth});
            return dng::writeDng(strip, bigEndian);
        };
        struct Form {
            std::string name;
            QByteArray bytes, twin;
        };
        std::vector<Form> forms = {
            {"lossless-strip-tile-width-101.dng", lossless(101), lossless(0)},
            {"lossless-strip-tile-width-128.dng", lossless(128), lossless(0)},
        };
        for (const dng::SideRoadLayout& layout : dng::sideRoadLayouts(frame, bigEndian, previewJpeg(32, 24)))
            forms.push_back({std::string(layout.name) + ".dng", dng::writeDng(layout.first, bigEndian),
                             twinOf(frame, bigEndian, layout.nikon)});
        for (const auto& form : forms) {
            SCOPED_TRACE(form.name);
            const std::shared_ptr<Image> twin = loadDngBytes(folder, "twin.dng", form.twin);
            ASSERT_TRUE(twin && twin->width() > 0) << qPrintable(twin ? twin->errorText : QString());
            const std::shared_ptr<Image> image = loadDngBytes(folder, form.name.c_str(), form.bytes);
            ASSERT_TRUE(image);
            EXPECT_EQ(dng::decodedFrame(image->filePath).values, frame.values) << "LibRaw reads it otherwise";
            EXPECT_GT(image->width(), 0) << qPrintable(image->errorText);
            if (image->width() > 0) {
                EXPECT_EQ(differingRawPixels(*image, *twin), 0);
            }
        }
    }
}

// Forms LibRaw decodes into another picture without a word: a lossless-JPEG
// strip of 101 x 77 with a stray TileWidth of 7 (LibRaw lays the stream in
// 7-wide tiles), in either byte order, and a preview in IFD0 whose strip is the raw data's first
// strip, at 10, 12, 14 and 16 bits, in one strip or several, CFA and linear,
// in either byte order (LibRaw takes the preview's levels for the raw
// data's). The loader refuses each as damaged.
TEST(RawDecoder, ImagesOnTheRawDataOrTilesLibRawCannotPlaceAreRefused)
{
    const dng::RawFrame frame = dng::testFrame(101, 77);
    dng::Directory stray = dng::rawDirectory(dng::losslessTags(frame), frame);
    stray.entries[dng::TileWidth] = dng::longs({7});
    std::vector<DngWithoutPicture> forms = {{"lossless-strip-tile-width-7.dng", dng::writeDng(stray, false)},
                                            {"lossless-strip-tile-width-7-be.dng", dng::writeDng(stray, true)}};
    const struct {
        const char* name;
        dng::Uncompressed layout;
        int samples;
        bool bigEndian;
    } previews[] = {
        {"preview-on-strip-16-le.dng", {16}, 1, false},
        {"preview-on-strips-14-be.dng", {14, 20}, 1, true},
        {"preview-on-strip-12-linear-be.dng", {12}, 3, true},
        {"preview-on-strips-10-linear-le.dng", {10, 16}, 3, false},
    };
    for (const auto& p : previews) {
        const int shift = p.layout.bits < 14 ? 14 - p.layout.bits : 0;
        dng::Directory file = dng::rgbPreview();
        dng::addFileTags(file, false);
        file.subIfds = {dng::rawFrameDirectory(frame, p.bigEndian, p.layout, p.samples, shift)};
        forms.push_back({p.name, withPreviewOnRawStrip(dng::writeDng(file, p.bigEndian))});
    }
    expectLibRawTakesWhatTheLoaderRefuses(forms);
}

namespace {

// Loads the form twice: both refused as damaged, or both the twin's picture.
void expectRefusedOrTwinBothTimes(const QTemporaryDir& folder, const std::string& name, const QByteArray& bytes,
                                  const Image& twin)
{
    SCOPED_TRACE(name);
    ASSERT_FALSE(bytes.isEmpty());
    const std::shared_ptr<Image> first = loadDngBytes(folder, name.c_str(), bytes);
    ASSERT_TRUE(first);
    const std::shared_ptr<Image> second = Image::load(first->filePath, false, adobeRgbProfile());
    if (first->width() == 0) {
        EXPECT_EQ(first->errorText, QStringLiteral("Error reading image."));
        EXPECT_EQ(second->width(), 0) << "loaded the second time";
        return;
    }
    EXPECT_EQ(differingRawPixels(*first, twin), 0);
    EXPECT_EQ(differingRawPixels(*second, twin), 0);
}

} // namespace

// A DNG as converters write it (an RGB preview in IFD0, the raw frame in a
// SubIFD with CFARepeatPatternDim, CFAPattern, CFAPlaneColor and CFALayout),
// in either byte order, with the type or the count of one CFA tag changed in
// place, its colour planes met before its pattern, or a pattern of 36 values
// in a 2 x 2 size. LibRaw built the pattern of some from memory it never
// set (a picture that changed from run to run), took others for another
// pattern or another number of colours, and crashed on the last. Each is
// refused, or gives its twin's picture, on both of two loads; the sound file
// and a pattern typed UNDEFINED load as the twin.
TEST(RawDecoder, DamagedCfaTagsAreRefusedOrLoadAsTheirTwinEveryTime)
{
    QTemporaryDir folder;
    const dng::RawFrame frame = dng::testFrame(64, 48);
    const struct {
        const char* name;
        quint16 tag;
        int type;
        qint64 count;
    } mutations[] = {
        {"pattern-count-65536", 33422, -1, 65536}, {"pattern-count-0", 33422, -1, 0},
        {"pattern-count-2", 33422, -1, 2},         {"pattern-count-9", 33422, -1, 9},
        {"pattern-count-36", 33422, -1, 36},       {"pattern-short", 33422, 3, -1},
        {"pattern-undefined", 33422, 7, -1},       {"size-long", 33421, 4, -1},
        {"size-count-1", 33421, -1, 1},            {"planes-count-4", 50710, -1, 4},
        {"planes-count-5", 50710, -1, 5},          {"planes-short", 50710, 3, -1},
        {"layout-count-3", 50711, -1, 3},          {"layout-long", 50711, 4, -1},
    };
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const auto converted = [&](const std::function<void(dng::Directory&)>& alter) {
            dng::Directory first = dng::rgbPreview();
            dng::addFileTags(first, false);
            dng::Directory raw = dng::rawFrameDirectory(frame, bigEndian);
            raw.entries[50710] = dng::bytes(QByteArray("\x00\x01\x02", 3));
            raw.entries[50711] = dng::shorts({1});
            alter(raw);
            first.subIfds = {raw};
            return dng::writeDng(first, bigEndian);
        };
        const QByteArray sound = converted([](dng::Directory&) {});
        const std::shared_ptr<Image> twin = loadDngBytes(folder, "twin.dng", twinOf(frame, bigEndian, false));
        ASSERT_TRUE(twin && twin->width() > 0) << qPrintable(twin ? twin->errorText : QString());
        const std::shared_ptr<Image> soundImage = loadDngBytes(folder, "sound.dng", sound);
        EXPECT_EQ(differingRawPixels(*soundImage, *twin), 0);
        for (const auto& m : mutations)
            expectRefusedOrTwinBothTimes(folder, std::string(m.name) + ".dng",
                                         dng::withTypeAndCount(sound, dng::firstSubIfd(sound), m.tag, m.type, m.count),
                                         *twin);
        const QByteArray rggb("\x00\x01\x01\x02", 4);
        const QByteArray threeColours = QByteArray(9, '\x00') + QByteArray(18, '\x01') + QByteArray(9, '\x02');
        const QByteArray planesFirst = converted([&rggb](dng::Directory& raw) {
            raw.entries.erase(33422);
            raw.trailingEntries.push_back({33422, dng::bytes(rggb)});
        });
        expectRefusedOrTwinBothTimes(folder, "planes-before-pattern.dng", planesFirst, *twin);
        const QByteArray thirtySix =
            converted([&threeColours](dng::Directory& raw) { raw.entries[33422] = dng::bytes(threeColours); });
        expectRefusedOrTwinBothTimes(folder, "pattern-of-36-in-2-by-2.dng", thirtySix, *twin);
        const std::shared_ptr<Image> undefined =
            Image::load(folder.filePath("pattern-undefined.dng"), false, adobeRgbProfile());
        EXPECT_EQ(differingRawPixels(*undefined, *twin), 0) << "a pattern typed UNDEFINED";
    }
}

// A Nikon makernote in the file's byte order (in Exif, or kept in Adobe's
// private data) whose preview pointer LibRaw follows to a directory of the
// file, with every directory ahead of the image data, as writers lay files
// out. Pointed at the raw directory, LibRaw reads that directory a second
// time with its offsets counted from the makernote: the raw frame in one
// strip, strips of 40 rows, uncompressed or lossless-JPEG tiles. Each is
// refused or loads as its twin, twice alike; one strip, whose second
// reading is an image on the raw data, is refused. Pointed at 2, into the
// makernote's own header, LibRaw reads a directory of 42 entries that it
// only counts, its entries running on over the data: with the raw frame in
// a SubIFD or in IFD1, each loads as its twin.
TEST(RawDecoder, MakernotePreviewsOnTheRawDirectoryAreRefusedAndOnTheirHeaderCounted)
{
    QTemporaryDir folder;
    const dng::RawFrame frame = dng::testFrame(101, 77);
    const QByteArray jpeg = previewJpeg(32, 24);
    // IFD0 a preview with the file's tags and the makernote.
    const auto preview = [&](bool inExif, bool bigEndian) {
        dng::Directory first = dng::rgbPreview();
        dng::addFileTags(first, true);
        const QByteArray makernote = dng::nikonMakernote(jpeg, bigEndian);
        if (inExif) {
            dng::Directory exif;
            exif.entries[37500] = dng::Value{7, quint32(makernote.size()), makernote};
            first.exif = {exif};
        } else {
            first.entries[50740] = dng::adobeMakernoteBlock(makernote, bigEndian);
        }
        return first;
    };
    const auto raw = [&](const std::string& layout, bool bigEndian) {
        if (layout != "lossless-tiles")
            return dng::rawFrameDirectory(frame, bigEndian,
                                          layout == "strip"               ? dng::Uncompressed{16}
                                          : layout == "strips-of-40-rows" ? dng::Uncompressed{16, 40}
                                                                          : dng::Uncompressed{16, 0, 32, 32});
        dng::Directory tiles = dng::rawDirectory(dng::losslessTags(frame), frame, 32, 32);
        tiles.entries.erase(50706);
        tiles.entries.erase(50708);
        return tiles;
    };
    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const std::shared_ptr<Image> twin = loadDngBytes(folder, "twin.dng", twinOf(frame, bigEndian, true));
        ASSERT_TRUE(twin && twin->width() > 0) << qPrintable(twin ? twin->errorText : QString());
        for (const bool inExif : {true, false})
            for (const std::string layout : {"strip", "strips-of-40-rows", "uncompressed-tiles", "lossless-tiles"}) {
                dng::Directory first = preview(inExif, bigEndian);
                first.subIfds = {raw(layout, bigEndian)};
                const QByteArray file = dng::writeDngDataLast(first, bigEndian);
                const std::string name = (inExif ? "exif-" : "private-data-") + layout + ".dng";
                const QByteArray onRaw =
                    dng::withNikonPreviewAt(file, dng::firstSubIfd(file) - dng::nikonMakernoteBase(file));
                expectRefusedOrTwinBothTimes(folder, name, onRaw, *twin);
                if (layout == "strip") {
                    EXPECT_EQ(loadDngBytes(folder, name.c_str(), onRaw)->width(), 0) << name;
                }
            }
    }

    for (const bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const std::shared_ptr<Image> twin = loadDngBytes(folder, "twin.dng", twinOf(frame, bigEndian, true));
        ASSERT_TRUE(twin && twin->width() > 0) << qPrintable(twin ? twin->errorText : QString());
        for (const bool inExif : {true, false})
            for (const bool inSubIfd : {true, false}) {
                SCOPED_TRACE(std::string(inExif ? "in Exif" : "in private data") +
                             (inSubIfd ? ", the raw frame in a SubIFD" : ", the raw frame in IFD1"));
                dng::Directory first = preview(inExif, bigEndian);
                (inSubIfd ? first.subIfds : first.successors) = {raw("strip", bigEndian)};
                const std::shared_ptr<Image> image = loadDngBytes(
                    folder, "header.dng", dng::withNikonPreviewAt(dng::writeDngDataLast(first, bigEndian), 2));
                ASSERT_TRUE(image);
                EXPECT_GT(image->width(), 0) << qPrintable(image->errorText);
                if (image->width() > 0) {
                    EXPECT_EQ(differingRawPixels(*image, *twin), 0);
                }
            }
    }
}
