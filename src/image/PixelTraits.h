// How the copy and scaling templates take one buffer element apart.
//
// The templates of ConvertBuffer.h, ResampleBuffer.h and ScaleBuffer.h are
// written once over this hook; an element type joins them by specialising
// PixelTraits<T> with:
//
//   kVectors            number of Float4 vectors holding its channels
//   kIntegerChannels    bilinear samples and results are truncated toward zero
//   kAreaDividesByCount a box average is sum / n (else sum * (1.0f / n))
//   load(const T&, Float4* v)   every channel widened to float
//   store(const Float4* v) -> T channels packed back (integer channels are
//                               truncated; the values are in range)
//   Sum                         supersampling accumulator, value-initialised
//   add(Sum&, const T&)         adds one sample
//   average(const Sum&, count)  the averaged element
//
// Unused lanes of the vectors hold 0 and are ignored.
#pragma once

#include "image/ColorRGB.h"
#include "image/Float4.h"

#include <cstdint>
#include <type_traits>

template <typename T>
struct PixelTraits;

// Truncation toward zero of every lane (lanes hold values of at most 16 bits).
inline Float4 truncateLanes(Float4 v)
{
    return toFloat(truncToInt(v));
}

template <typename T, int N>
struct PixelTraits<ColorRGB<T, N>> {
    using Color = ColorRGB<T, N>;
    static constexpr int kVectors = 1;
    static constexpr bool kIntegerChannels = !std::is_floating_point<T>::value;
    static constexpr bool kAreaDividesByCount = false;

    static void load(const Color& c, Float4* v)
    {
        v[0] = Float4(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b), 0.0f);
    }

    static Color store(const Float4* v)
    {
        Color c{};
        if constexpr (kIntegerChannels) {
            int32_t lanes[4];
            truncToInt(v[0]).store(lanes);
            c.r = static_cast<T>(lanes[0]);
            c.g = static_cast<T>(lanes[1]);
            c.b = static_cast<T>(lanes[2]);
        } else {
            float lanes[4];
            v[0].store(lanes);
            c.r = lanes[0];
            c.g = lanes[1];
            c.b = lanes[2];
        }
        return c;
    }

    struct Sum {
        std::conditional_t<kIntegerChannels, uint32_t, float> r, g, b;
    };

    static void add(Sum& s, const Color& c)
    {
        s.r += c.r;
        s.g += c.g;
        s.b += c.b;
    }

    // Integer channels: the truncated quotient; float: the sums times 1 / count.
    static Color average(const Sum& s, int count)
    {
        Color c{};
        if constexpr (kIntegerChannels) {
            const uint32_t n = static_cast<uint32_t>(count);
            c.r = static_cast<T>(s.r / n);
            c.g = static_cast<T>(s.g / n);
            c.b = static_cast<T>(s.b / n);
        } else {
            const float r = 1.0f / static_cast<float>(count);
            c.r = s.r * r;
            c.g = s.g * r;
            c.b = s.b * r;
        }
        return c;
    }
};

// The engine's single-channel planes.
template <>
struct PixelTraits<float> {
    static constexpr int kVectors = 1;
    static constexpr bool kIntegerChannels = false;
    static constexpr bool kAreaDividesByCount = true;

    static void load(float f, Float4* v) { v[0] = Float4(f, 0.0f, 0.0f, 0.0f); }
    static float store(const Float4* v) { return v[0][0]; }

    struct Sum {
        float value;
    };
    static void add(Sum& s, float f) { s.value += f; }
    static float average(const Sum& s, int count) { return s.value * (1.0f / static_cast<float>(count)); }
};

// Element conversion before interpolation: the ColorRGB rules between
// formats, the identity for an element type to itself.
template <typename D, typename S>
inline D convertElement(const S& s)
{
    if constexpr (std::is_same<D, S>::value)
        return s;
    else
        return convertColor<D>(s);
}
