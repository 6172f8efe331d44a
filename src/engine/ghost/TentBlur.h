// Separable tent (triangle) blur of a float plane, in place.
//
// A row pass then a column pass; each output is the window of 2r + 1 samples
// weighted r + 1 - distance, divided by (r + 1)^2, and bounded to
// [smallest normal float, largest float], so a blurred plane is never 0.
// Running sums make the cost independent of the radius. Samples are read from
// the plane as it is being filtered, so a mirrored sample that falls on an
// already written position is read in its filtered form.
//
// tentBlur mirrors at every edge. tentBlurPanorama wraps rows around
// horizontally and, above the top and below the bottom, mirrors the rows and
// reads them at the horizontally mirrored column (taken as the row pass left
// them, so the result does not depend on the worker count).
// Both run on engineThreadCount() workers and throw std::bad_alloc when their
// scratch cannot be allocated.
#pragma once

#include "image/Buffer2D.h"

void tentBlur(Buffer2D<float>& plane, int radius);
void tentBlurPanorama(Buffer2D<float>& plane, int radius);
