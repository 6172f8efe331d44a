// Warping of exposures by the displacements of their four corners, and the
// crop to the common area.
//
// Output pixel (i, y) of a W x H picture takes the source at a position that
// is bilinear in i / W and y / H between the four corners [0, W] x [0, H],
// each moved by its displacement; a source position outside the picture
// leaves the output pixel as it was (those pixels lie in the margins that the
// final crop removes). Every loop runs on engineThreadCount() workers and
// returns when done; allocation failures throw std::bad_alloc, after which an
// image being warped may be half written.
#pragma once

#include "image/Buffer2D.h"
#include "image/Image.h"

#include <memory>

// Displacements in pixels of the four corners (x to the right, y downwards),
// then the running maxima of the margins that the alignment search keeps; the
// warps and the crop read only the displacements.
struct AlignmentTransform {
    int topLeftX = 0, topLeftY = 0;
    int topRightX = 0, topRightY = 0;
    int bottomRightX = 0, bottomRightY = 0;
    int bottomLeftX = 0, bottomLeftY = 0;
    int marginLeft = 0, marginRight = 0, marginTop = 0, marginBottom = 0;

    bool isIdentity() const;
    // All four x displacements equal and all four y displacements equal.
    bool isTranslation() const;
};

// Widths of the borders in which a transform's output has no source pixels;
// negative where the picture was pulled inwards.
struct TransformMargins {
    int left = 0, right = 0, top = 0, bottom = 0;
};
TransformMargins transformMargins(const AlignmentTransform& t);

// destination = source warped by t (bilinear, rounded); both of one size.
// A pure translation moves whole pixels.
void warpPlane(const Buffer2D<unsigned short>& source, Buffer2D<unsigned short>& destination,
               const AlignmentTransform& t);
// Every tile whole, the parts outside the picture included.
void copyPlane(const Buffer2D<unsigned short>& source, Buffer2D<unsigned short>& destination);

// Warps the image's pixels in place (integer channels truncated), then
// sharpens them unless t is a pure translation, which moves whole pixels.
// The identity costs nothing.
void warpImage(ImageRgb8& image, const AlignmentTransform& t);
void warpImage(ImageRgbx8& image, const AlignmentTransform& t);
void warpImage(ImageRgb16& image, const AlignmentTransform& t);
void warpImage(ImageRgbFloat& image, const AlignmentTransform& t);

// 1.5 x centre - (sum of the 8 neighbours) / 16, clamped to the channel's
// range (float: 0..1); edge pixels repeat their own row or column.
void sharpenImage(ImageRgb8& image);
void sharpenImage(ImageRgbx8& image);
void sharpenImage(ImageRgb16& image);
void sharpenImage(ImageRgbFloat& image);

// A new image of the same format holding the inner rectangle; only the pixels
// are copied. Margins must be >= 0 and leave at least one pixel each way
// (std::invalid_argument otherwise).
std::shared_ptr<Image> cropImage(const ImageRgb8& image, int left, int right, int top, int bottom);
std::shared_ptr<Image> cropImage(const ImageRgbx8& image, int left, int right, int top, int bottom);
std::shared_ptr<Image> cropImage(const ImageRgb16& image, int left, int right, int top, int bottom);
std::shared_ptr<Image> cropImage(const ImageRgbFloat& image, int left, int right, int top, int bottom);
