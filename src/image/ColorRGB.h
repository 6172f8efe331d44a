// RGB pixels of the four pixel formats and the one rule set that converts
// channel values between them.
//
//   8 -> 16 bits      v * 257
//   16 -> 8 bits      v / 257 truncated, except into Rgb8: (v + 128) / 257
//   integer -> float  v * (float)(1/255) or v * (float)(1/65535)
//   float -> integer  trunc(v * 255) or trunc(v * 65535), clamped to the
//                     channel's range first (NaN gives 0)
//
// The fourth byte of Rgbx8 is copied only from Rgbx8 to Rgbx8 and is 0 in
// every Rgbx8 pixel made from another format.
#pragma once

#include <cstdint>
#include <type_traits>

template <typename T, int N>
struct ColorRGB {
    T r;
    T g;
    T b;
};

template <>
struct ColorRGB<unsigned char, 1> {
    unsigned char r;
    unsigned char g;
    unsigned char b;
    unsigned char extra; // no colour meaning: the HDR picture's overlay weight
};

using ColorRgb8 = ColorRGB<unsigned char, 0>;
using ColorRgbx8 = ColorRGB<unsigned char, 1>;
using ColorRgb16 = ColorRGB<unsigned short, 0>;
using ColorRgbFloat = ColorRGB<float, 0>;

static_assert(sizeof(ColorRgb8) == 3 && sizeof(ColorRgbx8) == 4 && sizeof(ColorRgb16) == 6 &&
                  sizeof(ColorRgbFloat) == 12,
              "pixel layouts are packed");

// The single-precision numbers nearest 1/255 and 1/65535.
constexpr float kInverse255 = 0x1.010102p-8f;
constexpr float kInverse65535 = 0x1.0001p-16f;

// Pixel-format codes of Image::pixelFormat.
enum PixelFormat { Rgb8 = 0, Rgbx8 = 1, Rgb16 = 2, RgbFloat = 3 };

template <typename Color>
struct ColorTraits;
template <>
struct ColorTraits<ColorRgb8> {
    using Channel = unsigned char;
    static constexpr int kFormat = Rgb8;
};
template <>
struct ColorTraits<ColorRgbx8> {
    using Channel = unsigned char;
    static constexpr int kFormat = Rgbx8;
};
template <>
struct ColorTraits<ColorRgb16> {
    using Channel = unsigned short;
    static constexpr int kFormat = Rgb16;
};
template <>
struct ColorTraits<ColorRgbFloat> {
    using Channel = float;
    static constexpr int kFormat = RgbFloat;
};

template <typename Color>
constexpr bool isColorRGB = false;
template <typename T, int N>
constexpr bool isColorRGB<ColorRGB<T, N>> = true;

// trunc(v) limited to [0, maximum]; NaN gives 0. Inside the range this is the
// plain truncation toward zero.
inline int clampTruncate(float v, float maximum)
{
    if (!(v > 0.0f))
        return 0;
    if (v > maximum)
        v = maximum;
    return static_cast<int>(v);
}

// One channel from source channel type S to destination channel type D.
// roundTo8 selects the rounding 16 -> 8-bit rule of Rgb8.
template <typename D, typename S, bool roundTo8 = false>
inline D convertChannel(S v)
{
    if constexpr (std::is_same<D, S>::value) {
        return v;
    } else if constexpr (std::is_same<S, unsigned char>::value) {
        if constexpr (std::is_same<D, unsigned short>::value)
            return static_cast<unsigned short>(v * 257u);
        else
            return static_cast<float>(v) * kInverse255;
    } else if constexpr (std::is_same<S, unsigned short>::value) {
        if constexpr (std::is_same<D, unsigned char>::value)
            return static_cast<unsigned char>(roundTo8 ? (v + 128u) / 257u : v / 257u);
        else
            return static_cast<float>(v) * kInverse65535;
    } else {
        if constexpr (std::is_same<D, unsigned char>::value)
            return static_cast<unsigned char>(clampTruncate(v * 255.0f, 255.0f));
        else
            return static_cast<unsigned short>(clampTruncate(v * 65535.0f, 65535.0f));
    }
}

// A whole pixel by the rule of the pair (Src, Dst).
template <typename Dst, typename Src>
inline Dst convertColor(const Src& s)
{
    if constexpr (std::is_same<Dst, Src>::value) {
        return s;
    } else {
        using SC = typename ColorTraits<Src>::Channel;
        using DC = typename ColorTraits<Dst>::Channel;
        constexpr bool roundTo8 = std::is_same<Dst, ColorRgb8>::value;
        Dst d;
        d.r = convertChannel<DC, SC, roundTo8>(s.r);
        d.g = convertChannel<DC, SC, roundTo8>(s.g);
        d.b = convertChannel<DC, SC, roundTo8>(s.b);
        if constexpr (std::is_same<Dst, ColorRgbx8>::value)
            d.extra = 0;
        return d;
    }
}
