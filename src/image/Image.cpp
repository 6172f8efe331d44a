#include "image/Image.h"

Image::Image() : colorProfile(srgbProfile()) {}

Image::~Image() = default;

const Histogram* Image::histogram() const
{
    return &histogramData;
}

void Image::setColorProfile(const IccProfile& profile)
{
    colorProfile.name = profile.name;
    colorProfile.fileName = profile.fileName;
    colorProfile.kind = profile.kind;
    colorProfile.data = profile.data;
}
