// How much memory the scoring pass may take for its work: the photos in flight and the runs of
// the network. A network whose one run alone needs more is refused when it is loaded; a photo
// is admitted to the workers only while the photos in flight fit beside it.
#pragma once

#include <QString>
#include <cstdint>

namespace scoring {

// Bytes: TARNOVEL_MEMORY_BUDGET_MB when it holds a positive whole number of MiB, otherwise half
// of the machine's physical memory, at most 1 GiB.
std::uint64_t memory_budget_bytes();

// Why TARNOVEL_MEMORY_BUDGET_MB cannot be used (not a whole number of MiB from 1 to 2^40), for
// the programs that refuse to start with a setting they would otherwise pass over; empty when
// it is unset, empty or good.
QString memory_budget_setting_problem();

// The default, from the physical memory: half of it, at most 1 GiB (and 1 GiB when the system
// does not say).
std::uint64_t default_memory_budget(std::uint64_t physical_bytes);

// The working memory of one photo from its header: the file's bytes, which are held while it
// decodes, and per pixel the decoded frame (3 bytes) and the grey picture the detector reads or
// the decoder's rows (1), plus the larger of a turned copy of the frame (3: a photo whose
// orientation tag turns it is rotated into a new frame) and `decoder_buffer_bytes`, the
// coefficients a progressive JPEG's decoder holds for the whole picture (3 bytes per pixel with
// 4:2:0 chroma, 6 with 4:4:4). So 7 bytes per pixel, 10 for a 4:4:4 progressive JPEG; measured
// peaks of a 24 MP photo: 4.1 (baseline JPEG), 5.8 (turned, or progressive 4:2:0), 3.2 (PNG).
// Saturates instead of overflowing for absurd sizes.
std::uint64_t photo_working_bytes(std::uint64_t file_size, std::uint64_t width, std::uint64_t height,
                                  std::uint64_t decoder_buffer_bytes = 0);

// Whole MiB for messages, rounded up.
std::uint64_t mebibytes(std::uint64_t bytes);

} // namespace scoring
