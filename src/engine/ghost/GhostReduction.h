// Ghost reduction over a series of exposures, before the merge.
//
// The brightest exposure is the reference and is never changed. Going down
// the series, each exposure is re-synthesised from the one just above it:
// its luminance is predicted from the brighter exposure by histogram
// matching, the brighter exposure's colour is brought to that luminance, and
// the result replaces the darker exposure's pixels, except where the brighter
// exposure is close to saturation (blended through a blurred highlight mask).
//
// Callers may rely on:
//  - images sorted by their stored mean, brightest first, and all but the
//    first rewritten in place (sizes and formats unchanged);
//  - keepRunning() false stops the pass at its next check, nothing undone;
//    an empty keepRunning throws std::bad_function_call;
//  - 1 / (10 (n - 1)) added to *progress (when not null) at nine points per pair;
//  - only pairs of two Rgb8 or two Rgb16 images being changed (other pairs
//    are passed over), and nothing done for fewer than two images or sides
//    above 65536 pixels (the pixel keys hold 16-bit coordinates);
//  - std::runtime_error, before anything is touched, for images of
//    different sizes;
//  - std::bad_alloc when memory runs out (images may be partly processed);
//  - results that do not depend on the worker count.
#pragma once

#include "image/Image.h"

#include <functional>
#include <memory>
#include <vector>

// One pixel of the pass's key plane.
struct PixelKey {
    unsigned short x;
    unsigned short y;
    unsigned short key;
};

void reduceGhosts(std::vector<std::shared_ptr<Image>>& images, bool panorama,
                  const std::function<bool()>& keepRunning, float* progress);

// sortedEntries (of entries' size) receives the records of entries in
// ascending key order; the order among equal keys is not defined.
void sortEntriesByKey(const std::vector<PixelKey>& entries, std::vector<PixelKey>& sortedEntries);
