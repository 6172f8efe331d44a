// FNV-1a fingerprints of pass outputs. Golden tests record them on code known
// to be right, so that a later change of any output bit shows.
#pragma once

#include "image/Buffer2D.h"
#include "image/Float4.h"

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

// The processor's approximate square root over a sweep of arguments. Its
// last bits differ between processor makers, and so do the outputs that go
// through it: their golden values are recorded per approximation.
inline uint64_t approximateSqrtFingerprint()
{
    uint64_t h = kFingerprintStart;
    for (int i = 1; i <= 65536; i += 4) {
        float roots[4];
        sqrtApprox(Float4(float(i) / 4096.0f, float(i + 1) / 4096.0f, float(i + 2) / 4096.0f,
                          float(i + 3) / 4096.0f))
            .store(roots);
        h = fingerprintBytes(roots, sizeof roots, h);
    }
    return h;
}
