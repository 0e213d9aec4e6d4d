// How much memory the scoring pass may take for its work: the photos in flight and the runs of
// the network. A network whose one run alone needs more is refused when it is loaded; a photo
// is admitted to the workers only while the photos in flight fit beside it.
#pragma once

#include <cstdint>

namespace scoring {

// Bytes: TARNOVEL_MEMORY_BUDGET_MB when it holds a positive whole number of MiB, otherwise half
// of the machine's physical memory, at most 1 GiB.
std::uint64_t memory_budget_bytes();

// The default, from the physical memory: half of it, at most 1 GiB (and 1 GiB when the system
// does not say).
std::uint64_t default_memory_budget(std::uint64_t physical_bytes);

// The working memory of one photo from its header: the file's bytes, which are held while it
// decodes, and per pixel what decoding, the colour conversions and the face detector keep at
// their peak. Measured peaks were 6.2 bytes per pixel (a 24 MP baseline JPEG) and 7.3 (a 12 MP
// progressive one, whose decoder buffers every coefficient); 10 leaves room for 4:4:4
// progressive JPEGs. Saturates instead of overflowing for absurd sizes.
std::uint64_t photo_working_bytes(std::uint64_t file_size, std::uint64_t width, std::uint64_t height);

// Whole MiB for messages, rounded up.
std::uint64_t mebibytes(std::uint64_t bytes);

} // namespace scoring
