/*
 * Keeps the program's colour-profile state in one static catalogue. It holds the built-in sRGB,
 * Adobe RGB and ProPhoto records, the monitor profile, the RGB profiles found on the system, and
 * the transforms and lookup table used for display. initIccProfiles fills the records;
 * setMonitorProfile opens the monitor handle, after which updateDisplayTransform and
 * setSrgbToMonitorTransform build transforms from an image profile or from sRGB to it.
 * updateDisplayTransform also fills a table that maps every 8-bit RGB colour to its displayed
 * 32-bit pixel. The callables handed out read the catalogue when called, so a rebuilt transform
 * takes effect without new callables.
 */
#include "imagefiles/IccProfile.h"

#include "imagefiles/IccConverter.h"
#include "imagefiles/IccPlatform.h"
#include "imagefiles/ShippedFiles.h"
#include "image/PixelBlocks.h"
#include "image/ThreadPool.h"

#include <lcms2.h>

#include <QDataStream>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace {

// One entry per 8-bit RGB colour: 256 × 256 × 256 = 16,777,216 unsigned ints, 64 MiB.
constexpr int kLutEntries = 1 << 24;
constexpr int kLutSlicePixels = 1 << 16; // one red value's green and blue

// monitorHandle is owned here and closed on destruction; lut is released through freePixelBlock,
// pairing with the allocation in displayLut.
struct Catalogue {
    IccProfile srgb;
    IccProfile adobeRgb;
    IccProfile proPhoto;
    IccProfile monitor;
    QList<IccProfile> systemProfiles;
    cmsHPROFILE monitorHandle = nullptr;
    std::shared_ptr<IccConverter::Engine> imageToMonitor;
    std::shared_ptr<IccConverter::Engine> srgbToMonitor;
    // Raised on every setSrgbToMonitorTransform call, so holders of earlier results can tell that
    // the transform changed.
    int srgbToMonitorGeneration = 0;
    std::unique_ptr<unsigned int, void (*)(void*)> lut{nullptr, freePixelBlock};

    ~Catalogue()
    {
        if (monitorHandle)
            cmsCloseProfile(monitorHandle);
    }
};

Catalogue& catalogue()
{
    static Catalogue instance;
    return instance;
}

cmsHPROFILE openProfile(const QByteArray& data)
{
    if (data.isEmpty())
        return nullptr;
    return cmsOpenProfileFromMem(data.constData(), static_cast<cmsUInt32Number>(data.size()));
}

// The profile's description, at most 127 characters; a null string when it has none.
QString profileDescription(cmsHPROFILE profile)
{
    // cmsGetProfileInfo takes the buffer size in bytes, hence sizeof text rather than 128.
    wchar_t text[128] = {};
    if (cmsGetProfileInfo(profile, cmsInfoDescription, cmsNoLanguage, cmsNoCountry, text, sizeof text) == 0)
        return QString();
    return QString::fromWCharArray(text);
}

void reportProfileError()
{
    std::fputs("Error reading icc profile.\n", stderr);
}

// A transform engine from the opened profile to the monitor profile; null
// when either is missing or no transform results.
std::shared_ptr<IccConverter::Engine> makeMonitorEngine(cmsHPROFILE from)
{
    Catalogue& c = catalogue();
    if (!from || !c.monitorHandle)
        return nullptr;
    cmsHTRANSFORM transform =
        cmsCreateTransform(from, TYPE_RGB_16, c.monitorHandle, TYPE_RGB_16, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    if (!transform)
        return nullptr;
    // adopt hands the transform to the engine, whose destructor deletes it.
    return std::make_shared<IccConverter::Engine>(IccConverter::Engine::adopt(transform));
}

} // namespace

IccProfile::IccProfile(const QString& fileName)
{
    load(fileName);
}

// On success, data and fileName take the file's values, and name does too when the profile has a
// description. An unreadable file leaves fileName and name alone, prints the path when the file
// exists and takes the built-in sRGB bytes instead.
void IccProfile::load(const QString& path)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        data = file.readAll();
        fileName = path;
        file.close();
        if (cmsHPROFILE profile = openProfile(data)) {
            const QString description = profileDescription(profile);
            if (!description.isNull())
                name = description;
            cmsCloseProfile(profile);
        }
        return;
    }
    if (QFileInfo::exists(path)) {
        std::fputs(QFile::encodeName(path).constData(), stderr);
        std::fputs("\n", stderr);
    }
    data = srgbProfile().data;
}

