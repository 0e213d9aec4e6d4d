// Loading a Net: the structure (layers created from their type names, blobs bound by name)
// and then the weights, in layer order.
#include "nn/net.h"

#include "nn/memory_meter.h"
#include "nn/net_impl.h"
#include "nn/ops/parallel.h"
#include "nn/param_parser.h"

#include <algorithm>

namespace nn {

namespace {

// Tested before create_layer(), so that these types get a message about int8 instead of the one
// for an unknown type.
bool is_int8_type(const std::string& type)
{
    return type == "Quantize" || type == "Dequantize" || type == "Requantize";
}

std::string location(const std::string& source, int line)
{
    return source + ":" + std::to_string(line);
}

// The structure file's layers turned into the net, one line at a time: each step checks one
// thing a line must satisfy and says where it fails.
class StructureBuilder
{
public:
    StructureBuilder(Net::Impl& net, const ParamFile& file, const std::string& source)
        : net_(net), file_(file), source_(source)
    {
    }

    Status add_layer(const ParamLayer& line)
    {
        const std::string where = location(source_, line.line) + ": layer " + line.name + " (" + line.type + ")";
        std::unique_ptr<Layer> layer;
        Status s = make_layer(line, where, layer);
        if (!s)
            return s;
        const int index = int(net_.layers.size());
        std::vector<int> bottoms = bind_inputs(line, index);
        std::vector<int> tops;
        s = bind_outputs(line, index, where, tops);
        if (!s)
            return s;
        if (int(net_.blobs.size()) > file_.blob_count && too_many_.empty())
            too_many_ = where + ": too many blobs: the header declares " + std::to_string(file_.blob_count) +
                        ", this layer makes it " + std::to_string(net_.blobs.size());
        net_.input_layer.push_back(line.type == "Input");
        net_.lines.push_back(line.line);
        net_.bottoms.push_back(std::move(bottoms));
        net_.tops.push_back(std::move(tops));
        net_.layers.push_back(std::move(layer));
        return Status::ok();
    }

    // After the last line: every input has a producer, and the blob count fits the header. The
    // missing producer is told first, its message says more about the same fault.
    Status finish() const
    {
        for (const Orphan& o : orphans_) {
            const Blob& blob = net_.blobs[size_t(o.blob)];
            return Status::error(location(source_, net_.lines[size_t(o.layer)]) + ": " + net_.describe_layer(o.layer) +
                                 ": input blob '" + blob.name + "' is never produced (missing input blob)");
        }
        if (!too_many_.empty())
            return Status::error(too_many_);
        return Status::ok();
    }

private:
    // The layer of a known, float type, with its keys read and as many inputs as it takes.
    static Status make_layer(const ParamLayer& line, const std::string& where, std::unique_ptr<Layer>& layer)
    {
        if (is_int8_type(line.type))
            return Status::error(where + ": int8-quantised layers are not supported");
        layer = create_layer(line.type);
        if (!layer)
            return Status::error(where + ": unknown layer type '" + line.type + "'");
        layer->name = line.name;
        Status s = layer->load_param(line.params);
        if (!s)
            return s.with_context(where);
        // Checked after the keys: for some types (dynamic weights, stored operands, a mask)
        // they decide how many inputs the layer takes.
        const int n_in = int(line.inputs.size());
        if (n_in < layer->min_inputs() || (layer->max_inputs() >= 0 && n_in > layer->max_inputs())) {
            std::string expected = std::to_string(layer->min_inputs());
            if (layer->max_inputs() != layer->min_inputs())
                expected += layer->max_inputs() < 0 ? " or more" : " to " + std::to_string(layer->max_inputs());
            return Status::error(where + ": takes " + expected + " input blob(s), the line gives " +
                                 std::to_string(n_in));
        }
        return Status::ok();
    }

    // The input blobs by name; a name not produced yet gets its blob now and is remembered with
    // its first consumer, to be named if it never gets a producer.
    std::vector<int> bind_inputs(const ParamLayer& line, int index)
    {
        std::vector<int> bottoms;
        for (const std::string& name : line.inputs) {
            auto it = net_.blob_by_name.find(name);
            int blob;
            if (it != net_.blob_by_name.end()) {
                blob = it->second;
            } else {
                blob = int(net_.blobs.size());
                net_.blobs.push_back(Blob{name, -1, {}});
                net_.blob_by_name.emplace(name, blob);
                orphans_.push_back(Orphan{blob, index});
            }
            net_.blobs[size_t(blob)].consumers.push_back(index);
            bottoms.push_back(blob);
        }
        return bottoms;
    }

    // The output blobs, each a name no layer has used before.
    Status bind_outputs(const ParamLayer& line, int index, const std::string& where, std::vector<int>& tops)
    {
        for (const std::string& name : line.outputs) {
            auto it = net_.blob_by_name.find(name);
            if (it != net_.blob_by_name.end())
                return reused_name(name, net_.blobs[size_t(it->second)], index, where);
            const int blob = int(net_.blobs.size());
            net_.blobs.push_back(Blob{name, index, {}});
            net_.blob_by_name.emplace(name, blob);
            tops.push_back(blob);
        }
        return Status::ok();
    }

