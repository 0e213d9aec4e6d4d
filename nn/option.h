// Run options of one extractor.
#pragma once

namespace nn {

struct Option
{
    // Threads a layer may use for its own loops (OpenMP). 1 keeps a run on the calling thread,
    // which is what a caller running several extractors side by side wants.
    int num_threads = 1;
};

} // namespace nn
