/*
 * Tests the IccProfile record and the free functions around it: the three built-in profiles and
 * the folder they are loaded from, the versioned QDataStream form, loading one file with its
 * fallbacks, the saturation factor, the filtered and sorted RGB profile list, the monitor profile
 * taken from the display system and the display lookup table. Test profiles are made in memory
 * with Little CMS, as an sRGB or a gamma 2.2 grey profile with a chosen description, and written
 * into temporary folders. The built-ins and the monitor state are global, so the tests that change
 * them set them back at their end for the tests that run after them in the same process.
 */
#include "imagefiles/IccProfile.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(IccProfile, BuiltInsLoadWithTheirKinds)
{
    // Each case binds a reference to a built-in record, so the checks look at the global record
    // itself.
    struct Case {
        const IccProfile& record;
        int kind;
        const char* file;
    };
    for (const Case& c : {Case{srgbProfile(), IccProfile::Srgb, "sRGB.icc"},
                          Case{adobeRgbProfile(), IccProfile::AdobeRgb, "AdobeRGB.icc"},
                          Case{proPhotoProfile(), IccProfile::ProPhoto, "ProPhoto.icc"}}) {
        EXPECT_EQ(c.record.kind, c.kind) << c.file;
        EXPECT_FALSE(c.record.isNull()) << c.file;
        EXPECT_TRUE(c.record.isValid()) << c.file;
        EXPECT_TRUE(c.record.fileName.endsWith(QLatin1String(c.file))) << c.file;
        EXPECT_FALSE(c.record.name.isEmpty()) << c.file;
    }
    // Different bytes show that the built-ins come from their own files and have not all fallen
    // back to the sRGB bytes.
    EXPECT_NE(srgbProfile().data, adobeRgbProfile().data);
}

TEST(IccProfile, StreamFormRoundTripsAndKeepsFileName)
{
    IccProfile written = adobeRgbProfile();
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // Version 17 is pinned on both sides so that Qt writes and reads QString and QByteArray in
        // the same forms; BigEndian is QDataStream's default, so the reading stream below matches
        // without setting it.
        out.setVersion(17);
        out.setByteOrder(QDataStream::BigEndian);
        out << written;
    }
    // version 1, then the name, the kind and the data in Qt's own forms.
    EXPECT_EQ(bytes.left(4), QByteArray("\0\0\0\1", 4));

    IccProfile read;
    // The file name is not part of the stream, so a value set before reading must survive the
    // read.
    read.fileName = QStringLiteral("kept.icc");
    QDataStream in(bytes);
    in.setVersion(17);
    in >> read;
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(read.name, written.name);
    EXPECT_EQ(read.kind, IccProfile::AdobeRgb);
    EXPECT_EQ(read.data, written.data);
    EXPECT_EQ(read.fileName, QStringLiteral("kept.icc"));

    // Written again, the bytes are the same.
    QByteArray again;
    {
        QDataStream out(&again, QIODevice::WriteOnly);
        out.setVersion(17);
        out << read;
    }
    // Same version, name, kind and data give byte-identical output.
    EXPECT_EQ(again, bytes);

    // A damaged stream leaves the record as it was.
    IccProfile untouched = srgbProfile();
    // Dropping the last 10 bytes cuts into the profile data, so the read fails partway; the record
    // must still hold all of its old fields afterwards.
    QDataStream cut(bytes.left(bytes.size() - 10));
    cut.setVersion(17);
    cut >> untouched;
    EXPECT_NE(cut.status(), QDataStream::Ok);
    EXPECT_EQ(untouched.kind, IccProfile::Srgb);
    EXPECT_EQ(untouched.data, srgbProfile().data);
}

} // namespace

#include <lcms2.h>

#include <cstring>
#include <string>

namespace {

// An sRGB-like profile with the given description, as bytes.
QByteArray profileWithDescription(const std::string& text, bool gray = false)
{
    // With gray set, a grey profile with a gamma 2.2 curve and D50 white is built; the list and
    // monitor tests use it as a profile that is not RGB. Otherwise the sRGB profile of Little CMS
    // is used. Either way, the description tag is replaced by the given ASCII text as en-US.
    cmsHPROFILE profile = nullptr;
    if (gray) {
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
        profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
        cmsFreeToneCurve(curve);
    } else {
        profile = cmsCreate_sRGBProfile();
    }
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text.c_str());
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number size = 0;
    // Two passes: with a null buffer the call only reports the size; the second call fills a
    // buffer of exactly that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray bytes(static_cast<int>(size), '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// ASSERT_TRUE in a void helper returns only from the helper: a failed open records the failure and
// writes nothing, and the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(IccProfile, LoadingRules)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // A missing file: only the data changes, to the sRGB bytes, silently.
    IccProfile missing;
    // Name and kind are set to values that load must leave alone.
    missing.name = QStringLiteral("kept");
    missing.kind = 2;
    // Stderr is captured to prove that a missing file is not reported.
    testing::internal::CaptureStderr();
    missing.load(dir.filePath(QStringLiteral("none.icc")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(missing.name, QStringLiteral("kept"));
    EXPECT_TRUE(missing.fileName.isEmpty());
    EXPECT_EQ(missing.kind, 2);
    EXPECT_EQ(missing.data, srgbProfile().data);

    // Something that exists but does not open as a file is reported by its path.
    IccProfile folder;
    testing::internal::CaptureStderr();
    // A folder exists but cannot be opened as a file, so its encoded path is printed with a
    // newline, and the data still falls back to the sRGB bytes.
    folder.load(dir.path());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), QFile::encodeName(dir.path()).toStdString() + "\n");
    EXPECT_EQ(folder.data, srgbProfile().data);

