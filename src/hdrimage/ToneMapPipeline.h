// The pipeline in stage order and the output stage of each kernel, over the
// lanes of a vector: four pixels per Float4 at the baseline
// (ToneMapKernel.cpp), eight per Float8 (ToneMapKernelAvx2.cpp), sixteen per
// Float16 (ToneMapKernelAvx512.cpp). Every pixel sees the same operations in
// the same order at each width, so every output word is the same.
#pragma once

#include "hdrimage/ToneMapColor.h"
#include "hdrimage/ToneMapHue.h"
#include "hdrimage/ToneMapInputs.h"
#include "hdrimage/ToneMapLuminance.h"
#include "image/Buffer2D.h"

#include <cstdint>

namespace tonemap {

// The tile kernels at the wider levels (called only where vectorLevel() allows).
void toneMapTileRgbx8Avx2(const ToneMapSetup& setup, const PointHDR* source, unsigned char* target);
void toneMapTileRgb8Avx2(const ToneMapSetup& setup, const PointHDR* source, unsigned char* target);
void toneMapTileRgb16Avx2(const ToneMapSetup& setup, const PointHDR* source, uint16_t* target);
void toneMapTileRgbFloatAvx2(const ToneMapSetup& setup, const PointHDR* source, float* target);
void toneMapTileRgbx8Avx512(const ToneMapSetup& setup, const PointHDR* source, unsigned char* target);
void toneMapTileRgb8Avx512(const ToneMapSetup& setup, const PointHDR* source, unsigned char* target);
void toneMapTileRgb16Avx512(const ToneMapSetup& setup, const PointHDR* source, uint16_t* target);
void toneMapTileRgbFloatAvx512(const ToneMapSetup& setup, const PointHDR* source, float* target);

namespace {

// The whole pipeline for N groups of consecutive pixels (one vector each),
// stage by stage: each stage is a long chain of dependent operations, and
// independent groups side by side keep the processor's units busy. out[g]
// gets the colour of group g before the output clamp; px keeps the mask
// weights for the overlay.
template <typename Vec, int N>
TONEMAP_INLINE void toneMapGroups(const Setup<Vec>& s, const PointHDR* p, Pixels<Vec>* px, Vec (*out)[3])
{
    constexpr int lanes = kLanes<Vec>;
    for (int g = 0; g < N; ++g)
        loadPixels(p + lanes * g, px[g]);
    if (s.state.neutralPresetOn) {
        for (int g = 0; g < N; ++g)
            neutralRendering(s, px[g], out[g]);
        return;
    }
    for (int g = 0; g < N; ++g)
        maskWeights(s, p + lanes * g, px[g]);
    for (int g = 0; g < N; ++g)
        whiteBalance(s, px[g]);
    for (int g = 0; g < N; ++g)
        reshapeLinear(s, px[g]);
    for (int g = 0; g < N; ++g)
        rotateHue(s, px[g]);
    for (int g = 0; g < N; ++g)
        pointTableValues(s, px[g]);
    for (int g = 0; g < N; ++g)
        blackAndWhitePoint(s, px[g]);
    for (int g = 0; g < N; ++g)
        luminanceTarget(s, px[g]);
    for (int g = 0; g < N; ++g)
        detailLayers(s, px[g]);
    for (int g = 0; g < N; ++g)
        lightsBlacks(s, px[g]);
    for (int g = 0; g < N; ++g)
        lights(s, px[g]);
    for (int g = 0; g < N; ++g)
        emphasizingLight(s, px[g]);
    for (int g = 0; g < N; ++g)
        clarity(s, px[g]);
    for (int g = 0; g < N; ++g)
        vibrance(s, px[g]);
    for (int g = 0; g < N; ++g)
        contrast(s, px[g]);
    for (int g = 0; g < N; ++g)
        sharpening(s, px[g]);
    for (int g = 0; g < N; ++g)
        channelBalance(s, px[g]);
    for (int g = 0; g < N; ++g)
        toneCurves(s, px[g]);
    for (int g = 0; g < N; ++g)
        for (int ch = 0; ch < 3; ++ch)
            out[g][ch] = px[g].c[ch];
}

// Groups per step of the tile kernels.
constexpr int kGroups = 4;

// Leaves out of the setup the mask layers whose bytes are 0 in the whole
// tile (edge elements outside the picture included): their weight is 0 in
// every pixel, so no step would take them part. The current mask stays, as
// the stroke being painted can weigh where its bytes are 0. A value that only
// those layers set is then 0 in every pixel of the tile, and the stages that
// depend on such values alone are skipped here as they are for the whole
// picture.
template <typename Vec>
void keepMasksOfTile(Setup<Vec>& s, const PointHDR* source)
{
    int wanted = 0; // the switched-on layers' mask bytes, as bits of bytes 16 .. 31
    for (int k = 0; k < s.maskCount; ++k)
        wanted |= 1 << (3 + s.masks[k]);
    __m128i any = _mm_setzero_si128(); // bytes 16 .. 31 of the records, or-ed
    for (int row = 0; row < kTileElements; row += kTileSize) {
        for (int i = row; i < row + kTileSize; ++i)
            any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i) + 1));
        // Once every layer has shown a byte, the rest cannot change the outcome.
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) & wanted) == 0)
            break;
    }
    alignas(16) unsigned char bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), any);
    int kept = 0;
    for (int k = 0; k < s.maskCount; ++k) {
        const int n = s.masks[k];
        if (bytes[3 + n] != 0 || n == s.state.currentMask)
            s.masks[kept++] = n;
    }
    if (kept == s.maskCount)
        return;
    s.maskCount = kept;
    for (int i = 0; i < ParamCount; ++i)
        s.zero[i] = s.global[i] == 0.0f;
    for (int k = 0; k < kept; ++k)
        for (int j = 0; j < s.maskParamCount; ++j)
            if (s.maskValues[s.masks[k] - 1][j] != 0.0f)
                s.zero[s.maskParams[j]] = false;
    s.neutralBalance = s.zero[Temperature] && s.zero[TemperatureLights] && s.zero[Tint] && s.zero[TintLights];
}

