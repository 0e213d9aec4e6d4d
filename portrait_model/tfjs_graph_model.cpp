// The tfjs graph model reader and its layer writer (see the header).
#include "portrait_model/tfjs_graph_model.h"

#include "model_writer/layer_params.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>

namespace portrait_model {

using model_writer::int_param;

namespace {

using model_writer::binary_add;
using model_writer::pad_mode_valid;
using model_writer::pooling_max;
using model_writer::same_padding;

// Turns a TensorFlow graph stored as JSON into layers of a ModelBuilder. read_tfjs_graph_model
// parses the nodes and their index, loads the shards and has decode_tfjs_weights fill the tensors;
// add_tfjs_graph_layers then hands the graph to a GraphWriter. The writer walks back from the
// output node twice: the first walk counts how often a result is consumed, the second writes a
// node after its inputs. The counts must be complete before the second walk, since publish uses
// them to decide how many copies to make. Constants never become blobs; their values go into the
// layers that read them.
std::string attribute_text(const TfjsGraphNode& node, const char* key)
{
    // Attribute strings are base64 in the JSON. A missing key gives an empty string, because a
    // lookup on an absent value falls through to an empty object.
    return QByteArray::fromBase64(node.attributes.value(key).toObject().value("s").toString().toLatin1()).toStdString();
}

// Integers arrive as JSON strings, so {"list": {"i": ["1", "2", "2", "1"]}} gives {1, 2, 2, 1}. An
// absent attribute gives an empty list, which is why callers test the size before they index it.
std::vector<int> attribute_ints(const TfjsGraphNode& node, const char* key)
{
    std::vector<int> values;
    for (const QJsonValue v : node.attributes.value(key).toObject().value("list").toObject().value("i").toArray()) {
        values.push_back(v.toString().toInt());
    }
    return values;
}

// Keeps the order of the list, which matters to the caller: the fused operations are compared with
// {"BiasAdd", "Prelu"} as a sequence.
std::vector<std::string> attribute_texts(const TfjsGraphNode& node, const char* key)
{
    std::vector<std::string> values;
    for (const QJsonValue v : node.attributes.value(key).toObject().value("list").toObject().value("s").toArray()) {
        values.push_back(QByteArray::fromBase64(v.toString().toLatin1()).toStdString());
    }
    return values;
}

// Writes the layers node by node, in an order where every input comes first; a result used by
// several nodes goes through a Split, one copy per use.
class GraphWriter
{
public:
    // The graph and the builder are held by reference, so both must outlive the writer; the two
    // names are copied.
    GraphWriter(const TfjsGraphModel& graph, model_writer::ModelBuilder& model, const std::string& input_blob,
                const std::string& prefix)
        : graph_(graph), model_(model), input_blob_(input_blob), prefix_(prefix)
    {
    }

    // Counts first, writes second, then takes the one copy that stands for the caller's own use.
    // output_blob is set only on success.
    nn::Status write(const std::string& output, std::string& output_blob)
    {
        uses_[output] = 1;
        nn::Status status = count_uses(output);
        if (status) {
            status = write_node(output);
        }
        if (status) {
            output_blob = take(output);
        }
        return status;
    }

private:
    // A name that is not in the graph counts as not constant, so a missing input goes on to
    // count_uses, which reports it by name.
    bool is_const(const std::string& name) const
    {
        const auto found = graph_.index.find(name);
        return found != graph_.index.end() && graph_.nodes[found->second].op == "Const";
    }

    const TfjsGraphNode* node(const std::string& name) const
    {
        const auto found = graph_.index.find(name);
        return found == graph_.index.end() ? nullptr : &graph_.nodes[found->second];
    }

    // Counts, for each computed node below name, how many input slots read it. It also proves that
    // every node on the way exists, which lets write_node dereference its lookup without a check.
    nn::Status count_uses(const std::string& name)
    {
        // A node reached again is not descended into again: it is written once, so it consumes its
        // own inputs once, however many nodes use its result.
        if (!visited_.insert(name).second) {
            return nn::Status::ok();
        }
        const TfjsGraphNode* n = node(name);
        if (!n) {
            return nn::Status::error("graph model: no node " + name);
        }
        for (const std::string& input : n->inputs) {
            if (is_const(input)) {
                continue;
            }
            // Counted per slot and before the visited test inside the call, so a sum of x with
            // itself adds two uses of x.
            ++uses_[input];
            nn::Status status = count_uses(input);
            if (!status) {
                return status;
            }
        }
        return nn::Status::ok();
    }

