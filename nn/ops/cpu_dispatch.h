// Run-time selection of the instruction set for the hand-written loops.
//
// The library is built for the baseline x86-64 so that it runs on any machine; the hot loops
// carry this attribute, which makes the compiler emit an AVX-512, an AVX2/FMA and a baseline
// copy and pick one when the program starts.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NN_MULTIVERSION __attribute__((target_clones("arch=skylake-avx512", "arch=haswell", "default")))
#define NN_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define NN_MULTIVERSION
#define NN_ALWAYS_INLINE inline
#endif
