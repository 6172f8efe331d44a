// Alignment of the exposures of a series.
//
// The exposures are taken darkest first, and each is aligned to the already
// aligned one before it by a coarse-to-fine search over box-averaged 16-bit
// luminance planes: every corner of the picture moves independently (see
// AlignmentTransform), chosen by weighted sums of absolute differences after
// the current exposure's luminance has been histogram-matched to the
// reference (from the counts of the 16-bit values: no per-pixel sort is
// materialised). The darkest exposure is never warped. Finally every
// exposure is cropped to the rectangle all warped exposures cover.
//
// Callers may rely on:
//  - isCurrent() false stops the run between passes without an error and
//    without undoing anything;
//  - std::bad_alloc when memory runs out; std::runtime_error (leaving the
//    list untouched) for images of different sizes, sides above 65535 pixels,
//    images that are not plain ImageRGB pictures, or transforms that leave no
//    common area (then every image is warped but none is cropped);
//  - each image read in its own pixel format, so a series may mix formats;
//  - results that do not depend on the worker count.
#pragma once

#include "engine/warp/Warping.h"
#include "image/Buffer2D.h"
#include "image/Image.h"

#include <functional>
#include <memory>
#include <vector>

// Reorders `images` by rising mean, warps them in place and replaces every
// entry by a cropped copy (file path, mean and colour profile carried over).
// Fewer than 2 images (3 with rawSource, whose first image takes no part)
// leave everything untouched. progress, when not null, receives fixed steps.
void alignExposures(std::vector<std::shared_ptr<Image>>& images, bool rawSource,
                    const std::function<bool()>& isCurrent, float* progress);

// The state of one run, reused for every pair.
class ImageAligner {
public:
    ImageAligner(int width, int height, const std::function<bool()>& isCurrent, float* progress);

    // The whole run; returns the transform of every image in the final order
    // (all zero when the run stopped before reaching an image).
    std::vector<AlignmentTransform> alignSeries(std::vector<std::shared_ptr<Image>>& images, bool rawSource);
    // Fills the three planes for one pair.
    void preparePair(const Image& reference, const Image& current);
    // The transform of the current exposure; raises the margin fields of previous.
    AlignmentTransform searchTransform(AlignmentTransform& previous);
    // One step on one pyramid level: a move of -factor, 0 or +factor per
    // corner and axis, zero where no candidate beats staying. wholePicture
    // moves all four corners alike by the candidate of least total cost;
    // otherwise a corner's move must also beat its best mean cost (best0 ..
    // best3, lowered by every move that stands).
    AlignmentTransform matchStep(const Buffer2D<unsigned short>& reference, const Buffer2D<unsigned short>& current,
                                 int factor, int left, int right, int top, int bottom, float* best0, float* best1,
                                 float* best2, float* best3, bool wholePicture = false);
    // (width / factor) x (height / factor) box averages; a copy for factor 1.
    static Buffer2D<unsigned short> downscale(const Buffer2D<unsigned short>& plane, int factor);
    // Element k (1 .. top) equals downscale(plane, 2^k); element 0 is empty.
    static std::vector<Buffer2D<unsigned short>> downscalePyramid(const Buffer2D<unsigned short>& plane, int top);

    int width;
    int height;
    Buffer2D<unsigned short> referencePlane;
    Buffer2D<unsigned short> currentPlane; // histogram-matched, re-warped by the search on the finest level
    Buffer2D<unsigned short> sourcePlane;  // as the preparation leaves it: the source of every re-warp
    float* progress;
    float progressStep = 0.0f;
    const std::function<bool()>& isCurrent;

private:
    void step();
};
