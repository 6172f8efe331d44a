/*
 * Tests the Radiance RGBE reader on files built in memory. header writes a header with a -Y height
 * +X width resolution line, pixel and rleScanline build the raw scanline bytes, and readBytes
 * feeds them to readRadianceStream through fmemopen, with no file on disk. The tests cover the
 * exact conversion from RGBE to float, each scanline encoding, the refusal of bad headers
 * (cannotOpen) and of damaged pixel data (corruptData), and loading through Image::load into an
 * RgbFloat image or an error image with the matching text.
 */
#include "imagefiles/RadianceReader.h"

#include "image/Image.h"
#include "FileFixtures.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;

Bytes header(int width, int height)
{
    // The blank line ends the header; -Y before +X is the only orientation the reader accepts.
    return "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\nEXPOSURE=1.0\n\n-Y " + std::to_string(height) + " +X " +
           std::to_string(width) + "\n";
}

Bytes pixel(int r, int g, int b, int e)
{
    return Bytes{char(r), char(g), char(b), char(e)};
}

// One new-style scanline of `width` pixels all (r, g, b, e), each plane one run.
Bytes rleScanline(int width, int r, int g, int b, int e)
{
    // A new-style scanline starts with 2, 2 and then the width as a high and a low byte.
    Bytes s{char(2), char(2), char(width >> 8), char(width & 0xFF)};
    for (int v : {r, g, b, e})
        for (int left = width; left > 0; left -= 127) {
            const int run = std::min(left, 127);
            s += char(128 + run);
            s += char(v);
        }
    return s;
}

RadianceReadStatus readBytes(const Bytes& bytes, RadianceImage& out)
{
    // The string's bytes are read in place as a FILE stream; the const_cast only satisfies
    // fmemopen's signature, and the mode is read-only.
    FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    const RadianceReadStatus status = readRadianceStream(f, out);
    std::fclose(f);
    return status;
}

const float* pixelAt(const RadianceImage& image, int x, int y)
{
    // Pixels are stored row after row as three interleaved floats.
    return image.pixels.get() + (size_t(y) * image.width + x) * 3;
}

TEST(RgbeToFloat, ConvertsExactlyWithoutAHalfStep)
{
    // Each value is byte * 2^(E-136) with no half step added: 128 at E 129 gives 128 * 2^-7 = 1,
    // and 255 at E 128 gives 255/256.
    const unsigned char rgbe[] = {128, 64, 32, 129, 255, 1, 0, 128, 200, 1, 0, 0};
    float rgb[9];
    rgbeToFloat(rgbe, 3, rgb);
    EXPECT_EQ(rgb[0], 1.0f);
    EXPECT_EQ(rgb[1], 0.5f);
    EXPECT_EQ(rgb[2], 0.25f);
    EXPECT_EQ(rgb[3], 255.0f / 256.0f);
    EXPECT_EQ(rgb[4], 1.0f / 256.0f);
    EXPECT_EQ(rgb[5], 0.0f);
    // E = 0 is not special: tiny positive values below 2^-128.
    EXPECT_EQ(rgb[6], std::ldexp(200.0f, -136));
    // 1 * 2^-136 is still a positive float.
    EXPECT_GT(rgb[7], 0.0f);
    EXPECT_LT(rgb[6], std::ldexp(1.0f, -128));
}

