// Run-time choice of the row-scan build.
#include "haar/isa.h"

#include <atomic>
#include <cstdlib>

namespace haar {

namespace {

// Outside the values of Isa, so a single atomic holds both the forced build and its absence.
constexpr int not_forced = -1;
std::atomic<int> forced{not_forced};

// `set` is true only for a known build that this processor supports; `problem` is filled only when
// a value was ignored. An unset or empty variable leaves both at their defaults.
struct EnvironmentChoice
{
    bool set = false;
    Isa isa = Isa::plain;
    std::string problem;
};

const EnvironmentChoice& environment_choice()
{
    // Evaluated once, on first use, even with several threads calling; later changes to the
    // variable have no effect.
    static const EnvironmentChoice choice = [] {
        EnvironmentChoice c;
        const char* value = std::getenv("TARNOVEL_HAAR_ISA");
        if (value == nullptr || *value == '\0') {
            return c;
        }
        Isa isa;
        if (!isa_from_name(value, isa)) {
            c.problem = std::string("TARNOVEL_HAAR_ISA=") + value + " is not plain, avx2 or avx512; ignored";
        } else if (!isa_supported(isa)) {
            c.problem = std::string("TARNOVEL_HAAR_ISA=") + value + " is not supported by this processor; ignored";
        } else {
            c.set = true;
            c.isa = isa;
        }
        return c;
    }();
    return choice;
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
    return "?";
}

// The match is exact and case-sensitive, and `isa` is untouched when it fails. A new build must be
// added to this list as well as to isa_name().
bool isa_from_name(const std::string& name, Isa& isa)
{
    for (Isa candidate : {Isa::plain, Isa::avx2, Isa::avx512}) {
        if (name == isa_name(candidate)) {
            isa = candidate;
            return true;
        }
    }
    return false;
}

bool isa_supported(Isa isa)
{
    switch (isa) {
    case Isa::plain:
        return true;
    case Isa::avx2:
        // All three features are required: a processor with avx2 but without popcnt or bmi gets
        // the plain build.
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
    case Isa::avx512:
        // Includes the avx2 conditions, so support for avx512 implies support for avx2.
        return isa_supported(Isa::avx2) && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
    }
    return false;
}

Isa best_isa()
{
    // Tried from widest to narrowest, and kept after the first call.
    static const Isa best = isa_supported(Isa::avx512) ? Isa::avx512
                            : isa_supported(Isa::avx2) ? Isa::avx2
                                                       : Isa::plain;
    return best;
}

bool force_isa(Isa isa)
{
    if (!isa_supported(isa)) {
        return false;
    }
    forced.store(int(isa));
    return true;
}

void clear_forced_isa()
{
    forced.store(not_forced);
}

// A forced build wins over the environment, which wins over best_isa(). With the variable at avx2
// on an avx512 processor this gives avx2; after force_isa(Isa::plain) it gives plain, and after
// clear_forced_isa() avx2 again.
Isa active_isa()
{
    const int f = forced.load();
    if (f != not_forced) {
        return Isa(f);
    }
    const EnvironmentChoice& env = environment_choice();
    return env.set ? env.isa : best_isa();
}

std::string isa_environment_problem()
{
    return environment_choice().problem;
}

} // namespace haar