// Valid means the bytes open and a perceptual transform from them to the Little CMS built-in sRGB
// can be built, which rules out data that cannot take RGB colours.
bool IccProfile::isValid() const
{
    cmsHPROFILE profile = openProfile(data);
    if (!profile)
        return false;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        srgb ? cmsCreateTransform(profile, TYPE_RGB_16, srgb, TYPE_RGB_16, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE)
             : nullptr;
    if (transform)
        cmsDeleteTransform(transform);
    if (srgb)
        cmsCloseProfile(srgb);
    cmsCloseProfile(profile);
    return transform != nullptr;
}

// Sends one fixed colour through the profile-to-sRGB transform and returns five times its spread
// (max − min) over its max. The unchanged colour gives 5 × (25600 − 20480) / 25600 = 1.0, so
// output with a wider spread scores higher. A profile that gives no transform reports an error and
// returns 1.0.
float IccProfile::saturationFactor() const
{
    cmsHPROFILE profile = openProfile(data);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = nullptr;
    if (profile && srgb)
        transform = cmsCreateTransform(profile, TYPE_RGB_16, srgb, TYPE_RGB_16, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    if (profile)
        cmsCloseProfile(profile);
    if (srgb)
        cmsCloseProfile(srgb);
    if (!transform) {
        reportProfileError();
        return 1.0f;
    }
    unsigned short pixel[3] = {25600, 23040, 20480};
    cmsDoTransform(transform, pixel, pixel, 1);
    cmsDeleteTransform(transform);
    const float maximum = std::max({pixel[0], pixel[1], pixel[2]});
    const float minimum = std::min({pixel[0], pixel[1], pixel[2]});
    return maximum == 0.0f ? 0.0f : 5.0f * (maximum - minimum) / maximum;
}

std::function<void(unsigned short*, int)> IccProfile::converterTo(const IccProfile& to) const
{
    return makeIccConverter(*this, to);
}

std::function<void(unsigned short*, int)> IccProfile::converterToSrgb() const
{
    return converterTo(srgbProfile());
}

QDataStream& operator<<(QDataStream& stream, const IccProfile& profile)
{
    // Writes format number 1 ahead of name, kind and data; fileName is not stored.
    stream << qint32(1) << profile.name << qint32(profile.kind) << profile.data;
    return stream;
}

QDataStream& operator>>(QDataStream& stream, IccProfile& profile)
{
    qint32 version = 0;
    qint32 kind = 0;
    QString name;
    QByteArray data;
    stream >> version >> name >> kind >> data;
    // A short or damaged stream leaves the profile untouched rather than half filled.
    if (stream.status() != QDataStream::Ok)
        return stream;
    profile.name = name;
    profile.kind = kind;
    profile.data = data;
    return stream;
}

const IccProfile& srgbProfile()
{
    return catalogue().srgb;
}

const IccProfile& adobeRgbProfile()
{
    return catalogue().adobeRgb;
}

const IccProfile& proPhotoProfile()
{
    return catalogue().proPhoto;
}

QString iccProfileFolder()
{
    return shippedFilePath(QStringLiteral("iccprofiles"));
}

void loadBuiltInIccProfiles()
{
    loadBuiltInIccProfiles(iccProfileFolder());
}

void loadBuiltInIccProfiles(const QString& folder)
{
    Catalogue& c = catalogue();
    // A missing sRGB file leaves a null sRGB record, also when reloading.
    c.srgb = IccProfile();
    struct Entry {
        const char* file;
        int kind;
        IccProfile* record;
    };
    // sRGB is loaded first, so a missing Adobe RGB or ProPhoto file falls back, through load, to
    // the sRGB bytes just read.
    for (const Entry& e : {Entry{"sRGB.icc", IccProfile::Srgb, &c.srgb},
                           Entry{"AdobeRGB.icc", IccProfile::AdobeRgb, &c.adobeRgb},
                           Entry{"ProPhoto.icc", IccProfile::ProPhoto, &c.proPhoto}}) {
        IccProfile record;
        // The file name serves as the name until load finds a description in the profile.
        record.name = QString::fromLatin1(e.file);
        record.kind = e.kind;
        record.load(folder + QLatin1Char('/') + QString::fromLatin1(e.file));
        *e.record = record;
    }
}

IccProfile readMonitorIccProfile(quintptr windowId)
{
    return monitorIccProfile(readPlatformMonitorProfile(windowId));
}

IccProfile monitorIccProfile(const QByteArray& bytes)
{
    // Empty bytes, bytes that do not open and profiles failing the probe below all give the
    // built-in sRGB record.
    if (bytes.isEmpty())
        return srgbProfile();
    IccProfile profile;
    profile.data = bytes;
    cmsHPROFILE handle = openProfile(bytes);
    if (!handle)
        return srgbProfile();
    profile.name = profileDescription(handle);
    // A profile that opens but cannot take RGB colours (grey, CMYK, input
    // only) would leave every display transform absent: no profile, then.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM probe =
        srgb ? cmsCreateTransform(srgb, TYPE_RGB_16, handle, TYPE_RGB_16, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE) : nullptr;
    if (probe)
        cmsDeleteTransform(probe);
    if (srgb)
        cmsCloseProfile(srgb);
    cmsCloseProfile(handle);
    return probe ? profile : srgbProfile();
}

void initIccProfiles(quintptr windowId)
{
    Catalogue& c = catalogue();
    loadBuiltInIccProfiles();
    c.monitor = readMonitorIccProfile(windowId);

    c.systemProfiles.append(loadRgbProfiles(systemIccProfilePaths()));
}

// Each file is opened once to test its colour space and read again by load. The result is ordered
// by name without regard to case, and the stable sort keeps equal names in path order.
QList<IccProfile> loadRgbProfiles(const QStringList& paths)
{
    QList<IccProfile> found;
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        cmsHPROFILE handle = openProfile(file.readAll());
        if (!handle)
            continue;
        const bool rgb = cmsGetColorSpace(handle) == cmsSigRgbData;
        cmsCloseProfile(handle);
        if (!rgb)
            continue;
        IccProfile profile;
        profile.load(path);
        found.append(profile);
    }
    std::stable_sort(found.begin(), found.end(), [](const IccProfile& a, const IccProfile& b) {
        return a.name.toLower() < b.name.toLower();
    });
    return found;
}