TEST(RadianceReader, DecodesEachScanlineEncoding)
{
    struct Case {
        const char* name;
        int width;
        Bytes scanline;
        float expectedFirst, expectedLast;  // red of pixels 0 and width-1
    };
    const Bytes p1 = pixel(128, 0, 0, 129), p2 = pixel(64, 0, 0, 129);
    // Old style with the old run length: repeat groups 1,1,1,n count n << 8k.
    const Bytes oldRepeat = p1 + pixel(1, 1, 1, 2) + p2;
    // First byte 2 without the start sequence: that pixel and the rest old-style.
    const Bytes notRle = pixel(2, 3, 200, 128) + pixel(1, 1, 1, 7);
    // Width 7 is always read old-style, even when it starts with 2, 2.
    const Bytes narrow = pixel(2, 2, 0, 129) + pixel(1, 1, 1, 6);
    // Literal codes mixed with runs.
    Bytes literal{char(2), char(2), char(0), char(10)};
    // A code below 128 is a literal count: 3 gives reds 128, 64 and 32, and a run of 7 sixteens
    // completes the 10; the last red is 16 * 2^-7.
    literal += Bytes{char(3), char(128), char(64), char(32)} + Bytes{char(128 + 7), char(16)};  // R
    for (int plane = 0; plane < 2; ++plane)
        literal += Bytes{char(128 + 10), char(0)};  // G, B
    literal += Bytes{char(0), char(128 + 10), char(129)};  // E, with a skipped code 0
    const Case cases[] = {
        {"new-style runs", 40, rleScanline(40, 128, 64, 32, 129), 1.0f, 1.0f},
        {"old-style repeat", 4, oldRepeat, 1.0f, 0.5f},
        {"2 without start sequence", 8, notRle, 2.0f / 256, 2.0f / 256},
        {"width 7 always old-style", 7, narrow, 4.0f / 256, 4.0f / 256},
        {"literals and runs", 10, literal, 1.0f, 16.0f / 128},
    };
    for (const Case& c : cases) {
        RadianceImage image;
        // The two identical rows check that the reader's state carries correctly into the second
        // row, which is the one inspected.
        ASSERT_EQ(readBytes(header(c.width, 2) + c.scanline + c.scanline, image), RadianceReadStatus::ok) << c.name;
        ASSERT_EQ(image.width, c.width);
        ASSERT_EQ(image.height, 2);
        EXPECT_FLOAT_EQ(pixelAt(image, 0, 1)[0], c.expectedFirst) << c.name;
        EXPECT_FLOAT_EQ(pixelAt(image, c.width - 1, 1)[0], c.expectedLast) << c.name;
    }
}

TEST(RadianceReader, RefusesBadHeadersAndDamagedPixels)
{
    const Bytes good = rleScanline(16, 10, 20, 30, 130);
    struct Case {
        const char* name;
        Bytes bytes;
        RadianceReadStatus expected;
    } cases[] = {
        {"RGBE magic", "#?RGBE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 16\n" + good, RadianceReadStatus::cannotOpen},
        {"header without end", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n-Y 1 +X 16\n", RadianceReadStatus::cannotOpen},
        {"ends in resolution line", "#?RADIANCE\nF=1\n\n-Y 1 +X", RadianceReadStatus::cannotOpen},
        {"+Y orientation", "#?RADIANCE\nF=1\n\n+Y 1 +X 16\n" + good, RadianceReadStatus::cannotOpen},
        {"-X orientation", "#?RADIANCE\nF=1\n\n-Y 1 -X 16\n" + good, RadianceReadStatus::cannotOpen},
        {"zero height", "#?RADIANCE\nF=1\n\n-Y 0 +X 16\n" + good, RadianceReadStatus::cannotOpen},
        {"too many pixels", "#?RADIANCE\nF=1\n\n-Y 100000 +X 100000\n" + good, RadianceReadStatus::cannotOpen},
        {"long resolution line", "#?RADIANCE\nF=1\n\n-Y 1 +X 16" + Bytes(420, ' ') + "\n" + good,
         RadianceReadStatus::cannotOpen},
        {"truncated rows", header(16, 3) + good + good.substr(0, 9), RadianceReadStatus::corruptData},
        {"rows missing", header(16, 3) + good, RadianceReadStatus::corruptData},
        {"run overruns the plane", header(16, 1) + Bytes{2, 2, 0, 16, char(128 + 17), 1} + Bytes(64, '\1'),
         RadianceReadStatus::corruptData},
        {"literal overruns the plane", header(16, 1) + Bytes{2, 2, 0, 16, char(17)} + Bytes(80, '\1'),
         RadianceReadStatus::corruptData},
        {"repeat before any pixel", header(4, 1) + pixel(1, 1, 1, 3) + pixel(1, 2, 3, 4) + Bytes(12, '\5'),
         RadianceReadStatus::corruptData},
        {"repeat past the row", header(4, 1) + pixel(9, 9, 9, 9) + pixel(1, 1, 1, 4), RadianceReadStatus::corruptData},
        {"repeat count overflows", header(4, 2) + pixel(9, 9, 9, 9) + pixel(1, 1, 1, 0) + pixel(1, 1, 1, 0) +
                                       pixel(1, 1, 1, 0) + pixel(1, 1, 1, 0) + pixel(1, 1, 1, 0) + pixel(1, 1, 1, 1),
         RadianceReadStatus::corruptData},
    };
    for (const Case& c : cases) {
        RadianceImage image;
        EXPECT_EQ(readBytes(c.bytes, image), c.expected) << c.name;
    }
}

TEST(RadianceReader, ReadsAnEmptyHeaderAndTheStandardResolutionLine)
{
    RadianceImage image;
    Bytes rows;
    // 640 pixels per row need six runs per plane.
    for (int y = 0; y < 480; ++y)
        rows += rleScanline(640, 1, 2, 3, 128);
    // The header has only the magic line before the blank line.
    ASSERT_EQ(readBytes("#?RADIANCE\n\n-Y 480 +X 640\n" + rows, image), RadianceReadStatus::ok);
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 480);
}

