// Which vector instructions the pixel kernels may use. Every level gives
// bit-identical results (the same IEEE operations per value, only more
// values per instruction), so the level is a matter of speed alone.
#pragma once

enum class VectorLevel {
    Sse2, // four lanes: the baseline every build assumes
    Avx2, // eight lanes, in kernel files named *Avx2.cpp, compiled with -mavx2
    Avx512, // sixteen lanes, in kernel files named *Avx512.cpp (AVX-512 F, VL, DQ, BW)
};
// Each level includes the ones before it: a kernel chosen for `>= Avx2` runs
// on every later level too.

// The widest level the processor (and operating system) supports, lowered
// to the limit below.
VectorLevel vectorLevel();

// Caps the level for the whole process: tests run each kernel at every level
// and compare. Not meant to change while a pass runs.
void setVectorLevelLimit(VectorLevel limit);

// Restores the previous limit when it goes out of scope.
class ScopedVectorLevelLimit {
public:
    explicit ScopedVectorLevelLimit(VectorLevel limit);
    ~ScopedVectorLevelLimit();
    ScopedVectorLevelLimit(const ScopedVectorLevelLimit&) = delete;
    ScopedVectorLevelLimit& operator=(const ScopedVectorLevelLimit&) = delete;

private:
    VectorLevel saved;
};
