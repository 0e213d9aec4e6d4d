// Run options of one extractor.
#pragma once

namespace nn {

struct Option
{
    // Threads a layer may use for its own loops (the runtime's pool). 1 keeps a run on the calling thread,
    // which is what a caller running several extractors side by side wants.
    int num_threads = 1;
    // Drop each intermediate tensor as soon as every layer that reads it has run. Off keeps
    // all of them, so any blob can still be extracted after a later one.
    bool light_mode = true;
};

} // namespace nn
