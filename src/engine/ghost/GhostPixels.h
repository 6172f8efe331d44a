// The scale of a colour type's channels and the loading of four pixels into
// lanes, for ghost reduction and its kernel.
//
// In an anonymous namespace: each target's copy of the kernel gets its own.
#pragma once

#include "image/ColorRGB.h"
#include "image/Float4.h"

#include <type_traits>

namespace {

template <typename Color>
struct Channels {
    using Channel = typename ColorTraits<Color>::Channel;
    static constexpr float kMaximum = std::is_same<Channel, unsigned char>::value ? 255.0f : 65535.0f;
    static constexpr float kScale = std::is_same<Channel, unsigned char>::value ? 0.003921569f : 1.5259022e-05f;
    static constexpr unsigned kMaximumInt = std::is_same<Channel, unsigned char>::value ? 255u : 65535u;
};

// The channels of as many pixels as the vector has lanes, one pixel a lane.
template <typename Color>
inline void loadPixels(const Color* p, Float4& r, Float4& g, Float4& b)
{
    r = Float4(float(p[0].r), float(p[1].r), float(p[2].r), float(p[3].r));
    g = Float4(float(p[0].g), float(p[1].g), float(p[2].g), float(p[3].g));
    b = Float4(float(p[0].b), float(p[1].b), float(p[2].b), float(p[3].b));
}

} // namespace
