/*
 * Detects the widest supported vector level once and caps it by a process-wide limit held in an
 * atomic; ScopedVectorLevelLimit saves that limit and restores it on destruction.
 */
#include "image/VectorLevel.h"

#include <atomic>

namespace {

VectorLevel detect()
{
    // libgcc's check includes the operating system's saving of the wide registers.
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2"))
        return VectorLevel::Sse2;
    // Avx512 needs all four subsets; lacking any one falls back to Avx2.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw"))
        return VectorLevel::Avx512;
    return VectorLevel::Avx2;
}

// Starting at the highest level means no cap until one is set.
std::atomic<int> limitLevel{static_cast<int>(VectorLevel::Avx512)};

} // namespace

VectorLevel vectorLevel()
{
    static const VectorLevel supported = detect();
    const int limit = limitLevel.load(std::memory_order_relaxed);
    // Takes the lower of the two by enum order: supported Avx512 with limit Avx2 yields Avx2.
    return static_cast<int>(supported) < limit ? supported : static_cast<VectorLevel>(limit);
}

void setVectorLevelLimit(VectorLevel limit)
{
    limitLevel.store(static_cast<int>(limit), std::memory_order_relaxed);
}

ScopedVectorLevelLimit::ScopedVectorLevelLimit(VectorLevel limit)
    : saved(static_cast<VectorLevel>(limitLevel.load(std::memory_order_relaxed)))
{
    setVectorLevelLimit(limit);
}

ScopedVectorLevelLimit::~ScopedVectorLevelLimit()
{
    setVectorLevelLimit(saved);
}