    // Drops the common scope prefix and flattens the slashes: with the prefix "mesh",
    // "StatefulPartitionedCall/model_1/conv2d/Conv2D" becomes "mesh_conv2d_Conv2D".
    std::string blob_name(const std::string& name) const
    {
        std::string text = name;
        const std::string common = "StatefulPartitionedCall/model_1/";
        if (text.rfind(common, 0) == 0) {
            text = text.substr(common.size());
        }
        for (char& ch : text) {
            if (ch == '/') {
                ch = '_';
            }
        }
        return prefix_ + "_" + text;
    }

    // One copy of a node's result for one use.
    std::string take(const std::string& name)
    {
        // Needs a published node with a copy left. Each call removes one, so a node's takes must
        // match the uses counted for it.
        std::vector<std::string>& copies = copies_[name];
        std::string next = std::move(copies.back());
        copies.pop_back();
        return next;
    }

    // Makes a node's result available to take, and must run once per node, after its layer is
    // added. A single use gets the blob itself, with no Split.
    void publish(const std::string& name, const std::string& blob)
    {
        const int uses = uses_[name];
        if (uses <= 1) {
            copies_[name] = {blob};
            return;
        }
        std::vector<std::string> outputs;
        // Numbered downwards because take removes from the back: three uses give {x_3, x_2, x_1},
        // and the first consumer receives x_1.
        for (int i = uses; i >= 1; --i) {
            outputs.push_back(blob + "_" + std::to_string(i));
        }
        model_.add_layer("Split", blob + "_split", {blob}, outputs);
        copies_[name] = outputs;
    }

    // The values of the k-th input, or null if the node has no such input or it has no stored
    // weights. Callers turn null into an error that names the node.
    const TfjsTensor* constant(const TfjsGraphNode& n, size_t k)
    {
        if (k >= n.inputs.size()) {
            return nullptr;
        }
        const auto found = graph_.weights.tensors.find(n.inputs[k]);
        return found == graph_.weights.tensors.end() ? nullptr : &found->second;
    }

    // SAME adds the same marker under four keys, one for each side; VALID adds nothing. Any other
    // padding, a missing attribute included, is an error.
    nn::Status padding_params(const TfjsGraphNode& n, std::vector<model_writer::LayerParam>& params)
    {
        const std::string padding = attribute_text(n, "padding");
        if (padding == "SAME") {
            for (int key : {4, 15, 14, 16}) {
                params.push_back(int_param(key, same_padding));
            }
        } else if (padding != "VALID") {
            return nn::Status::error("graph model: " + n.name + ": padding " + padding + " is not supported");
        }
        return nn::Status::ok();
    }

    // Adds a PReLU layer with one slope per channel. The count is checked before anything is
    // added, and the output blob takes the layer's name.
    nn::Status prelu(const std::string& input, const std::string& name, const TfjsTensor& alpha, int channels)
    {
        if (int(alpha.values.size()) != channels) {
            return nn::Status::error("graph model: " + name + ": PReLU slopes do not match the channels");
        }
        model_.add_layer("PReLU", name, {input}, {name}, {int_param(0, channels)});
        model_.add_raw_weights(alpha.values);
        return nn::Status::ok();
    }

