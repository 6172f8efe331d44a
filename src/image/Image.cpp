/*
 * Default bodies for the Image operations that are not pure virtual. The constructor copies the
 * built-in sRGB record into colorProfile. The Lut and *All render forms forward to the pure
 * renderers with origin 0, full size or scale 1. histogram() hands out the stored histogramData.
 */
#include "image/Image.h"

#include <utility>

Image::Image() : colorProfile(srgbProfile()) {}

Image::~Image() = default;

void Image::renderArgb32Lut(Rows rows, int x, int y, int w, int h, float scale, const unsigned int* lut)
{
    renderArgb32LutFrom(std::move(rows), 0, 0, x, y, w, h, scale, lut);
}

void Image::renderArgb32All(Rows rows, Transform transform)
{
    renderArgb32(std::move(rows), 0, 0, width(), height(), 1.0f, std::move(transform));
}

void Image::renderArgb32LutAll(Rows rows, const unsigned int* lut)
{
    renderArgb32Lut(std::move(rows), 0, 0, width(), height(), 1.0f, lut);
}

void Image::renderRgb16All(Rows rows, Transform transform)
{
    renderRgb16(std::move(rows), 0, 0, width(), height(), 1.0f, std::move(transform));
}

void Image::renderRgbFloatAll(Rows rows, TransformFloat transform)
{
    renderRgbFloat(std::move(rows), 0, 0, width(), height(), 1.0f, std::move(transform));
}

// Returns the member's address, so the pointer sees later computeHistogram results for as long as
// this image lives.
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
