#pragma once
// The vector instructions the pixel loops may use: SSE2 everywhere on x86-64, AVX2 in
// functions marked for it, chosen at run time by their callers.
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TARNWICK_FRAME_SSE2 1
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define TARNWICK_FRAME_AVX2 1
#endif