    // Bytes that are no profile: file name and data taken, name kept, invalid.
    const QString junkPath = dir.filePath(QStringLiteral("junk.icc"));
    writeFile(junkPath, QByteArray("not a profile at all"));
    IccProfile junk;
    junk.name = QStringLiteral("old");
    junk.load(junkPath);
    EXPECT_EQ(junk.fileName, junkPath);
    EXPECT_EQ(junk.data, QByteArray("not a profile at all"));
    EXPECT_EQ(junk.name, QStringLiteral("old"));
    EXPECT_FALSE(junk.isValid());
    EXPECT_FALSE(junk.isNull());
    // Null and valid are separate: junk bytes are neither null nor valid, while an empty record is
    // null and not valid.
    EXPECT_FALSE(IccProfile().isValid());
    EXPECT_TRUE(IccProfile().isNull());

    // Descriptions are cut to 127 characters.
    const QString longPath = dir.filePath(QStringLiteral("long.icc"));
    // The description is 200 characters long; the name keeps only the first 127 of them.
    writeFile(longPath, profileWithDescription(std::string(200, 'd')));
    const IccProfile longName(longPath);
    EXPECT_EQ(longName.name, QString(127, QLatin1Char('d')));
    EXPECT_TRUE(longName.isValid());
}

TEST(IccProfile, SaturationFactor)
{
    EXPECT_NEAR(srgbProfile().saturationFactor(), 1.0f, 0.01f);
    // The same warm grey read in another space has another saturation.
    EXPECT_GT(std::abs(proPhotoProfile().saturationFactor() - 1.0f), 0.05f);
    // Two bytes do not parse as a profile, so the factor falls back to 1 and one error line is
    // printed.
    IccProfile broken;
    broken.data = QByteArray("xx");
    testing::internal::CaptureStderr();
    EXPECT_EQ(broken.saturationFactor(), 1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error reading icc profile.\n");
}

TEST(IccProfile, BuiltInsFromAFolderWithMissingFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Only sRGB.icc is copied. Like a missing file in load, the absent Adobe file leaves the
    // record's name and kind, gives it the sRGB bytes and an empty file name.
    QFile::copy(QStringLiteral(VUO_BINARY_DIR "/iccprofiles/sRGB.icc"), dir.filePath(QStringLiteral("sRGB.icc")));
    loadBuiltInIccProfiles(dir.path());
    EXPECT_EQ(adobeRgbProfile().name, QStringLiteral("AdobeRGB.icc"));
    EXPECT_EQ(adobeRgbProfile().kind, IccProfile::AdobeRgb);
    EXPECT_EQ(adobeRgbProfile().data, srgbProfile().data);
    EXPECT_TRUE(adobeRgbProfile().fileName.isEmpty());

    QTemporaryDir empty;
    // With sRGB.icc gone as well, the built-ins end up null while keeping their kinds.
    loadBuiltInIccProfiles(empty.path());
    EXPECT_TRUE(srgbProfile().isNull());
    EXPECT_EQ(srgbProfile().kind, IccProfile::Srgb);
    EXPECT_TRUE(proPhotoProfile().isNull());

    // The real folder is loaded again so that later tests see the real built-ins.
    loadBuiltInIccProfiles(QStringLiteral(VUO_BINARY_DIR "/iccprofiles"));
    EXPECT_FALSE(srgbProfile().isNull());
    EXPECT_NE(adobeRgbProfile().data, srgbProfile().data);
}

TEST(IccProfile, RgbProfileListIsFilteredAndSortedStably)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList names = {QStringLiteral("a.icc"), QStringLiteral("b.icc"), QStringLiteral("c.icc"),
                               QStringLiteral("d.icc"), QStringLiteral("e.icc")};
    writeFile(dir.filePath(names[0]), profileWithDescription("Zeta"));
    writeFile(dir.filePath(names[1]), profileWithDescription("alpha"));
    writeFile(dir.filePath(names[2]), profileWithDescription("Alpha"));
    // Of the five files, only the three RGB profiles should stay: the grey profile and the junk
    // file are dropped.
    writeFile(dir.filePath(names[3]), profileWithDescription("Grey", true));
    writeFile(dir.filePath(names[4]), QByteArray("junk"));
    QStringList paths;
    for (const QString& n : names)
        paths << dir.filePath(n);
    const QList<IccProfile> list = loadRgbProfiles(paths);
    ASSERT_EQ(list.size(), 3);
    // The sort ignores case, and "alpha" stays before "Alpha" because b.icc came before c.icc in
    // the input, which shows that the sort is stable.
    EXPECT_EQ(list[0].name, QStringLiteral("alpha"));
    EXPECT_EQ(list[1].name, QStringLiteral("Alpha"));
    EXPECT_EQ(list[2].name, QStringLiteral("Zeta"));
    // Profiles read from arbitrary files have kind 0, and each one keeps the path it was read
    // from.
    EXPECT_EQ(list[2].kind, 0);
    EXPECT_EQ(list[2].fileName, paths[0]);
}