// Asks for records of the next step while this one ends, a group at a time
// (a whole step at once would fill the processor's queue of outstanding
// reads and stall it). Past the last step of a tile that is the start of the
// next tile in memory, the next one rendered on this thread when a worker
// takes neighbouring tiles; the hint never faults, wherever it points.
// Records `first` .. first + count - 1 counted from `tile`; the address is
// formed as a number, as it may lie past the tile's block. A second hint,
// into the level-2 cache two steps ahead, covers the time a read from
// memory takes, which a single step's work does not (a whole picture's
// records stream from memory: one thread renders Default about 3 % faster).
template <int Hint = _MM_HINT_T0>
TONEMAP_INLINE void prefetchRecords(const PointHDR* tile, int first, int count)
{
    const uintptr_t start = reinterpret_cast<uintptr_t>(tile) + sizeof(PointHDR) * static_cast<uintptr_t>(first);
    for (uintptr_t offset = 0; offset < sizeof(PointHDR) * static_cast<uintptr_t>(count); offset += 64)
#if defined(__clang__)
        _mm_prefetch(reinterpret_cast<const char*>(start + offset), Hint); // clang's takes the plain number
#else
        _mm_prefetch(reinterpret_cast<const char*>(start + offset), static_cast<_mm_hint>(Hint));
#endif
}

// Runs the pipeline over a whole tile and hands each group of pixels, with
// its colour and state, to `store`.
template <typename Vec, typename Store>
TONEMAP_INLINE void toneMapTile(const ToneMapSetup& base, const PointHDR* source, Store&& store)
{
    constexpr int lanes = kLanes<Vec>, groups = kGroups;
    const DenormalsAsZero flush;
    Setup<Vec> setup(base);
    if (setup.maskCount > 0)
        keepMasksOfTile(setup, source);
    Pixels<Vec> px[groups];
    for (int i = 0; i < kTileElements; i += lanes * groups) {
        Vec c[groups][3];
        toneMapGroups<Vec, groups>(setup, source + i, px, c);
        for (int g = 0; g < groups; ++g) {
            store(setup, i + lanes * g, c[g], px[g]);
            prefetchRecords(source, i + lanes * (groups + g), lanes);
            prefetchRecords<_MM_HINT_T1>(source, i + lanes * (2 * groups + g), lanes);
        }
    }
}

