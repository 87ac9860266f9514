// Opens the part of a file built for AVX2; CDCAvx2End.h closes it. Where the
// compiler can build for AVX2 it defines CDC_AVX2_TARGET, and every function
// defined after it is built for AVX2: such a file is built alone (not in a
// batch), is called only on a processor with AVX2, and includes after it
// only headers made for that (an AVX2 copy of an inline function other files
// share could stand in for theirs at link time). No include guard: opened
// once a file.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
// The intrinsics come in first: they keep their own targets. clang has no
// target pragma, only an attribute pushed onto the functions that follow.
#include <immintrin.h>
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif
#define CDC_AVX2_TARGET 1
#endif
