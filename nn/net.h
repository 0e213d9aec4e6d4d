// A network loaded from a structure file and a weights file, and its extractor.
//
// Once loaded a Net is immutable: any number of Extractors may run on one Net at the same
// time, from different threads, without locks. Each Extractor holds its own blob slots and
// runs only the layers that the requested blob needs, each at most once.
#pragma once

#include "nn/data_reader.h"
#include "nn/layer.h"
#include "nn/mat.h"
#include "nn/option.h"
#include "nn/status.h"

#include <memory>
#include <string>
#include <vector>

namespace nn {

class Extractor;

struct Blob
{
    std::string name;
    int producer = -1; // layer index, -1 = none
    std::vector<int> consumers;
};

class Net
{
public:
    Net();
    ~Net();
    Net(Net&&) noexcept;
    Net& operator=(Net&&) noexcept;

    Status load_param(const std::string& path);
    Status load_param(DataReader& reader, const std::string& source_name = "<memory>");
    Status load_model(const std::string& path);
    Status load_model(DataReader& reader, const std::string& source_name = "<memory>");
    // Threads load_model may use (default 1): the file is still read in order on the calling
    // thread, while the layers already read are prepared for the fast paths on the runtime's
    // pool. The prepared weights and any error are the same at every count.
    void set_load_threads(int n);

    // Valid only after both loads succeeded; otherwise every extract() fails with the load error.
    Extractor create_extractor() const;

    bool is_loaded() const;
    const std::vector<Blob>& blobs() const;
    const std::vector<std::unique_ptr<Layer>>& layers() const;
    std::vector<std::string> input_names() const;  // outputs of Input layers
    std::vector<std::string> output_names() const; // produced, never consumed
    // Bytes the weights file must have, known after load_model (for `tarnovel-model info`).
    uint64_t weight_bytes_read() const;
    int float16_arrays() const;
    int float32_arrays() const;

    // The working memory of one run, known before any photo is scored. A model's shapes come
    // from its file, so this runs the net once on zeros of shape w x h x c given to `input_blob`
    // up to `output_blob`, with every tensor charged against `cap_bytes`: a run that would pass
    // the cap is stopped before the allocation that would (over_cap, and `bytes` is then at least
    // what it needs). From then on every extractor of this net keeps to the same cap. Call once
    // after loading, before the net is shared between threads.
    struct MemoryPlan
    {
        Status status;      // error when over the cap, or when the run failed otherwise
        uint64_t bytes = 0; // peak tensor bytes of the run (at least this much when over_cap)
        bool over_cap = false;
    };
    MemoryPlan plan_memory(const std::string& input_blob, int w, int h, int c, const std::string& output_blob,
                           uint64_t cap_bytes);
    // Peak tensor bytes of one run as planned; 0 before plan_memory.
    uint64_t working_bytes() const;
    // The cap every extractor gets; 0 = none.
    uint64_t memory_cap() const;

    struct Impl;

private:
    friend class Extractor;
    std::unique_ptr<Impl> impl_;
};

class Extractor
{
public:
    ~Extractor();
    Extractor(Extractor&&) noexcept;
    Extractor& operator=(Extractor&&) noexcept;

    void set_num_threads(int n);
    void set_light_mode(bool on);
    // Tensor bytes the extractor may hold at once (0 = no cap); the net's memory_cap() by default.
    // An allocation that would pass it fails the layer with a message saying so.
    void set_memory_cap(uint64_t bytes);
    // Benchmarks: while set, each layer's forward adds its wall time in milliseconds to
    // (*ms)[layer index]; the vector is sized to the net's layer count on first use. The
    // vector must outlive the extractor's runs; nullptr stops the timing.
    void set_layer_times(std::vector<double>* ms);
    Status input(const std::string& blob_name, const Mat& mat);
    // The result is an independent float32 tensor that outlives the extractor and the net.
    Status extract(const std::string& blob_name, Mat& out);

private:
    friend class Net;
    explicit Extractor(const Net& net);

    struct State;
    std::unique_ptr<State> state_;
};

} // namespace nn