// What the display system publishes is the monitor's profile only when RGB
// colours can be shown through it; otherwise the monitor counts as sRGB.
TEST(IccProfile, MonitorProfileFromTheDisplaySystem)
{
    const QByteArray named = profileWithDescription("Studio monitor");
    const IccProfile monitor = monitorIccProfile(named);
    EXPECT_EQ(monitor.data, named);
    EXPECT_EQ(monitor.name, QStringLiteral("Studio monitor"));
    // Empty bytes, junk and a grey profile all give the sRGB built-in. The byte count labels which
    // case failed.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("junk"), profileWithDescription("Grey", true)}) {
        const IccProfile fallback = monitorIccProfile(bytes);
        EXPECT_EQ(fallback.data, srgbProfile().data) << bytes.size();
        EXPECT_EQ(fallback.name, srgbProfile().name) << bytes.size();
    }
}

TEST(IccProfile, DisplayLookupTable)
{
    // The table is indexed by a 0xRRGGBB colour, so it has at least 2^24 entries. Before any
    // transform, the entries are expected to be 0.
    const unsigned int* lut = displayLut();
    EXPECT_EQ(lut[0], 0u);
    EXPECT_EQ(lut[0xFFFFFF], 0u);
    EXPECT_EQ(lut[0x123456], 0u);

    // No monitor profile, or one no RGB colour can be shown through: no
    // transform, and the picture is shown unmanaged rather than black.
    IccProfile greyMonitor;
    greyMonitor.data = profileWithDescription("Grey", true);
    // An empty monitor record and a grey monitor profile must both print the profile error, leave
    // no display transform, leave colours passed through the sRGB-to-monitor function unchanged,
    // and fill the table as identity with alpha 0xFF in the top byte.
    for (const IccProfile& monitor : {IccProfile(), greyMonitor}) {
        setMonitorProfile(monitor);
        testing::internal::CaptureStderr();
        updateDisplayTransform(srgbProfile());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error reading icc profile.\n");
        EXPECT_FALSE(displayTransform());
        unsigned short colour[3] = {1, 2, 3};
        srgbToMonitorTransform()(colour, 1);
        EXPECT_EQ(colour[2], 3);
        for (unsigned index : {0x000000u, 0xFFFFFFu, 0x123456u, 0x80FF01u})
            EXPECT_EQ(lut[index], 0xFF000000u | index) << std::hex << index;
    }

    // sRGB on an sRGB monitor: the table is the identity up to rounding.
    setMonitorProfile(srgbProfile());
    // This is turned off again at the end, together with the monitor profile, so that later tests
    // start without a monitor transform.
    setSrgbToMonitorTransform(true);
    updateDisplayTransform(srgbProfile());
    EXPECT_TRUE(displayTransform());
    for (unsigned index : {0x000000u, 0xFFFFFFu, 0x123456u, 0x80FF01u, 0x7F7F7Fu}) {
        const unsigned entry = lut[index];
        EXPECT_EQ(entry >> 24, 0xFFu);
        // Shifts 16, 8 and 0 give red, green and blue, since the table holds 0xAARRGGBB.
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(int((entry >> shift) & 255), int((index >> shift) & 255), 1) << std::hex << index;
    }
    // An Adobe RGB picture: grey stays grey, mid red is shown more saturated.
    updateDisplayTransform(adobeRgbProfile());
    const unsigned grey = lut[0x808080];
    EXPECT_NEAR(int(grey >> 16 & 255), int(grey & 255), 1);
    EXPECT_NEAR(int(grey >> 8 & 255), int(grey & 255), 1);
    const unsigned red = lut[0xC04040];
    // For 0xC04040 the input red-minus-green gap is 0x80. The Adobe red is wider than sRGB red, so
    // on an sRGB monitor the gap must grow.
    EXPECT_GT(int(red >> 16 & 255) - int(red >> 8 & 255), 0xC0 - 0x40);
    // Global display state is reset for the tests that follow.
    setMonitorProfile(IccProfile());
    setSrgbToMonitorTransform(false);
}

} // namespace
