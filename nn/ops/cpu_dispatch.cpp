// Run-time choice of the instruction set for the runtime's loops.
#include "nn/ops/cpu_dispatch.h"

#include <atomic>
#include <cstdlib>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

namespace nn::ops {

namespace {

constexpr int not_forced = -1;
// Holds an Isa as int, or not_forced. It is shared by the whole process, so forcing affects every
// thread.
std::atomic<int> forced{not_forced};

struct EnvironmentChoice
{
    // Stays false when the variable is unset, empty or rejected; only a rejection fills problem.
    bool set = false;
    Isa isa = Isa::plain;
    std::string problem;
};

const EnvironmentChoice& environment_choice()
{
    // The variable is read once, on first use; changing it later has no effect.
    static const EnvironmentChoice choice = [] {
        EnvironmentChoice c;
        const char* value = std::getenv("TARNOVEL_NN_ISA");
        if (value == nullptr || *value == '\0')
            return c;
        Isa isa;
        // isa is uninitialised until the name matches, so the support test has to come second.
        if (!isa_from_name(value, isa)) {
            c.problem = std::string("TARNOVEL_NN_ISA=") + value + " is not plain, avx2 or avx512; ignored";
        } else if (!isa_supported(isa)) {
            c.problem = std::string("TARNOVEL_NN_ISA=") + value + " is not supported by this processor; ignored";
        } else {
            c.set = true;
            c.isa = isa;
        }
        return c;
    }();
    return choice;
}

// The environment's choice, else the best: read once, so the loops pay one atomic load.
Isa default_isa()
{
    static const Isa chosen = environment_choice().set ? environment_choice().isa : best_isa();
    return chosen;
}

} // namespace

const char* isa_name(Isa isa)
{
    switch (isa) {
    case Isa::plain:
        return "plain";
    case Isa::avx2:
        return "avx2";
    case Isa::avx512:
        return "avx512";
    }
    // Reached only by a value outside the enumerators, such as a bad cast.
    return "?";
}

bool isa_from_name(const std::string& name, Isa& isa)
{
    // Matching against isa_name keeps the two functions in step. It is exact, so "AVX2" is not
    // found, and isa is then left untouched.
    for (Isa candidate : {Isa::plain, Isa::avx2, Isa::avx512}) {
        if (name == isa_name(candidate)) {
            isa = candidate;
            return true;
        }
    }
    return false;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Half-float conversion (CPUID leaf 1, ECX bit 29), read directly: clang's
// __builtin_cpu_supports does not know the "f16c" name.
static bool has_f16c()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // ecx counts only if the processor has leaf 1, hence the order of the tests.
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
}
#endif

bool isa_supported(Isa isa)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Needed in case this runs from a static initialiser, before the compiler's own feature
    // detection.
    __builtin_cpu_init();
    switch (isa) {
    case Isa::plain:
        return true;
    case Isa::avx2:
        // The level is all or nothing: one missing feature rules it out.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && has_f16c() &&
               __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    case Isa::avx512:
        // Requiring avx2 as well makes the levels nest, so best_isa can test from the widest down.
        return isa_supported(Isa::avx2) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    }
    return false;
#else
    return isa == Isa::plain;
#endif
}

Isa best_isa()
{
    static const Isa best = isa_supported(Isa::avx512) ? Isa::avx512
                            : isa_supported(Isa::avx2) ? Isa::avx2
                                                       : Isa::plain;
    return best;
}

bool force_isa(Isa isa)
{
    // A refusal leaves any earlier forced choice in place.
    if (!isa_supported(isa))
        return false;
    // Relaxed order is enough because no other data is published with the value.
    forced.store(int(isa), std::memory_order_relaxed);
    return true;
}

void clear_forced_isa()
{
    forced.store(not_forced, std::memory_order_relaxed);
}

Isa active_isa()
{
    // A forced level beats the environment, which beats the best supported one. Loading once keeps
    // the test and the cast on the same value even if another thread clears it between them.
    const int f = forced.load(std::memory_order_relaxed);
    return f != not_forced ? Isa(f) : default_isa();
}

std::string isa_environment_problem()
{
    // May itself trigger the one-time read, so it can be called before any loop has run.
    return environment_choice().problem;
}

} // namespace nn::ops