TEST(RadianceReader, LoadsAsAnRgbFloatImageOrTheMatchingErrorImage)
{
    QTemporaryDir dir;
    const QString good = dir.filePath("good.hdr"), cut = dir.filePath("cut.hdr"), bad = dir.filePath("bad.hdr");
    // At E 130 the values 128, 64 and 32 become 2, 1 and 0.5.
    const Bytes row = rleScanline(9, 128, 64, 32, 130);
    writeBytes(good, QByteArray::fromStdString(header(9, 2) + row + row));
    writeBytes(cut, QByteArray::fromStdString(header(9, 2) + row));
    writeBytes(bad, "#?RADIANCE\nno end");

    const std::shared_ptr<Image> image = Image::load(good, false, IccProfile());
    ASSERT_EQ(image->width(), 9);
    EXPECT_EQ(image->pixelFormat(), RgbFloat);
    EXPECT_EQ(image->filePath, good);
    const ColorRgbFloat& p = static_cast<ImageRgbFloat&>(*image).pixel(8, 1);
    EXPECT_EQ(p.r, 2.0f);
    EXPECT_EQ(p.g, 1.0f);
    EXPECT_EQ(p.b, 0.5f);
    EXPECT_GT(image->mean, 0.0f);

    // A cut file (corruptData) and a bad header (cannotOpen) each give an image of width 0 with
    // its own text, and both keep the file path.
    const std::shared_ptr<Image> truncated = Image::load(cut, false, IccProfile());
    EXPECT_EQ(truncated->width(), 0);
    EXPECT_EQ(truncated->errorText, QStringLiteral("Error reading image."));
    EXPECT_EQ(truncated->filePath, cut);
    const std::shared_ptr<Image> broken = Image::load(bad, false, IccProfile());
    EXPECT_EQ(broken->errorText, QStringLiteral("Cannot open the image file."));
    EXPECT_EQ(broken->filePath, bad);
}

TEST(RadianceReader, SampleFileHasItsKnownPixels)
{
    // The test is skipped when the sample file is absent.
    REQUIRE_TEST_DATA("hdr/sample.hdr");
    const std::shared_ptr<Image> image = Image::load(testDataPath("hdr/sample.hdr"), false, IccProfile());
    ASSERT_EQ(image->pixelFormat(), RgbFloat) << qPrintable(image->errorText);
    EXPECT_TRUE(image->isHdrSource());
    const auto& hdr = static_cast<ImageRgbFloat&>(*image);
    const ColorRgbFloat a = hdr.pixel(10, 10), b = hdr.pixel(85, 59);
    EXPECT_NEAR(a.r, 13.3, 0.1);
    EXPECT_NEAR(a.g, 10.8, 0.1);
    EXPECT_NEAR(a.b, 9.5, 0.1);
    // The known values add half a step to each byte; this reader does not, and
    // a step is 32 at this exponent.
    EXPECT_NEAR(b.r, 4720 - 16, 1);
    EXPECT_NEAR(b.g, 4336 - 16, 1);
    EXPECT_NEAR(b.b, 4528 - 16, 1);
}

}  // namespace