    // Writes the inputs depth first, then the node itself, and publishes its result. Each
    // supported operation checks its attributes and constants, takes its input copies, adds its
    // layers and returns; whatever matches none of them ends in the error at the bottom.
    nn::Status write_node(const std::string& name)
    {
        // The entry stays in the map even when all its copies have been taken, so its presence
        // means the node is already written.
        if (copies_.count(name)) {
            return nn::Status::ok();
        }
        const TfjsGraphNode* n = node(name);
        for (const std::string& input : n->inputs) {
            if (!is_const(input)) {
                nn::Status status = write_node(input);
                if (!status) {
                    return status;
                }
            }
        }
        const std::string out = blob_name(name);
        const std::string where = "graph model: " + name + " (" + n->op + ")";
        // No layer is needed: the caller's blob is the result. It still goes through publish, so
        // an input read by several nodes is split like any other.
        if (n->op == "Placeholder") {
            publish(name, input_blob_);
            return nn::Status::ok();
        }
        // NHWC order, so entries 1 and 2 are the vertical and horizontal steps. Empty for
        // operations without strides, hence the size tests below.
        const std::vector<int> strides = attribute_ints(*n, "strides");
        if (n->op == "_FusedConv2D" || n->op == "DepthwiseConv2dNative") {
            const TfjsTensor* filters = constant(*n, 1);
            // The filter shape is [ky, kx, in, out]. The layer gets a single kernel size and a
            // single stride, so both directions must agree.
            if (!filters || filters->shape.size() != 4 || filters->shape[0] != filters->shape[1] ||
                strides.size() != 4 || strides[1] != strides[2]) {
                return nn::Status::error(where + ": square filters and strides only");
            }
            for (int d : attribute_ints(*n, "dilations")) {
                if (d != 1) {
                    return nn::Status::error(where + ": dilations are not supported");
                }
            }
            const int k = filters->shape[0], in = filters->shape[2], out_channels = filters->shape[3];
            const std::string x = take(n->inputs[0]);
            std::vector<model_writer::LayerParam> params;
            if (n->op == "DepthwiseConv2dNative") {
                // For a depthwise filter the last dimension is the channel multiplier; at 1, each
                // input channel yields exactly one output channel.
                if (out_channels != 1) {
                    return nn::Status::error(where + ": channel multipliers other than 1 are not supported");
                }
                // [ky][kx][c][1] -> [c][ky][kx].
                std::vector<float> weights(size_t(in) * k * k);
                // Channels move from innermost to outermost. With k = 3 and in = 2, the value for
                // c = 1, ky = 2, kx = 0 moves from index (2 * 3 + 0) * 2 + 1 = 13 to (1 * 3 + 2) *
                // 3 + 0 = 15.
                for (int c = 0; c < in; ++c) {
                    for (int ky = 0; ky < k; ++ky) {
                        for (int kx = 0; kx < k; ++kx) {
                            weights[(size_t(c) * k + ky) * k + kx] = filters->values[(size_t(ky) * k + kx) * in + c];
                        }
                    }
                }
                // Outputs and groups are both the input channel count. Key 5 is 0 here and no bias
                // is written, while the plain convolution below sets it to 1 and writes one.
                params = {int_param(0, in),
                          int_param(1, k),
                          int_param(3, strides[1]),
                          int_param(5, 0),
                          int_param(6, int(weights.size())),
                          int_param(7, in)};
                nn::Status status = padding_params(*n, params);
                if (!status) {
                    return status;
                }
                model_.add_layer("ConvolutionDepthWise", out, {x}, {out}, params);
                model_.add_tagged_weights(weights);
                publish(name, out);
                return nn::Status::ok();
            }
            const std::vector<std::string> fused = attribute_texts(*n, "fused_ops");
            // The fused list also fixes the inputs: the bias is input 2, and the slopes, if fused,
            // are input 3.
            const bool with_prelu = fused == std::vector<std::string>{"BiasAdd", "Prelu"};
            if (fused != std::vector<std::string>{"BiasAdd"} && !with_prelu) {
                return nn::Status::error(where + ": fused operations other than BiasAdd[, Prelu] are not supported");
            }
            const TfjsTensor* bias = constant(*n, 2);
            if (!bias || int(bias->values.size()) != out_channels) {
                return nn::Status::error(where + ": no bias of " + std::to_string(out_channels) + " values");
            }
            // [ky][kx][in][out] -> [out][in][ky][kx].
            std::vector<float> weights(size_t(out_channels) * in * k * k);
            // With k = 3, in = 2 and out_channels = 4, the value for o = 1, i = 1, ky = 0, kx = 2
            // moves from ((0 * 3 + 2) * 2 + 1) * 4 + 1 = 21 to ((1 * 2 + 1) * 3 + 0) * 3 + 2 = 29.
            for (int o = 0; o < out_channels; ++o) {
                for (int i = 0; i < in; ++i) {
                    for (int ky = 0; ky < k; ++ky) {
                        for (int kx = 0; kx < k; ++kx) {
                            weights[((size_t(o) * in + i) * k + ky) * k + kx] =
                                filters->values[((size_t(ky) * k + kx) * in + i) * out_channels + o];
                        }
                    }
                }
            }
            params = {int_param(0, out_channels), int_param(1, k), int_param(3, strides[1]), int_param(5, 1),
                      int_param(6, int(weights.size()))};
            nn::Status status = padding_params(*n, params);
            if (!status) {
                return status;
            }
            // A fused PReLU becomes a layer of its own. The convolution then gets the suffixed
            // name, so that the node's final result is called out in both cases.
            const std::string conv = with_prelu ? out + "_conv" : out;
            model_.add_layer("Convolution", conv, {x}, {conv}, params);
            // The filters go before the bias, and both before the PReLU layer is added, so that
            // the weights follow the order of the layers.
            model_.add_tagged_weights(weights);
            model_.add_raw_weights(bias->values);
            if (with_prelu) {
                const TfjsTensor* alpha = constant(*n, 3);
                if (!alpha) {
                    return nn::Status::error(where + ": no PReLU slopes");
                }
                nn::Status prelu_status = prelu(conv, out, *alpha, out_channels);
                if (!prelu_status) {
                    return prelu_status;
                }
            }
            publish(name, out);
            return nn::Status::ok();
        }
        if (n->op == "Prelu") {
            const TfjsTensor* alpha = constant(*n, 1);
            if (!alpha) {
                return nn::Status::error(where + ": no slopes");
            }
            // The channel count is taken from the slopes themselves, so the size check in prelu
            // cannot fail here.
            nn::Status status = prelu(take(n->inputs[0]), out, *alpha, int(alpha->values.size()));
            if (status) {
                publish(name, out);
            }
            return status;
        }
        if (n->op == "AddV2") {
            // A constant operand has no blob to take, so it is refused before either input is
            // taken.
            if (n->inputs.size() != 2 || is_const(n->inputs[0]) || is_const(n->inputs[1])) {
                return nn::Status::error(where + ": only the sum of two computed tensors is supported");
            }
            // If both inputs are the same node, these two calls return two different copies of its
            // result.
            const std::string a = take(n->inputs[0]);
            const std::string b = take(n->inputs[1]);
            model_.add_layer("BinaryOp", out, {a, b}, {out}, {int_param(0, binary_add)});
            publish(name, out);
            return nn::Status::ok();
        }
        if (n->op == "MaxPool") {
            // The window is in NHWC order like the strides, so only its two middle entries are
            // used.
            const std::vector<int> size = attribute_ints(*n, "ksize");
            if (size.size() != 4 || size[1] != size[2] || strides.size() != 4 || strides[1] != strides[2] ||
                attribute_text(*n, "padding") != "VALID") {
                return nn::Status::error(where + ": square VALID pooling only");
            }
            model_.add_layer("Pooling", out, {take(n->inputs[0])}, {out},
                             {int_param(0, pooling_max), int_param(1, size[1]), int_param(2, strides[1]),
                              int_param(5, pad_mode_valid)});
            publish(name, out);
            return nn::Status::ok();
        }
        if (n->op == "Pad") {
            const TfjsTensor* paddings = constant(*n, 1);
            // The values are the pairs (before, after) for batch, rows, columns and channels, in
            // that order; integers are already decoded to float.
            if (!paddings || paddings->values.size() != 8 || paddings->values[0] != 0 || paddings->values[1] != 0) {
                return nn::Status::error(where + ": NHWC paddings of shape [4, 2] without batch padding only");
            }
            const std::vector<float>& p = paddings->values;
            // Rows go to keys 0 and 1, columns to 2 and 3, channels to 7 and 8. Paddings {0, 0, 0,
            // 1, 0, 1, 0, 16} add one row below, one column on the right and 16 channels at the
            // end.
            model_.add_layer("Padding", out, {take(n->inputs[0])}, {out},
                             {int_param(0, int(p[2])), int_param(1, int(p[3])), int_param(2, int(p[4])),
                              int_param(3, int(p[5])), int_param(4, 0), int_param(7, int(p[6])),
                              int_param(8, int(p[7]))});
            publish(name, out);
            return nn::Status::ok();
        }
        return nn::Status::error(where + ": this operation is not supported");
    }

