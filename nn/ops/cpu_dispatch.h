// Run-time selection of the instruction set for the hand-written loops.
//
// The library is built for the baseline x86-64 so that it runs on any machine. Each hot loop is
// written once as an always-inline body; NN_MULTIVERSION compiles it into an AVX-512, an
// AVX2/FMA and a baseline function and defines the named function that calls the one for
// active_isa(). The choice follows the processor's features (cpuid), never its model: the
// compiler's own clone selection by `arch=` is true only on the vendor's own models and would
// run the baseline copy on every other processor with the same features.
//
// The choice can be forced for tests and benchmarks through force_isa() or the environment
// variable TARNOVEL_NN_ISA=plain|avx2|avx512.
//
// haar/isa.h makes the same kind of choice for the face detector, on purpose apart: nn/ needs
// nothing of ours, the detector's builds need other features (no FMA, F16C or BMI2), and each
// library is forced and measured on its own variable (CONTRIBUTING.md, "Layers").
#pragma once

#include <string>

namespace nn::ops {

enum class Isa
{
    plain,
    avx2,   // AVX2 with FMA and F16C
    avx512, // AVX-512 F/VL/BW/DQ besides the above
};

const char* isa_name(Isa isa);
bool isa_from_name(const std::string& name, Isa& isa);
bool isa_supported(Isa isa);
// The widest instruction set this processor runs.
Isa best_isa();

// Forces an instruction set for the whole process; false (and no change) when the processor
// cannot run it. Call it while no network runs: packing and products must agree on the width.
bool force_isa(Isa isa);
// Back to the choice by the environment variable, or else best_isa().
void clear_forced_isa();
// The instruction set the loops use now.
Isa active_isa();
// Empty, or why TARNOVEL_NN_ISA was ignored (unknown name, or not supported here).
std::string isa_environment_problem();

} // namespace nn::ops

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#define NN_ALWAYS_INLINE inline __attribute__((always_inline))
// Functions compiled for one instruction set. `flatten` pulls every call of the body (the
// always-inline helpers, small standard functions) into the function so that all of it is
// compiled for that set; a call left out of line would run the baseline code.
// gcc needs to be told to use 512-bit vectors; clang rejects that key and would then drop the
// whole target list, leaving the "AVX-512" build as baseline code.
#if defined(__clang__)
#define NN_AVX512_TARGET_KEYS "avx512f,avx512vl,avx512bw,avx512dq,avx2,fma,f16c,bmi,bmi2,popcnt"
#else
#define NN_AVX512_TARGET_KEYS "avx512f,avx512vl,avx512bw,avx512dq,avx2,fma,f16c,bmi,bmi2,popcnt,prefer-vector-width=512"
#endif
#define NN_TARGET_AVX512 __attribute__((target(NN_AVX512_TARGET_KEYS), flatten))
#define NN_TARGET_AVX2 __attribute__((target("avx2,fma,f16c,bmi,bmi2,popcnt"), flatten))

// NN_MULTIVERSION(ret, name, (params), (args)) defines `ret name(params)`, which runs the
// always-inline `name##_body(args)` compiled for active_isa().
#define NN_MULTIVERSION(ret, name, params, args)                                                                       \
    NN_TARGET_AVX512 ret name##_avx512 params                                                                          \
    {                                                                                                                  \
        return name##_body args;                                                                                       \
    }                                                                                                                  \
    NN_TARGET_AVX2 ret name##_avx2 params                                                                              \
    {                                                                                                                  \
        return name##_body args;                                                                                       \
    }                                                                                                                  \
    __attribute__((flatten)) ret name##_plain params                                                                   \
    {                                                                                                                  \
        return name##_body args;                                                                                       \
    }                                                                                                                  \
    ret name params                                                                                                    \
    {                                                                                                                  \
        switch (::nn::ops::active_isa()) {                                                                             \
        case ::nn::ops::Isa::avx512:                                                                                   \
            return name##_avx512 args;                                                                                 \
        case ::nn::ops::Isa::avx2:                                                                                     \
            return name##_avx2 args;                                                                                   \
        default:                                                                                                       \
            return name##_plain args;                                                                                  \
        }                                                                                                              \
    }

#else

#define NN_ALWAYS_INLINE inline
#define NN_MULTIVERSION(ret, name, params, args)                                                                       \
    ret name params                                                                                                    \
    {                                                                                                                  \
        return name##_body args;                                                                                       \
    }

#endif
