// The merge passes of HDREngine: weighted accumulation of the exposures,
// the float-source merge, the chroma build and auto luminance.
//
// HDREngine inherits this struct, so these are HDREngine::RGBY,
// HDREngine::accumulateImage8 and so on. The passes keep no state: the
// engine's flags are arguments. Every pass runs over the 32 x 32 tiles of
// buffers of one size on engineThreadCount() workers, four pixels at a time,
// and gives the same result for any worker count. Allocation failures throw
// std::bad_alloc.
#pragma once

#include "image/Buffer2D.h"
#include "image/ColorRGB.h"

#include <functional>
#include <vector>

struct HDREngineMerge {
    // Colour sums of one pixel: weight sum and weighted R, G, B (0..1) sums.
    struct RGBY {
        float weight;
        float r;
        float g;
        float b;
    };

    // Chroma of one pixel, 0..65535 with 32767.5 meaning neutral.
    struct UV {
        unsigned short cr;
        unsigned short cb;
    };

    // Adds exposure `index` (0 for the darkest, counting every exposure in
    // order of rising mean) of mean `mean` (0..1) to the colour and luminance
    // sums, and to the plain luminance sums when given. hdrSource drops the
    // pull of dark pixels toward the exposure's mean. Exposure 0 starts every
    // sum, whole tiles included: the buffers may start uninitialised.
    static void accumulateImage8(const Buffer2D<ColorRgb8>& source, Buffer2D<RGBY>& colorSums,
                                 Buffer2D<float>& luminanceSums, int index, float mean, Buffer2D<float>* plainSums,
                                 bool hdrSource);
    static void accumulateImage16(const Buffer2D<ColorRgb16>& source, Buffer2D<RGBY>& colorSums,
                                  Buffer2D<float>& luminanceSums, int index, float mean, Buffer2D<float>* plainSums,
                                  bool hdrSource);

    // The whole merge of 8-bit or 16-bit exposures in one pass over the
    // tiles: each exposure accumulated as accumulateImage8/16 adds it (in
    // order of rising mean, means[i] its mean), the luminance and plain sums
    // divided by the exposure count, and the chroma built as buildChroma
    // builds it, from colour sums that never leave the tile. Every element of
    // every tile of the three buffers is written.
    static void mergeExposures(const std::vector<const Buffer2D<ColorRgb8>*>& exposures,
                               const std::vector<float>& means, Buffer2D<float>& luminance, Buffer2D<UV>& chroma,
                               Buffer2D<float>* plainSums, bool hdrSource);
    static void mergeExposures(const std::vector<const Buffer2D<ColorRgb16>*>& exposures,
                               const std::vector<float>& means, Buffer2D<float>& luminance, Buffer2D<UV>& chroma,
                               Buffer2D<float>* plainSums, bool hdrSource);

    // Cuts a linear float image into k synthetic 16-bit exposures, the
    // darkest bringing the brightest pixel into range, accumulates them and
    // returns k (the caller divides by it), or 1 when isCurrent() turned false.
    // Adds 1 / (2k - 1) to *progress (when not null) after each conversion and
    // each completed exposure. An empty isCurrent throws std::bad_function_call.
    static int mergeFloatImage(const Buffer2D<ColorRgbFloat>& source, Buffer2D<RGBY>& colorSums,
                               Buffer2D<float>& luminanceSums, const std::function<bool()>& isCurrent,
                               float* progress, bool hdrSource);

    // Chroma from the colour sums and the merged luminance (already divided
    // by the number of exposures).
    static Buffer2D<UV> buildChroma(const Buffer2D<RGBY>& colorSums, const Buffer2D<float>& luminance);

    // Auto luminance: stretches the luminance between the measured black and
    // white levels (or, with plain sums, moves only the black level to their
    // minimum) and re-derives the chroma, both in place.
    static void normalizeLuminance(Buffer2D<float>& luminance, Buffer2D<UV>& chroma, const Buffer2D<float>* plainSums,
                                   bool rawSource, bool hdrSource, bool singleImage);
};