    // Why an output name that is already known cannot be this layer's.
    Status reused_name(const std::string& name, const Blob& old, int index, const std::string& where) const
    {
        if (old.producer == index)
            return Status::error(where + ": output blob '" + name + "' is listed twice (blob names must be unique)");
        if (old.producer >= 0)
            return Status::error(where + ": output blob '" + name + "' is already produced by " +
                                 net_.describe_layer(old.producer) + " at line " +
                                 std::to_string(net_.lines[size_t(old.producer)]) + " (blob names must be unique)");
        const int consumer = old.consumers.empty() ? index : old.consumers.front();
        return Status::error(where + ": blob '" + name + "' is consumed by " +
                             (consumer == index ? std::string("this layer")
                                                : net_.describe_layer(consumer) + " at line " +
                                                      std::to_string(net_.lines[size_t(consumer)])) +
                             " before it is produced here (layers must be in topological order)");
    }

    struct Orphan
    {
        int blob;
        int layer;
    };

    Net::Impl& net_;
    const ParamFile& file_;
    const std::string& source_;
    std::vector<Orphan> orphans_;
    std::string too_many_; // reported after the orphans
};

} // namespace

Net::Net() : impl_(std::make_unique<Impl>()) {}
Net::~Net() = default;
Net::Net(Net&&) noexcept = default;
Net& Net::operator=(Net&&) noexcept = default;

// A file that cannot be opened still drops whatever net was loaded before. The error is kept in
// the fresh Impl as well as returned, so later calls can report it.
Status Net::load_param(const std::string& path)
{
    FileReader reader(path);
    if (!reader.is_open()) {
        impl_ = std::make_unique<Impl>();
        impl_->failure = Status::error("cannot open structure file " + path + ": " + reader.error());
        return impl_->failure;
    }
    return load_param(reader, path);
}

Status Net::load_param(DataReader& reader, const std::string& source_name)
{
    // A new structure starts from nothing but the caller's choice of load threads.
    const int load_threads = impl_->load_threads;
    impl_ = std::make_unique<Impl>();
    Impl& net = *impl_;
    net.load_threads = load_threads;
    net.param_source = source_name;

    auto fail = [&net, load_threads](Status s) {
        net = Impl();
        net.load_threads = load_threads;
        net.failure = s;
        return s;
    };

    ParamFile file;
    Status s = parse_param(reader, source_name, file);
    if (!s)
        return fail(s);
    StructureBuilder builder(net, file, source_name);
    for (const ParamLayer& line : file.layers) {
        s = builder.add_layer(line);
        if (!s)
            return fail(s);
    }
    s = builder.finish();
    if (!s)
        return fail(s);

    net.param_loaded = true;
    net.failure = Status::error("no weights loaded (call load_model after load_param)");
    return Status::ok();
}

Status Net::load_model(const std::string& path)
{
    FileReader reader(path);
    if (!reader.is_open()) {
        Status s = Status::error("cannot open weights file " + path + ": " + reader.error());
        impl_->model_loaded = false;
        // Without a structure, the stored failure already says why load_param() did not succeed,
        // and that cause is worth more than this one.
        if (impl_->param_loaded)
            impl_->failure = s;
        return s;
    }
    return load_model(reader, path);
}

Status Net::load_model(DataReader& reader, const std::string& source_name)
{
    Impl& net = *impl_;
    net.model_loaded = false;
    if (!net.param_loaded)
        return Status::error(source_name + ": cannot load weights: no structure loaded (" + net.failure.message() +
                             ")");

    auto fail = [&net](Status s) {
        net.failure = s;
        return s;
    };

    WeightReader wr(reader);
    auto read_layer = [&](size_t i) {
        const uint64_t start = wr.offset();
        Status s = net.layers[i]->load_model(wr);
        if (!s)
            return s.with_context(source_name + ": byte offset " + std::to_string(start) + ": " +
                                  net.describe_layer(int(i)));
        return s;
    };
    const size_t count = net.layers.size();
    if (net.load_threads <= 1) {
        for (size_t i = 0; i < count; i++) {
            Status s = read_layer(i);
            if (!s)
                return fail(s);
            net.layers[i]->prepare();
        }
    } else {
        // In rounds: one piece reads the next layers, in file order, while the others prepare
        // those the previous round read, one layer a piece. Only reading can fail, so the
        // first error is the one a load on one thread gives. A round ends once it has read
        // round_bytes, which bounds what waits to be prepared; each layer's arrays are kept
        // beside its prepared copy anyway, so the peak is what one thread reaches.
        constexpr uint64_t round_bytes = uint64_t(4) << 20;
        size_t next = 0;
        std::vector<size_t> read, preparing;
        while (next < count || !read.empty()) {
            preparing.swap(read);
            read.clear();
            Status read_status;
            ops::parallel_for(int(preparing.size()) + 1, net.load_threads, [&](int piece) {
                if (piece > 0) {
                    net.layers[preparing[size_t(piece - 1)]]->prepare();
                    return;
                }
                const uint64_t round_start = wr.offset();
                while (next < count && wr.offset() - round_start < round_bytes) {
                    read_status = read_layer(next);
                    if (!read_status)
                        return;
                    read.push_back(next++);
                }
            });
            if (!read_status)
                return fail(read_status);
        }
    }

    const uint64_t used = wr.offset();
    uint64_t extra = reader.remaining();
    if (extra == UINT64_MAX) {
        // A source that cannot tell its size: one more byte says whether the file goes on.
        char probe;
        extra = reader.read(&probe, 1);
    }
    if (extra > 0)
        return fail(Status::error(source_name + ": weights file is " + std::to_string(extra) +
                                  " bytes longer than the structure needs (" + std::to_string(used) +
                                  " bytes); the weights do not belong to this structure"));

    net.weight_bytes = used;
    net.float16_arrays = wr.float16_arrays;
    net.float32_arrays = wr.float32_arrays;
    net.model_loaded = true;
    net.failure = Status::ok();
    return Status::ok();
}

void Net::set_load_threads(int n)
{
    impl_->load_threads = std::max(1, n);
}

Extractor Net::create_extractor() const
{
    return Extractor(*this);
}

bool Net::is_loaded() const
{
    return impl_->param_loaded && impl_->model_loaded;
}

const std::vector<Blob>& Net::blobs() const
{
    return impl_->blobs;
}

const std::vector<std::unique_ptr<Layer>>& Net::layers() const
{
    return impl_->layers;
}

std::vector<std::string> Net::input_names() const
{
    std::vector<std::string> names;
    for (size_t i = 0; i < impl_->layers.size(); i++)
        if (impl_->input_layer[i])
            for (int blob : impl_->tops[i])
                names.push_back(impl_->blobs[size_t(blob)].name);
    return names;
}

// Names come in the order in which the blobs were created, which follows the structure file.
std::vector<std::string> Net::output_names() const
{
    std::vector<std::string> names;
    for (const Blob& blob : impl_->blobs)
        if (blob.producer >= 0 && blob.consumers.empty())
            names.push_back(blob.name);
    return names;
}

uint64_t Net::weight_bytes_read() const
{
    return impl_->weight_bytes;
}

int Net::float16_arrays() const
{
    return impl_->float16_arrays;
}

int Net::float32_arrays() const
{
    return impl_->float32_arrays;
}

// Needs both loads to have succeeded, or the run ends in the load error. It writes to the shared
// Impl without a lock, so no other thread may be using the net meanwhile.
Net::MemoryPlan Net::plan_memory(const std::string& input_blob, int w, int h, int c, const std::string& output_blob,
                                 uint64_t cap_bytes)
{
    MemoryPlan plan;
    // The planning run's extractor has no meter of its own (cap 0 while it is made), so it
    // charges the plan's meter, made current here.
    impl_->memory_cap = 0;
    impl_->working_bytes = 0;
    const std::string shape = std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(c);
    // A cap of 0 becomes the largest possible one, so the run is not limited but its peak is still
    // measured.
    auto meter = std::make_shared<MemoryMeter>(cap_bytes > 0 ? cap_bytes : UINT64_MAX);
    Status s;
    {
        // The input counts too: it is part of what a run holds.
        const MemoryMeter::Scope metered(meter);
        Mat input(w, h, c);
        if (input.empty()) {
            s = Status::error("the input of " + shape + " alone needs more memory than the cap allows");
        } else {
            input.fill(0.f);
            Extractor ex = create_extractor();
            Mat out;
            s = ex.input(input_blob, input);
            if (s)
                s = ex.extract(output_blob, out);
        }
    }
    // The run's tensors are gone by now, but release() lowers only the amount in use; the peak and
    // the first refused need stay readable.
    plan.over_cap = meter->need_at_first_refusal() > 0;
    // A refused request is never added to the peak, so the larger figure is taken. With a cap of
    // 1000, 600 in use and 500 asked, the peak may be 600 while the need is 1100, and the plan
    // reports 1100. Without a refusal the need is 0 and the peak decides.
    plan.bytes = std::max(meter->need_at_first_refusal(), meter->peak());
    impl_->working_bytes = plan.bytes;
    // Set even when the run failed, so extractors made from now on keep to the cap in either case.
    impl_->memory_cap = cap_bytes;
    if (!s)
        plan.status = s.with_context("a run on a " + shape + " input");
    return plan;
}

uint64_t Net::working_bytes() const
{
    return impl_->working_bytes;
}

uint64_t Net::memory_cap() const
{
    return impl_->memory_cap;
}

} // namespace nn
