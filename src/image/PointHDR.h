// The 32-byte pixel record of the merged HDR picture.
//
// While the engine builds it, the first 20 bytes are read as 16-bit words
// (word k at bytes 2k, 2k+1; see word()). The finished picture uses the
// named fields; the last pass of the layer pipeline clears bytes 16-31.
#pragma once

#include "image/Float4.h"

#include <cstddef>
#include <cstdint>

struct PointHDR {
    uint16_t layer0;
    uint16_t layer1;
    uint16_t layer2;
    uint16_t layer3;
    uint16_t work;   // word 4: pipeline work word, not part of the finished picture
    uint16_t cr;     // red-difference chroma, neutral at 32768
    uint16_t cb;     // blue-difference chroma, neutral at 32768
    uint16_t y;      // merged luminance
    uint8_t rgbCache[3];
    uint8_t stroke;
    uint8_t mask[12]; // mask n (1..12) at byte 19 + n

    // Word k (0..9) of the record as the engine's passes see it.
    uint16_t& word(int k) { return reinterpret_cast<uint16_t*>(this)[k]; }
    uint16_t word(int k) const { return reinterpret_cast<const uint16_t*>(this)[k]; }
    int16_t signedWord(int k) const { return static_cast<int16_t>(word(k)); }
};

// Writes the record the engine's build leaves for a merged pixel: luminance in
// words 3, 7 and 8, the chroma, and every other byte zero.
inline void writeBuiltPointHdr(PointHDR& p, uint16_t luminance, uint16_t cr, uint16_t cb)
{
    // Two vector stores of 32-bit lanes (little-endian word pairs): field by
    // field, or as a record copied whole, the compiler goes through the stack
    // and stalls on the reload.
    const uint32_t l = luminance;
    auto* lanes = reinterpret_cast<int32_t*>(&p);
    Int4(0, int32_t(l << 16), int32_t(uint32_t(cr) << 16), int32_t(cb | (l << 16))).store(lanes);
    Int4(int32_t(l), 0, 0, 0).store(lanes + 4);
}

static_assert(sizeof(PointHDR) == 32, "PointHDR is a 32-byte record");
static_assert(offsetof(PointHDR, layer0) == 0, "layout");
static_assert(offsetof(PointHDR, layer1) == 2, "layout");
static_assert(offsetof(PointHDR, layer2) == 4, "layout");
static_assert(offsetof(PointHDR, layer3) == 6, "layout");
static_assert(offsetof(PointHDR, work) == 8, "layout");
static_assert(offsetof(PointHDR, cr) == 10, "layout");
static_assert(offsetof(PointHDR, cb) == 12, "layout");
static_assert(offsetof(PointHDR, y) == 14, "layout");
static_assert(offsetof(PointHDR, rgbCache) == 16, "layout");
static_assert(offsetof(PointHDR, stroke) == 19, "layout");
static_assert(offsetof(PointHDR, mask) == 20, "layout");