// Fourth byte of the Rgbx8 output: the weight of the overlaid mask.
template <typename Vec>
TONEMAP_INLINE void overlayWeights(const Setup<Vec>& s, const PointHDR* p, const Pixels<Vec>& px, int* out)
{
    const ToneMapState& st = s.state;
    if (st.neutralPresetOn) {
        for (int k = 0; k < kLanes<Vec>; ++k)
            out[k] = 0;
    } else if (st.overlayMask > 0 && st.overlayMask <= 12 && st.overlayMask != st.currentMask) {
        for (int k = 0; k < kLanes<Vec>; ++k)
            out[k] = p[k].mask[st.overlayMask - 1];
    } else if (s.currentMaskBit) {
        storeTruncated(clamp01(px.weight[st.currentMask]) * Vec(255.0f) + Vec(0.5f), out);
    } else {
        for (int k = 0; k < kLanes<Vec>; ++k)
            out[k] = 0;
    }
}

// Channel values clamped to [0, 1], scaled and truncated toward zero, never
// rounded: 0.9999 gives 254 in 8 bits.
template <typename Vec>
TONEMAP_INLINE void scaledLanes(const Vec c[3], float scale, int (*out)[kLanes<Vec>])
{
    for (int ch = 0; ch < 3; ++ch)
        storeTruncated(clamp01(c[ch]) * Vec(scale), out[ch]);
}

template <typename Vec>
void tileRgbx8(const ToneMapSetup& setup, const PointHDR* source, unsigned char* target)
{
    toneMapTile<Vec>(setup, source, [&](const Setup<Vec>& s, int i, const Vec* c, const Pixels<Vec>& px) TONEMAP_LAMBDA_INLINE {
        alignas(64) int v[3][kLanes<Vec>], overlay[kLanes<Vec>];
        scaledLanes(c, 255.0f, v);
        overlayWeights(s, source + i, px, overlay);
        storeRgbx8(v[0], v[1], v[2], overlay, target + 4 * i, Vec());
    });
}

template <typename Vec>
void tileRgb8(const ToneMapSetup& setup, const PointHDR* source, unsigned char* target)
{
    toneMapTile<Vec>(setup, source, [&](const Setup<Vec>&, int i, const Vec* c, const Pixels<Vec>&) TONEMAP_LAMBDA_INLINE {
        alignas(64) int v[3][kLanes<Vec>];
        scaledLanes(c, 255.0f, v);
        unsigned char* out = target + 3 * i;
        for (int k = 0; k < kLanes<Vec>; ++k)
            for (int ch = 0; ch < 3; ++ch)
                out[3 * k + ch] = static_cast<unsigned char>(v[ch][k]);
    });
}

template <typename Vec>
void tileRgb16(const ToneMapSetup& setup, const PointHDR* source, uint16_t* target)
{
    toneMapTile<Vec>(setup, source, [&](const Setup<Vec>&, int i, const Vec* c, const Pixels<Vec>&) TONEMAP_LAMBDA_INLINE {
        alignas(64) int v[3][kLanes<Vec>];
        scaledLanes(c, 65535.0f, v);
        storeRgb16(v[0], v[1], v[2], target + 3 * i, Vec());
    });
}

template <typename Vec>
void tileRgbFloat(const ToneMapSetup& setup, const PointHDR* source, float* target)
{
    toneMapTile<Vec>(setup, source, [&](const Setup<Vec>&, int i, const Vec* c, const Pixels<Vec>&) TONEMAP_LAMBDA_INLINE {
        alignas(64) float v[3][kLanes<Vec>];
        for (int ch = 0; ch < 3; ++ch)
            clamp01(c[ch]).store(v[ch]);
        float* out = target + 3 * i;
        for (int k = 0; k < kLanes<Vec>; ++k)
            for (int ch = 0; ch < 3; ++ch)
                out[3 * k + ch] = v[ch][k];
    });
}

} // namespace
} // namespace tonemap
