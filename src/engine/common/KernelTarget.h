// Kernels written once over the vector type, compiled once per target.
//
// A kernel file (named *Kernel.cpp, listed with its targets in the kernel
// list of the top-level CMakeLists.txt) is never compiled as it stands: the
// build compiles it once per target it lists, with VUO_KERNEL_TARGET set to
// the target's namespace (sse2, avx2 or avx512) and the target's instruction
// options. Inside, `KernelVector` is the target's widest vector type
// (Float4, Float8, Float16); the file keeps its functions in an anonymous
// namespace inside the target's one and ends with one table of the pass's
// kernels, declared in the pass's header for each target. The pass picks the
// table once per call with kernelTable(). Every target gives the same
// output words.
#pragma once

#include "image/ColorRGB.h"
#include "image/VectorLevel.h"

#include <type_traits>

// The table of the processor's level: the widest the kernel has that the
// level allows (a kernel without a wider form names the narrower table again).
template <typename Table>
const Table& kernelTable(const Table& sse2, const Table& avx2, const Table& avx512)
{
    const VectorLevel level = vectorLevel();
    if (level >= VectorLevel::Avx512)
        return avx512;
    if (level >= VectorLevel::Avx2)
        return avx2;
    return sse2;
}

// Of a table's four members for the colour types of ImageRGB (8-bit RGB,
// 8-bit RGBX, 16-bit RGB, float RGB), the one for Color.
template <typename Color, typename Rgb8, typename Rgbx8, typename Rgb16, typename RgbFloat>
const auto& forColor(const Rgb8& rgb8, const Rgbx8& rgbx8, const Rgb16& rgb16, const RgbFloat& rgbFloat)
{
    if constexpr (std::is_same<Color, ColorRgb8>::value)
        return rgb8;
    else if constexpr (std::is_same<Color, ColorRgbx8>::value)
        return rgbx8;
    else if constexpr (std::is_same<Color, ColorRgb16>::value)
        return rgb16;
    else
        return rgbFloat;
}

// Declares, in the enclosing namespace, the table `kKernels` (of type Table)
// of each target, for the pass's header.
#define VUO_KERNEL_TABLES(Table)                                                                                    \
    namespace sse2 {                                                                                                \
    extern const Table kKernels;                                                                                    \
    }                                                                                                               \
    namespace avx2 {                                                                                                \
    extern const Table kKernels;                                                                                    \
    }                                                                                                               \
    namespace avx512 {                                                                                              \
    extern const Table kKernels;                                                                                    \
    }

#ifdef VUO_KERNEL_TARGET
#include "image/VectorShape.h"

#if defined(__AVX512F__)
using KernelVector = Float16;
#elif defined(__AVX2__)
using KernelVector = Float8;
#else
using KernelVector = Float4;
#endif
#endif
