// Running a Net: each Extractor holds one slot per blob and computes only what a requested
// blob needs, depth-first with an explicit stack so that long chains cannot exhaust the
// thread's stack.
#include "nn/net.h"

#include "nn/memory_meter.h"
#include "nn/net_impl.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace nn {

namespace {

// Rounded up, so that a need just above the cap never reads as equal to it.
std::string mebibytes(uint64_t bytes)
{
    // Adding 2^20 - 1 before the shift rounds up: 1048576 bytes give 1 MiB, 1048577 give 2 MiB,
    // and 0 stays 0.
    return std::to_string((bytes + (uint64_t(1) << 20) - 1) >> 20) + " MiB";
}

} // namespace

// What one extractor changes while it runs, kept apart from the shared net. slots, released and
// pending_reads are indexed by blob, layer_done by layer. An empty slot alone does not say why its
// value is absent: released and layer_done tell a dropped value from one not computed yet.
struct Extractor::State
{
    const Net::Impl* net = nullptr;
    Status not_loaded; // the net's load error at the time the extractor was made
    Option opt;
    std::vector<Mat> slots;
    std::vector<char> released;
    std::vector<char> layer_done;
    std::vector<int> pending_reads;     // consumer uses not yet run, per blob
    std::shared_ptr<MemoryMeter> meter; // null without a cap
    std::vector<double>* layer_ms = nullptr;

    int find_blob(const std::string& name) const
    {
        auto it = net->blob_by_name.find(name);
        return it == net->blob_by_name.end() ? -1 : it->second;
    }

    Status run_layer(int index);
    Status compute(int blob);
};

Extractor::Extractor(const Net& net) : state_(std::make_unique<State>())
{
    State& st = *state_;
    // A plain pointer that keeps nothing alive, so the net must outlive the extractor.
    st.net = net.impl_.get();
    // After a failed load the vectors below stay empty; input() and extract() return not_loaded
    // before they index them.
    if (!net.is_loaded()) {
        st.not_loaded = Status::error("the net is not loaded: " + st.net->failure.message());
        return;
    }
    if (st.net->memory_cap > 0)
        st.meter = std::make_shared<MemoryMeter>(st.net->memory_cap);
    const size_t blobs = st.net->blobs.size();
    st.slots.resize(blobs);
    st.released.assign(blobs, 0);
    st.layer_done.assign(st.net->layers.size(), 0);
    st.pending_reads.resize(blobs);
    for (size_t b = 0; b < blobs; b++)
        st.pending_reads[b] = int(st.net->blobs[b].consumers.size());
}

// Defined here, where State is complete, because destroying it through the unique_ptr needs the
// full type. A moved-from extractor has a null state_.
Extractor::~Extractor() = default;
Extractor::Extractor(Extractor&&) noexcept = default;
Extractor& Extractor::operator=(Extractor&&) noexcept = default;

void Extractor::set_num_threads(int n)
{
    state_->opt.num_threads = n < 1 ? 1 : n;
}

void Extractor::set_layer_times(std::vector<double>* ms)
{
    // The vector stays the caller's and must live as long as runs are timed; null turns timing
    // off.
    state_->layer_ms = ms;
}

void Extractor::set_light_mode(bool on)
{
    state_->opt.light_mode = on;
}

void Extractor::set_memory_cap(uint64_t bytes)
{
    // Replaces the meter made from the net's own cap; 0 leaves this extractor without one.
    state_->meter = bytes > 0 ? std::make_shared<MemoryMeter>(bytes) : nullptr;
}

Status Extractor::input(const std::string& blob_name, const Mat& mat)
{
    State& st = *state_;
    if (!st.not_loaded)
        return st.not_loaded;
    // Any named blob may be given, not just a net input: compute() stops at a filled slot, so the
    // layers that lead up to it are not run for it.
    const int blob = st.find_blob(blob_name);
    if (blob < 0)
        return Status::error("input: no blob named '" + blob_name + "' in the net");
    if (mat.empty())
        return Status::error("input: the tensor given for blob '" + blob_name + "' is empty");
    // A shared reference: layers never write into their inputs, so the caller's tensor stays as it is.
    st.slots[size_t(blob)] = mat;
    // A value given after light mode dropped the old one makes the blob readable again.
    st.released[size_t(blob)] = 0;
    return Status::ok();
}

Status Extractor::extract(const std::string& blob_name, Mat& out)
{
    State& st = *state_;
    if (!st.not_loaded)
        return st.not_loaded;
    const int blob = st.find_blob(blob_name);
    if (blob < 0)
        return Status::error("extract: no blob named '" + blob_name + "' in the net");
    // Charged to the extractor's own meter, or else to the caller's (a memory plan's).
    const MemoryMeter::Scope metered(st.meter ? st.meter : MemoryMeter::current());
    Status s = st.compute(blob);
    if (!s) {
        out = Mat();
        return s;
    }
    // A copy, so that writes to out cannot reach the slot, which later extracts may still read. It
    // is made while metered is in scope, so it is charged to the same meter as the layers.
    out = st.slots[size_t(blob)].clone();
    if (out.empty())
        return Status::error("extract: out of memory copying blob '" + blob_name + "'");
    return Status::ok();
}

