// Test names and failure messages show an instruction set by its name ("avx2"), not as the
// bytes of an enum, wherever a parameterised test takes one.
#pragma once

#include "nn/ops/cpu_dispatch.h"

#include <ostream>

namespace nn::ops {

inline void PrintTo(Isa isa, std::ostream* os)
{
    *os << isa_name(isa);
}

} // namespace nn::ops