    const TfjsGraphModel& graph_;
    model_writer::ModelBuilder& model_;
    std::string input_blob_;
    std::string prefix_;
    // Nodes whose inputs count_uses has already counted.
    std::set<std::string> visited_;
    // Input slots that read each node, plus one for the requested output; final once count_uses
    // returns.
    std::map<std::string, int> uses_;
    // Blob names not yet taken, per written node.
    std::map<std::string, std::vector<std::string>> copies_;
};

} // namespace

// Fills model from the JSON file and its shards. Failures up to the test for nodes and manifest
// leave model as it was; later ones leave it partly filled.
nn::Status read_tfjs_graph_model(const std::string& model_json_path, TfjsGraphModel& model)
{
    std::string text;
    if (!read_whole_file(model_json_path, text)) {
        return nn::Status::error("cannot read " + model_json_path);
    }
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &parse_error);
    if (!document.isObject()) {
        return nn::Status::error(model_json_path + " is not a JSON object: " + parse_error.errorString().toStdString());
    }
    const QJsonObject root = document.object();
    const QJsonArray nodes = root.value("modelTopology").toObject().value("node").toArray();
    const QJsonArray manifest = root.value("weightsManifest").toArray();
    // Missing keys read as empty arrays, so this one test also catches JSON of another layout.
    if (nodes.isEmpty() || manifest.isEmpty()) {
        return nn::Status::error(model_json_path + ": no graph nodes or no weights manifest (not a graph model)");
    }
    model = TfjsGraphModel{};
    for (const QJsonValue& value : nodes) {
        const QJsonObject object = value.toObject();
        TfjsGraphNode node;
        node.name = object.value("name").toString().toStdString();
        node.op = object.value("op").toString().toStdString();
        node.attributes = object.value("attr").toObject();
        for (const QJsonValue input : object.value("input").toArray()) {
            std::string name = input.toString().toStdString();
            if (!name.empty() && name[0] == '^') {
                continue; // a control dependency, no data
            }
            // "conv:0" is stored as "conv" to match the node names in the index, while "split:1"
            // is refused.
            const size_t colon = name.find(':');
            if (colon != std::string::npos) {
                if (name.substr(colon) != ":0") {
                    return nn::Status::error(model_json_path + ": node " + node.name + " uses output " + name +
                                             " (only the first output of a node is supported)");
                }
                name = name.substr(0, colon);
            }
            node.inputs.push_back(name);
        }
        if (node.name.empty() || model.index.count(node.name)) {
            return nn::Status::error(model_json_path + ": a node without a name or a name used twice");
        }
        // The index is set before the push, when size() is the position the node will get and its
        // name has not been moved away.
        model.index[node.name] = model.nodes.size();
        model.nodes.push_back(std::move(node));
    }
    std::map<std::string, std::string> shards;
    const std::filesystem::path folder = std::filesystem::path(model_json_path).parent_path();
    for (const QJsonValue& group : manifest) {
        for (const QJsonValue path : group.toObject().value("paths").toArray()) {
            std::string bytes;
            if (!read_whole_file(folder / path.toString().toStdString(), bytes)) {
                return nn::Status::error("cannot read the shard " + path.toString().toStdString() + " beside " +
                                         model_json_path);
            }
            shards[path.toString().toStdString()] = bytes;
        }
    }
    // The decoder takes the manifest as text, so the array is serialised again.
    return decode_tfjs_weights(QJsonDocument(manifest).toJson(QJsonDocument::Compact).toStdString(), shards,
                               model.weights);
}

// Each call uses a fresh writer, so counts and copies do not carry over. Layers added before a
// failure stay in the builder.
nn::Status add_tfjs_graph_layers(const TfjsGraphModel& graph, model_writer::ModelBuilder& model,
                                 const std::string& input_blob, const std::string& output_node,
                                 const std::string& prefix, std::string& output_blob)
{
    GraphWriter writer(graph, model, input_blob, prefix);
    return writer.write(output_node, output_blob);
}

} // namespace portrait_model