const IccProfile& systemMonitorProfile()
{
    return catalogue().monitor;
}

const QList<IccProfile>& systemIccProfiles()
{
    return catalogue().systemProfiles;
}

// Only the handle changes: transforms already built keep the old profile until
// updateDisplayTransform and setSrgbToMonitorTransform run again. Bytes that do not open leave no
// monitor handle, and both transforms then come out null.
void setMonitorProfile(const IccProfile& profile)
{
    Catalogue& c = catalogue();
    if (c.monitorHandle)
        cmsCloseProfile(c.monitorHandle);
    c.monitorHandle = openProfile(profile.data);
}

// The old transform is dropped and the generation raised even when disabling, so turning the
// transform off also counts as a change. A failed build reports an error and leaves no transform,
// which turns the callable into a no-op.
void setSrgbToMonitorTransform(bool enabled)
{
    Catalogue& c = catalogue();
    c.srgbToMonitor.reset();
    ++c.srgbToMonitorGeneration;
    if (!enabled)
        return;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    c.srgbToMonitor = makeMonitorEngine(srgb);
    if (srgb)
        cmsCloseProfile(srgb);
    if (!c.srgbToMonitor)
        reportProfileError();
}

// Built on first use and kept in the catalogue; throws std::bad_alloc when the 64 MiB cannot be
// had.
const unsigned int* displayLut()
{
    Catalogue& c = catalogue();
    if (!c.lut) {
        // Zero pages that cost nothing until the table is first built, and
        // huge ones: every displayed pixel looks the table up, and on small
        // pages nearly every lookup of a busy picture misses the TLB.
        void* table = allocateZeroedPixelBlock(kLutEntries * sizeof(unsigned int), true);
        if (!table)
            throw std::bad_alloc();
        c.lut.reset(static_cast<unsigned int*>(table));
    }
    return c.lut.get();
}

