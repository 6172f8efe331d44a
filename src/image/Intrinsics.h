// The processor's vector intrinsics, for Float8.h, Float16.h and the wide
// kernel files. GCC 12 reports the "undefined" pass-through operand inside
// its own AVX-512 intrinsics as (maybe) used uninitialized, a known false
// report; it is silenced here, where the header is read first, so that it
// holds whatever the order of includes.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