// Fills the slot of target. The stack holds the path from the target's producer to the layer being
// prepared. If layer Y reads a blob made by layer X, it goes {Y}, {Y, X}, then {Y} once X has run,
// then empty. Filled slots are reused, so a second extract runs only what is still missing.
Status Extractor::State::compute(int target)
{
    const Net::Impl& n = *net;

    // Why a blob without a value cannot be computed now, or ok when its producer can run.
    auto unavailable = [&](int blob) -> Status {
        const Blob& b = n.blobs[size_t(blob)];
        if (released[size_t(blob)])
            return Status::error("blob '" + b.name +
                                 "' was released after its last use (light mode); extract it before the blobs "
                                 "computed from it, or turn light mode off");
        if (b.producer < 0)
            return Status::error("blob '" + b.name + "' has no producer");
        if (n.input_layer[size_t(b.producer)])
            return Status::error("input blob '" + b.name + "' has no value: give it with input() before extract()");
        if (layer_done[size_t(b.producer)])
            return Status::error("blob '" + b.name + "' has no value although " + n.describe_layer(b.producer) +
                                 " ran");
        return Status::ok();
    };

    if (!slots[size_t(target)].empty())
        return Status::ok();
    Status s = unavailable(target);
    if (!s)
        return s;

    std::vector<int> stack{n.blobs[size_t(target)].producer};
    while (!stack.empty()) {
        const int layer = stack.back();
        int missing = -1;
        // The scan restarts whenever the layer is back on top, and its missing inputs are produced
        // one at a time. In light mode an input found filled earlier is not dropped meanwhile,
        // since this layer's own read of it is still pending.
        for (int b : n.bottoms[size_t(layer)]) {
            if (slots[size_t(b)].empty()) {
                missing = b;
                break;
            }
        }
        if (missing >= 0) {
            s = unavailable(missing);
            if (!s)
                return s.with_context(n.describe_layer(layer));
            stack.push_back(n.blobs[size_t(missing)].producer);
            continue;
        }
        stack.pop_back();
        s = run_layer(layer);
        if (!s)
            return s;
    }
    return Status::ok();
}

Status Extractor::State::run_layer(int index)
{
    const Net::Impl& n = *net;
    const Layer& layer = *n.layers[size_t(index)];
    const std::vector<int>& bottom_ids = n.bottoms[size_t(index)];
    const std::vector<int>& top_ids = n.tops[size_t(index)];

    // The layer's last reader of a tensor nothing else refers to (not the caller's input, not
    // another branch of a Split) may write its result over it (Layer::works_in_place); the
    // slot would be released right after anyway.
    const bool in_place = opt.light_mode && layer.works_in_place() && bottom_ids.size() == 1 && top_ids.size() == 1 &&
                          pending_reads[size_t(bottom_ids[0])] == 1 && slots[size_t(bottom_ids[0])].sole_owner();
    std::vector<Mat> bottoms;
    bottoms.reserve(bottom_ids.size());
    for (int b : bottom_ids)
        bottoms.push_back(in_place ? std::move(slots[size_t(b)]) : slots[size_t(b)]);
    std::vector<Mat> tops(top_ids.size());
    if (in_place) {
        tops[0] = bottoms[0];
        // Whatever happens now, the old value is gone (overwritten or about to be).
        released[size_t(bottom_ids[0])] = 1;
    }

    const auto start = layer_ms ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    Status s = layer.forward(bottoms, tops, opt);
    if (layer_ms) {
        layer_ms->resize(n.layers.size());
        (*layer_ms)[size_t(index)] +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    MemoryMeter* current = MemoryMeter::current().get();
    if (current && current->refused_bytes() > 0) {
        // Whatever the layer made of the refused allocation, the cause is the cap.
        const uint64_t asked = current->refused_bytes();
        const uint64_t held = current->in_use_at_refusal();
        current->clear_refusal();
        if (!s || std::any_of(tops.begin(), tops.end(), [](const Mat& m) { return m.empty(); }))
            return Status::error(n.describe_layer(index) + ": needs more memory than the cap of " +
                                 mebibytes(current->cap()) + " allows: it asked for " + mebibytes(asked) + " with " +
                                 mebibytes(held) + " in use");
    }
    if (!s)
        return s.with_context(n.describe_layer(index));
    for (size_t i = 0; i < tops.size(); i++)
        if (tops[i].empty())
            return Status::error(n.describe_layer(index) + ": produced no value for output blob '" +
                                 n.blobs[size_t(top_ids[i])].name + "'");

    for (size_t i = 0; i < tops.size(); i++)
        slots[size_t(top_ids[i])] = std::move(tops[i]);
    layer_done[size_t(index)] = 1;

    for (int b : bottom_ids) {
        if (--pending_reads[size_t(b)] == 0 && opt.light_mode) {
            slots[size_t(b)] = Mat();
            released[size_t(b)] = 1;
        }
    }
    return Status::ok();
}

} // namespace nn
