#include "imagefiles/RawDecoder.h"

#include "image/Image.h"
#include "DamagedRawFixture.h"
#include "FileFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <libraw/libraw.h>

#include <QTemporaryDir>

#include <cstdio>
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
