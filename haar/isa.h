// Which build of the row scan runs: chosen at run time from the processor, or forced (tests,
// benchmarks) through force_isa() or the environment variable TARNOVEL_HAAR_ISA=plain|avx2|avx512.
//
// nn/ops/cpu_dispatch.h makes the same kind of choice for the model runtime, on purpose apart:
// haar/ needs nothing of ours, its builds need only POPCNT and BMI beside AVX2, and each library
// is forced and measured on its own variable (CONTRIBUTING.md, "Layers").
#pragma once

#include <string>

namespace haar {

enum class Isa
{
    plain,
    avx2,
    avx512,
};

const char* isa_name(Isa isa);
bool isa_from_name(const std::string& name, Isa& isa);
bool isa_supported(Isa isa);
// The widest build this processor runs.
Isa best_isa();

// Forces a build for the detectors of this process; false (and no change) when the processor
// cannot run it. Call it while no detection runs.
bool force_isa(Isa isa);
// Back to the choice by the environment variable, or else best_isa().
void clear_forced_isa();
// The build the next detection uses.
Isa active_isa();
// Empty, or why TARNOVEL_HAAR_ISA was ignored (unknown name, or not supported here).
std::string isa_environment_problem();

} // namespace haar
