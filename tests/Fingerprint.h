// FNV-1a fingerprints of pass outputs. Golden tests record them on code known
// to be right, so that a later change of any output bit shows.
#pragma once

#include "image/Buffer2D.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr uint64_t kFingerprintStart = 1469598103934665603ull;

inline uint64_t fingerprintBytes(const void* data, size_t size, uint64_t h = kFingerprintStart)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

// Every element inside the picture, row by row.
template <typename T>
uint64_t fingerprint(const Buffer2D<T>& buffer, uint64_t h = kFingerprintStart)
{
    for (int y = 0; y < buffer.height; ++y)
        for (int x = 0; x < buffer.width; ++x)
            h = fingerprintBytes(&buffer.element(x, y), sizeof(T), h);
    return h;
}