void updateDisplayTransform(const IccProfile& imageProfile)
{
    Catalogue& c = catalogue();
    // Releasing the old engine first frees it before the new one is built.
    c.imageToMonitor.reset();
    cmsHPROFILE image = openProfile(imageProfile.data);
    c.imageToMonitor = makeMonitorEngine(image);
    if (image)
        cmsCloseProfile(image);
    unsigned int* table = const_cast<unsigned int*>(displayLut());
    if (!c.imageToMonitor) {
        reportProfileError();
        // Shown unmanaged, as interface colours are without a transform: a
        // table left as it was would show this picture black (never built
        // yet) or through another picture's profile.
        parallelFor(0, 256, 1, [table](int r) {
            unsigned int* out = table + static_cast<size_t>(r) * kLutSlicePixels;
            // Identity mapping: the entry at index r·65536 + g·256 + b holds 0xFF000000 | r<<16 |
            // g<<8 | b, so index 0x123456 holds 0xFF123456.
            const unsigned int red = 0xFF000000u | unsigned(r) << 16;
            for (unsigned int gb = 0; gb < unsigned(kLutSlicePixels); ++gb)
                out[gb] = red | gb;
        }, hardwareConcurrency());
        return;
    }

    const std::function<void(unsigned short*, int)> transform = displayTransform();
    constexpr int kSlicePixels = kLutSlicePixels;
    constexpr size_t kBlockWords = size_t(1) << 18;
    const int threads = hardwareConcurrency();
    // One block per thread, indexed by threadWorkerIndex, so that index must stay below threads.
    // 2^18 shorts hold the 3 × 65536 = 196,608 values of one slice.
    std::unique_ptr<unsigned short[]> scratch(new unsigned short[threads * kBlockWords]);
    // buildDisplayLutSlice: one red value per task.
    parallelFor(0, 256, 1, [&](int r) {
        unsigned short* rgb = scratch.get() + static_cast<size_t>(threadWorkerIndex) * kBlockWords;
        // k = g·256 + b, the same order as the table index within the slice.
        for (int g = 0, k = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b, ++k) {
                // Multiplying by 257 spreads 0..255 over the full 16-bit range: 255 × 257 = 65535.
                rgb[3 * k] = static_cast<unsigned short>(r * 257);
                rgb[3 * k + 1] = static_cast<unsigned short>(g * 257);
                rgb[3 * k + 2] = static_cast<unsigned short>(b * 257);
            }
        }
        transform(rgb, kSlicePixels);
        unsigned int* out = table + static_cast<size_t>(r) * kSlicePixels;
        for (int k = 0; k < kSlicePixels; ++k)
            out[k] = 0xFF000000u | unsigned(rgb[3 * k] / 257) << 16 | unsigned(rgb[3 * k + 1] / 257) << 8 |
                     unsigned(rgb[3 * k + 2] / 257);
    }, threads);
}

// Both callables use the transform current when they are called; transforms
// change only on the GUI thread while no render is running.
std::function<void(unsigned short*, int)> displayTransform()
{
    // An empty function tells callers that no display transform exists. A non-empty one looks the
    // engine up on each call and does nothing if it has since been cleared.
    if (!catalogue().imageToMonitor)
        return {};
    return [](unsigned short* rgb, int count) {
        if (const IccConverter::Engine* engine = catalogue().imageToMonitor.get())
            engine->convert(rgb, count);
    };
}

int srgbToMonitorTransformGeneration()
{
    return catalogue().srgbToMonitorGeneration;
}

std::function<void(unsigned short*, int)> srgbToMonitorTransform()
{
    // Never empty, unlike displayTransform: without an sRGB-to-monitor engine it leaves pixels
    // unchanged.
    return [](unsigned short* rgb, int count) {
        if (const IccConverter::Engine* engine = catalogue().srgbToMonitor.get())
            engine->convert(rgb, count);
    };
}
