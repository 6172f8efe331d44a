/*
 * Builds Little CMS transforms between the bytes of two profiles and runs them in place on
 * interleaved 16-bit RGB pixels. An Engine owns at most one transform handle and releases it when
 * destroyed or move-assigned over. makeIccConverter moves a fresh Engine into shared ownership, so
 * every copy of the returned callable uses the same transform. Profiles are opened only to build
 * the transform and are closed right after.
 */
#include "imagefiles/IccConverter.h"

#include <lcms2.h>

#include <utility>

namespace {

cmsHPROFILE openProfile(const IccProfile& profile)
{
    // An empty buffer gives no profile, so the engine gets no transform and its convert does
    // nothing.
    if (profile.data.isEmpty())
        return nullptr;
    return cmsOpenProfileFromMem(profile.data.constData(), static_cast<cmsUInt32Number>(profile.data.size()));
}

} // namespace

IccConverter::Engine::Engine(const IccProfile& from, const IccProfile& to)
{
    cmsHPROFILE input = openProfile(from);
    cmsHPROFILE output = openProfile(to);
    if (input && output)
        transform = cmsCreateTransform(input, TYPE_RGB_16, output, TYPE_RGB_16, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    if (input)
        cmsCloseProfile(input);
    if (output)
        cmsCloseProfile(output);
}

IccConverter::Engine IccConverter::Engine::adopt(void* transform)
{
    Engine engine;
    engine.transform = transform;
    return engine;
}

// The source is left holding null, so its destructor deletes nothing.
IccConverter::Engine::Engine(Engine&& other) noexcept : transform(std::exchange(other.transform, nullptr)) {}

IccConverter::Engine& IccConverter::Engine::operator=(Engine&& other) noexcept
{
    if (this != &other) {
        if (transform)
            cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform));
        transform = std::exchange(other.transform, nullptr);
    }
    return *this;
}

IccConverter::Engine::~Engine()
{
    if (transform)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform));
}

void IccConverter::Engine::convert(unsigned short* rgb, int count) const
{
    // A count of zero or less, or an engine without a transform, leaves the pixels as they are.
    if (transform && count > 0)
        cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), rgb, rgb, static_cast<cmsUInt32Number>(count));
}

std::function<void(unsigned short*, int)> makeIccConverter(const IccProfile& from, const IccProfile& to)
{
    return IccConverter(std::make_shared<IccConverter::Engine>(IccConverter::Engine(from, to)));
}
