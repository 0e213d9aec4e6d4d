// How much memory the scoring pass may take for its work: the photos in flight and the runs of
// the network. A network whose one run alone needs more is refused when it is loaded.
#pragma once

#include <cstdint>

namespace scoring {

// Bytes: TARNOVEL_MEMORY_BUDGET_MB when it holds a positive whole number of MiB, otherwise half
// of the machine's physical memory, at most 1 GiB.
std::uint64_t memory_budget_bytes();

// The default, from the physical memory: half of it, at most 1 GiB (and 1 GiB when the system
// does not say).
std::uint64_t default_memory_budget(std::uint64_t physical_bytes);

} // namespace scoring
